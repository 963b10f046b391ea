#include "platform/win32/platform_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <tuple>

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

namespace {
// The folders below a root that this process found or made for a write. One of them missing
// later was removed (most often with the whole root, by rm -rf walking it): it is not made again,
// or the removal would find a folder it had emptied full again and fail.
std::mutex g_knownLock;
std::set<std::string> g_known;
// The root those folders were found under. A root another program made anew after a removal
// is another folder: what was known below the old one says nothing of it. Its inode may be the
// removed one's again, so its birth time counts too where the file system keeps one.
using FolderIdentity = std::tuple<dev_t, ino_t, std::int64_t, std::uint32_t>;
std::map<std::string, FolderIdentity> g_knownRoots;

std::optional<FolderIdentity> IdentityOf(const std::string& folder) {
  struct statx st {};
  if (statx(AT_FDCWD, folder.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  const bool born = (st.stx_mask & STATX_BTIME) != 0;
  return FolderIdentity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, born ? st.stx_btime.tv_sec : 0,
                        born ? st.stx_btime.tv_nsec : 0};
}

bool Below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Records `folder` (below `root`) and the folders between them as found.
void RememberFolders(const std::string& root, const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_knownLock);
  if (!g_knownRoots.count(root)) {
    const auto identity = IdentityOf(root);
    if (!identity) return;
    g_knownRoots[root] = *identity;
  }
  if (g_known.count(folder)) return;
  for (std::size_t pos = root.size() + 1; pos <= folder.size(); ++pos)
    if (pos == folder.size() || folder[pos] == '/') g_known.insert(folder.substr(0, pos));
}

// Whether a folder between `root` and `folder` (both included below the root) that this process
// found before is missing now.
bool AnyKnownFolderRemoved(const std::string& root, const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_knownLock);
  struct stat st;
  const auto known = g_knownRoots.find(root);
  if (known == g_knownRoots.end()) return false;
  const auto identity = IdentityOf(root);
  if (!identity) return true;
  if (known->second != *identity) {
    for (auto it = g_known.lower_bound(root + "/"); it != g_known.end() && Below(*it, root);) it = g_known.erase(it);
    g_knownRoots.erase(known);
    return false;
  }
  for (std::size_t pos = root.size() + 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string part = folder.substr(0, pos);
    if (g_known.count(part) && stat(part.c_str(), &st) != 0) return true;
  }
  return false;
}

// A root made anew starts with nothing known below it: its folders are made by writes again.
void ForgetFoldersBelow(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_knownLock);
  g_knownRoots.erase(root);
  for (auto it = g_known.lower_bound(root + "/"); it != g_known.end() && Below(*it, root);) it = g_known.erase(it);
}
}  // namespace

bool PlatformRootExists() {
  struct stat st;
  return stat(PlatformRoot().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakePlatformRoot() {
  if (PlatformRootExists()) return true;
  const std::string root = PlatformRoot();
  ForgetFoldersBelow(root);
  MakeFolders(root, 0755);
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
  const bool below = Below(folder, root);
  const std::string run = root + "/run";
  const bool inRun = below && (folder == run || Below(folder, run));
  struct stat st;
  // Most writes find their folder there: one stat (two under run/), not a walk of mkdirs.
  if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (inRun && stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0077) != 0)
      chmod(run.c_str(), 0700);
    if (below) RememberFolders(root, folder);
    return true;
  }
  if (!below || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A folder this process wrote in before and finds gone was removed: the write fails.
  if (AnyKnownFolderRemoved(root, folder)) return false;
  // Everything made under run/ is private; run/ itself is made so if it was not. The walk starts
  // below the root: a root removed since the check above stays removed, and the write fails.
  MakeFolders(folder, inRun ? 0700 : 0755, root.size() + 1);
  if (inRun && stat(run.c_str(), &st) == 0 && (st.st_mode & 0077) != 0) chmod(run.c_str(), 0700);
  const bool made = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (made) RememberFolders(root, folder);
  return made;
}

}  // namespace norrik
