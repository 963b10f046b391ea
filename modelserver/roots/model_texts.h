// The texts the model reads from description files and hands to its clients.
#pragma once

#include <new>
#include <string_view>

#include "modelserver/frame/text_conversions.h"
#include "platform/com/atlbase.h"
#include "platform/com/oleauto.h"

namespace norrik::model {

// The text of a BSTR as a view (a null text is empty).
inline std::u16string_view TextOf(BSTR bstr) {
  return bstr ? std::u16string_view(bstr, SysStringLen(bstr)) : std::u16string_view();
}

// A copy of the text `vValue` holds (its BSTR, whole), or the empty text when it holds none.
// Raises std::bad_alloc when memory runs out.
inline CComBSTR TextOfValue(const VARIANT& vValue) {
  CComBSTR bstrValue(u"");
  if (vValue.vt == VT_BSTR && vValue.bstrVal) bstrValue = CComBSTR(SysStringLen(vValue.bstrVal), vValue.bstrVal);
  if (!bstrValue) throw std::bad_alloc();
  return bstrValue;
}

// The text `vValue` holds, taken out of it (it is left empty) rather than copied, or the empty
// text when it holds none. Raises std::bad_alloc when memory runs out.
inline CComBSTR TextOfValue(VARIANT&& vValue) {
  if (vValue.vt != VT_BSTR || !vValue.bstrVal) return TextOfValue(static_cast<const VARIANT&>(vValue));
  CComBSTR bstrValue;
  bstrValue.Attach(vValue.bstrVal);
  vValue.vt = VT_EMPTY;
  vValue.bstrVal = nullptr;
  return bstrValue;
}

// `bstrFolder` followed directly by `bstrText`, as they stand: no separator is added and nothing
// is tested (the description files name files relative to the product's folders, which end with
// a separator when they are not empty). Raises std::bad_alloc.
inline CComBSTR JoinedText(BSTR bstrFolder, BSTR bstrText) {
  const std::u16string_view folder = TextOf(bstrFolder);
  const std::u16string_view text = TextOf(bstrText);
  CComBSTR bstrJoined;
  bstrJoined.Attach(SysAllocStringLen(nullptr, static_cast<UINT>(folder.size() + text.size())));
  if (!bstrJoined) throw std::bad_alloc();
  folder.copy(bstrJoined.m_str, folder.size());
  text.copy(bstrJoined.m_str + folder.size(), text.size());
  return bstrJoined;
}

// Hands out a new copy of `bstr` through `pVal` (a null text gives a null string). Raises
// std::bad_alloc when memory runs out.
inline void CopyText(const CComBSTR& bstr, BSTR* pVal) {
  *pVal = bstr.Copy();
  if (bstr && !*pVal) throw std::bad_alloc();
}

// `bstrText` read as a decimal number by TextToLong (null or empty gives 0).
inline LONG LongOfText(BSTR bstrText) {
  VARIANT vValue;
  VariantInit(&vValue);
  vValue.vt = VT_BSTR;
  vValue.bstrVal = bstrText;
  return TextToLong(vValue);
}

}  // namespace norrik::model
