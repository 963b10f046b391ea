#include "gpibtool/ni_binding.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

#include "platform/nidevice/install.h"
#include "platform/win32/paths.h"

namespace {

std::mutex g_bindLock;
std::optional<NiDeviceBinding> g_bound;
std::optional<NiDeviceBinding> g_forTesting;

}  // namespace

const NiDeviceBinding& BindNiDevice() {
  std::lock_guard<std::mutex> hold(g_bindLock);
  if (g_forTesting) return *g_forTesting;
  if (g_bound) return *g_bound;
  const std::string path = norrik::MapPath(norrik::nidevice::kLibraryPath);
  if (path.empty() || path[0] != '/') throw CNiBindError(CNiBindError::kLibraryNotFound, "NiDMngr.dll has no absolute place");
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) throw CNiBindError(CNiBindError::kLibraryNotFound, "NiDMngr.dll can not be found");
  NiDeviceBinding binding;
  binding.create = reinterpret_cast<CreateNiDeviceInterfaceObjFn>(::dlsym(library, "CreateNiDeviceInterfaceObj"));
  binding.destroy = reinterpret_cast<DeleteNiDeviceInterfaceObjFn>(::dlsym(library, "DeleteNiDeviceInterfaceObj"));
  if (!binding.create || !binding.destroy) {
    ::dlclose(library);
    throw CNiBindError(CNiBindError::kExportNotFound, "NiDMngr.dll lacks an export");
  }
  // The library stays loaded for the rest of the process, as a bound delay-load import does.
  g_bound = binding;
  return *g_bound;
}

void SetNiDeviceBindingForTesting(const NiDeviceBinding* binding) {
  std::lock_guard<std::mutex> hold(g_bindLock);
  if (binding)
    g_forTesting = *binding;
  else
    g_forTesting.reset();
  // The next use binds from the file again (a library loaded before stays loaded).
  g_bound.reset();
}
