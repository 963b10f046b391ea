// The process error handlers: allocation failures become CNewAllocException, exceptions that
// reach the installation guard are translated by OnUnexpected, termination ends the process.
//
// This platform has no structured exceptions: a processor fault (access violation, division by
// zero) ends the process instead of becoming a CSEH_Exception. The allocation handler is reached
// through the program's replacement of the global allocation operators (every form of operator
// new and new[], aligned ones included; see modelserver/cadastre/allocation_operators.h): once
// the handlers are installed a failed allocation throws CNewAllocException on every thread, and
// the nothrow forms give null. The library carries no allocation operators of its own, so that a
// shared library linking it keeps its host's. The C heap routines (malloc and its kin) are not
// replaced: their failures stay null results.
#pragma once

#include <cstddef>
#include <exception>
#include <mutex>
#include <new>

namespace LumetraError {

class ErrorManager {
 public:
  ErrorManager(const ErrorManager&) = delete;
  ErrorManager& operator=(const ErrorManager&) = delete;
  ~ErrorManager();

  // Installs the handlers once, under the manager's lock, recording the previous ones (which are
  // never reinstated). An exception raised while installing goes through OnUnexpected.
  void InstallHandlers();

 private:
  friend ErrorManager* ErrorManagerInstance() noexcept;
  friend void DeleteErrorManager() noexcept;
  ErrorManager() = default;

  std::new_handler m_pPreviousNewHandler = nullptr;
  int m_nPreviousAllocMode = -1;
  std::terminate_handler m_pPreviousTerminate = nullptr;
  bool m_bInstalled = false;
  std::mutex m_lock;
};

// The process's manager, created and installed on the first call; null when its creation
// failed (the process then runs without the framework's handlers).
ErrorManager* ErrorManagerInstance() noexcept;
// Process exit: deletes the manager. The handlers stay in force.
void DeleteErrorManager() noexcept;

// The allocation-failure handler: throws a CNewAllocException for every request size.
[[noreturn]] void OnNewFailure(std::size_t nSize);
// True once the handlers are installed: the program's allocation operators then call
// OnNewFailure for a failed allocation.
bool AllocationHandlerInstalled() noexcept;

// Called inside a catch handler with an exception in flight. Always ends by throwing:
// a CDBCException is logged ("DBC failure") and rethrown; a framework exception is logged
// ("Base exception") and replaced by a plain CBaseException; another standard exception is
// logged twice (foreign, then "Foreign exception") and thrown wrapped in a CForeignException;
// anything else is replaced by std::bad_exception.
[[noreturn]] void OnUnexpected();

// Ends the process at once (no exit handlers, no static destructors).
[[noreturn]] void OnTerminate() noexcept;

}  // namespace LumetraError
