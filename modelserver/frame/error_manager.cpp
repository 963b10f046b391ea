#include "modelserver/frame/error_manager.h"

#include <atomic>
#include <cstdlib>

#include "modelserver/frame/checks.h"
#include "modelserver/frame/exception_log.h"
#include "modelserver/frame/lumetra_error.h"

namespace LumetraError {

namespace {
std::atomic<ErrorManager*> g_pErrorManager{nullptr};
std::mutex g_creationLock;
// Read by the program's allocation operators on every failed allocation, on any thread.
std::atomic<bool> g_bAllocationHandlerInstalled{false};
}  // namespace

bool AllocationHandlerInstalled() noexcept {
  return g_bAllocationHandlerInstalled.load(std::memory_order_acquire);
}

ErrorManager::~ErrorManager() = default;

void ErrorManager::InstallHandlers() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bInstalled) return;
  try {
    m_pPreviousNewHandler = std::get_new_handler();
    m_nPreviousAllocMode = AllocationHandlerInstalled() ? 1 : 0;
    g_bAllocationHandlerInstalled.store(true, std::memory_order_release);
    m_pPreviousTerminate = std::set_terminate(&OnTerminate);
    m_bInstalled = true;
  } catch (...) {
    OnUnexpected();
  }
}

ErrorManager* ErrorManagerInstance() noexcept {
  std::lock_guard<std::mutex> guard(g_creationLock);
  if (ErrorManager* p = g_pErrorManager.load()) return p;
  ErrorManager* pManager = nullptr;
  try {
    pManager = new ErrorManager();
    g_pErrorManager.store(pManager);
    pManager->InstallHandlers();
  } catch (...) {
    g_pErrorManager.store(nullptr);
    delete pManager;
    return nullptr;
  }
  return pManager;
}

void DeleteErrorManager() noexcept {
  std::lock_guard<std::mutex> guard(g_creationLock);
  delete g_pErrorManager.exchange(nullptr);
}

void OnNewFailure(std::size_t /*nSize*/) { throw CNewAllocException(); }

void OnUnexpected() {
  try {
    throw;
  } catch (const CDBCException& e) {
    LogException(e, "DBC failure", SourceFileName(__FILE__), __LINE__, 0);
    throw;
  } catch (...) {
    try {
      try {
        throw;
      } catch (const CBaseException& e) {
        // Deliberately sliced: the plain class with the same message, kind, flag and time.
        CBaseException plain(static_cast<const CBaseException&>(e));
        throw plain;
      } catch (const std::exception& e) {
        LogException(e, "Exception Translated in the unexpected handler",
                     SourceFileName(__FILE__), __LINE__, 0);
        throw CForeignException(e);
      }
    } catch (const CForeignException& e) {
      LogException(e, "Foreign exception", SourceFileName(__FILE__), __LINE__, 0);
      throw;
    } catch (const CBaseException& e) {
      LogException(e, "Base exception", SourceFileName(__FILE__), __LINE__, 0);
      throw;
    } catch (...) {
      throw std::bad_exception();
    }
  }
}

void OnTerminate() noexcept { std::abort(); }

}  // namespace LumetraError
