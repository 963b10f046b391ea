// AtlReportError: the error object a server sets for its clients.
#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/com/oleauto.h"
#include "platform/win32/text.h"

#include <string>

HRESULT AtlReportError(const CLSID& clsid, LPCOLESTR desc, const IID& iid, HRESULT hRes) {
  LPOLESTR progId = nullptr;
  std::u16string source;
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) source = progId;
  if (progId) CoTaskMemFree(progId);
  const std::u16string_view description =
      desc ? std::u16string_view(desc, norrik::WideLength(desc)) : std::u16string_view();
  norrik::SetThreadErrorObject(iid, source, description);
  return hRes;
}

HRESULT AtlReportError(const CLSID& clsid, const char* descUtf8, const IID& iid, HRESULT hRes) {
  std::u16string desc = descUtf8 ? norrik::Utf8ToUtf16(descUtf8) : std::u16string();
  return AtlReportError(clsid, desc.c_str(), iid, hRes);
}
