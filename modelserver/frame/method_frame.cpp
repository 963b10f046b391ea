#include "modelserver/frame/method_frame.h"

#include "platform/com/atlbase.h"
#include "platform/win32/text.h"

namespace LumetraError {

HRESULT ReportComError(const ECOMError& e, const MethodIdentity& who) noexcept {
  try {
    std::u16string description = norrik::AnsiToUtf16(e.what());
    return AtlReportError(*who.pClsid, description.c_str(), *who.pIid, e.GetHResult());
  } catch (...) {
    return e.GetHResult();
  }
}

void LogUnexpectedException(const MethodIdentity& who) noexcept {
  try {
    std::string text = std::string("Unexpected exception, Cadastre::") + who.pszClass + "::" +
                       who.pszMethod + "() failed.";
    LogToEventLog(text.c_str());
  } catch (...) {
  }
}

}  // namespace LumetraError
