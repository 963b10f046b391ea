#include "modelserver/frame/server_module.h"

namespace {

class ShutdownEvent final : public ShutdownSignal {
 public:
  explicit ShutdownEvent(std::chrono::milliseconds quietPeriod) : m_quietPeriod(quietPeriod) {}
  void Set() override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bSignalled = true;
    m_cv.notify_all();
  }
  bool WaitForSignal() override {
    std::unique_lock<std::mutex> guard(m_lock);
    // Waited in bounded slices so that the module's end always gets through.
    while (!m_bSignalled && !m_bStopped) m_cv.wait_for(guard, std::chrono::seconds(1));
    if (m_bStopped) return false;
    m_bSignalled = false;
    return true;
  }
  bool WaitQuietPeriod() override {
    std::unique_lock<std::mutex> guard(m_lock);
    bool signalled =
        m_cv.wait_for(guard, m_quietPeriod, [this] { return m_bSignalled || m_bStopped; });
    if (!signalled || m_bStopped) return false;
    m_bSignalled = false;
    return true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStopped = true;
    m_cv.notify_all();
  }

 private:
  std::chrono::milliseconds m_quietPeriod;
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_bSignalled = false;
  bool m_bStopped = false;
};

}  // namespace

std::unique_ptr<ShutdownSignal> MakeShutdownEvent(std::chrono::milliseconds quietPeriod) {
  return std::make_unique<ShutdownEvent>(quietPeriod);
}

ServerModule::ServerModule(std::unique_ptr<ShutdownSignal> pSignal)
    : m_pSignal(pSignal ? std::move(pSignal) : MakeShutdownEvent()) {}

ServerModule::~ServerModule() {
  m_bEnding = true;
  m_pSignal->Stop();
  if (m_watchThread.joinable()) m_watchThread.join();
}

LONG ServerModule::AddServerLock() noexcept { return ++m_nLockCount; }

LONG ServerModule::ReleaseServerLock() noexcept {
  LONG l = --m_nLockCount;
  if (l == 0) SignalCountAtZero();
  return l;
}

void ServerModule::WatchFromStartup() noexcept { SignalCountAtZero(); }

void ServerModule::SignalCountAtZero() noexcept {
  m_bActivity = true;
  m_pSignal->Set();
}

void ServerModule::SetShutdownActions(std::function<void()> suspendClassObjects,
                                      std::function<void()> postQuit) {
  m_suspendClassObjects = std::move(suspendClassObjects);
  m_postQuit = std::move(postQuit);
}

bool ServerModule::StartShutdownWatch() {
  if (m_watchThread.joinable()) return false;
  try {
    m_watchThread = std::thread([this] { WatchForShutdown(); });
  } catch (...) {
    return false;
  }
  return true;
}

void ServerModule::WatchForShutdown() {
  for (;;) {
    if (!m_pSignal->WaitForSignal()) return;
    bool bSignalledAgain;
    do {
      m_bActivity = false;
      bSignalledAgain = m_pSignal->WaitQuietPeriod();
    } while (bSignalledAgain);
    if (m_bEnding) return;
    if (m_bActivity || m_nLockCount != 0) continue;
    if (m_suspendClassObjects) m_suspendClassObjects();
    if (m_bActivity || m_nLockCount != 0) continue;
    if (m_postQuit) m_postQuit();
    return;
  }
}
