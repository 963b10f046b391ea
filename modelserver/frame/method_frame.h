// The method frame around the body of every model method: what a failed check (checks.h) or any
// other exception becomes at the COM boundary, so that nothing leaves a model method.
#pragma once

#include "modelserver/frame/event_log_connection.h"
#include "modelserver/frame/lumetra_error.h"
#include "platform/com/types.h"

namespace LumetraError {

// Who a method is, for its error information and its catch-all text.
struct MethodIdentity {
  const char* pszClass;   // implementation class, "CComponent"
  const char* pszMethod;  // member name, "get_Name"
  const CLSID* pClsid;    // the model class's CLSID
  const IID* pIid;        // the interface named in the error information
};

// Sets the thread's COM error object from `e` (description = its message, GUID = the method's
// interface) and returns its HRESULT. Never throws.
HRESULT ReportComError(const ECOMError& e, const MethodIdentity& who) noexcept;
// Writes "Unexpected exception, Cadastre::<class>::<method>() failed." to the event log when it
// exists. Never throws.
void LogUnexpectedException(const MethodIdentity& who) noexcept;

// Runs `body` (returning an HRESULT) as a model method: an ECOMError becomes its HRESULT with
// COM error information; anything else becomes E_UNEXPECTED with one event-log entry. Nothing
// leaves the frame.
template <class Body>
HRESULT RunMethodFrame(const MethodIdentity& who, Body&& body) noexcept {
  try {
    return body();
  } catch (const ECOMError& e) {
    return ReportComError(e, who);
  } catch (...) {
    LogUnexpectedException(who);
    return E_UNEXPECTED;
  }
}

// As RunMethodFrame, for an initialisation method: first takes the object's use of the event
// log through `use`. A failed acquisition never stops the method; any other exception raised
// while acquiring is handled by the frame like one of the body's.
template <class Body>
HRESULT RunInitializeFrame(const MethodIdentity& who, EventLogUse& use, const char* pszFile,
                           int nLine, Body&& body) noexcept {
  return RunMethodFrame(who, [&]() -> HRESULT {
    use.Acquire(pszFile, nLine);
    return body();
  });
}

}  // namespace LumetraError
