// The registry's hive store: for each hive, its file under $NORRIK_ROOT/registry/, the tree
// parsed from it, the locks that make writers take turns and this thread's batch of pending
// writes. The Reg* functions (registry.cpp) resolve keys by path in the trees it hands out.
#include "platform/win32/hive_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/debug.h"
#include "platform/win32/file_replace.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/text.h"

namespace norrik {

namespace {

struct HiveName {
  const char* file;
  const char16_t* longName;
  const char16_t* shortName;
};
constexpr HiveName kHives[kHiveCount] = {
    {"HKCR", u"HKEY_CLASSES_ROOT", u"HKCR"},
    {"HKCU", u"HKEY_CURRENT_USER", u"HKCU"},
    {"HKLM", u"HKEY_LOCAL_MACHINE", u"HKLM"},
};

// How long a writer waits for another process's write to finish before giving up.
constexpr auto kLockWait = std::chrono::seconds(30);

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct CachedHive {
  FileIdentity identity;
  std::shared_ptr<const RegNode> root;
};

struct State {
  std::mutex mutex;                         // guards the cache
  std::map<std::string, CachedHive> cache;  // by hive file path
  std::set<std::string> told;               // hive files found broken, as told
  std::mutex writeMutex[kHiveCount];        // one writer per hive in this process
};

State& TheState() {
  static State* state = new State;  // never destroyed: the registry may be used during exit
  return *state;
}

std::string HiveFile(int hive) {
  return PlatformFolder("registry") + "/" + kHives[hive].file + ".reg";
}

// The current content of a hive: the cached tree when the file is the one parsed last.
LSTATUS LoadHive(int hive, const std::string& file, std::shared_ptr<const RegNode>& out) {
  State& state = TheState();
  // Most reads find the file unchanged: one stat, and no open, answers them.
  struct stat st;
  if (stat(file.c_str(), &st) == 0) {
    FileIdentity identity = IdentityOf(st);
    std::lock_guard lock(state.mutex);
    auto it = state.cache.find(file);
    if (it != state.cache.end() && it->second.identity == identity) {
      out = it->second.root;
      return ERROR_SUCCESS;
    }
  }
  // A hive that is no regular file, or holds more than a hive may, is a broken registry (told
  // once to the debug output): never a hang or a read without end.
  auto broken = [&](const FileError& error) {
    bool first;
    {
      std::lock_guard lock(state.mutex);
      first = state.told.insert(error.Text()).second;
    }
    if (first) OutputDebugStringW(Utf8ToUtf16("Registry: " + error.Text() + "\n").c_str());
    return ERROR_BADDB;
  };
  FileError error;
  int fd = OpenPlatformFile(file, O_RDONLY, &error, 0, &st);
  if (fd < 0) {
    if (error.fault != FileFault::kMissing) return broken(error);
    out = std::make_shared<RegNode>();
    return ERROR_SUCCESS;
  }
  FileIdentity identity = IdentityOf(st);
  {
    std::lock_guard lock(state.mutex);
    auto it = state.cache.find(file);
    if (it != state.cache.end() && it->second.identity == identity) {
      close(fd);
      out = it->second.root;
      return ERROR_SUCCESS;
    }
  }
  std::string text;
  bool ok = ReadOpenPlatformFile(fd, file, PlatformFileCap(PlatformFileKind::kHive), text, &error);
  close(fd);
  if (!ok) return broken(error);
  auto root = std::make_shared<RegNode>();
  std::vector<std::string> skipped;
  try {
    if (!ParseRegText(text, kHives[hive].longName, *root, nullptr, &skipped)) return ERROR_BADDB;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // Keys the registry cannot hold are left out, and the next write drops them from the file.
  for (const std::string& what : skipped)
    OutputDebugStringW(Utf8ToUtf16("Registry: " + file + " " + what + "\n").c_str());
  {
    std::lock_guard lock(state.mutex);
    state.cache[file] = {identity, root};
  }
  out = {root};
  return ERROR_SUCCESS;
}

// Why this thread's last hive write failed (LastHiveWriteErrno).
thread_local int t_lastWriteErrno = 0;

// Writes `root` as the new hive file (see ReplaceFileContent: readers see the old file or the
// new one, and the new one never has the old one's identity).
LSTATUS StoreHive(int hive, const std::string& file, std::shared_ptr<const RegNode> root) {
  std::string text;
  WriteRegText(*root, kHives[hive].longName, text);
  struct stat st;
  FileError error;
  if (!ReplaceFileContent(file, text, &st, &error)) {
    t_lastWriteErrno = error.errnum;
    return ERROR_CANTWRITE;
  }
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  state.cache[file] = {IdentityOf(st), std::move(root)};
  return ERROR_SUCCESS;
}

// The lock that makes the writers of a hive's file take turns between processes.
std::unique_ptr<FileLock> LockHiveFile(const std::string& file) {
  MakePlatformFoldersFor(file);
  return std::make_unique<FileLock>(file + ".lock", kLockWait);
}

// The writes of this thread's open RegistryBatch: for each hive it has written, the hive's
// locks and the changed copy.
struct PendingHive {
  std::string file;
  std::unique_lock<std::mutex> writer;
  std::unique_ptr<FileLock> lock;
  std::shared_ptr<RegNode> tree;
  bool dirty = false;
};
struct Batch {
  int depth = 0;
  bool discard = false;
  std::map<int, PendingHive> hives;
};
thread_local Batch t_batch;

// Takes `m` within `bound`. A polling try_lock rather than a timed mutex: writers hold the lock
// only for one hive write, and the timed wait is invisible to the thread sanitizer.
bool LockWithin(std::mutex& m, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!m.try_lock()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

int HiveIndex(HKEY h) {
  auto v = reinterpret_cast<std::uintptr_t>(h);
  if (v == 0x80000000u) return 0;
  if (v == 0x80000001u) return 1;
  if (v == 0x80000002u) return 2;
  return -1;
}

const char16_t* HiveLongName(int hive) { return kHives[hive].longName; }

const char16_t* HiveShortName(int hive) { return kHives[hive].shortName; }

LSTATUS ModifyHive(int hive, const Edit& edit) {
  t_lastWriteErrno = 0;
  State& state = TheState();
  if (t_batch.depth > 0) {
    auto it = t_batch.hives.find(hive);
    if (it == t_batch.hives.end()) {
      PendingHive p;
      p.file = HiveFile(hive);
      if (!LockWithin(state.writeMutex[hive], kLockWait)) return ERROR_CANTWRITE;
      p.writer = std::unique_lock(state.writeMutex[hive], std::adopt_lock);
      p.lock = LockHiveFile(p.file);
      if (!p.lock->Held()) return ERROR_CANTWRITE;
      std::shared_ptr<const RegNode> old;
      if (LSTATUS st = LoadHive(hive, p.file, old); st != ERROR_SUCCESS) return st;
      p.tree = old->Clone();
      it = t_batch.hives.emplace(hive, std::move(p)).first;
    }
    bool changed = false;
    LSTATUS st = edit(*it->second.tree, changed);
    if (st == ERROR_SUCCESS && changed) it->second.dirty = true;
    return st;
  }
  if (!LockWithin(state.writeMutex[hive], kLockWait)) return ERROR_CANTWRITE;
  std::unique_lock writer(state.writeMutex[hive], std::adopt_lock);
  std::string file = HiveFile(hive);
  auto lock = LockHiveFile(file);
  if (!lock->Held()) return ERROR_CANTWRITE;
  std::shared_ptr<const RegNode> old;
  if (LSTATUS st = LoadHive(hive, file, old); st != ERROR_SUCCESS) return st;
  std::shared_ptr<RegNode> copy = old->Clone();
  bool changed = false;
  LSTATUS st = edit(*copy, changed);
  if (st != ERROR_SUCCESS || !changed) return st;
  return StoreHive(hive, file, std::move(copy));
}

LSTATUS CurrentTree(int hive, std::shared_ptr<const RegNode>& root) {
  if (t_batch.depth > 0) {
    auto it = t_batch.hives.find(hive);
    if (it != t_batch.hives.end()) {
      root = it->second.tree;
      return ERROR_SUCCESS;
    }
  }
  return LoadHive(hive, HiveFile(hive), root);
}

RegistryBatch::RegistryBatch() { ++t_batch.depth; }

RegistryBatch::~RegistryBatch() {
  if (t_batch.depth == 1) Commit();
  --t_batch.depth;
}

void RegistryBatch::Discard() {
  if (t_batch.depth == 1)
    t_batch.hives.clear();
  else
    t_batch.discard = true;
}

LSTATUS RegistryBatch::Commit() {
  if (t_batch.depth != 1) return ERROR_SUCCESS;  // the outermost batch commits
  t_lastWriteErrno = 0;
  LSTATUS result = ERROR_SUCCESS;
  if (!t_batch.discard) {
    for (auto& [hive, p] : t_batch.hives) {
      if (!p.dirty) continue;
      LSTATUS st = StoreHive(hive, p.file, p.tree);
      if (st != ERROR_SUCCESS && result == ERROR_SUCCESS) result = st;
    }
  } else {
    result = ERROR_CANTWRITE;
  }
  t_batch.discard = false;
  t_batch.hives.clear();  // releases the locks
  return result;
}

int LastHiveWriteErrno() { return t_lastWriteErrno; }

}  // namespace norrik
