/*
 * Turns the exception being handled into an UntrappedError and passes it to one process-wide hook,
 * or to standard error when no hook is set. The hook is shared state, so it is replaced and copied
 * under a mutex.
 */
#include "platform/forms/untrapped_error.h"

#include <cstdio>
#include <mutex>

#include "platform/com/comdef.h"
#include "platform/win32/text.h"

namespace norrik::forms {

namespace {

void WriteToStandardError(const UntrappedError& e) {
  std::fprintf(stderr, "untrapped error 0x%08X: %s (%s)\n", static_cast<unsigned>(e.hr),
               Utf16ToUtf8(e.description).c_str(), Utf16ToUtf8(e.source).c_str());
}

std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}
// A function-local static is built on first use, so the hook works even during static
// initialization.
UntrappedErrorHook& Hook() {
  static UntrappedErrorHook hook;
  return hook;
}

UntrappedError Describe(std::exception_ptr error) {
  // hr starts as E_UNEXPECTED, and only the _com_error branch replaces it.
  UntrappedError e;
  try {
    std::rethrow_exception(error);
  } catch (const _com_error& com) {
    e.hr = com.Error();
    e.description = com.Description();
    if (e.description.empty()) e.description = Utf8ToUtf16(com.ErrorMessage());
    e.source = com.Source();
  } catch (const std::exception& other) {
    e.description = Utf8ToUtf16(other.what());
  } catch (...) {
    e.description = u"Unknown exception";
  }
  return e;
}

}  // namespace

UntrappedError DescribeCurrentException() noexcept {
  try {
    return Describe(std::current_exception());
  } catch (...) {
    return {};
  }
}

UntrappedErrorHook SetUntrappedErrorHook(UntrappedErrorHook hook) {
  std::lock_guard<std::mutex> guard(HookLock());
  UntrappedErrorHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

void ReportUntrappedException() noexcept {
  try {
    const UntrappedError e = Describe(std::current_exception());
    UntrappedErrorHook hook;
    {
      // Copy under the lock but call outside it: a hook that itself calls SetUntrappedErrorHook
      // would otherwise deadlock on this non-recursive mutex.
      std::lock_guard<std::mutex> guard(HookLock());
      hook = Hook();
    }
    if (hook)
      hook(e);
    else
      WriteToStandardError(e);
  } catch (...) {
    // The hook failed as well: there is nobody left to tell, and the event loop must go on.
  }
}

}  // namespace norrik::forms
