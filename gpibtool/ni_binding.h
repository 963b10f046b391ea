// Binding the NI-Device library on first use, as a delay-loaded library is bound: the program
// runs without it, and only the first creation of a device needs it.
//
// The library is loaded from the platform root's "C:\WINDOWS\System32\NiDMngr.dll" (mapped to
// its Linux path), by that absolute path only: never from the current folder or a search path.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/nidevice/nidevice.h"

// Raised when the library file or one of its two exports cannot be found.
class CNiBindError : public std::runtime_error {
 public:
  enum Reason { kLibraryNotFound, kExportNotFound };
  CNiBindError(Reason reason, const std::string& what) : std::runtime_error(what), m_reason(reason) {}
  Reason WhyNot() const { return m_reason; }
  // The loader's name for the reason, as a failed bind on the original platform gives it.
  const char* StatusName() const {
    return m_reason == kLibraryNotFound ? "ERROR_MOD_NOT_FOUND" : "ERROR_PROC_NOT_FOUND";
  }

 private:
  Reason m_reason;
};

struct NiDeviceBinding {
  CreateNiDeviceInterfaceObjFn create = nullptr;
  DeleteNiDeviceInterfaceObjFn destroy = nullptr;
};

// The bound exports; binds at the first call that succeeds (a failed attempt is tried again on
// the next call, as the file may have been installed meanwhile). Throws CNiBindError. Safe from
// any thread.
const NiDeviceBinding& BindNiDevice();

// Replaces the binding for tests (the library linked into the test, with its test face); null
// goes back to binding from the file, bound again at the next use. Not while devices exist.
void SetNiDeviceBindingForTesting(const NiDeviceBinding* binding);
