/*
 * Takes one lock on the module named at construction and releases that same module, even if the
 * global changes meanwhile.
 */
#include "modelserver/roots/server_lock.h"

#include <atomic>

namespace {
std::atomic<ServerModule*> g_pModule{nullptr};
}  // namespace

void SetServerLockModule(ServerModule* pModule) noexcept { g_pModule.store(pModule); }

CServerLock::CServerLock() noexcept : m_pModule(g_pModule.load()) {
  if (m_pModule) m_pModule->AddServerLock();
}

CServerLock::~CServerLock() {
  if (m_pModule) m_pModule->ReleaseServerLock();
}
