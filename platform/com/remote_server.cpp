// The server side of the local-server transport: one listening socket per process, one poller
// that holds every connection while it idles, a bounded set of threads that serve the connections
// with a frame to read, and a table of the references each connection holds.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/com/combase.h"
#include "platform/com/guid.h"
#include "platform/com/oleauto.h"
#include "platform/com/remote.h"
#include "platform/com/remote_socket.h"
#include "platform/com/remote_wire.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/registry.h"

namespace norrik::remote {

namespace {

// Requests that arrive while the class is registered but not yet resumed wait this long.
constexpr auto kSuspendedWait = std::chrono::seconds(30);
// How long the poller rests from accepting after an error it cannot act on (out of memory or
// buffers) before it tries again: the connections already served free what it needs as they end.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);

// The threads that serve calls at once (NORRIK_SERVER_THREADS overrides it). Connections wait
// for a frame in the poller, not on a thread, so neither a burst of short connections nor any
// number of idle ones costs more.
int MaxWorkers() { return PositiveIntFromEnvironment("NORRIK_SERVER_THREADS", 32); }
// Threads whose call waits for a call of their own to a local server (this one, maybe) do not
// count among those that serve: up to this many times MaxWorkers of them, beyond the serving
// ones, so that a call that waits for another never waits for a thread only it would free.
constexpr int kWaitingPerWorker = 3;
// The connections a server holds at once (NORRIK_SERVER_CONNECTIONS overrides it); a client past
// them, or past the server's descriptors, is refused at once.
int MaxConnections() { return PositiveIntFromEnvironment("NORRIK_SERVER_CONNECTIONS", 16384); }
// How long a thread that has served the frames a connection sent waits for the next one before
// it hands the connection back to the poller: calls that follow one another, and a short
// connection's few calls, stay on one thread. Not while other connections wait for a thread.
constexpr int kLingerMs = 20;
// A connection that keeps a block for large frames is waited for as long as the receiver keeps
// it (see FrameReceiver::ReceiveRequest); one that idles longer gives it back.
constexpr int kKeepBlockMs = 100;

// A frame whose first byte has arrived must be whole within this bound (NORRIK_FRAME_TIMEOUT_MS
// overrides it); a peer that starts a frame and stalls is dropped. Waiting between frames has
// no bound.
int FrameTimeoutMs() {
  return PositiveIntFromEnvironment("NORRIK_FRAME_TIMEOUT_MS", 10000);
}

// The bytes that the large frames of all connections may hold at once (a few frames of the
// largest size); NORRIK_FRAME_BYTES_IN_FLIGHT overrides it.
FrameBudget& ServerFrameBudget() {
  static FrameBudget budget(static_cast<std::size_t>(
      PositiveIntFromEnvironment("NORRIK_FRAME_BYTES_IN_FLIGHT", static_cast<int>(4 * kMaxFrame))));
  return budget;
}

// Replies to calls that arrived together are sent together up to this many bytes.
constexpr std::size_t kReplyBatch = 64u << 10;

// The highest handle a connection gives out before its counter wraps to 1.
std::atomic<std::uint32_t> g_handleLimit{UINT32_MAX};

struct Entry {
  IUnknown* object;  // IDispatch* for Dispatch, IEnumVARIANT* for Enum
  ObjKind kind;
};

// Whether an interface is described for automation (its IDispatch is the interface itself).
bool IsAutomationInterface(REFIID iid) {
  if (iid == IID_IDispatch) return true;
  return RegReadText(HKEY_CLASSES_ROOT, u"Interface\\" + FormatGuid(iid) + u"\\ProxyStubClsid32") ==
         u"{00020424-0000-0000-C000-000000000046}";
}

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd), receiver_(fd, &ServerFrameBudget()) {}
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  // Serves the frames that have arrived and those that follow within a moment. false once the
  // connection has ended (the peer left, a frame stalled, was malformed or over the budget);
  // true when it idles, to wait in the poller.
  bool ServeArrived(int frameTimeoutMs);
  // Once it idles: what it holds for frames goes back.
  void Rest() { receiver_.Rest(); }
  int Fd() const { return fd_; }
  // Whether the client holds nothing through it (no object, no lock): one that only reached the
  // server for its class objects, to be refused as stopping when the server ends under it.
  bool HoldsNothing() const {
    if (!table_.empty()) return false;
    for (const auto& [name, lock] : locks_)
      if (lock.second > 0) return false;
    return true;
  }
  // Whether the poller has it (it is added once it first idles).
  bool polled = false;
  void Shutdown() { shutdown(fd_, SHUT_RDWR); }
  void ReleaseAllNow() { ReleaseAll(); }
  // Handles one received message; false when it is malformed. *replies says whether `w` holds
  // a reply to send.
  bool HandleFrame(std::span<const std::uint8_t> body, Writer& w, bool& replies);

 private:
  // Adds `object` (whose reference passes to the table) under a handle no live entry holds.
  // When every handle is taken the object is released and false returned.
  bool Add(IUnknown* object, ObjKind kind, ObjRef& out);
  // Exports an interface the server obtained for `iid`; takes over the reference.
  HRESULT ExportForIid(IUnknown* object, REFIID iid, ObjRef& out);
  // Exports an object found in a value; adds a reference of its own.
  HRESULT ExportValue(IUnknown* object, VARTYPE vt, ObjRef& out);
  HRESULT Import(const ObjRef& ref, VARTYPE vt, IUnknown** out);
  Entry* Find(std::uint32_t handle, ObjKind kind);
  void ReleaseAll();

  void Handle(Reader& r, Op op, Writer& reply);
  void DoCreateInstance(Reader& r, Writer& w);
  void DoQueryInterface(Reader& r, Writer& w);
  void DoGetIDsOfNames(Reader& r, Writer& w);
  void DoInvoke(Reader& r, Writer& w);
  void DoEnum(Reader& r, Op op, Writer& w);
  void DoLockServer(Reader& r, Writer& w);

  int fd_;
  FrameReceiver receiver_;
  std::map<std::uint32_t, Entry> table_;
  std::uint32_t next_ = 1;
  // LockServer calls this connection has not balanced yet, by class.
  std::map<std::string, std::pair<CLSID, int>> locks_;
};

struct Worker;

struct ServerState {
  std::mutex mutex;
  int listener = -1;
  std::string socketPath;
  // CLSID texts, with the link's path. Kept, so that a server ending after its root has gone
  // never makes the socket folder again just to find its links.
  std::map<std::string, std::string> published;
  int poller = -1;   // epoll: the listener, `wake` and the connections that idle
  int wake = -1;     // an eventfd that wakes the poller (the server stops, a thread ended)
  int reserve = -1;  // a descriptor held back, so that a server out of them can still refuse
  int maxWorkers = 32;
  std::size_t maxConnections = 16384;
  std::set<Connection*> connections;  // every connection the server holds
  std::deque<Connection*> ready;      // connections with a frame, waiting for a thread
  std::atomic<int> readyCount{0};     // ready.size(), read without the lock
  std::vector<Worker*> spares;        // threads waiting for a connection to serve
  int workers = 0;                    // serving threads alive
  int waiting = 0;                    // those whose call waits for a call of their own
  std::vector<pthread_t> finished;    // threads that have ended, to join
  bool stopping = false;
  // `stopping`, read without the lock by a serving thread before it waits for a connection's
  // next frame: once the server stops, it leaves the connection to StopServer instead.
  std::atomic<bool> stoppingNow{false};
  std::thread pollerThread;
  // Signalled when the server stops and when the class table changes (a class published,
  // withdrawn, resumed or suspended): requests for a suspended class wait on it. Also when a
  // serving thread ends.
  std::condition_variable changed;
  std::uint64_t generation = 0;
  // Classes this server published and withdrew since: a client that reached it before is told
  // that it stops serving them, so that it goes on to the next server.
  std::set<std::string> withdrawn;
  // Activations under way: a class object is being looked up or its object made for a client
  // (see WaitForActivationsInFlight). Also signalled on `changed` as one ends.
  int activations = 0;
};

// A thread that serves connections with a frame to read, one after another; between them it
// waits a moment for the next one, as a spare: starting and ending a thread per connection
// cost most of a short connection's time. Lives on its thread's stack; listed in
// ServerState::spares while it waits.
struct Worker {
  explicit Worker(pthread_t t) : thread(t) {}
  pthread_t thread;
  Connection* next = nullptr;  // handed to it by the poller
  std::condition_variable wake;
};

// How long a spare thread waits for a connection before it ends.
constexpr auto kSpareWait = std::chrono::seconds(2);

// The activations under way that this thread runs (an object made for a client may suspend the
// class objects itself).
thread_local int t_activations = 0;
// The serving thread this is (null on other threads), and how deep in calls of its own it is.
thread_local Worker* t_worker = nullptr;
thread_local int t_outgoing = 0;

ServerState& State() {
  static auto* s = new ServerState;  // lives until exit; threads are stopped by StopServer
  return *s;
}

// Tells waiting requests that the class table changed. Caller holds s.mutex.
void TableChanged(ServerState& s) {
  ++s.generation;
  s.changed.notify_all();
}

// Removes the link at `link` when it still leads to this server (a newer server of the class
// may have replaced it). Caller holds s.mutex.
void RemoveClassLink(const ServerState& s, const std::string& link) {
  char target[4096];
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n > 0 && s.socketPath == std::string(target, static_cast<std::size_t>(n))) unlink(link.c_str());
}

// Removes the class links this server made and its own socket. Caller holds s.mutex.
void RemoveSockets(ServerState& s) {
  for (const auto& [clsid, link] : s.published) {
    RemoveClassLink(s, link);
    s.withdrawn.insert(clsid);
  }
  s.published.clear();
  if (s.listener >= 0) unlink(s.socketPath.c_str());
  TableChanged(s);
}

void WakePoller(const ServerState& s) {
  const std::uint64_t one = 1;
  if (s.wake >= 0 && write(s.wake, &one, sizeof one) < 0) {
    // Already signalled (the counter is full): the poller wakes anyway.
  }
}

// A client that reached a server as it ends (the server held its connection unserved, or had
// not accepted it yet) is refused as stopping: it goes on to the next server, found or started.
void RefuseAsStopping(int fd) {
  Writer w;
  w.U8(static_cast<std::uint8_t>(Kind::Refused));
  w.U32(0);
  w.I32(CO_E_SERVER_STOPPING);
  const auto frame = w.Frame();
  // The refusal is the connection's last frame: the client reads it before the end, whether its
  // request is still on its way or was left unread here.
  if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    // The client has gone already.
  }
}

void StopServer() {
  ServerState& s = State();
  std::vector<pthread_t> finished;
  std::vector<Connection*> left;
  {
    std::unique_lock lock(s.mutex);
    s.stopping = true;
    s.stoppingNow = true;
    // No client finds the server from now on, and one that connects is turned away by the
    // system (its connect fails, so it goes on); the classes count as withdrawn.
    RemoveSockets(s);
    if (s.listener >= 0) shutdown(s.listener, SHUT_RDWR);
    // Connections are not shut down: a thread that serves one answers the frames that have
    // arrived whole and leaves it (see Connection::ServeArrived); spare threads end as they wake.
    for (Worker* spare : s.spares) spare->wake.notify_one();
    s.spares.clear();
    WakePoller(s);
  }
  if (s.pollerThread.joinable()) s.pollerThread.join();
  {
    // A thread that ends the process while it serves is not waited for by itself.
    const int self = t_worker ? 1 : 0;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.workers <= self; });
    finished.swap(s.finished);
    left.assign(s.connections.begin(), s.connections.end());
    s.connections.clear();
    s.ready.clear();
  }
  for (pthread_t t : finished) pthread_join(t, nullptr);
  // Connections that waited in the listener's queue were never served: each is refused.
  if (s.listener >= 0) {
    for (;;) {
      const int fd = accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
      if (fd < 0) break;
      if (PeerIsSameUser(fd)) RefuseAsStopping(fd);
      close(fd);
    }
  }
  // The connections that idled or waited for a thread: one that holds nothing is refused (its
  // client may be sending the request the server will not read); the others release what they
  // hold here, and their clients see the end.
  if (!left.empty()) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (Connection* c : left) {
      if (c->HoldsNothing()) RefuseAsStopping(c->Fd());
      c->ReleaseAllNow();
      delete c;
    }
    SetErrorInfo(0, nullptr);
    CoUninitialize();
  }
  std::lock_guard lock(s.mutex);
  RemoveSockets(s);
  if (s.listener >= 0) {
    close(s.listener);
    s.listener = -1;
  }
}

// Joins the threads that have ended. Called by the poller only.
void ReapFinished(ServerState& s) {
  std::vector<pthread_t> finished;
  {
    std::lock_guard lock(s.mutex);
    finished.swap(s.finished);
  }
  for (pthread_t t : finished) pthread_join(t, nullptr);
}

void* ServeConnections(void* arg);

// Starts a serving thread for `c` while the bound allows one: fewer than maxWorkers serve, and
// fewer than that many again kWaitingPerWorker times in all. Caller holds s.mutex.
bool StartWorker(ServerState& s, Connection* c) {
  if (s.workers - s.waiting >= s.maxWorkers || s.workers >= s.maxWorkers * (1 + kWaitingPerWorker)) return false;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, ServeConnections, c) != 0) return false;
  ++s.workers;
  return true;
}

// Serves `c`, which has a frame to read (or is new): on a spare thread, on a new one within the
// bound, or once a thread is free. Caller holds s.mutex.
void Dispatch(ServerState& s, Connection* c) {
  if (!s.spares.empty()) {
    Worker* spare = s.spares.back();
    s.spares.pop_back();
    spare->next = c;
    spare->wake.notify_one();
    return;
  }
  if (StartWorker(s, c)) return;
  s.ready.push_back(c);
  s.readyCount = static_cast<int>(s.ready.size());
}

// Ends a connection: it leaves the poller, releases what it holds and is closed.
void EndConnection(ServerState& s, Connection* c) {
  if (c->polled) epoll_ctl(s.poller, EPOLL_CTL_DEL, c->Fd(), nullptr);
  c->ReleaseAllNow();
  {
    std::lock_guard lock(s.mutex);
    s.connections.erase(c);
  }
  delete c;
}

// Serves what `c` sent, then hands it back to the poller to wait for its next frame, or ends it.
void ServeOne(ServerState& s, Connection* c) {
  // Read as each connection is taken up, so that a change of the bound holds for what follows.
  if (!c->ServeArrived(FrameTimeoutMs())) {
    EndConnection(s, c);
    return;
  }
  c->Rest();
  // The thread may serve another connection next: nothing of this one's stays on it.
  SetErrorInfo(0, nullptr);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.ptr = c;
  bool polled;
  {
    // Under the lock, so that the thread that serves the connection next sees what this one did.
    std::lock_guard lock(s.mutex);
    // A server that stops keeps its idle connections for StopServer, which refuses them.
    if (s.stopping) return;
    polled = epoll_ctl(s.poller, c->polled ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->Fd(), &ev) == 0;
    if (polled) c->polled = true;
  }
  // One the poller cannot take ends.
  if (!polled) EndConnection(s, c);
}

void* ServeConnections(void* arg) {
  ServerState& s = State();
  Worker self{pthread_self()};
  t_worker = &self;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  auto* c = static_cast<Connection*>(arg);
  std::unique_lock lock(s.mutex, std::defer_lock);
  for (;;) {
    ServeOne(s, c);
    lock.lock();
    if (s.stopping) break;
    if (!s.ready.empty()) {
      c = s.ready.front();
      s.ready.pop_front();
      s.readyCount = static_cast<int>(s.ready.size());
      lock.unlock();
      continue;
    }
    // Waits as a spare for the poller to hand it the next connection.
    s.spares.push_back(&self);
    self.next = nullptr;
    self.wake.wait_for(lock, kSpareWait, [&] { return self.next || s.stopping; });
    if (self.next) {
      c = self.next;
      lock.unlock();
      continue;
    }
    // Off the list already when the server stops.
    auto spare = std::find(s.spares.begin(), s.spares.end(), &self);
    if (spare != s.spares.end()) s.spares.erase(spare);
    break;
  }
  // The thread hands itself to the poller (or to StopServer) to be joined.
  --s.workers;
  s.finished.push_back(self.thread);
  s.changed.notify_all();
  WakePoller(s);
  lock.unlock();
  CoUninitialize();
  t_worker = nullptr;
  return nullptr;
}

// Refuses a connection at once: the client reads why, then the end of the connection.
void Refuse(int fd) {
  Writer w;
  w.U8(static_cast<std::uint8_t>(Kind::Refused));
  w.U32(0);
  w.I32(kServerTooBusy);
  const auto frame = w.Frame();
  // A new connection's buffer has room: the poller never waits on it.
  if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    // The client has gone already.
  }
  close(fd);
}

// Accepts the connections that wait (a bounded number at a time, so that the idle ones are not
// kept waiting). Past the bound of connections, or out of descriptors, a client is refused.
void AcceptWaiting(ServerState& s) {
  // The descriptor held back is taken again once one is free.
  if (s.reserve < 0) s.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (int i = 0; i < 64; ++i) {
    int fd = accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      if ((err == EMFILE || err == ENFILE) && s.reserve >= 0) {
        // Out of descriptors: the one held back takes the connection, to refuse it.
        close(s.reserve);
        fd = accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) Refuse(fd);
        s.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) continue;
      }
      // Out of buffers or memory: the server stays published, so it must go on accepting once
      // the pressure is gone.
      std::unique_lock lock(s.mutex);
      s.changed.wait_for(lock, kAcceptBackOff, [&] { return s.stopping; });
      return;
    }
    if (!PeerIsSameUser(fd)) {
      close(fd);
      continue;
    }
    std::unique_lock lock(s.mutex);
    if (s.stopping) {
      RefuseAsStopping(fd);
      close(fd);
      return;
    }
    Connection* c = s.connections.size() < s.maxConnections ? new (std::nothrow) Connection(fd) : nullptr;
    if (!c) {
      lock.unlock();
      Refuse(fd);
      continue;
    }
    s.connections.insert(c);
    // A new connection's first frame is near: it goes to a thread at once.
    Dispatch(s, c);
  }
}

void PollLoop() {
  ServerState& s = State();
  epoll_event events[64];
  for (;;) {
    ReapFinished(s);
    const int n = epoll_wait(s.poller, events, 64, -1);
    if (n < 0 && errno != EINTR) {
      std::unique_lock lock(s.mutex);
      if (s.stopping) return;
      s.changed.wait_for(lock, kAcceptBackOff, [&] { return s.stopping; });
      continue;
    }
    for (int i = 0; i < n; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == &s.wake) {
        std::uint64_t count;
        if (read(s.wake, &count, sizeof count) < 0) {
          // Read by an earlier wake-up.
        }
        std::lock_guard lock(s.mutex);
        if (s.stopping) return;
        continue;
      }
      if (tag == &s.listener) {
        AcceptWaiting(s);
        continue;
      }
      std::lock_guard lock(s.mutex);
      if (s.stopping) return;
      Dispatch(s, static_cast<Connection*>(tag));
    }
  }
}

// Sets up the poller of the server listening on s.listener and starts its thread. Caller holds
// s.mutex. False (nothing left made) when it cannot.
bool StartPoller(ServerState& s) {
  s.maxWorkers = MaxWorkers();
  s.maxConnections = static_cast<std::size_t>(MaxConnections());
  s.poller = epoll_create1(EPOLL_CLOEXEC);
  s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
  epoll_event listen{}, wake{};
  listen.events = EPOLLIN;
  listen.data.ptr = &s.listener;
  wake.events = EPOLLIN;
  wake.data.ptr = &s.wake;
  bool ok = s.poller >= 0 && s.wake >= 0 && fcntl(s.listener, F_SETFL, O_NONBLOCK) == 0 &&
            epoll_ctl(s.poller, EPOLL_CTL_ADD, s.listener, &listen) == 0 &&
            epoll_ctl(s.poller, EPOLL_CTL_ADD, s.wake, &wake) == 0;
  if (ok) {
    try {
      s.pollerThread = std::thread(PollLoop);
    } catch (const std::system_error&) {
      ok = false;
    }
  }
  if (ok) return true;
  for (int* fd : {&s.poller, &s.wake, &s.reserve}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  return false;
}

// An activation under way from its look-up until the object made with the class object it found
// is handed out (or the look-up failed): a suspension of the class objects waits for it, so
// that the server that suspends them sees that object's lock. Construct under s.mutex.
class ActivationUnderWay {
 public:
  explicit ActivationUnderWay(ServerState& s) : s_(s) {
    ++s_.activations;
    ++t_activations;
  }
  ~ActivationUnderWay() { End(); }
  ActivationUnderWay(const ActivationUnderWay&) = delete;
  ActivationUnderWay& operator=(const ActivationUnderWay&) = delete;
  // Ends it early. Caller holds s.mutex when `locked`.
  void End(bool locked = false) {
    if (ended_) return;
    ended_ = true;
    --t_activations;
    std::unique_lock lock(s_.mutex, std::defer_lock);
    if (!locked) lock.lock();
    --s_.activations;
    s_.changed.notify_all();
  }

 private:
  ServerState& s_;
  bool ended_ = false;
};

// The class object of a class published here, for a client, as an activation under way (kept
// by `activation` on success). A class still registered suspended is waited for (bounded) until
// it is resumed, withdrawn or the server stops. A class that this server suspended or withdrew
// is refused with CO_E_SERVER_STOPPING: the client goes on to the next server.
HRESULT WaitForClassObject(REFCLSID clsid, IClassFactory** factory, std::optional<ActivationUnderWay>& activation) {
  ServerState& s = State();
  const std::string name = FormatGuidUtf8(clsid);
  const auto deadline = std::chrono::steady_clock::now() + kSuspendedWait;
  std::unique_lock lock(s.mutex);
  for (;;) {
    const std::uint64_t seen = s.generation;
    activation.emplace(s);
    lock.unlock();
    HRESULT hr = GetLocalServerClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
    lock.lock();
    if (SUCCEEDED(hr)) return hr;
    activation->End(true);
    activation.reset();
    if (hr == REGDB_E_CLASSNOTREG && s.withdrawn.count(name)) return CO_E_SERVER_STOPPING;
    // Not registered while still published here: registered suspended.
    if (hr != REGDB_E_CLASSNOTREG || s.stopping || !s.published.count(name)) return hr;
    if (!s.changed.wait_until(lock, deadline, [&] { return s.stopping || s.generation != seen; }))
      return hr;
  }
}

bool Connection::Add(IUnknown* object, ObjKind kind, ObjRef& out) {
  const std::uint32_t limit = g_handleLimit.load();
  if (table_.size() >= limit) {
    object->Release();
    return false;
  }
  // After a wrap the counter steps over handles that are still live.
  std::uint32_t h;
  do {
    h = next_;
    next_ = next_ >= limit ? 1 : next_ + 1;
  } while (table_.count(h));
  table_[h] = Entry{object, kind};
  out = ObjRef{h, kind};
  return true;
}

HRESULT Connection::ExportForIid(IUnknown* object, REFIID iid, ObjRef& out) {
  if (!object) {
    out = ObjRef{};
    return S_OK;
  }
  bool added;
  if (iid == IID_IEnumVARIANT) {
    added = Add(object, ObjKind::Enum, out);
  } else if (IsAutomationInterface(iid)) {
    added = Add(object, ObjKind::Dispatch, out);
  } else {
    // IUnknown or an interface that does not travel: hand out the object's IDispatch if it has
    // one, else a handle that only answers QueryInterface.
    IDispatch* d = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) {
      object->Release();
      added = Add(d, ObjKind::Dispatch, out);
    } else {
      added = Add(object, ObjKind::Unknown, out);
    }
  }
  return added ? S_OK : E_OUTOFMEMORY;
}

HRESULT Connection::ExportValue(IUnknown* object, VARTYPE vt, ObjRef& out) {
  if (vt == VT_DISPATCH) {
    object->AddRef();
    return Add(object, ObjKind::Dispatch, out) ? S_OK : E_OUTOFMEMORY;
  }
  IEnumVARIANT* e = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e))))
    return Add(e, ObjKind::Enum, out) ? S_OK : E_OUTOFMEMORY;
  object->AddRef();
  return ExportForIid(object, IID_IUnknown, out);
}

HRESULT Connection::Import(const ObjRef& ref, VARTYPE vt, IUnknown** out) {
  auto it = table_.find(ref.handle);
  if (it == table_.end()) return DISP_E_TYPEMISMATCH;
  if (vt == VT_DISPATCH && it->second.kind != ObjKind::Dispatch) return DISP_E_TYPEMISMATCH;
  it->second.object->AddRef();
  *out = it->second.object;
  return S_OK;
}

Entry* Connection::Find(std::uint32_t handle, ObjKind kind) {
  auto it = table_.find(handle);
  if (it == table_.end() || (kind != ObjKind::None && it->second.kind != kind)) return nullptr;
  return &it->second;
}

void Connection::ReleaseAll() {
  std::map<std::uint32_t, Entry> table;
  table.swap(table_);
  for (auto& [h, e] : table) e.object->Release();
  for (auto& [name, lock] : locks_) {
    IClassFactory* f = nullptr;
    if (lock.second > 0 && SUCCEEDED(GetLocalServerClassObjectToUnlock(lock.first, IID_IClassFactory,
                                                                       reinterpret_cast<void**>(&f)))) {
      for (int i = 0; i < lock.second; ++i) f->LockServer(FALSE);
      f->Release();
    }
  }
  locks_.clear();
}

bool Connection::HandleFrame(std::span<const std::uint8_t> body, Writer& w, bool& replies) {
  replies = false;
  Reader r(body.data(), body.size());
  std::uint8_t kind, op;
  std::uint32_t callId;
  if (!r.U8(kind) || !r.U32(callId) || !r.U8(op)) return false;
  if (kind == static_cast<std::uint8_t>(Kind::OneWay)) {
    std::uint32_t handle;
    if (op != static_cast<std::uint8_t>(Op::Release) || !r.U32(handle) || !r.AtEnd()) return false;
    auto it = table_.find(handle);
    if (it != table_.end()) {
      IUnknown* object = it->second.object;
      table_.erase(it);
      object->Release();
    }
    return true;
  }
  if (kind != static_cast<std::uint8_t>(Kind::Request)) return false;
  w.U8(static_cast<std::uint8_t>(Kind::Reply));
  w.U32(callId);
  Handle(r, static_cast<Op>(op), w);
  replies = true;
  return true;
}

bool Connection::ServeArrived(int frameTimeoutMs) {
  std::span<const std::uint8_t> body;
  Writer w;
  for (;;) {
    // Once the server stops, a frame that has arrived whole is answered; the connection is then
    // left to StopServer, which refuses it while it holds nothing.
    if (State().stoppingNow.load() && !receiver_.FrameReady()) {
      if (!w.Frames().empty() && !SendFrame(fd_, w.Frames())) return false;
      return true;
    }
    if (!receiver_.Pending()) {
      // The next frame is waited for a moment on this thread (a kept block as long as the
      // receiver keeps it), unless other connections wait for a thread.
      const int linger = receiver_.BlockSize() ? kKeepBlockMs : State().readyCount.load() ? 0 : kLingerMs;
      pollfd p{fd_, POLLIN, 0};
      int n;
      while ((n = poll(&p, 1, linger)) < 0 && errno == EINTR) {
      }
      if (n == 0) return true;
    }
    // A frame that would pass the server's budget ends its connection as a stalled one does.
    if (!receiver_.ReceiveRequest(body, frameTimeoutMs)) return false;
    bool replies = false;
    // A malformed message ends the connection (the peer no longer speaks the protocol), after
    // the replies to the calls before it.
    const bool handled = HandleFrame(body, w, replies);
    receiver_.ReleaseBody(body);
    if (!handled) {
      if (!w.Frames().empty()) SendFrame(fd_, w.Frames());
      return false;
    }
    if (replies) w.EndFrame();
    // Threads that share a connection send their calls one behind another: while the next call
    // is already here, its reply joins this one and they go out in one write.
    if (receiver_.FrameReady() && w.Frames().size() < kReplyBatch) continue;
    if (!w.Frames().empty() && !SendFrame(fd_, w.Frames())) return false;
    w.Clear();
  }
}

void Connection::Handle(Reader& r, Op op, Writer& w) {
  switch (op) {
    case Op::CreateInstance: DoCreateInstance(r, w); return;
    case Op::QueryInterface: DoQueryInterface(r, w); return;
    case Op::GetIDsOfNames: DoGetIDsOfNames(r, w); return;
    case Op::Invoke: DoInvoke(r, w); return;
    case Op::EnumNext:
    case Op::EnumSkip:
    case Op::EnumReset:
    case Op::EnumClone: DoEnum(r, op, w); return;
    case Op::LockServer: DoLockServer(r, w); return;
    case Op::GetTypeInfoCount: {
      std::uint32_t handle;
      Entry* e = r.U32(handle) && r.AtEnd() ? Find(handle, ObjKind::Dispatch) : nullptr;
      UINT count = 0;
      HRESULT hr = e ? static_cast<IDispatch*>(e->object)->GetTypeInfoCount(&count) : RPC_E_INVALID_DATA;
      w.I32(hr);
      w.U32(count);
      return;
    }
    default:
      w.I32(RPC_E_INVALID_DATA);
      return;
  }
}

void Connection::DoCreateInstance(Reader& r, Writer& w) {
  CLSID clsid;
  IID iid;
  if (!r.Guid(clsid) || !r.Guid(iid) || !r.AtEnd()) {
    w.I32(RPC_E_INVALID_DATA);
    w.Ref({});
    return;
  }
  IClassFactory* factory = nullptr;
  std::optional<ActivationUnderWay> activation;
  HRESULT hr = WaitForClassObject(clsid, &factory, activation);
  IUnknown* object = nullptr;
  if (SUCCEEDED(hr)) {
    hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
    factory->Release();
  }
  ObjRef ref;
  if (SUCCEEDED(hr)) hr = ExportForIid(object, iid, ref);
  w.I32(hr);
  w.Ref(ref);
}

void Connection::DoQueryInterface(Reader& r, Writer& w) {
  std::uint32_t handle;
  IID iid;
  Entry* e = r.U32(handle) && r.Guid(iid) && r.AtEnd() ? Find(handle, ObjKind::None) : nullptr;
  if (!e) {
    w.I32(RPC_E_INVALID_DATA);
    w.Ref({});
    return;
  }
  IUnknown* object = nullptr;
  HRESULT hr = e->object->QueryInterface(iid, reinterpret_cast<void**>(&object));
  ObjRef ref;
  if (SUCCEEDED(hr)) hr = ExportForIid(object, iid, ref);
  w.I32(hr);
  w.Ref(ref);
}

void Connection::DoGetIDsOfNames(Reader& r, Writer& w) {
  std::uint32_t handle, count;
  Entry* e = r.U32(handle) && r.U32(count) && count >= 1 && count <= kMaxNames
                 ? Find(handle, ObjKind::Dispatch)
                 : nullptr;
  std::vector<std::u16string> names;
  bool ok = e != nullptr;
  for (std::uint32_t i = 0; ok && i < count; ++i) {
    std::u16string s;
    bool isNull;
    ok = r.Text(s, isNull) && !isNull;
    names.push_back(std::move(s));
  }
  if (!ok || !r.AtEnd()) {
    w.I32(RPC_E_INVALID_DATA);
    w.U32(0);
    return;
  }
  std::vector<LPOLESTR> ptrs;
  for (auto& n : names) ptrs.push_back(n.data());
  std::vector<DISPID> ids(count, DISPID_UNKNOWN);
  HRESULT hr = static_cast<IDispatch*>(e->object)->GetIDsOfNames(IID_NULL, ptrs.data(), count, 0, ids.data());
  w.I32(hr);
  w.U32(count);
  for (DISPID id : ids) w.I32(id);
}

// Storage for one argument as the server calls with it: by-reference arguments point into
// `value`.
struct ArgSlot {
  VARIANT value;
  bool byRef = false;
};

void Connection::DoInvoke(Reader& r, Writer& w) {
  std::uint32_t handle, cArgs, cNamed;
  std::int32_t dispid;
  std::uint16_t flags;
  std::uint8_t wantResult, wantExcep;
  auto fail = [&](HRESULT hr) {
    w.I32(hr);
    w.U8(0);   // no result
    w.U32(0);  // no outs
    WriteExcepInfo(w, nullptr);
    w.U32(0);
  };
  if (!r.U32(handle) || !r.I32(dispid) || !r.U16(flags) || !r.U32(cArgs) || !r.U32(cNamed) ||
      cArgs > kMaxArgs || cNamed > cArgs) {
    fail(RPC_E_INVALID_DATA);
    return;
  }
  Entry* e = Find(handle, ObjKind::Dispatch);
  std::vector<ArgSlot> slots(cArgs);
  for (auto& s : slots) VariantInit(&s.value);
  auto clear = [&] {
    for (auto& s : slots) VariantClear(&s.value);
  };
  auto import = [this](const ObjRef& ref, VARTYPE vt, IUnknown** out) { return Import(ref, vt, out); };
  for (std::uint32_t i = 0; i < cArgs; ++i) {
    HRESULT hr = ReadVariant(r, slots[i].value, &slots[i].byRef, import);
    if (FAILED(hr)) {
      clear();
      fail(hr == DISP_E_TYPEMISMATCH ? hr : RPC_E_INVALID_DATA);
      return;
    }
  }
  std::vector<DISPID> named(cNamed);
  bool ok = true;
  for (auto& n : named) ok = ok && r.I32(n);
  ok = ok && r.U8(wantResult) && r.U8(wantExcep) && wantResult <= 1 && wantExcep <= 1 && r.AtEnd();
  if (!ok || !e) {
    clear();
    fail(RPC_E_INVALID_DATA);
    return;
  }
  // The arguments as the object sees them: by-reference ones point at our storage.
  std::vector<VARIANT> args(cArgs);
  for (std::uint32_t i = 0; i < cArgs; ++i) {
    if (!slots[i].byRef) {
      args[i] = slots[i].value;
      continue;
    }
    VariantInit(&args[i]);
    VARIANT& v = slots[i].value;
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
      // A reference to a variant: the callee may store any type there.
      args[i].vt = VT_BYREF | VT_VARIANT;
      args[i].pvarVal = &v;
    } else {
      args[i].vt = VT_BYREF | v.vt;
      args[i].byref = &v.llVal;
    }
  }
  DISPPARAMS dp{args.data(), named.empty() ? nullptr : named.data(), cArgs, cNamed};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  UINT argErr = 0;
  HRESULT hr = static_cast<IDispatch*>(e->object)->Invoke(dispid, IID_NULL, 0, flags, &dp,
                                                          wantResult ? &result : nullptr,
                                                          wantExcep ? &excep : nullptr, &argErr);
  auto exportValue = [this](IUnknown* o, VARTYPE vt, ObjRef& out) { return ExportValue(o, vt, out); };
  // The reply is written in place; a value that cannot travel cuts it back to a failure.
  const std::size_t replyStart = w.Size();
  w.I32(hr);
  HRESULT wr = S_OK;
  w.U8(wantResult && SUCCEEDED(hr) ? 1 : 0);
  if (wantResult && SUCCEEDED(hr)) wr = WriteVariant(w, result, exportValue);
  std::uint32_t outs = 0;
  for (auto& s : slots) outs += s.byRef ? 1 : 0;
  w.U32(SUCCEEDED(hr) ? outs : 0);
  for (std::uint32_t i = 0; SUCCEEDED(hr) && SUCCEEDED(wr) && i < cArgs; ++i) {
    if (!slots[i].byRef) continue;
    w.U32(i);
    wr = WriteVariant(w, slots[i].value, exportValue);
  }
  WriteExcepInfo(w, hr == DISP_E_EXCEPTION && wantExcep ? &excep : nullptr);
  w.U32(argErr);
  ClearExcepInfo(excep);
  VariantClear(&result);
  clear();
  // A reply the client would refuse is not sent: the call fails with the reason instead.
  if (SUCCEEDED(wr) && w.Size() > kMaxFrame) wr = kMessageTooLarge;
  if (FAILED(wr)) {
    w.Truncate(replyStart);
    fail(wr);
  }
}

void Connection::DoEnum(Reader& r, Op op, Writer& w) {
  std::uint32_t handle, count = 0;
  bool ok = r.U32(handle);
  if (op == Op::EnumNext || op == Op::EnumSkip) ok = ok && r.U32(count);
  Entry* e = ok && r.AtEnd() ? Find(handle, ObjKind::Enum) : nullptr;
  if (!e || count > kMaxEnumBatch) {
    w.I32(RPC_E_INVALID_DATA);
    if (op == Op::EnumNext) w.U32(0);
    if (op == Op::EnumClone) w.Ref({});
    return;
  }
  auto* en = static_cast<IEnumVARIANT*>(e->object);
  switch (op) {
    case Op::EnumNext: {
      std::vector<VARIANT> items(count);
      for (auto& v : items) VariantInit(&v);
      ULONG fetched = 0;
      HRESULT hr = en->Next(count, items.data(), &fetched);
      if (fetched > count) fetched = 0;
      auto exportValue = [this](IUnknown* o, VARTYPE vt, ObjRef& out) { return ExportValue(o, vt, out); };
      const std::size_t replyStart = w.Size();
      w.I32(hr);
      w.U32(fetched);
      HRESULT wr = S_OK;
      for (ULONG i = 0; i < fetched && SUCCEEDED(wr); ++i) wr = WriteVariant(w, items[i], exportValue);
      for (auto& v : items) VariantClear(&v);
      if (SUCCEEDED(wr) && w.Size() > kMaxFrame) wr = kMessageTooLarge;
      if (FAILED(wr)) {
        w.Truncate(replyStart);
        w.I32(wr);
        w.U32(0);
      }
      return;
    }
    case Op::EnumSkip:
      w.I32(en->Skip(count));
      return;
    case Op::EnumReset:
      w.I32(en->Reset());
      return;
    default: {
      IEnumVARIANT* clone = nullptr;
      HRESULT hr = en->Clone(&clone);
      ObjRef ref;
      if (SUCCEEDED(hr) && clone && !Add(clone, ObjKind::Enum, ref)) hr = E_OUTOFMEMORY;
      w.I32(hr);
      w.Ref(ref);
      return;
    }
  }
}

void Connection::DoLockServer(Reader& r, Writer& w) {
  CLSID clsid;
  std::uint8_t lock;
  if (!r.Guid(clsid) || !r.U8(lock) || lock > 1 || !r.AtEnd()) {
    w.I32(RPC_E_INVALID_DATA);
    return;
  }
  auto& balance = locks_.try_emplace(FormatGuidUtf8(clsid), clsid, 0).first->second.second;
  // An unlock beyond this connection's own locks is refused: a client cannot release locks
  // that other clients hold.
  if (!lock && balance <= 0) {
    w.I32(E_UNEXPECTED);
    return;
  }
  // A lock is an activation: the server goes on serving once it has taken one. An unlock reaches
  // the class object also once it is suspended.
  IClassFactory* f = nullptr;
  std::optional<ActivationUnderWay> activation;
  HRESULT hr = lock ? WaitForClassObject(clsid, &f, activation)
                    : GetLocalServerClassObjectToUnlock(clsid, IID_IClassFactory, reinterpret_cast<void**>(&f));
  if (SUCCEEDED(hr)) {
    hr = f->LockServer(lock);
    f->Release();
    if (SUCCEEDED(hr)) balance += lock ? 1 : -1;
  }
  w.I32(hr);
}

}  // namespace

HRESULT PublishLocalClass(REFCLSID clsid) {
  ServerState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.stopping) return CO_E_SERVER_STOPPING;
  std::string folder = SocketFolder();
  // A root too deep for the transport's files makes none of them.
  if (HRESULT fits = CheckSocketFolder(folder); FAILED(fits)) return fits;
  MakePlatformFoldersFor(folder + "/" + ServerSocketName(getpid()));
  if (s.listener < 0) {
    s.socketPath = folder + "/" + ServerSocketName(getpid());
    s.listener = Listen(s.socketPath);
    if (s.listener < 0) return E_FAIL;
    if (!StartPoller(s)) {
      close(s.listener);
      unlink(s.socketPath.c_str());
      s.listener = -1;
      return E_OUTOFMEMORY;
    }
    static bool registered = [] { return std::atexit(StopServer) == 0; }();
    (void)registered;
    WatchTerminationSignals();
  }
  // The link is replaced atomically, so a client never sees a half-made one. Its temporary name
  // is longer than the names the folder keeps: it is reached through the folder's descriptor.
  std::string name = FormatGuidUtf8(clsid);
  std::string link = folder + "/" + name + ".sock";
  const std::string temp = name + ".sock.new" + std::to_string(getpid());
  const int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return E_FAIL;
  unlinkat(dir, temp.c_str(), 0);
  const bool linked = symlinkat(s.socketPath.c_str(), dir, temp.c_str()) == 0 &&
                      renameat(dir, temp.c_str(), dir, (name + ".sock").c_str()) == 0;
  if (!linked) unlinkat(dir, temp.c_str(), 0);
  close(dir);
  if (!linked) return E_FAIL;
  s.published[name] = link;
  s.withdrawn.erase(name);
  // Clients that find the class's start record wait for the server it names while it starts;
  // once it has published, it is no longer starting (see ConnectLocalServer).
  if (truncate((folder + "/" + name + ".start").c_str(), 0) != 0) {
    // No record (no client started this server), or one the starting client clears itself.
  }
  TableChanged(s);
  return S_OK;
}

void UnpublishLocalClass(REFCLSID clsid) {
  ServerState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.published.find(FormatGuidUtf8(clsid));
  if (it == s.published.end()) return;
  RemoveClassLink(s, it->second);
  s.withdrawn.insert(it->first);
  s.published.erase(it);
  TableChanged(s);
}

void NotifyClassTableChanged() {
  ServerState& s = State();
  std::lock_guard lock(s.mutex);
  TableChanged(s);
}

void WaitForActivationsInFlight() {
  ServerState& s = State();
  std::unique_lock lock(s.mutex);
  // Requests that wait for a suspended class look again, and end.
  TableChanged(s);
  s.changed.wait(lock, [&] { return s.activations == t_activations; });
}

void RemovePublishedSockets() {
  ServerState& s = State();
  std::lock_guard lock(s.mutex);
  RemoveSockets(s);
}

void SetConnectionHandleLimitForTesting(std::uint32_t limit) { g_handleLimit = limit < 1 ? 1 : limit; }

void SetFrameBytesInFlightCapForTesting(std::size_t cap) { ServerFrameBudget().SetCap(cap); }

std::size_t FrameBytesInFlight() { return ServerFrameBudget().Used(); }

void HandleFramesForFuzzing(const std::uint8_t* data, std::size_t size) {
  Connection c(-1);
  Reader frames(data, size);
  std::vector<std::uint8_t> body;
  std::uint32_t len;
  const std::uint8_t* p;
  while (frames.U32(len) && frames.Bytes(p, len)) {
    // A copy of its own, so that a read past a frame's end is caught rather than reading the next.
    body.assign(p, p + len);
    body.shrink_to_fit();
    Writer w;
    bool replies = false;
    if (!c.HandleFrame(body, w, replies)) break;
  }
  c.ReleaseAllNow();
}

int ServerConnectionCount() {
  ServerState& s = State();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(s.connections.size());
}

bool EnterOutgoingCall() {
  if (!t_worker || t_outgoing++ > 0) return true;
  ServerState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.waiting >= s.maxWorkers * kWaitingPerWorker) {
    --t_outgoing;
    return false;
  }
  ++s.waiting;
  // This thread serves nothing while it waits: the connections that wait for a thread get one,
  // the call's own request among them when it goes to this server.
  while (!s.ready.empty() && StartWorker(s, s.ready.front())) {
    s.ready.pop_front();
    s.readyCount = static_cast<int>(s.ready.size());
  }
  return true;
}

void LeaveOutgoingCall() {
  if (!t_worker || --t_outgoing > 0) return;
  ServerState& s = State();
  std::lock_guard lock(s.mutex);
  --s.waiting;
}

}  // namespace norrik::remote
