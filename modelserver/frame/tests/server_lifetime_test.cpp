#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "modelserver/frame/class_object.h"
#include "modelserver/frame/server_command_line.h"
#include "modelserver/frame/server_module.h"
#include "testing/program_runner.h"

using namespace std::chrono_literals;

TEST(ServerCommandLine, SwitchWordsAndWhatFollowsThem) {
  struct Case {
    const char* line;
    ServerAction expected;
  } cases[] = {
      {"", ServerAction::kRun},
      {nullptr, ServerAction::kRun},
      {"/opt/norrik/Cadastre", ServerAction::kRun},
      {"/opt/norrik/Cadastre /RegServer", ServerAction::kRegister},
      {"/opt/norrik/Cadastre -regserver", ServerAction::kRegister},
      {"/opt/norrik/Cadastre /REGSERVER", ServerAction::kRegister},
      {"/opt/norrik/Cadastre -UnregServer", ServerAction::kUnregister},
      {"/opt/norrik/Cadastre /unregserver", ServerAction::kUnregister},
      // The word followed by anything does not match, and nothing later does either.
      {"/opt/norrik/Cadastre /RegServer ", ServerAction::kRun},
      {"/opt/norrik/Cadastre /RegServer extra", ServerAction::kRun},
      // A later switch still counts after failed candidates (in the path too).
      {"C:\\Program-Files\\Cadastre.exe /x /RegServer", ServerAction::kRegister},
      {"/opt/norrik/Cadastre /RegServer -UnregServer", ServerAction::kUnregister},
      // The first candidate is the whole rest; the second the register word alone.
      {"Cadastre /UnregServer/RegServer", ServerAction::kRegister},
      {"Cadastre -Embedding", ServerAction::kRun},
      {"Cadastre //RegServer", ServerAction::kRegister},
      {"Cadastre RegServer", ServerAction::kRun},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseServerCommandLine(c.line), c.expected) << (c.line ? c.line : "null");
}

TEST(ServerCommandLine, EmbeddingSwitchIsTheWholeRestAfterASwitchCharacter) {
  struct Case {
    const char* line;
    bool expected;
  } cases[] = {
      {"/opt/norrik/Cadastre -Embedding", true},
      {"/opt/norrik/Cadastre /embedding", true},
      {"C:\\Program-Files\\Cadastre.exe -EMBEDDING", true},
      {"/opt/norrik/Cadastre", false},
      {"/opt/norrik/Cadastre -Embedding extra", false},
      {"/opt/norrik/Cadastre -Embed", false},
      {"/opt/norrik/Cadastre Embedding", false},
      {"/opt/norrik/Cadastre /RegServer", false},
      {nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsEmbeddingCommandLine(c.line), c.expected) << (c.line ? c.line : "null");
}

TEST(ServerCommandLine, FindSwitchTokenPointsAfterTheSwitchCharacter) {
  const char* line = "ab-cd/ef";
  EXPECT_EQ(FindSwitchToken(line, "-/"), line + 3);
  EXPECT_EQ(FindSwitchToken(line + 3, "-/"), line + 6);
  EXPECT_EQ(FindSwitchToken(line + 6, "-/"), nullptr);
  EXPECT_EQ(FindSwitchToken(nullptr, "-/"), nullptr);
}

namespace {

// The watch's event under the test's control: the test says when a quiet period has passed.
class ScriptedSignal final : public ShutdownSignal {
 public:
  enum class Wait { kNone, kSignal, kPeriod };

  void Set() override {
    std::lock_guard<std::mutex> g(m_);
    signalled_ = true;
    cv_.notify_all();
  }
  bool WaitForSignal() override {
    std::unique_lock<std::mutex> g(m_);
    Enter(Wait::kSignal);
    cv_.wait_for(g, 10s, [this] { return signalled_ || stopped_; });
    waiting_ = Wait::kNone;
    if (stopped_ || !signalled_) return false;
    signalled_ = false;
    return true;
  }
  bool WaitQuietPeriod() override {
    std::unique_lock<std::mutex> g(m_);
    Enter(Wait::kPeriod);
    ++periods_;
    cv_.wait_for(g, 10s, [this] { return signalled_ || elapse_ > 0 || stopped_; });
    waiting_ = Wait::kNone;
    if (signalled_) {
      signalled_ = false;
      return true;
    }
    if (elapse_ > 0) --elapse_;
    return false;
  }
  void Stop() override {
    std::lock_guard<std::mutex> g(m_);
    stopped_ = true;
    cv_.notify_all();
  }

  // Waits (bounded) until the watch sits in `w` for the `nth` time counted from the start.
  bool AwaitWaiting(Wait w) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, 10s, [&] { return waiting_ == w; });
  }
  void ElapsePeriod() {
    std::lock_guard<std::mutex> g(m_);
    ++elapse_;
    cv_.notify_all();
  }
  int PeriodsEntered() {
    std::lock_guard<std::mutex> g(m_);
    return periods_;
  }

 private:
  void Enter(Wait w) {
    waiting_ = w;
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
  bool stopped_ = false;
  int elapse_ = 0;
  int periods_ = 0;
  Wait waiting_ = Wait::kNone;
};

using Wait = ScriptedSignal::Wait;

class ShutdownWatchTest : public ::testing::Test {
 protected:
  ShutdownWatchTest() : signal_(new ScriptedSignal), module_(std::unique_ptr<ShutdownSignal>(signal_)) {
    module_.SetShutdownActions(
        [this] {
          std::lock_guard<std::mutex> g(m_);
          ++suspended_;
          if (onSuspend_) onSuspend_();
        },
        [this] {
          std::lock_guard<std::mutex> g(m_);
          ++quits_;
          cv_.notify_all();
        });
  }
  bool AwaitQuit() {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, 10s, [this] { return quits_ > 0; });
  }
  int Suspended() {
    std::lock_guard<std::mutex> g(m_);
    return suspended_;
  }
  int Quits() {
    std::lock_guard<std::mutex> g(m_);
    return quits_;
  }

  ScriptedSignal* signal_;  // owned by the module
  std::mutex m_;
  std::condition_variable cv_;
  int suspended_ = 0;
  int quits_ = 0;
  std::function<void()> onSuspend_;
  ServerModule module_;
};

}  // namespace

TEST_F(ShutdownWatchTest, LastLockGoneAndAQuietPeriodEndTheServing) {
  module_.AddServerLock();
  ASSERT_TRUE(module_.StartShutdownWatch());
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kSignal));
  EXPECT_EQ(module_.ReleaseServerLock(), 0);
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kPeriod));
  signal_->ElapsePeriod();
  ASSERT_TRUE(AwaitQuit());
  EXPECT_EQ(Suspended(), 1);
  EXPECT_EQ(signal_->PeriodsEntered(), 1);
}

TEST_F(ShutdownWatchTest, LockTakenDuringTheQuietPeriodKeepsServing) {
  module_.AddServerLock();
  ASSERT_TRUE(module_.StartShutdownWatch());
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kSignal));
  module_.ReleaseServerLock();
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kPeriod));
  module_.AddServerLock();
  signal_->ElapsePeriod();
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kSignal));
  EXPECT_EQ(Quits(), 0);
  EXPECT_EQ(Suspended(), 0);
  // Served on; the next time the count falls the watch can end it.
  module_.ReleaseServerLock();
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kPeriod));
  signal_->ElapsePeriod();
  ASSERT_TRUE(AwaitQuit());
}

TEST_F(ShutdownWatchTest, LockTakenAndReleasedWithinThePeriodStartsANewPeriod) {
  module_.AddServerLock();
  ASSERT_TRUE(module_.StartShutdownWatch());
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kSignal));
  module_.ReleaseServerLock();
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kPeriod));
  module_.AddServerLock();
  module_.ReleaseServerLock();
  // The release signalled within the period: a second period begins.
  norrik::testing::WaitUntil([this] { return signal_->PeriodsEntered() >= 2; }, 60000);
  ASSERT_EQ(signal_->PeriodsEntered(), 2);
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kPeriod));
  EXPECT_EQ(Quits(), 0);
  signal_->ElapsePeriod();
  ASSERT_TRUE(AwaitQuit());
}

TEST_F(ShutdownWatchTest, LockTakenWhileSuspendingCancelsTheQuit) {
  onSuspend_ = [this] { module_.AddServerLock(); };
  module_.AddServerLock();
  ASSERT_TRUE(module_.StartShutdownWatch());
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kSignal));
  module_.ReleaseServerLock();
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kPeriod));
  signal_->ElapsePeriod();
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kSignal));
  EXPECT_EQ(Suspended(), 1);
  EXPECT_EQ(Quits(), 0);
}

TEST_F(ShutdownWatchTest, ServerStartedOnDemandWithoutALockEndsAfterOnePeriod) {
  ASSERT_TRUE(module_.StartShutdownWatch());
  module_.WatchFromStartup();
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kPeriod));
  signal_->ElapsePeriod();
  ASSERT_TRUE(AwaitQuit());
  EXPECT_EQ(Suspended(), 1);
}

TEST_F(ShutdownWatchTest, ServerStartedOnDemandServesOnWhileItsClientHoldsALock) {
  ASSERT_TRUE(module_.StartShutdownWatch());
  module_.WatchFromStartup();
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kPeriod));
  module_.AddServerLock();  // the client's object, within the period
  signal_->ElapsePeriod();
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kSignal));
  EXPECT_EQ(Quits(), 0);
  // From here the watch is the usual one: the last release starts the period.
  module_.ReleaseServerLock();
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kPeriod));
  signal_->ElapsePeriod();
  ASSERT_TRUE(AwaitQuit());
}

TEST_F(ShutdownWatchTest, ServerWhoseCountNeverRoseKeepsWaiting) {
  ASSERT_TRUE(module_.StartShutdownWatch());
  ASSERT_TRUE(signal_->AwaitWaiting(Wait::kSignal));
  EXPECT_EQ(Quits(), 0);
  EXPECT_EQ(Suspended(), 0);
}

TEST(ShutdownEvent, SignalWithinThePeriodIsSeenAndResets) {
  auto event = MakeShutdownEvent(10ms);
  EXPECT_FALSE(event->WaitQuietPeriod());
  event->Set();
  EXPECT_TRUE(event->WaitQuietPeriod());
  EXPECT_FALSE(event->WaitQuietPeriod());
  event->Set();
  EXPECT_TRUE(event->WaitForSignal());
  event->Stop();
  EXPECT_FALSE(event->WaitForSignal());
}

namespace {

struct ITestRoot : IUnknown {
  virtual HRESULT get_Count(LONG* pVal) = 0;

 protected:
  ~ITestRoot() = default;
};

}  // namespace
DECLARE_INTERFACE_IID(ITestRoot, "{5A1E0C41-6C1B-4E7C-9B4A-2F4C1D0E9A11}");

namespace {

HRESULT g_hrNextLoad = S_OK;

class CTestRoot : public CComObjectRootEx<CComMultiThreadModel>, public ITestRoot {
 public:
  BEGIN_COM_MAP(CTestRoot)
  COM_INTERFACE_ENTRY(ITestRoot)
  END_COM_MAP()

 public:
  HRESULT FinalConstruct() { return g_hrNextLoad; }
  HRESULT get_Count(LONG* pVal) override {
    if (!pVal) return E_INVALIDARG;
    *pVal = 0;
    return S_OK;
  }
};

}  // namespace

TEST(SingletonClassObject, TwoClientsGetTheSameRootAndEachReferenceIsALock) {
  ServerModule module;
  g_hrNextLoad = S_OK;
  CSingletonClassObject<CTestRoot> factory(module);
  CComPtr<ITestRoot> first, second;
  ASSERT_EQ(factory.CreateInstance(nullptr, IID_ITestRoot, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(factory.CreateInstance(nullptr, IID_ITestRoot, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(first.p, second.p);
  EXPECT_EQ(module.GetLockCount(), 2);
  CComPtr<IUnknown> identity;
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(module.GetLockCount(), 3);
  identity.Release();
  first.Release();
  second.Release();
  EXPECT_EQ(module.GetLockCount(), 0);
}

TEST(SingletonClassObject, RequestsThatCannotBeServedHandOutNothingAndTakeNoLock) {
  ServerModule module;
  g_hrNextLoad = S_OK;
  CSingletonClassObject<CTestRoot> factory(module);
  EXPECT_EQ(factory.CreateInstance(nullptr, IID_ITestRoot, nullptr), E_POINTER);

  void* out = reinterpret_cast<void*>(0x1);
  int outer = 0;
  EXPECT_EQ(factory.CreateInstance(reinterpret_cast<IUnknown*>(&outer), IID_IUnknown, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);

  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory.CreateInstance(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(module.GetLockCount(), 0);
}

TEST(SingletonClassObject, EveryRequestGetsTheStoredLoadResultWhenTheLoadDidNotSucceed) {
  for (HRESULT load : {E_FAIL, S_FALSE, E_OUTOFMEMORY}) {
    ServerModule module;
    g_hrNextLoad = load;
    CSingletonClassObject<CTestRoot> factory(module);
    EXPECT_EQ(factory.LoadResult(), load);
    for (int i = 0; i < 2; ++i) {
      void* out = reinterpret_cast<void*>(0x1);
      EXPECT_EQ(factory.CreateInstance(nullptr, IID_ITestRoot, &out), load);
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(module.GetLockCount(), 0);
  }
  g_hrNextLoad = S_OK;
}

TEST(SingletonClassObject, LockServerCountsAndItsLastReleaseSignalsTheWatch) {
  auto* signal = new ScriptedSignal;
  ServerModule module{std::unique_ptr<ShutdownSignal>(signal)};
  g_hrNextLoad = S_OK;
  CSingletonClassObject<CTestRoot> factory(module);
  CComPtr<IClassFactory> asFactory;
  ASSERT_EQ(factory.QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&asFactory)), S_OK);
  EXPECT_EQ(module.GetLockCount(), 0);  // references to the class object are no locks
  EXPECT_EQ(asFactory->LockServer(TRUE), S_OK);
  EXPECT_EQ(module.GetLockCount(), 1);
  EXPECT_EQ(asFactory->LockServer(FALSE), S_OK);
  EXPECT_EQ(module.GetLockCount(), 0);
  EXPECT_TRUE(signal->WaitForSignal());
}
