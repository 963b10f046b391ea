#include "modelserver/roots/server_lock.h"

#include <atomic>

namespace {
std::atomic<ServerModule*> g_pModule{nullptr};
std::atomic<LONG> g_nHeld{0};
}  // namespace

void SetServerLockModule(ServerModule* pModule) noexcept { g_pModule.store(pModule); }

LONG ServerLocksHeld() noexcept { return g_nHeld.load(); }

CServerLock::CServerLock() noexcept : m_pModule(g_pModule.load()) {
  ++g_nHeld;
  if (m_pModule) m_pModule->AddServerLock();
}

CServerLock::~CServerLock() {
  if (m_pModule) m_pModule->ReleaseServerLock();
  --g_nHeld;
}
