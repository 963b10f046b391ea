// The process's handler of untrapped errors, and the guard every toolkit callback runs under.
//
// An error that system code does not trap must never unwind through the toolkit's event loop
// (which cannot carry C++ exceptions). Every slot or event handler that runs system code goes
// through RunGuarded: a `_com_error` or any other exception it lets out is handed to the
// process's hook, as the forms runtime handed untrapped errors to its own handler. The shell
// points the hook at its fatal-error path; until someone sets one, the default hook writes the
// error to standard error and the program goes on.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/com/types.h"

namespace norrik::forms {

// What reached the hook: the HRESULT (E_UNEXPECTED for exceptions that carry none), the
// description (from the `_com_error`'s error object or message, or `what()`), and the source
// when the error object named one.
struct UntrappedError {
  HRESULT hr = E_UNEXPECTED;
  std::u16string description;
  std::u16string source;
};

using UntrappedErrorHook = std::function<void(const UntrappedError&)>;

// Replaces the process's hook and returns the previous one; an empty hook restores the
// default. Set it from the user-interface thread before the event loop runs.
NORRIK_API UntrappedErrorHook SetUntrappedErrorHook(UntrappedErrorHook hook);

// What the exception currently being handled says, as the hook would be told (the runtime's
// `Err`). Call only inside a catch block.
NORRIK_API UntrappedError DescribeCurrentException() noexcept;

// Hands the exception currently being handled to the hook. Call only inside a catch block.
// The hook's own exceptions are swallowed: nothing leaves this function.
NORRIK_API void ReportUntrappedException() noexcept;

// Runs `body`; whatever it throws goes to the hook instead of to the caller.
template <class F>
void RunGuarded(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    ReportUntrappedException();
  }
}

}  // namespace norrik::forms
