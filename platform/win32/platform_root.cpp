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
// Makes each missing folder of `path` from the one that ends after `from`.
void MakeFolders(const std::string& path, mode_t mode, std::size_t from = 1) {
  for (std::size_t pos = from; pos <= path.size(); ++pos) {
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

std::string PlatformFolder(const char* name) { return PlatformRoot() + "/" + name; }

bool MakePlatformFoldersFor(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;  // a name in the working folder
  const std::string folder = path.substr(0, slash);
  const std::string root = PlatformRoot();
  const bool below = folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
                     folder[root.size()] == '/';
  const std::string run = root + "/run";
  const bool inRun = below && (folder == run || folder.compare(0, run.size() + 1, run + "/") == 0);
  struct stat st;
  // Most writes find their folder there: one stat (two under run/), not a walk of mkdirs.
  if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (inRun && stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0077) != 0)
      chmod(run.c_str(), 0700);
    return true;
  }
  if (!below || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Everything made under run/ is private; run/ itself is made so if it was not. The walk starts
  // below the root: a root removed since the check above stays removed, and the write fails.
  MakeFolders(folder, inRun ? 0700 : 0755, root.size() + 1);
  if (inRun && stat(run.c_str(), &st) == 0 && (st.st_mode & 0077) != 0) chmod(run.c_str(), 0700);
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace norrik
