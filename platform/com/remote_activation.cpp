// CoGetClassObject's way to a local server: connect (starting the server when needed), then
// hand the connection to a class-object proxy.
#include <chrono>
#include <memory>

#include "platform/com/combase.h"
#include "platform/com/remote.h"
#include "platform/com/remote_launch.h"
#include "platform/com/remote_proxy.h"

namespace norrik::remote {

HRESULT ActivateLocalServer(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  auto search = std::make_shared<ServerSearch>(NewServerSearch());
  HRESULT failure = S_OK;
  int fd = ConnectLocalServer(clsid, *search, failure);
  if (fd < 0) return failure;
  // A server that refuses the class object's requests (it withdraws the class) is passed over
  // for the next one, found or started within the activation's bound; a class object used once
  // that bound has passed gets a bound of its own.
  NextServer next = [clsid, search](pid_t refused, HRESULT& failure) {
    search->passedOver.push_back(refused);
    if (std::chrono::steady_clock::now() >= search->deadline) search->deadline = NewServerSearch().deadline;
    return ConnectLocalServer(clsid, *search, failure);
  };
  return ConnectClassFactoryProxy(fd, clsid, std::move(next), riid, ppv);
}

namespace {
// Installed when the library loads: CoGetClassObject reaches local servers through it.
const bool g_installed = [] {
  SetLocalServerActivator(&ActivateLocalServer);
  return true;
}();
}  // namespace

}  // namespace norrik::remote
