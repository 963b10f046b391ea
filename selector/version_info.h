// What the version resource of a binary carries, for the libraries of the suite that have one:
// a library exports NorrikGetVersionInfo, which tools and tests read with dlsym.
#pragma once

#include "platform/com/types.h"

struct NorrikVersionInfo {
  const char16_t* fileVersion;     // "1.00.0007"
  const char16_t* productVersion;
  const char16_t* description;
  bool selfRegistering;            // the library exports DllRegisterServer and DllUnregisterServer
};

using NorrikGetVersionInfoFn = const NorrikVersionInfo* (*)();
