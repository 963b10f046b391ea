// The client side of calls to a local server: proxies over one connection.
#pragma once

#include "platform/com/interfaces.h"

namespace norrik::remote {

// Makes the class object of `clsid` in the server at the other end of the connected socket
// `fd`, and answers `riid` of it in `*ppv`. The proxy and every proxy made through it share the
// connection; `fd` is taken over (also on failure) and closed once the last of them is gone.
// E_NOINTERFACE for an interface other than IUnknown and IClassFactory.
HRESULT ConnectClassFactoryProxy(int fd, REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace norrik::remote
