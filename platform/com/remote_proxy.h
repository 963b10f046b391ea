// The client side of calls to a local server: proxies over one connection.
#pragma once

#include <sys/types.h>

#include <functional>

#include "platform/com/interfaces.h"

namespace norrik::remote {

// Connects to the next server of a class once the server `refused` would not serve it any more
// (it withdraws the class): a connected socket, or -1 with `failure` set (REGDB_E_CLASSNOTREG
// when there is no server to start). Called by one thread of a class object at a time.
using NextServer = std::function<int(pid_t refused, HRESULT& failure)>;

// Makes the class object of `clsid` in the server at the other end of the connected socket
// `fd`, and answers `riid` of it in `*ppv`. Every proxy made through it shares its connection;
// `fd` is taken over (also on failure) and closed once the last of them is gone. A request to
// make an object or take a lock that the server refuses because it withdraws the class goes to
// the server `next` connects to (null: the refusal, CO_E_SERVER_STOPPING, is the answer), where
// the class object's later requests go too. E_NOINTERFACE for an interface other than IUnknown
// and IClassFactory.
HRESULT ConnectClassFactoryProxy(int fd, REFCLSID clsid, NextServer next, REFIID riid, void** ppv);

}  // namespace norrik::remote
