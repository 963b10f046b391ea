// What the store and its test face share: the rule for node identifiers and the pair look-up.
#include <algorithm>

#include "platform/com/oleauto.h"
#include "platform/win32/text.h"

#include "platform/knobstore/knobstore.h"

namespace norrik::knobstore {

// Only the exact texts "." and ".." are refused for their dots, so "a..b" passes.
bool IsPlainIdentifier(std::u16string_view id) {
  if (id.empty() || id == u"." || id == u"..") return false;
  return std::none_of(id.begin(), id.end(),
                      [](char16_t c) { return c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F; });
}

HRESULT AnswerPairValue(std::span<const Pair> pairs, const VARIANT& vName, VARIANT* pvValue) {
  if (!pvValue) return E_POINTER;
  VariantInit(pvValue);
  if (vName.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
  // A null BSTR counts as the empty text, since SysStringLen gives 0 for it.
  const std::u16string_view name(vName.bstrVal ? vName.bstrVal : u"", SysStringLen(vName.bstrVal));
  std::u16string_view value;
  for (const auto& [pairName, pairValue] : pairs) {
    if (EqualsNoCase(pairName, name)) {
      value = pairValue;
      break;
    }
  }
  // The text is allocated before vt is set, so a failed allocation leaves *pvValue as VT_EMPTY.
  // For a missing pair the view is still empty, which yields an empty BSTR rather than VT_EMPTY.
  BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  if (!text) return E_OUTOFMEMORY;
  pvValue->vt = VT_BSTR;
  pvValue->bstrVal = text;
  return S_OK;
}

}  // namespace norrik::knobstore
