// norrik-regsvr [/u] LIBRARY: registers (or unregisters) an in-process server by calling its
// DllRegisterServer (DllUnregisterServer).
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <cstdio>
#include <string>

#include "platform/com/combase.h"
#include "platform/com/messages.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/text.h"

namespace {

int Usage() {
  std::fputs("usage: norrik-regsvr [/u] LIBRARY\n", stderr);
  return 1;
}

bool IsUnregisterSwitch(const char* arg) {
  return (arg[0] == '/' || arg[0] == '-') && strcasecmp(arg + 1, "u") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (IsUnregisterSwitch(argv[i]) && !unregister) {
      unregister = true;
    } else if (!library && argv[i][0] != '-') {  // a '/' may begin an absolute path
      library = argv[i];
    } else {
      return Usage();
    }
  }
  if (!library) return Usage();
  if (!norrik::PlatformRootReadyForTool("norrik-regsvr", !unregister)) return 1;
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";

  // Loaded by its absolute path, so the loader's search path plays no part.
  char resolved[PATH_MAX];
  if (!realpath(library, resolved)) {
    std::fprintf(stderr, "%s: the library %s was not found\n", entry, library);
    return 1;
  }
  void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "%s: the library %s could not be loaded: %s\n", entry, resolved, dlerror());
    return 1;
  }
  auto fn = reinterpret_cast<PFN_DllRegisterServer>(dlsym(handle, entry));
  if (!fn) {
    std::fprintf(stderr, "%s was not found in %s\n", entry, resolved);
    dlclose(handle);
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = fn();
  CoUninitialize();
  dlclose(handle);
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s in %s failed: error 0x%08X: %s\n", entry, resolved,
                 static_cast<unsigned>(hr), norrik::Utf16ToUtf8(norrik::SystemMessageText(hr)).c_str());
    return 1;
  }
  std::printf("%s in %s succeeded.\n", entry, resolved);
  return 0;
}
