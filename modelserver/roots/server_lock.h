// The server lock that model objects other than the roots take: an enumerator keeps the server
// running while a client holds it, even after every other reference is gone.
#pragma once

#include "modelserver/frame/server_module.h"

// Names the module whose lock count keeps the serving run alive; null (the default, and in
// tests that run no server) makes CServerLock take nothing. Set before the class objects are
// registered and cleared after they are revoked.
void SetServerLockModule(ServerModule* pModule) noexcept;

// One server lock for the life of the object. Not copyable.
class CServerLock {
 public:
  CServerLock() noexcept;
  ~CServerLock();
  CServerLock(const CServerLock&) = delete;
  CServerLock& operator=(const CServerLock&) = delete;

 private:
  ServerModule* m_pModule;
};
