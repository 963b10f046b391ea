// The model server's process-wide module state: the server lock count and the shutdown watch that
// ends the serving after a quiet period (the command line is read in server_command_line.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/wintypes.h"

// The auto-reset event between the threads that release the last lock and the shutdown watch,
// with the watch's two waits. Tests put a scripted one in its place.
class ShutdownSignal {
 public:
  virtual ~ShutdownSignal() = default;
  // Signals the event.
  virtual void Set() = 0;
  // Waits until the event is signalled (and resets it) or `Stop` was called; false then.
  virtual bool WaitForSignal() = 0;
  // Waits one quiet period; true (and reset) when the event was signalled within it.
  virtual bool WaitQuietPeriod() = 0;
  // Ends every wait at once; later waits return at once.
  virtual void Stop() = 0;
};

// The real event: a quiet period of `quietPeriod`.
std::unique_ptr<ShutdownSignal> MakeShutdownEvent(
    std::chrono::milliseconds quietPeriod = std::chrono::milliseconds(1000));

class ServerModule {
 public:
  // `pSignal` null gives the real event with a quiet period of one second.
  explicit ServerModule(std::unique_ptr<ShutdownSignal> pSignal = nullptr);
  ~ServerModule();  // ends and joins the watch thread
  ServerModule(const ServerModule&) = delete;
  ServerModule& operator=(const ServerModule&) = delete;

  // Adds one server lock; returns the new count.
  LONG AddServerLock() noexcept;
  // Takes one lock back; when the count falls to zero sets the activity flag and signals the
  // watch. Returns the new count.
  LONG ReleaseServerLock() noexcept;
  LONG GetLockCount() const noexcept { return m_nLockCount.load(); }

  // What the watch does when the quiet period has passed: suspend the class objects, then
  // request the quit of the main thread. Set before StartShutdownWatch.
  void SetShutdownActions(std::function<void()> suspendClassObjects, std::function<void()> postQuit);

  // Starts the watch thread; false when it could not be started.
  bool StartShutdownWatch();

  // For a server started on a client's behalf, once it serves: counts the quiet period as if
  // the last lock had just gone, so that a server whose client went away before taking a lock
  // (or died while it started) ends by itself. A lock taken within the period keeps it serving,
  // exactly as after a release. A server started by hand does not call it and serves until its
  // count first falls to zero.
  void WatchFromStartup() noexcept;

  // The watch: waits for the count to fall to zero, then for one quiet period without a new
  // fall; when then no lock is held and no activity was seen, suspends the class objects and,
  // if still quiet, requests the quit and returns. Otherwise it starts over. Returns early when
  // the module is destroyed.
  void WatchForShutdown();

 private:
  // What the count falling to zero does: sets the activity flag and signals the watch.
  void SignalCountAtZero() noexcept;

  std::atomic<LONG> m_nLockCount{0};
  std::atomic<bool> m_bActivity{false};
  std::atomic<bool> m_bEnding{false};
  std::unique_ptr<ShutdownSignal> m_pSignal;
  std::function<void()> m_suspendClassObjects;
  std::function<void()> m_postQuit;
  std::thread m_watchThread;
};
