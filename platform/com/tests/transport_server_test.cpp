// The transport's server side against clients that stall, idle or hold many objects: a class of
// this process is published and reached through its socket, as another process would.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/combase.h"
#include "platform/com/remote.h"
#include "platform/com/remote_socket.h"
#include "platform/com/remote_wire.h"
#include "platform/com/tests/calc_interfaces.h"
#include "platform/com/tests/com_test_support.h"
#include "platform/com/tests/local_server_support.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::remote::ObjRef;
using norrik::remote::Reader;
using norrik::remote::Writer;

constexpr CLSID kServedClsid = MakeGuid("{6F0C0D1A-0000-4000-8000-00000000AB01}");

// The header of a frame that announces `length` bytes.
std::vector<std::uint8_t> Header(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

// The bytes sent on `fd` that its peer has not read yet, and the bytes that have arrived on `fd`
// unread.
int UnsentBytes(int fd) {
  int n = 0;
  return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}
int UnreadBytes(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Whether the peer of `fd` closes the connection within `boundMs` (bytes it sends are skipped).
bool PeerCloses(int fd, int boundMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

// A calculator class of this process, published for other processes. The process listens under
// the root of its first published class, so the tests of the suite share one root.
class TransportServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { root_ = new norrik::testing::TempRoot; }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(CoRegisterClassObject(kServedClsid, &factory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  void TearDown() override {
    if (cookie_) CoRevokeClassObject(cookie_);
  }

  // Short enough that a stalled frame fails the tests quickly; set before the class is published.
  norrik::testing::ScopedEnvironment frameTimeout_{"NORRIK_FRAME_TIMEOUT_MS", "300"};
  norrik::testing::ScopedEnvironment callTimeout_{"NORRIK_CALL_TIMEOUT_MS", "10000"};

  // A class object reached through the socket, not through this process's own table.
  CComPtr<IClassFactory> RemoteFactory() {
    CComPtr<IClassFactory> f;
    EXPECT_EQ(norrik::remote::ActivateLocalServer(kServedClsid, IID_IClassFactory, reinterpret_cast<void**>(&f)),
              S_OK);
    return f;
  }

  // Sends a CreateInstance request on a raw connection and returns the server's HRESULT.
  static HRESULT CreateOver(int fd, REFCLSID clsid = kServedClsid) {
    Writer w;
    w.U8(static_cast<std::uint8_t>(norrik::remote::Kind::Request));
    w.U32(7);
    w.U8(static_cast<std::uint8_t>(norrik::remote::Op::CreateInstance));
    w.Guid(clsid);
    w.Guid(IID_IDispatch);
    std::vector<std::uint8_t> reply;
    norrik::remote::FrameReceiver receiver(fd);
    if (!norrik::remote::SendFrame(fd, w.Frame()) || !receiver.Receive(reply, 10000))
      return RPC_E_DISCONNECTED;
    Reader r(reply.data(), reply.size());
    std::uint8_t kind;
    std::uint32_t id;
    std::int32_t hr;
    ObjRef ref;
    if (!r.U8(kind) || !r.U32(id) || !r.I32(hr) || !r.Ref(ref) || id != 7) return RPC_E_INVALID_DATA;
    return hr;
  }

  static inline norrik::testing::TempRoot* root_ = nullptr;
  norrik::testing::ScopedApartment apartment_;
  CalcFactory factory_;
  DWORD cookie_ = 0;
};

// A server that withdraws a class after its root has gone (removed under it, as a test's
// temporary root is) must not make the root's folders again to find the class's link.
TEST_F(TransportServerTest, WithdrawingAClassAfterItsRootWentMakesNoFolderAgain) {
  const std::string path = root_->path();
  const std::string moved = path + ".moved";
  ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
  EXPECT_EQ(CoRevokeClassObject(cookie_), S_OK);
  cookie_ = 0;
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
  ASSERT_EQ(rename(moved.c_str(), path.c_str()), 0);
}

TEST_F(TransportServerTest, PeerThatStallsInAFrameIsDroppedWhileAnIdleOneIsKept) {
  const std::string path = norrik::remote::ClassSocketPath(kServedClsid);
  int idle = norrik::remote::Connect(path);
  int stalled = norrik::remote::Connect(path);
  ASSERT_GE(idle, 0);
  ASSERT_GE(stalled, 0);
  // Announces the largest frame and sends one byte of it.
  std::vector<std::uint8_t> start = Header(norrik::remote::kMaxFrame);
  start.push_back(1);
  ASSERT_TRUE(norrik::remote::SendFrame(stalled, start));
  EXPECT_TRUE(PeerCloses(stalled, 10000));
  // The idle connection has waited longer than a frame may take, and is still served.
  EXPECT_EQ(CreateOver(idle), S_OK);
  close(stalled);
  close(idle);
}

TEST_F(TransportServerTest, CallsSentTogetherAreAnsweredInOrderBeforeAMalformedOneEndsTheConnection) {
  int fd = norrik::remote::Connect(norrik::remote::ClassSocketPath(kServedClsid));
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t id : {11u, 12u, 13u}) {
    Writer w;
    w.U8(static_cast<std::uint8_t>(norrik::remote::Kind::Request));
    w.U32(id);
    w.U8(static_cast<std::uint8_t>(norrik::remote::Op::CreateInstance));
    w.Guid(kServedClsid);
    w.Guid(IID_IDispatch);
    auto frame = w.Frame();
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  std::vector<std::uint8_t> malformed = Header(1);
  malformed.push_back(0x7F);  // no kind the protocol knows
  bytes.insert(bytes.end(), malformed.begin(), malformed.end());
  ASSERT_TRUE(norrik::remote::SendFrame(fd, bytes));
  norrik::remote::FrameReceiver receiver(fd);
  for (std::uint32_t expected : {11u, 12u, 13u}) {
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(receiver.Receive(reply, 10000));
    Reader r(reply.data(), reply.size());
    std::uint8_t kind;
    std::uint32_t id;
    std::int32_t hr;
    ASSERT_TRUE(r.U8(kind) && r.U32(id) && r.I32(hr));
    EXPECT_EQ(id, expected);
    EXPECT_EQ(hr, S_OK);
  }
  EXPECT_TRUE(PeerCloses(fd, 10000));
  close(fd);
}

TEST_F(TransportServerTest, HandlesSkipLiveOnesWhenTheCounterWraps) {
  norrik::remote::SetConnectionHandleLimitForTesting(3);
  // Gives the limit back however the test ends, so a failed assertion leaves the later tests
  // of the process the full range.
  struct LimitRestorer {
    ~LimitRestorer() { norrik::remote::SetConnectionHandleLimitForTesting(UINT32_MAX); }
  } restoreLimit;
  CComPtr<IClassFactory> f = RemoteFactory();
  ASSERT_TRUE(f);
  // Each object keeps its own Total (DISPID 2), so a handle that named another object shows.
  auto make = [&](double total) {
    CComPtr<IDispatch> calc;
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&calc)), S_OK);
    if (calc) {
      CComVariant v(total);
      DISPID put = DISPID_PROPERTYPUT;
      DISPPARAMS dp{&v, &put, 1, 1};
      EXPECT_EQ(calc->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr), S_OK);
    }
    return calc;
  };
  auto total = [](IDispatch* calc) {
    CComVariant v;
    DISPPARAMS none{};
    EXPECT_EQ(calc->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK);
    return v.vt == VT_R8 ? v.dblVal : -1.0;
  };
  CComPtr<IDispatch> a = make(1);
  CComPtr<IDispatch> b = make(2);
  CComPtr<IDispatch> c = make(3);
  ASSERT_TRUE(a && b && c);
  b.Release();  // frees one handle; the counter has reached the limit
  CComPtr<IDispatch> d = make(4);
  ASSERT_TRUE(d);
  EXPECT_EQ(total(a), 1);
  EXPECT_EQ(total(c), 3);
  EXPECT_EQ(total(d), 4);
  // Every handle live: a further object is refused, not stored over another.
  CComPtr<IDispatch> e;
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&e)), E_OUTOFMEMORY);
  EXPECT_EQ(total(a), 1);
}

// Large frames take from one budget of the server: a connection whose frame would pass it is
// closed and its bytes dropped, the others are served, and the bytes come back as frames go.
TEST_F(TransportServerTest, FrameThatWouldPassTheServersBudgetEndsItsConnectionOnly) {
  // Room for one frame of 2 MiB, not for a second one beside it.
  norrik::remote::SetFrameBytesInFlightCapForTesting(3u << 20);
  struct CapRestorer {
    ~CapRestorer() { norrik::remote::SetFrameBytesInFlightCapForTesting(4 * std::size_t{norrik::remote::kMaxFrame}); }
  } restoreCap;
  // Frames that stall here must not be dropped for their time instead.
  norrik::testing::ScopedEnvironment frameTimeout("NORRIK_FRAME_TIMEOUT_MS", "30000");
  const std::string path = norrik::remote::ClassSocketPath(kServedClsid);
  const int holder = norrik::remote::Connect(path), greedy = norrik::remote::Connect(path),
            idle = norrik::remote::Connect(path);
  ASSERT_GE(holder, 0);
  ASSERT_GE(greedy, 0);
  ASSERT_GE(idle, 0);
  // Each announces 2 MiB and sends most of it: the first fits the budget, the second does not.
  const auto sendMost = [](int fd) {
    std::vector<std::uint8_t> bytes = Header(2u << 20);
    bytes.resize(bytes.size() + (3u << 19), 0x5A);
    return norrik::remote::SendFrame(fd, bytes);
  };
  ASSERT_TRUE(sendMost(holder));
  // The server has read all the holder sent, so its frame holds the whole 2 MiB: only then is the
  // greedy frame the one that cannot fit.
  ASSERT_TRUE(norrik::testing::WaitUntil(
      [&] { return UnsentBytes(holder) == 0 && norrik::remote::FrameBytesInFlight() == (2u << 20); }, 30000));
  sendMost(greedy);  // may fail part-way: the server closes the connection as its frame comes
  EXPECT_TRUE(PeerCloses(greedy, 10000));
  EXPECT_EQ(CreateOver(idle), S_OK);
  EXPECT_FALSE(PeerCloses(holder, 0));
  // The holder ends: what its frame took is given back.
  close(holder);
  EXPECT_TRUE(norrik::testing::WaitUntil([] { return norrik::remote::FrameBytesInFlight() == 0; }, 10000));
  close(greedy);
  close(idle);
}

// One limit on both sides: a reply the client could not read is refused by the server with the
// reason, as is a request the server could not read, and the connection goes on.
TEST_F(TransportServerTest, MessagesOverTheLimitFailWithTheirReasonAndTheConnectionGoesOn) {
  // Frames of several MiB cross here: the fixture's short bound for a frame would drop them on a
  // slow machine. The server works on the oversized join for seconds under a sanitizer, many
  // times that on a loaded machine, and the client's connection (made below, which reads its
  // bound as it is made) would end past the fixture's bound for a reply: the product's own
  // bound holds here.
  norrik::testing::ScopedEnvironment frameTimeout("NORRIK_FRAME_TIMEOUT_MS", "30000");
  norrik::testing::ScopedEnvironment callTimeout("NORRIK_CALL_TIMEOUT_MS", "120000");
  CComPtr<IClassFactory> f = RemoteFactory();
  ASSERT_TRUE(f);
  CComPtr<IDispatch> calc;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&calc)), S_OK);
  const std::u16string half(norrik::remote::kMaxText / 4 * 3, u'x');
  // Join (13): each part fits, the joined text does not.
  CComBSTR a(half.c_str()), b(half.c_str()), joined;
  VARIANT args[3];
  args[0].vt = VT_BYREF | VT_BSTR;
  args[0].pbstrVal = &joined;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = b;
  args[2].vt = VT_BSTR;
  args[2].bstrVal = a;
  DISPPARAMS dp{args, nullptr, 3, 0};
  CComVariant length;
  EXPECT_EQ(calc->Invoke(13, IID_NULL, 0, DISPATCH_METHOD, &dp, &length, nullptr, nullptr),
            norrik::remote::kMessageTooLarge);
  EXPECT_FALSE(joined);
  // Label (12): a text over the limit does not leave the client.
  const std::u16string tooLong(norrik::remote::kMaxText + 1, u'y');
  CComVariant label(tooLong.c_str());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS putArgs{&label, &put, 1, 1};
  EXPECT_EQ(calc->Invoke(12, IID_NULL, 0, DISPATCH_PROPERTYPUT, &putArgs, nullptr, nullptr, nullptr),
            norrik::remote::kMessageTooLarge);
  // Short texts still join over the same connection.
  CComBSTR c(u"ab"), d(u"cd");
  args[1].bstrVal = d;
  args[2].bstrVal = c;
  ASSERT_EQ(calc->Invoke(13, IID_NULL, 0, DISPATCH_METHOD, &dp, &length, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(joined), u"ab+cd");
}

// How a test ends a server's serving of a class: as a server that found itself idle suspends
// its class objects, or as it then revokes them.
struct Withdrawal {
  const char* name;
  void (*withdraw)(DWORD& cookie);
};
constexpr Withdrawal kWithdrawals[] = {
    {"suspended", [](DWORD&) { ASSERT_EQ(CoSuspendClassObjects(), S_OK); }},
    {"revoked",
     [](DWORD& cookie) {
       ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
       cookie = 0;
     }},
};

// A client that reached the server before it withdrew the class is told that the server stops
// serving it, whichever step of its end the server has come to, never that the class does not
// exist: it is to go on to the next server.
TEST_F(TransportServerTest, ClassWithdrawnUnderAConnectionIsRefusedAsStopping) {
  for (const Withdrawal& step : kWithdrawals) {
    SCOPED_TRACE(step.name);
    if (!cookie_) {
      ASSERT_EQ(CoRegisterClassObject(kServedClsid, &factory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
                S_OK);
    }
    const int fd = norrik::remote::Connect(norrik::remote::ClassSocketPath(kServedClsid));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(CreateOver(fd), S_OK);
    step.withdraw(cookie_);
    EXPECT_EQ(CreateOver(fd), CO_E_SERVER_STOPPING);
    close(fd);
    if (cookie_) {
      ASSERT_EQ(CoRevokeClassObject(cookie_), S_OK);
      cookie_ = 0;
    }
  }
}

// Makes its objects only once the test lets it, saying when a request has come.
class GatedFactory final : public CalcFactory {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    const HRESULT hr = CalcFactory::CreateInstance(outer, iid, ppv);
    made_ = SUCCEEDED(hr);
    return hr;
  }

  bool WaitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Made() {
    std::lock_guard lock(mutex_);
    return made_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, open_ = false, made_ = false;
};

// A server that suspends its class objects while a client's request has found the class object
// sees the object that request makes once the suspension returns, so it goes on serving it
// rather than ending under it; requests after the suspension are refused.
TEST_F(TransportServerTest, SuspensionReturnsOnceTheActivationsUnderWayHaveMadeTheirObjects) {
  constexpr CLSID kGatedClsid = MakeGuid("{6F0C0D1A-0000-4000-8000-00000000AB02}");
  GatedFactory gate;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kGatedClsid, &gate, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  const int fd = norrik::remote::Connect(norrik::remote::ClassSocketPath(kGatedClsid));
  ASSERT_GE(fd, 0);
  HRESULT created = E_FAIL;
  std::thread client([&] { created = CreateOver(fd, kGatedClsid); });
  std::atomic<bool> suspended{false};
  bool madeBeforeTheSuspensionReturned = false;
  const bool entered = gate.WaitEntered();
  EXPECT_TRUE(entered);
  std::thread server([&] {
    EXPECT_EQ(CoSuspendClassObjects(), S_OK);
    madeBeforeTheSuspensionReturned = gate.Made();
    suspended = true;
  });
  // Time for a suspension that does not wait to return.
  if (entered) {
    EXPECT_FALSE(norrik::testing::WaitUntil([&] { return suspended.load(); }, 200));
  }
  gate.Open();
  server.join();
  client.join();
  EXPECT_TRUE(madeBeforeTheSuspensionReturned);
  EXPECT_EQ(created, S_OK);
  EXPECT_EQ(CreateOver(fd, kGatedClsid), CO_E_SERVER_STOPPING);
  close(fd);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

// Locks a client took before the server suspended its class objects are given back after it,
// by the client or by its connection's end: a server kept suspended by them ends once they go.
TEST_F(TransportServerTest, LocksTakenBeforeASuspensionAreGivenBackAfterIt) {
  CComPtr<IClassFactory> f = RemoteFactory();
  ASSERT_TRUE(f);
  ASSERT_EQ(f->LockServer(TRUE), S_OK);
  ASSERT_EQ(f->LockServer(TRUE), S_OK);
  ASSERT_EQ(factory_.locks.load(), 2);
  ASSERT_EQ(CoSuspendClassObjects(), S_OK);
  EXPECT_EQ(f->LockServer(TRUE), CO_E_SERVER_STOPPING);
  EXPECT_EQ(f->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory_.locks.load(), 1);
  f.Release();
  EXPECT_TRUE(norrik::testing::WaitUntil([&] { return factory_.locks.load() == 0; }, 10000));
}

// A class object whose server withdraws the class makes its object in the next server: the one
// registered for the class, started for it while the first one still runs.
TEST_F(TransportServerTest, ClassObjectOfAServerThatWithdrawsMakesItsObjectInTheNext) {
  ASSERT_EQ(norrik::testing::RunProgram(norrik::testing::ServerProgram(), {"/RegServer"}), 0);
  // The started servers end soon after their object goes.
  norrik::testing::ScopedEnvironment quiet("NORRIK_TEST_SERVER_QUIET_MS", "100");
  for (const Withdrawal& step : kWithdrawals) {
    SCOPED_TRACE(step.name);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_LsPrompt, &factory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    CComPtr<IClassFactory> f;
    ASSERT_EQ(norrik::remote::ActivateLocalServer(CLSID_LsPrompt, IID_IClassFactory, reinterpret_cast<void**>(&f)),
              S_OK);
    step.withdraw(cookie);
    CComPtr<IDispatch> d;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
    const pid_t next = norrik::testing::GetLong(d, u"Pid");
    EXPECT_NE(next, getpid());
    // Later objects of the class object are made there too.
    CComPtr<IDispatch> another;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&another)), S_OK);
    EXPECT_EQ(norrik::testing::GetLong(another, u"Pid"), next);
    d.Release();
    another.Release();
    f.Release();
    if (cookie) {
      EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    }
    EXPECT_TRUE(norrik::testing::ProcessGone(next, std::chrono::seconds(10)));
  }
}

// Frames as the server receives them, over a socket pair.
class RequestFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
};

TEST_F(RequestFrameTest, AnnouncedLengthCostsNothingUntilItsBytesCome) {
  std::vector<std::uint8_t> start = Header(norrik::remote::kMaxFrame);
  start.insert(start.end(), {1, 2, 3, 4, 5});
  ASSERT_TRUE(norrik::remote::SendFrame(fds_[1], start));
  norrik::remote::FrameBudget budget(64u << 20);
  norrik::remote::FrameReceiver receiver(fds_[0], &budget);
  std::thread receiving([&] {
    std::span<const std::uint8_t> body;
    EXPECT_FALSE(receiver.ReceiveRequest(body, 10000));
  });
  // While the rest is awaited, the frame holds its first part only.
  ASSERT_TRUE(norrik::testing::WaitUntil([&] { return budget.Used() > 0; }, 10000));
  EXPECT_EQ(budget.Used(), 64u << 10);
  shutdown(fds_[1], SHUT_WR);
  receiving.join();
  EXPECT_EQ(budget.Used(), 0u);
}

// A block for large frames serves the next one too, so frames that follow one another cost no
// new memory; the block goes back to the system, and its bytes to the budget, once the
// connection idles.
TEST_F(RequestFrameTest, LargeFramesThatFollowOneAnotherShareABlockThatAnIdleConnectionGivesBack) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t length : {1u << 20, 300000u}) {
    const std::vector<std::uint8_t> head = Header(length);
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.resize(bytes.size() + length, static_cast<std::uint8_t>(length));
  }
  std::thread sender([&] { norrik::remote::SendFrame(fds_[1], bytes); });
  norrik::remote::FrameBudget budget(64u << 20);
  norrik::remote::FrameReceiver receiver(fds_[0], &budget);
  std::span<const std::uint8_t> body;
  ASSERT_TRUE(receiver.ReceiveRequest(body, 10000));
  ASSERT_EQ(body.size(), 1u << 20);
  const std::uint8_t* block = body.data();
  receiver.ReleaseBody(body);
  EXPECT_EQ(budget.Used(), 1u << 20);
  // The next frame has begun to arrive, so the connection does not idle.
  ASSERT_TRUE(norrik::testing::WaitUntil([&] { return UnreadBytes(fds_[0]) >= 4; }, 10000));
  ASSERT_TRUE(receiver.ReceiveRequest(body, 10000));
  sender.join();
  EXPECT_EQ(std::vector<std::uint8_t>(body.begin(), body.end()), std::vector<std::uint8_t>(300000u, 0xE0));
  EXPECT_EQ(body.data(), block);
  receiver.ReleaseBody(body);
  EXPECT_EQ(budget.Used(), 1u << 20);
  std::thread receiving([&] {
    std::span<const std::uint8_t> next;
    EXPECT_TRUE(receiver.ReceiveRequest(next, 10000));
    EXPECT_EQ(std::vector<std::uint8_t>(next.begin(), next.end()), std::vector<std::uint8_t>{7});
  });
  EXPECT_TRUE(norrik::testing::WaitUntil([&] { return budget.Used() == 0; }, 10000));
  std::vector<std::uint8_t> small = Header(1);
  small.push_back(7);
  ASSERT_TRUE(norrik::remote::SendFrame(fds_[1], small));
  receiving.join();
}

// A large frame that is abandoned part-way (its peer ends, or the budget refuses its next block)
// gives its memory and its bytes back as its receive fails, as a handled frame does once
// released, not when its connection is done with.
TEST_F(RequestFrameTest, AbandonedLargeFrameGivesItsBytesBackAsItsReceiveFails) {
  const struct {
    const char* name;
    std::size_t cap;
    bool peerEnds;
  } cases[] = {{"peer ends", 64u << 20, true}, {"budget refuses", 1u << 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::vector<std::uint8_t> bytes = Header(4u << 20);
    bytes.resize(bytes.size() + (3u << 20), 0x5A);
    std::thread sender([&] {
      norrik::remote::SendFrame(fds[1], bytes);  // fails part-way when the receiver gives up
      if (c.peerEnds) shutdown(fds[1], SHUT_WR);
    });
    norrik::remote::FrameBudget budget(c.cap);
    {
      norrik::remote::FrameReceiver receiver(fds[0], &budget);
      std::span<const std::uint8_t> body;
      EXPECT_FALSE(receiver.ReceiveRequest(body, 10000));
      EXPECT_EQ(budget.Used(), 0u);
      EXPECT_TRUE(body.empty());
      EXPECT_EQ(receiver.BlockSize(), 0u);
      shutdown(fds[0], SHUT_RDWR);
    }
    sender.join();
    close(fds[0]);
    close(fds[1]);
  }
}

TEST_F(RequestFrameTest, LargeFrameSentInPiecesArrivesWhole) {
  std::vector<std::uint8_t> payload(3u << 20);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
  std::thread sender([&] {
    std::vector<std::uint8_t> head = Header(static_cast<std::uint32_t>(payload.size()));
    norrik::remote::SendFrame(fds_[1], head);
    for (std::size_t at = 0; at < payload.size(); at += 100000) {
      std::size_t n = std::min<std::size_t>(100000, payload.size() - at);
      norrik::remote::SendFrame(fds_[1], std::vector<std::uint8_t>(payload.begin() + at, payload.begin() + at + n));
    }
  });
  std::span<const std::uint8_t> body;
  norrik::remote::FrameReceiver receiver(fds_[0]);
  EXPECT_TRUE(receiver.ReceiveRequest(body, 10000));
  sender.join();
  EXPECT_EQ(std::vector<std::uint8_t>(body.begin(), body.end()), payload);
}

TEST_F(RequestFrameTest, EndOfConnectionBetweenOrInsideFramesFails) {
  std::vector<std::uint8_t> frame = Header(3);
  frame.insert(frame.end(), {9, 8, 7});
  frame.push_back(2);  // the next frame's header, cut short
  ASSERT_TRUE(norrik::remote::SendFrame(fds_[1], frame));
  close(fds_[1]);
  fds_[1] = -1;
  std::span<const std::uint8_t> body;
  norrik::remote::FrameReceiver receiver(fds_[0]);
  ASSERT_TRUE(receiver.ReceiveRequest(body, 1000));
  EXPECT_EQ(std::vector<std::uint8_t>(body.begin(), body.end()), (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_FALSE(receiver.ReceiveRequest(body, 1000));
}

TEST_F(RequestFrameTest, FramesThatArriveTogetherAreHandedOutOneByOne) {
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t n : {1, 0, 3}) {
    std::vector<std::uint8_t> head = Header(n);
    bytes.insert(bytes.end(), head.begin(), head.end());
    for (std::uint8_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(n * 10 + i));
  }
  std::vector<std::uint8_t> head = Header(2);
  bytes.insert(bytes.end(), head.begin(), head.end());
  bytes.push_back(99);  // the last frame is cut short
  ASSERT_TRUE(norrik::remote::SendFrame(fds_[1], bytes));
  norrik::remote::FrameReceiver receiver(fds_[0]);
  std::vector<std::uint8_t> body;
  ASSERT_TRUE(receiver.Receive(body, 1000));
  EXPECT_EQ(body, (std::vector<std::uint8_t>{10}));
  std::span<const std::uint8_t> request;
  ASSERT_TRUE(receiver.ReceiveRequest(request, 1000));
  EXPECT_TRUE(request.empty());
  ASSERT_TRUE(receiver.Receive(body, 1000));
  EXPECT_EQ(body, (std::vector<std::uint8_t>{30, 31, 32}));
  // The client's deadline covers the whole frame: a frame that stalls fails it.
  EXPECT_FALSE(receiver.Receive(body, 200));
}

TEST_F(RequestFrameTest, ClientReceiveAfterAnEarlierDeadlineStillWaitsForItsOwn) {
  // A receive whose short deadline ran out leaves the socket with a short time-out; a later
  // receive with a longer deadline must still wait past it.
  norrik::remote::FrameReceiver receiver(fds_[0]);
  std::vector<std::uint8_t> body;
  EXPECT_FALSE(receiver.Receive(body, 50));
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::vector<std::uint8_t> frame = Header(1);
    frame.push_back(5);
    norrik::remote::SendFrame(fds_[1], frame);
  });
  EXPECT_TRUE(receiver.Receive(body, 10000));
  sender.join();
  EXPECT_EQ(body, (std::vector<std::uint8_t>{5}));
}

}  // namespace
