#include "platform/win32/registry.h"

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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/win32/debug.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/registry_tree.h"
#include "platform/win32/text.h"

namespace norrik {

namespace {

constexpr int kHiveCount = 3;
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
constexpr std::size_t kMaxValueNameLength = 16383;

int HiveIndex(HKEY h) {
  auto v = reinterpret_cast<std::uintptr_t>(h);
  if (v == 0x80000000u) return 0;
  if (v == 0x80000001u) return 1;
  if (v == 0x80000002u) return 2;
  return -1;
}

struct KeyHandle {
  int hive;
  std::vector<std::u16string> path;
};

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
  std::mutex mutex;  // guards the members below
  std::unordered_set<KeyHandle*> handles;
  std::map<std::string, CachedHive> cache;  // by hive file path
  std::mutex writeMutex[kHiveCount];  // one writer per hive in this process
};

State& TheState() {
  static State* state = new State;  // never destroyed: handles may be closed during exit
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

// Runs `edit` on a private copy of the hive under the hive's lock and stores the copy when the
// edit succeeds and says it changed something. Inside a batch the copy is kept for the commit.
// An edit that fails must fail before it changes anything.
using Edit = std::function<LSTATUS(RegNode& root, bool& changed)>;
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

// What this thread reads: its batch's pending copy, else the hive's current content.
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

// Splits a subkey path at backslashes, ignoring empty parts, and appends the parts to `path`.
// A name the registry cannot hold, or a path that would nest deeper than it allows (counting
// what `path` holds already), is refused.
LSTATUS SplitPath(std::u16string_view sub, std::vector<std::u16string>& path) {
  std::size_t pos = 0;
  while (pos <= sub.size()) {
    std::size_t next = sub.find(u'\\', pos);
    if (next == std::u16string_view::npos) next = sub.size();
    std::u16string_view part = sub.substr(pos, next - pos);
    if (!part.empty()) {
      if (part.size() > kMaxKeyNameLength || !IsStorableName(part) || path.size() == kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
      path.emplace_back(part);
    }
    pos = next + 1;
  }
  return ERROR_SUCCESS;
}

// The hive and key path a handle names, with `sub` appended; *own (when given) receives the
// number of parts that are the handle's own.
LSTATUS Resolve(HKEY h, LPCWSTR sub, KeyHandle& out, std::size_t* own = nullptr) {
  if (int hive = HiveIndex(h); hive >= 0) {
    out = {hive, {}};
  } else {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto* handle = reinterpret_cast<KeyHandle*>(h);
    if (!h || !state.handles.count(handle)) return ERROR_INVALID_HANDLE;
    out = *handle;
  }
  if (own) *own = out.path.size();
  if (sub) return SplitPath(sub, out.path);
  return ERROR_SUCCESS;
}

RegNode* Walk(const RegNode& root, const std::vector<std::u16string>& path, std::size_t count) {
  const RegNode* node = &root;
  for (std::size_t i = 0; i < count && node; ++i) node = node->FindSubkey(path[i]);
  return const_cast<RegNode*>(node);
}

// The key a handle names (plus `sub`) in the hive's current content. ERROR_KEY_DELETED when
// the handle's own key is gone, ERROR_FILE_NOT_FOUND when only the subkey is missing.
LSTATUS FindKey(HKEY h, LPCWSTR sub, std::shared_ptr<const RegNode>& hiveRoot, const RegNode*& key) {
  KeyHandle target;
  std::size_t own = 0;
  if (LSTATUS st = Resolve(h, sub, target, &own); st != ERROR_SUCCESS) return st;
  if (LSTATUS st = CurrentTree(target.hive, hiveRoot); st != ERROR_SUCCESS) return st;
  const RegNode* base = Walk(*hiveRoot, target.path, own);
  if (!base) return ERROR_KEY_DELETED;
  const RegNode* node = base;
  for (std::size_t i = own; i < target.path.size() && node; ++i) node = node->FindSubkey(target.path[i]);
  if (!node) return ERROR_FILE_NOT_FOUND;
  key = node;
  return ERROR_SUCCESS;
}

// Runs `edit` on the key a handle names, under the hive's lock.
LSTATUS EditKey(HKEY h, const std::function<LSTATUS(RegNode& root, RegNode& key, bool& changed)>& edit) {
  KeyHandle target;
  if (LSTATUS st = Resolve(h, nullptr, target); st != ERROR_SUCCESS) return st;
  return ModifyHive(target.hive, [&](RegNode& root, bool& changed) {
    RegNode* key = Walk(root, target.path, target.path.size());
    if (!key) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    return edit(root, *key, changed);
  });
}

HKEY NewHandle(KeyHandle value) {
  auto* handle = new KeyHandle(std::move(value));
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  state.handles.insert(handle);
  return reinterpret_cast<HKEY>(handle);
}

std::u16string_view NameOf(LPCWSTR name) {
  return name ? std::u16string_view(name) : std::u16string_view();
}

// Strings are kept with their terminating NUL, whatever size the caller gave.
std::vector<BYTE> StoredData(DWORD type, const BYTE* data, DWORD size) {
  std::vector<BYTE> bytes(data, data + size);
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    if (bytes.size() % 2) bytes.push_back(0);
    auto endsWithNul = [&] {
      return bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0;
    };
    if (!endsWithNul()) bytes.insert(bytes.end(), {0, 0});
  }
  return bytes;
}

// Copies `data` out as the registry calls do: the size is always written back, the bytes only
// when they fit.
LSTATUS CopyData(const std::vector<BYTE>& data, BYTE* out, DWORD* size) {
  if (!size) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD room = *size;
  *size = static_cast<DWORD>(data.size());
  if (!out) return ERROR_SUCCESS;
  if (room < data.size()) return ERROR_MORE_DATA;
  if (!data.empty()) std::memcpy(out, data.data(), data.size());
  return ERROR_SUCCESS;
}

// Copies a name with its NUL into a buffer of *cch characters; *cch becomes the length without
// the NUL, or, when it does not fit, the room needed with the NUL.
template <class Char>
LSTATUS CopyName(const std::basic_string<Char>& name, Char* out, DWORD* cch) {
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  if (*cch < name.size() + 1) {
    *cch = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = Char(0);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

std::vector<BYTE> AnsiData(const RegValue& v) {
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ && v.type != REG_MULTI_SZ) return v.data;
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < v.data.size(); i += 2)
    wide += static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
  std::string ansi = Utf16ToAnsi(wide);
  return std::vector<BYTE>(ansi.begin(), ansi.end());
}

}  // namespace

LSTATUS RegExportKey(HKEY hKey, LPCWSTR lpSubKey, std::string& text) {
  KeyHandle target;
  if (LSTATUS st = Resolve(hKey, lpSubKey, target); st != ERROR_SUCCESS) return st;
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, lpSubKey, root, key); st != ERROR_SUCCESS) return st;
  // The path with the names as stored, as the registry shows them.
  std::u16string path = kHives[target.hive].longName;
  const RegNode* node = root.get();
  for (const auto& part : target.path) {
    node = node->FindSubkey(part);
    path += u'\\';
    path += node->Name();
  }
  WriteRegText(*key, path, text);
  return ERROR_SUCCESS;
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

std::u16string RegHiveName(HKEY hKey) {
  int hive = HiveIndex(hKey);
  return hive >= 0 ? kHives[hive].longName : std::u16string();
}

HKEY RegHiveFromName(std::u16string_view name) {
  for (int i = 0; i < kHiveCount; ++i)
    if (EqualsNoCase(name, kHives[i].longName) || EqualsNoCase(name, kHives[i].shortName))
      return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u + i));
  return nullptr;
}

}  // namespace norrik

using namespace norrik;

extern "C" {

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyHandle target;
  if (LSTATUS st = Resolve(hKey, lpSubKey, target); st != ERROR_SUCCESS) return st;
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, lpSubKey, root, key); st != ERROR_SUCCESS) return st;
  *phkResult = NewHandle(std::move(target));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, void*,
                        PHKEY phkResult, DWORD* lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyHandle target;
  std::size_t own = 0;
  if (LSTATUS st = Resolve(hKey, lpSubKey, target, &own); st != ERROR_SUCCESS) return st;
  bool createdAny = false;
  LSTATUS st = EditKey(hKey, [&](RegNode&, RegNode& key, bool& changed) {
    RegNode* node = &key;
    for (std::size_t i = own; i < target.path.size(); ++i) {
      bool created = false;
      node = &node->AddSubkey(target.path[i], &created);
      createdAny = createdAny || created;
    }
    changed = createdAny;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
  if (st != ERROR_SUCCESS) return st;
  if (lpdwDisposition) *lpdwDisposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = NewHandle(std::move(target));
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (HiveIndex(hKey) >= 0) return ERROR_SUCCESS;
  State& state = TheState();
  auto* handle = reinterpret_cast<KeyHandle*>(hKey);
  {
    std::lock_guard lock(state.mutex);
    if (!hKey || state.handles.erase(handle) == 0) return ERROR_INVALID_HANDLE;
  }
  delete handle;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, nullptr, root, key); st != ERROR_SUCCESS) return st;
  const RegValue* v = key->FindValue(NameOf(lpValueName));
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = v->type;
  return CopyData(v->data, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::u16string_view name = NameOf(lpValueName);
  if (name.size() > kMaxValueNameLength || !IsStorableName(name)) return ERROR_INVALID_PARAMETER;
  RegValue value{std::u16string(name), dwType, StoredData(dwType, lpData, cbData)};
  return EditKey(hKey, [&](RegNode&, RegNode& key, bool& changed) {
    const RegValue* old = key.FindValue(name);
    changed = !old || old->type != value.type || old->data != value.data || old->name != value.name;
    if (changed) key.SetValue(value);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return EditKey(hKey, [&](RegNode&, RegNode& key, bool& changed) {
    changed = key.RemoveValue(NameOf(lpValueName));
    return static_cast<LSTATUS>(changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  });
}

namespace {

// Deletes hKey\lpSubKey (hKey itself when lpSubKey is empty), refusing a key with subkeys
// unless `tree`.
LSTATUS DeleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
  KeyHandle target;
  std::size_t own = 0;
  if (LSTATUS st = Resolve(hKey, lpSubKey, target, &own); st != ERROR_SUCCESS) return st;
  if (target.path.empty()) return ERROR_ACCESS_DENIED;  // a hive root
  return ModifyHive(target.hive, [&](RegNode& root, bool& changed) {
    if (!Walk(root, target.path, own)) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    RegNode* parent = Walk(root, target.path, target.path.size() - 1);
    RegNode* key = parent ? parent->FindSubkey(target.path.back()) : nullptr;
    if (!key) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    if (!tree && !key->Subkeys().empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    parent->RemoveSubkey(target.path.back());
    changed = true;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  if (lpSubKey && *lpSubKey) return DeleteKey(hKey, lpSubKey, true);
  return EditKey(hKey, [&](RegNode&, RegNode& key, bool& changed) {
    changed = !key.Values().empty() || !key.Subkeys().empty();
    key.Clear();
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD*,
                      LPWSTR lpClass, DWORD* lpcchClass, void* lpftLastWriteTime) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, nullptr, root, key); st != ERROR_SUCCESS) return st;
  if (dwIndex >= key->Subkeys().size()) return ERROR_NO_MORE_ITEMS;
  if (LSTATUS st = CopyName(key->Subkeys()[dwIndex]->Name(), lpName, lpcchName); st != ERROR_SUCCESS)
    return st;
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = u'\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) std::memset(lpftLastWriteTime, 0, 8);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, DWORD* lpcchValueName, DWORD*,
                      DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, nullptr, root, key); st != ERROR_SUCCESS) return st;
  if (dwIndex >= key->Values().size()) return ERROR_NO_MORE_ITEMS;
  const RegValue& v = key->Values()[dwIndex];
  if (LSTATUS st = CopyName(v.name, lpValueName, lpcchValueName); st != ERROR_SUCCESS) return st;
  if (lpType) *lpType = v.type;
  return CopyData(v.data, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, DWORD* lpcchClass, DWORD*, DWORD* lpcSubKeys,
                         DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                         DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                         DWORD* lpcbSecurityDescriptor, void* lpftLastWriteTime) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, nullptr, root, key); st != ERROR_SUCCESS) return st;
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = u'\0';
  if (lpcchClass) *lpcchClass = 0;
  DWORD maxSub = 0, maxName = 0, maxData = 0;
  for (const auto& s : key->Subkeys()) maxSub = std::max<DWORD>(maxSub, s->Name().size());
  for (const auto& v : key->Values()) {
    maxName = std::max<DWORD>(maxName, v.name.size());
    maxData = std::max<DWORD>(maxData, v.data.size());
  }
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key->Subkeys().size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(key->Values().size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) std::memset(lpftLastWriteTime, 0, 8);
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult) {
  std::u16string sub = lpSubKey ? AnsiToUtf16(lpSubKey) : std::u16string();
  return RegOpenKeyExW(hKey, lpSubKey ? sub.c_str() : nullptr, ulOptions, samDesired, phkResult);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, nullptr, root, key); st != ERROR_SUCCESS) return st;
  const RegValue* v = key->FindValue(lpValueName ? AnsiToUtf16(lpValueName) : std::u16string());
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = v->type;
  return CopyData(AnsiData(*v), lpData, lpcbData);
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD* lpcchName, DWORD*,
                      LPSTR lpClass, DWORD* lpcchClass, void* lpftLastWriteTime) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, nullptr, root, key); st != ERROR_SUCCESS) return st;
  if (dwIndex >= key->Subkeys().size()) return ERROR_NO_MORE_ITEMS;
  if (LSTATUS st = CopyName(Utf16ToAnsi(key->Subkeys()[dwIndex]->Name()), lpName, lpcchName);
      st != ERROR_SUCCESS)
    return st;
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = '\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) std::memset(lpftLastWriteTime, 0, 8);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, DWORD* lpcchValueName, DWORD*,
                      DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, nullptr, root, key); st != ERROR_SUCCESS) return st;
  if (dwIndex >= key->Values().size()) return ERROR_NO_MORE_ITEMS;
  const RegValue& v = key->Values()[dwIndex];
  if (LSTATUS st = CopyName(Utf16ToAnsi(v.name), lpValueName, lpcchValueName); st != ERROR_SUCCESS)
    return st;
  if (lpType) *lpType = v.type;
  return CopyData(AnsiData(v), lpData, lpcbData);
}

}  // extern "C"
