// CoGetClassObject's way to a local server: connect (starting the server when needed), then
// hand the connection to a class-object proxy.
#include "platform/com/combase.h"
#include "platform/com/remote.h"
#include "platform/com/remote_launch.h"
#include "platform/com/remote_proxy.h"

namespace norrik::remote {

HRESULT ActivateLocalServer(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  HRESULT failure = S_OK;
  int fd = ConnectLocalServer(clsid, failure);
  if (fd < 0) return failure;
  return ConnectClassFactoryProxy(fd, clsid, riid, ppv);
}

namespace {
// Installed when the library loads: CoGetClassObject reaches local servers through it.
const bool g_installed = [] {
  SetLocalServerActivator(&ActivateLocalServer);
  return true;
}();
}  // namespace

}  // namespace norrik::remote
