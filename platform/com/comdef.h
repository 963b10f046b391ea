// The COM-support exception that interface wrappers throw on a failed HRESULT.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/interfaces.h"

class NORRIK_API _com_error {
 public:
  // Takes over `perrinfo` (adding a reference only when fAddRef).
  explicit _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false);
  _com_error(const _com_error& that);
  _com_error& operator=(const _com_error& that);
  virtual ~_com_error();

  HRESULT Error() const { return m_hresult; }
  // The dispatch error number for codes 0x80040200 to 0x8004FFFF, else 0.
  WORD WCode() const;
  // The error object, with a reference added (null when none).
  IErrorInfo* ErrorInfo() const;
  // The error object's description and source (empty when there is no error object).
  std::u16string Description() const;
  std::u16string Source() const;
  // The system's text for the code without its line break; else "IDispatch error #%d" for a
  // dispatch error number; else "Unknown error 0x%0lX". Kept until the exception goes.
  const char* ErrorMessage() const;

 private:
  HRESULT m_hresult;
  IErrorInfo* m_perrinfo;
  mutable std::string m_message;
};

// Throws _com_error for `hr` without an error object; the thread's error object stays where it
// is (for the platform's helper does not take it either).
[[noreturn]] NORRIK_API void _com_issue_error(HRESULT hr);
// Throws _com_error for `hr`, taking the thread's error object when `punk` answers
// ISupportErrorInfo with S_OK for `riid`.
[[noreturn]] NORRIK_API void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid);

namespace norrik {
// Throws _com_error for `hr` carrying a new error object with `guid`, `source` and `description`
// (no help file): what a caller sees of a component that sets the thread's error object and
// fails with `hr`. The exception holds the only reference to the object and the thread's slot
// is left empty. When the object cannot be made, the exception carries none and the thread's
// slot keeps what it held, so an older error's texts never travel with `hr`.
[[noreturn]] NORRIK_API void ThrowComError(HRESULT hr, REFGUID guid, std::u16string_view source,
                                           std::u16string_view description);
}  // namespace norrik
