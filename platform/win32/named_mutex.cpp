#include "platform/win32/named_mutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/win32/kernel_objects.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/run_files.h"
#include "platform/win32/text.h"
#include "platform/win32/thread_exit.h"
#include "platform/win32/threads.h"

namespace norrik::detail {

namespace {

// Byte ranges of a mutex's lock file. Every process with a handle holds a read lock on the
// presence byte; the owning process holds a write lock on the owner byte; the guard byte makes
// "does it exist, then join it" one step between processes. The marker (the owner's process
// id, 0 when free) tells the next owner that the last one died holding the mutex.
constexpr off_t kPresenceByte = 0;
constexpr off_t kOwnerByte = 1;
constexpr off_t kGuardByte = 2;
constexpr off_t kMarkerOffset = 8;
// The guard is held for a few system calls; waiting longer means its holder is stopped.
constexpr auto kGuardBound = std::chrono::seconds(5);

bool Lock(int fd, off_t byte, short type, bool wait = false) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  int rc;
  do {
    rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Whether another open of the file holds a lock on `byte` that a write lock would meet.
bool LockedElsewhere(int fd, off_t byte) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

void WriteMarker(int fd, std::uint64_t value) {
  ssize_t n = pwrite(fd, &value, sizeof value, kMarkerOffset);
  (void)n;
}

std::uint64_t ReadMarker(int fd) {
  std::uint64_t value = 0;
  if (pread(fd, &value, sizeof value, kMarkerOffset) != static_cast<ssize_t>(sizeof value)) return 0;
  return value;
}

class Mutex;

struct NameRegistry {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<Mutex>> byName;
};

NameRegistry& Names() {
  static NameRegistry* registry = new NameRegistry;
  return *registry;
}

void NoteOwned(const std::shared_ptr<Mutex>& m);
void NoteReleased(Mutex* m);

class Mutex : public KernelObject, public std::enable_shared_from_this<Mutex> {
 public:
  Mutex(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  ~Mutex() override {
    if (fd_ < 0) return;
    // Closing the file drops this process's presence and any ownership; done under the name
    // registry's lock so that a new open of the same name sees the truth.
    std::lock_guard<std::mutex> guard(Names().lock);
    close(fd_);
  }

  Acquired TryAcquire(DWORD tid) override {
    if (owner_ == tid) {
      ++count_;
      lastWasAbandoned_ = false;
      return Acquired::Yes;
    }
    if (owner_ != 0) return Acquired::No;
    if (fd_ >= 0) {
      if (!Lock(fd_, kOwnerByte, F_WRLCK)) return Acquired::No;
      if (ReadMarker(fd_) != 0) abandoned_ = true;
      WriteMarker(fd_, static_cast<std::uint64_t>(getpid()));
    }
    owner_ = tid;
    count_ = 1;
    NoteOwned(shared_from_this());
    lastWasAbandoned_ = abandoned_;
    abandoned_ = false;
    return lastWasAbandoned_ ? Acquired::Abandoned : Acquired::Yes;
  }

  void Undo(DWORD) override {
    if (--count_ > 0) return;
    Free(lastWasAbandoned_);
  }

  bool NeedsPolling() const override { return fd_ >= 0; }

  // With the kernel lock held.
  bool Release(DWORD tid) {
    if (owner_ != tid || count_ == 0) return false;
    if (--count_ == 0) Free(false);
    return true;
  }

  // With the kernel lock held: the owning thread ends without releasing.
  void Abandon(DWORD tid) {
    if (owner_ != tid) return;
    count_ = 0;
    Free(true);
  }

 private:
  void Free(bool abandoned) {
    owner_ = 0;
    abandoned_ = abandoned;
    NoteReleased(this);
    if (fd_ >= 0) {
      if (!abandoned) WriteMarker(fd_, 0);
      Lock(fd_, kOwnerByte, F_UNLCK);
    }
  }

  const std::string name_;
  const int fd_;
  // Guarded by the kernel lock.
  DWORD owner_ = 0;
  DWORD count_ = 0;
  bool abandoned_ = false;
  bool lastWasAbandoned_ = false;
};

// The mutexes the calling thread owns, so that its end can abandon them. Kept on the heap and
// reached through a plain pointer: the exit handler may run after other thread-local objects
// of this thread are gone.
struct OwnedByThread {
  std::map<Mutex*, std::weak_ptr<Mutex>> mutexes;
};
thread_local OwnedByThread* t_owned = nullptr;

void AbandonOwnedAtExit(std::shared_ptr<OwnedByThread> owned) {
  DWORD tid = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    auto mutexes = owned->mutexes;
    for (auto& [raw, weak] : mutexes)
      if (auto m = weak.lock()) m->Abandon(tid);
    owned->mutexes.clear();
    t_owned = nullptr;
  }
  KernelChanged().notify_all();
}

void NoteOwned(const std::shared_ptr<Mutex>& m) {
  if (!t_owned) {
    auto owned = std::make_shared<OwnedByThread>();
    t_owned = owned.get();
    AtThreadExit([owned] { AbandonOwnedAtExit(owned); });
  }
  t_owned->mutexes[m.get()] = m;
}

void NoteReleased(Mutex* m) {
  if (t_owned) t_owned->mutexes.erase(m);
}

std::string StripNamespace(std::string name) {
  for (const char* prefix : {"Global\\", "Local\\"}) {
    std::size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) == 0) return name.substr(n);
  }
  return name;
}

// Opens (or with `create`, makes) the named mutex. Sets *existed. Null with the last error set.
std::shared_ptr<Mutex> OpenNamed(const std::u16string& wideName, bool create, bool* existed) {
  if (wideName.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  std::string name = StripNamespace(Utf16ToUtf8(wideName));
  NameRegistry& names = Names();
  std::lock_guard<std::mutex> guard(names.lock);
  auto it = names.byName.find(name);
  if (it != names.byName.end()) {
    if (auto live = it->second.lock()) {
      *existed = true;
      return live;
    }
  }
  std::string path = RunFilePath("mutex", name, ".lock");
  // Only a creator makes the lock file (and its folder): no file means nobody holds the name.
  if (create) MakePlatformFoldersFor(path);
  FileError error;
  int fd = OpenPlatformFile(path, create ? O_RDWR | O_CREAT : O_RDWR, &error);
  if (fd < 0) {
    SetLastError(error.Win32Code());
    return nullptr;
  }
  auto until = std::chrono::steady_clock::now() + kGuardBound;
  while (!Lock(fd, kGuardByte, F_WRLCK)) {
    if (std::chrono::steady_clock::now() >= until) {
      close(fd);
      SetLastError(ERROR_TIMEOUT);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  *existed = LockedElsewhere(fd, kPresenceByte);
  if (!*existed && !create) {
    Lock(fd, kGuardByte, F_UNLCK);
    close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // Nobody takes a write lock on the presence byte, so this read lock is granted at once.
  bool present = Lock(fd, kPresenceByte, F_RDLCK, true);
  Lock(fd, kGuardByte, F_UNLCK);
  if (!present) {
    SetLastError(ErrorFromErrno(errno));
    close(fd);
    return nullptr;
  }
  std::shared_ptr<Mutex> mutex;
  try {
    mutex = std::make_shared<Mutex>(name, fd);
  } catch (const std::bad_alloc&) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A name no process held any more is a new mutex: what its last holder left does not count.
  if (!*existed) WriteMarker(fd, 0);
  names.byName[name] = mutex;
  return mutex;
}

HANDLE CreateMutexImpl(BOOL bInitialOwner, const std::u16string* name) {
  std::shared_ptr<Mutex> mutex;
  bool existed = false;
  if (name && !name->empty()) {
    mutex = OpenNamed(*name, true, &existed);
    if (!mutex) return nullptr;
  } else {
    mutex = std::make_shared<Mutex>(std::string(), -1);
  }
  if (bInitialOwner && !existed) {
    std::lock_guard<std::mutex> guard(KernelLock());
    mutex->TryAcquire(GetCurrentThreadId());
  }
  HANDLE h = AddHandle(mutex);
  if (h) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenMutexImpl(const std::u16string* name) {
  if (!name || name->empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto mutex = OpenNamed(*name, false, &existed);
  if (!mutex) return nullptr;
  HANDLE h = AddHandle(mutex);
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

}  // namespace
}  // namespace norrik::detail

using namespace norrik::detail;

extern "C" {

HANDLE CreateMutexW(void*, BOOL bInitialOwner, LPCWSTR lpName) {
  if (!lpName) return CreateMutexImpl(bInitialOwner, nullptr);
  std::u16string name(lpName);
  return CreateMutexImpl(bInitialOwner, &name);
}

HANDLE CreateMutexA(void*, BOOL bInitialOwner, LPCSTR lpName) {
  if (!lpName) return CreateMutexImpl(bInitialOwner, nullptr);
  std::u16string name = norrik::AnsiToUtf16(lpName);
  return CreateMutexImpl(bInitialOwner, &name);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
  if (!lpName) return OpenMutexImpl(nullptr);
  std::u16string name(lpName);
  return OpenMutexImpl(&name);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR lpName) {
  if (!lpName) return OpenMutexImpl(nullptr);
  std::u16string name = norrik::AnsiToUtf16(lpName);
  return OpenMutexImpl(&name);
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto mutex = FindHandleOf<Mutex>(hMutex);
  if (!mutex) return FALSE;
  bool released;
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    released = mutex->Release(GetCurrentThreadId());
  }
  if (!released) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  KernelChanged().notify_all();
  return TRUE;
}

}  // extern "C"
