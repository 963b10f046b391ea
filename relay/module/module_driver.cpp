/*
 * Turns failed or empty driver calls into COM errors and applies that check after each step of
 * starting a driver, so the caller gets a running one or an exception.
 */
#include "relay/module/module_driver.h"

#include "platform/com/comdef.h"

void CheckDriverCall(HRESULT hr, const void* result, REFIID iid) {
  if (FAILED(hr)) _com_issue_errorex(hr, nullptr, iid);
  // A call that succeeds without giving an object counts as E_POINTER.
  if (!result) _com_issue_errorex(E_POINTER, nullptr, iid);
}

CComPtr<IModuleDriver> CreateModuleDriver(DWORD context) {
  CComPtr<IUnknown> unknown;
  HRESULT hr = CoCreateInstance(CLSID_ModuleDriver, nullptr, context, IID_IUnknown, reinterpret_cast<void**>(&unknown));
  CheckDriverCall(hr, unknown, IID_IModuleDriver);
  CheckDriverCall(OleRun(unknown), unknown, IID_IModuleDriver);
  CComPtr<IModuleDriver> driver;
  hr = unknown->QueryInterface(&driver);
  CheckDriverCall(hr, driver, IID_IModuleDriver);
  return driver;
}
