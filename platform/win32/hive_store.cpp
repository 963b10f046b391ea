// The registry's hive store: for each hive, its file under $NORRIK_ROOT/registry/, the tree
// parsed from it, the locks that make writers take turns and this thread's batch of pending
// writes. The Reg* functions (registry.cpp) resolve keys by path in the trees it hands out.
#include "platform/win32/hive_store.h"

#include <fcntl.h>
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/debug.h"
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
  std::mutex writeMutex[kHiveCount];        // one writer per hive in this process
};

State& TheState() {
  static State* state = new State;  // never destroyed: the registry may be used during exit
  return *state;
}

std::string HiveFile(int hive) {
  return PlatformFolder("registry") + "/" + kHives[hive].file + ".reg";
}

struct LoadedHive {
  std::shared_ptr<const RegNode> root;
  FileIdentity identity;
  bool exists = false;
};

bool ReadAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The current content of a hive: the cached tree when the file is the one parsed last.
LSTATUS LoadHive(int hive, const std::string& file, LoadedHive& out) {
  State& state = TheState();
  // Most reads find the file unchanged: one stat, and no open, answers them.
  struct stat st;
  if (stat(file.c_str(), &st) == 0) {
    FileIdentity identity = IdentityOf(st);
    std::lock_guard lock(state.mutex);
    auto it = state.cache.find(file);
    if (it != state.cache.end() && it->second.identity == identity) {
      out = {it->second.root, identity, true};
      return ERROR_SUCCESS;
    }
  }
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return ERROR_BADDB;
    out.root = std::make_shared<RegNode>();
    out.exists = false;
    return ERROR_SUCCESS;
  }
  if (fstat(fd, &st) != 0) {
    close(fd);
    return ERROR_BADDB;
  }
  FileIdentity identity = IdentityOf(st);
  {
    std::lock_guard lock(state.mutex);
    auto it = state.cache.find(file);
    if (it != state.cache.end() && it->second.identity == identity) {
      close(fd);
      out = {it->second.root, identity, true};
      return ERROR_SUCCESS;
    }
  }
  std::string text;
  bool ok = ReadAll(fd, text);
  close(fd);
  if (!ok) return ERROR_BADDB;
  auto root = std::make_shared<RegNode>();
  std::vector<std::string> skipped;
  if (!ParseRegText(text, kHives[hive].longName, *root, nullptr, &skipped)) return ERROR_BADDB;
  // Keys the registry cannot hold are left out, and the next write drops them from the file.
  for (const std::string& what : skipped)
    OutputDebugStringW(Utf8ToUtf16("Registry: " + file + " " + what + "\n").c_str());
  {
    std::lock_guard lock(state.mutex);
    state.cache[file] = {identity, root};
  }
  out = {root, identity, true};
  return ERROR_SUCCESS;
}

class HiveLock {
 public:
  explicit HiveLock(const std::string& file) {
    fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = std::chrono::microseconds(50);
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(5)) pause *= 2;
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The temporary file a writer of `file` fills before renaming it over the hive: named with the
// writer's process id, so that one left behind by a writer that died can be told from one that
// is being written.
std::string TempFileOf(const std::string& file, pid_t pid) {
  return file + "." + std::to_string(pid) + ".tmp";
}

// Removes the temporary files of `file` whose writers no longer exist (killed mid-write, each
// left a whole hive's size behind). Called under the hive's lock, so no other writer of this
// hive is at work; a file whose process still lives is left alone all the same.
void RemoveDeadWritersFiles(const std::string& file) {
  std::size_t slash = file.rfind('/');
  std::string folder = file.substr(0, slash);
  std::string prefix = file.substr(slash + 1) + ".";
  constexpr std::string_view kSuffix = ".tmp";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() + kSuffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
      continue;
    std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    if (pid <= 0 || pid == getpid()) continue;
    if (kill(pid, 0) != 0 && errno == ESRCH) unlink((folder + "/" + std::string(name)).c_str());
  }
  closedir(dir);
}

// Writes `root` as the new hive file: a temporary file renamed over the old one, so a reader
// sees either the old file or the new one. The new file's modification time is made later than
// the old one's, so that (inode, size, mtime) never names two contents even when the file
// system hands the old inode number out again.
LSTATUS StoreHive(int hive, const std::string& file, const LoadedHive& old,
                  std::shared_ptr<const RegNode> root) {
  std::string text;
  WriteRegText(*root, kHives[hive].longName, text);
  RemoveDeadWritersFiles(file);
  std::string temp = TempFileOf(file, getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ERROR_CANTWRITE;
  bool ok = WriteAll(fd, text) && fdatasync(fd) == 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  if (old.exists && nowNs <= old.identity.mtimeNs) nowNs = old.identity.mtimeNs + 1;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(nowNs / 1000000000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(nowNs % 1000000000);
  ok = ok && futimens(fd, times) == 0;
  struct stat st;
  ok = ok && fstat(fd, &st) == 0;
  close(fd);
  if (!ok || rename(temp.c_str(), file.c_str()) != 0) {
    unlink(temp.c_str());
    return ERROR_CANTWRITE;
  }
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  state.cache[file] = {IdentityOf(st), std::move(root)};
  return ERROR_SUCCESS;
}

// The writes of this thread's open RegistryBatch: for each hive it has written, the hive's
// locks, the content it started from and the changed copy.
struct PendingHive {
  std::string file;
  std::unique_lock<std::mutex> writer;
  std::unique_ptr<HiveLock> lock;
  LoadedHive old;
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
  State& state = TheState();
  if (t_batch.depth > 0) {
    auto it = t_batch.hives.find(hive);
    if (it == t_batch.hives.end()) {
      PendingHive p;
      p.file = HiveFile(hive);
      if (!LockWithin(state.writeMutex[hive], kLockWait)) return ERROR_CANTWRITE;
      p.writer = std::unique_lock(state.writeMutex[hive], std::adopt_lock);
      p.lock = std::make_unique<HiveLock>(p.file);
      if (!p.lock->Held()) return ERROR_CANTWRITE;
      if (LSTATUS st = LoadHive(hive, p.file, p.old); st != ERROR_SUCCESS) return st;
      p.tree = p.old.root->Clone();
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
  HiveLock lock(file);
  if (!lock.Held()) return ERROR_CANTWRITE;
  LoadedHive old;
  if (LSTATUS st = LoadHive(hive, file, old); st != ERROR_SUCCESS) return st;
  std::shared_ptr<RegNode> copy = old.root->Clone();
  bool changed = false;
  LSTATUS st = edit(*copy, changed);
  if (st != ERROR_SUCCESS || !changed) return st;
  return StoreHive(hive, file, old, std::move(copy));
}

LSTATUS CurrentTree(int hive, std::shared_ptr<const RegNode>& root) {
  if (t_batch.depth > 0) {
    auto it = t_batch.hives.find(hive);
    if (it != t_batch.hives.end()) {
      root = it->second.tree;
      return ERROR_SUCCESS;
    }
  }
  LoadedHive loaded;
  LSTATUS st = LoadHive(hive, HiveFile(hive), loaded);
  if (st == ERROR_SUCCESS) root = loaded.root;
  return st;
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
  LSTATUS result = ERROR_SUCCESS;
  if (!t_batch.discard) {
    for (auto& [hive, p] : t_batch.hives) {
      if (!p.dirty) continue;
      LSTATUS st = StoreHive(hive, p.file, p.old, p.tree);
      if (st != ERROR_SUCCESS && result == ERROR_SUCCESS) result = st;
    }
  } else {
    result = ERROR_CANTWRITE;
  }
  t_batch.discard = false;
  t_batch.hives.clear();  // releases the locks
  return result;
}

}  // namespace norrik
