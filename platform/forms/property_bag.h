// PropertyBag: the saved properties of a control on its host's form, as the forms runtime keeps
// them.
//
// A control writes each property with the value it has and the default it would start with;
// a value equal to its default is not stored (and an older stored value goes), so a bag holds
// only what differs. Reading gives the stored value, else the default the reader names.
// Values are compared as the forms runtime compares them: numbers (booleans included) by value
// across types, so a single-precision 349.7953 differs from the double 349.7953; texts by their
// exact code units; objects by identity; Empty equals only Empty.
//
// The bag's text form is one line per entry, `Name=type:value`, in the order the entries were
// first written: types Empty, I2, I4, R4, R8, Bool, String, Font and Picture. Texts escape
// backslash, line breaks and control characters (`\\`, `\n`, `\r`, `\uXXXX`), so any text,
// embedded NULs included, survives the round trip.
//
// Not safe for concurrent use; a bag belongs to one form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/atlbase.h"

namespace norrik::forms {

// Whether `value` counts as equal to `defaultValue` (the rule above).
NORRIK_API bool SameAsDefault(const VARIANT& value, const VARIANT& defaultValue);

class NORRIK_API PropertyBag {
 public:
  PropertyBag() = default;

  // *value (initialised first, the caller clears it) receives a copy of the stored value of
  // `name`, or of `defaultValue` when nothing is stored. Names compare ignoring ASCII case.
  // E_POINTER for a null place; E_OUTOFMEMORY when the copy fails.
  HRESULT ReadProperty(std::u16string_view name, const VARIANT& defaultValue, VARIANT* value) const;
  // Stores a copy of `value` under `name`, or removes the entry when the value equals its default.
  // E_INVALIDARG for an empty name or one holding '=' or a line break, and for a value to be
  // stored of a type the bag cannot keep (arrays, references, objects other than fonts and
  // pictures, no object).
  HRESULT WriteProperty(std::u16string_view name, const VARIANT& value, const VARIANT& defaultValue);

  bool Contains(std::u16string_view name) const;
  std::size_t Count() const { return m_entries.size(); }

  // The text form (UTF-8).
  std::string ToText() const;
  // Decodes a text form into *bag (replacing what it held) as a whole: E_INVALIDARG for a line
  // that is not `Name=type:value` with a known type and a valid value, leaving *bag unchanged.
  // Blank lines are skipped.
  static HRESULT FromText(std::string_view text, PropertyBag* bag);

 private:
  std::vector<std::pair<std::u16string, CComVariant>> m_entries;

  const CComVariant* Find(std::u16string_view name) const;
};

}  // namespace norrik::forms
