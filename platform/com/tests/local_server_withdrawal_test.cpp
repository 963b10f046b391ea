// Clients that come while a local server ends: it found itself idle, suspended its class, revokes
// it and exits. A client it refuses finds or starts the next server; an object it made while it
// decided keeps it serving.
#include <memory>
#include <random>
#include <set>

#include "platform/com/remote_launch.h"
#include "platform/com/remote_proxy.h"
#include "platform/com/tests/local_server_support.h"
#include "testing/environment.h"

namespace {

using namespace norrik::testing;

// Calls start at random times around the server's quiet period, many times over, each on a
// server that is idle, deciding to end, withdrawing its class or ending by then. The test
// server widens each step of its end (see ls_main.cpp), as a loaded machine does.
TEST_F(LocalServerTest, CallsAtRandomTimesAroundTheQuietPeriodAlwaysReachAServer) {
  ScopedEnvironment quiet("NORRIK_TEST_SERVER_QUIET_MS", "100");
  ScopedEnvironment withdrawing("NORRIK_TEST_SERVER_WITHDRAW_MS", "100");
  ScopedEnvironment slowCreate("NORRIK_TEST_SERVER_CREATE_DELAY_MS", "60");
  ScopedEnvironment endPause("NORRIK_TEST_SERVER_END_PAUSE_MS", "150");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  // After a release: a server that still serves, one that withdraws and one that has gone, about
  // a third each. While an object is held: long enough, often, for a server that ended under it
  // to have gone.
  std::uniform_int_distribution<int> afterRelease(0, 300), holding(0, 350);
  std::set<pid_t> servers;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    CComPtr<IDispatch> d;
    ASSERT_EQ(CoCreateInstance(CLSID_LsPrompt, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&d)),
              S_OK);
    CComVariant pid;
    ASSERT_EQ(CallByName(d, u"Pid", DISPATCH_PROPERTYGET, {}, &pid), S_OK);
    servers.insert(static_cast<pid_t>(pid.lVal));
    std::this_thread::sleep_for(std::chrono::milliseconds(holding(random)));
    CComVariant again;
    ASSERT_EQ(CallByName(d, u"Pid", DISPATCH_PROPERTYGET, {}, &again), S_OK);
    EXPECT_EQ(again.lVal, pid.lVal);
    d.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(afterRelease(random)));
  }
  for (pid_t server : servers) EXPECT_TRUE(ProcessGone(server, std::chrono::seconds(10))) << server;
}

// A client that connected while a server still served, and sends its request only once the
// server has ended: the server held the connection unserved as it ended, so it refused it as
// stopping rather than close it, and the client's class object makes its object in the next.
TEST_F(LocalServerTest, ClassObjectWhoseConnectionAServerEndedUnservedMakesItsObjectInTheNext) {
  ScopedEnvironment quiet("NORRIK_TEST_SERVER_QUIET_MS", "100");
  CComPtr<IDispatch> d;
  ASSERT_EQ(CoCreateInstance(CLSID_LsPrompt, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&d)),
            S_OK);
  const pid_t first = static_cast<pid_t>(GetLong(d, u"Pid"));
  // The object keeps the server while the client connects.
  const int fd = norrik::remote::Connect(norrik::remote::ClassSocketPath(CLSID_LsPrompt));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(norrik::remote::PeerProcess(fd), first);
  d.Release();
  ASSERT_TRUE(ProcessGone(first, std::chrono::seconds(10)));

  auto search = std::make_shared<norrik::remote::ServerSearch>(norrik::remote::NewServerSearch());
  norrik::remote::NextServer next = [search](pid_t refused, HRESULT& failure) {
    search->passedOver.push_back(refused);
    return norrik::remote::ConnectLocalServer(CLSID_LsPrompt, *search, failure);
  };
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(norrik::remote::ConnectClassFactoryProxy(fd, CLSID_LsPrompt, next, IID_IClassFactory,
                                                     reinterpret_cast<void**>(&factory)),
            S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
  const pid_t second = static_cast<pid_t>(GetLong(d, u"Pid"));
  EXPECT_NE(second, first);
  d.Release();
  factory.Release();
  EXPECT_TRUE(ProcessGone(second, std::chrono::seconds(10)));
}

// Without a next server to go to, the refusal is the answer: the client sees that the server
// stopped, never a plain end of the connection.
TEST_F(LocalServerTest, ConnectionAServerEndedUnservedIsRefusedAsStopping) {
  ScopedEnvironment quiet("NORRIK_TEST_SERVER_QUIET_MS", "100");
  CComPtr<IDispatch> d;
  ASSERT_EQ(CoCreateInstance(CLSID_LsPrompt, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&d)),
            S_OK);
  const pid_t server = static_cast<pid_t>(GetLong(d, u"Pid"));
  const int fd = norrik::remote::Connect(norrik::remote::ClassSocketPath(CLSID_LsPrompt));
  ASSERT_GE(fd, 0);
  d.Release();
  ASSERT_TRUE(ProcessGone(server, std::chrono::seconds(10)));
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(norrik::remote::ConnectClassFactoryProxy(fd, CLSID_LsPrompt, nullptr, IID_IClassFactory,
                                                     reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&d)), CO_E_SERVER_STOPPING);
  EXPECT_FALSE(d);
}

}  // namespace
