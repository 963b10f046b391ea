// The check macros of every model method (the frame around a method's body is in
// method_frame.h).
//
// A failed check builds its exception, writes its exception log to the trace viewer with the
// check's own source text as developer's comment (the macros stringify their argument, so the
// code of a check is written exactly as its comment should read), and throws. A passing check
// costs its test alone.
#pragma once

#include <string>

#include "modelserver/frame/exception_log.h"
#include "modelserver/frame/lumetra_error.h"

namespace LumetraError {

// The file part of a source path, so that logs do not carry the build machine's folders.
constexpr const char* SourceFileName(const char* pszPath) {
  const char* pName = pszPath;
  for (const char* p = pszPath; *p; ++p)
    if (*p == '/' || *p == '\\') pName = p + 1;
  return pName;
}

// Builds an ECOMError for `hr`, logs it with `pszText`, the file part of `pszFile` and `nLine`,
// and throws it.
[[noreturn]] void RaiseComError(HRESULT hr, const char* pszText, const char* pszFile, int nLine);
// Builds a CPreConditionFailure with `pszMessage`, logs it (error code 0) and throws it.
[[noreturn]] void RaisePreconditionFailure(const char* pszMessage, const char* pszText,
                                           const char* pszFile, int nLine);

// `hr` when it is a success code; else raises the ECOMError for it.
inline HRESULT CheckResult(HRESULT hr, const char* pszText, const char* pszFile, int nLine) {
  if (FAILED(hr)) RaiseComError(hr, pszText, pszFile, nLine);
  return hr;
}

}  // namespace LumetraError

#define CHECK_CONDITION(condition, hr)                                                       \
  do {                                                                                       \
    if (!(condition))                                                                        \
      ::LumetraError::RaiseComError((hr), #condition,                                        \
                                    __FILE__, __LINE__);     \
  } while (0)

// Evaluates `expression` once; a failure code raises the exception, any success code (S_FALSE
// included) passes and is the value of the check.
#define CHECK_HRESULT(expression)                                                            \
  (::LumetraError::CheckResult((expression), #expression,                                    \
                               __FILE__, __LINE__))

// CHECK_HRESULT with the file and line of the caller's check site.
#define CHECK_HRESULT_AT(expression, file, line)                                             \
  (::LumetraError::CheckResult((expression), #expression,                                    \
                               (file), (line)))

#define CHECK_PRECONDITION(condition, message)                                               \
  do {                                                                                       \
    if (!(condition))                                                                        \
      ::LumetraError::RaisePreconditionFailure((message), #condition,                        \
                                               __FILE__,     \
                                               __LINE__);                                    \
  } while (0)
