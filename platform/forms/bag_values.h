// Typed reads and writes of a control's saved properties, for controls whose properties are
// plain numbers, flags and texts. A read gives the default when the stored value is missing or
// does not convert; a write stores nothing for a value equal to its default.
#pragma once

#include <string>
#include <string_view>

#include "platform/forms/property_bag.h"

namespace norrik::forms {

inline LONG ReadLongProperty(const PropertyBag& bag, std::u16string_view name, LONG def) {
  CComVariant v;
  if (FAILED(bag.ReadProperty(name, CComVariant(def), &v)) || FAILED(v.ChangeType(VT_I4))) return def;
  return v.lVal;
}

inline bool ReadBoolProperty(const PropertyBag& bag, std::u16string_view name, bool def) {
  CComVariant v;
  if (FAILED(bag.ReadProperty(name, CComVariant(def), &v)) || FAILED(v.ChangeType(VT_BOOL))) return def;
  return v.boolVal != VARIANT_FALSE;
}

inline std::u16string ReadTextProperty(const PropertyBag& bag, std::u16string_view name,
                                       const std::u16string& def) {
  CComVariant v;
  if (FAILED(bag.ReadProperty(name, CComVariant(def.c_str()), &v)) || FAILED(v.ChangeType(VT_BSTR)) ||
      !v.bstrVal)
    return def;
  return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
}

inline HRESULT WriteLongProperty(PropertyBag& bag, std::u16string_view name, LONG value, LONG def) {
  return bag.WriteProperty(name, CComVariant(value), CComVariant(def));
}

inline HRESULT WriteBoolProperty(PropertyBag& bag, std::u16string_view name, bool value, bool def) {
  return bag.WriteProperty(name, CComVariant(value), CComVariant(def));
}

inline HRESULT WriteTextProperty(PropertyBag& bag, std::u16string_view name, const std::u16string& value,
                                 const std::u16string& def) {
  return bag.WriteProperty(name, CComVariant(value.c_str()), CComVariant(def.c_str()));
}

}  // namespace norrik::forms
