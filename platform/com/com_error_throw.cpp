// Raising the COM-support exception with an error object of one's own.
#include "platform/com/comdef.h"
#include "platform/com/oleauto.h"

namespace norrik {

void ThrowComError(HRESULT hr, REFGUID guid, std::u16string_view source, std::u16string_view description) {
  if (FAILED(SetThreadErrorObject(guid, source, description))) throw _com_error(hr);
  IErrorInfo* info = nullptr;
  GetErrorInfo(0, &info);
  throw _com_error(hr, info);
}

}  // namespace norrik
