#include "platform/win32/platform_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace norrik {

std::string PlatformRoot() {
  if (const char* root = std::getenv("NORRIK_ROOT"); root && *root) return root;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/norrik";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/norrik";
}

namespace {
void MakeFolders(const std::string& path, mode_t mode) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string part = path.substr(0, pos);
      if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return;
    }
  }
}
}  // namespace

bool PlatformRootExists() {
  struct stat st;
  return stat(PlatformRoot().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakePlatformRoot() {
  MakeFolders(PlatformRoot(), 0755);
  return PlatformRootExists();
}

bool PlatformRootReadyForTool(const char* program, bool writes) {
  if (writes ? MakePlatformRoot() : PlatformRootExists()) return true;
  std::fprintf(stderr, "%s: the platform root %s does not exist\n", program, PlatformRoot().c_str());
  return false;
}

std::string PlatformFolder(const char* name) {
  std::string root = PlatformRoot();
  std::string folder = root + "/" + name;
  bool isPrivate = std::string(name) == "run";
  // Called on every registry access: an existing folder costs one stat, not a walk of mkdirs.
  struct stat st;
  if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (isPrivate && (st.st_mode & 0077) != 0) chmod(folder.c_str(), 0700);
    return folder;
  }
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return folder;
  MakeFolders(folder, isPrivate ? 0700 : 0755);
  if (isPrivate) chmod(folder.c_str(), 0700);
  return folder;
}

}  // namespace norrik
