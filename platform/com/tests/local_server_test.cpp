// Calls across processes: a client here, the local test server started through the registry.
#include "platform/com/messages.h"
#include "platform/com/remote_channel.h"
#include "platform/com/tests/local_server_support.h"
#include "testing/environment.h"

namespace {

using namespace norrik::testing;

TEST_F(LocalServerTest, LateBoundCallsCrossToTheServer) {
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  EXPECT_NE(GetLong(d, u"Pid"), static_cast<LONG>(getpid()));

  CComVariant sum;
  EXPECT_EQ(CallByName(d, u"add", DISPATCH_METHOD, {CComVariant(LONG{2}), CComVariant(u"3")}, &sum), S_OK);
  EXPECT_EQ(sum.vt, VT_I4);
  EXPECT_EQ(sum.lVal, 5);

  EXPECT_EQ(CallByName(d, u"Name", DISPATCH_PROPERTYPUT, {CComVariant(u"renamed")}, nullptr), S_OK);
  CComVariant name;
  EXPECT_EQ(CallByName(d, u"Name", DISPATCH_PROPERTYGET, {}, &name), S_OK);
  EXPECT_EQ(std::u16string(name.bstrVal), u"renamed");

  // A by-reference out comes back into the caller's variable.
  BSTR first = nullptr;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BYREF | VT_BSTR;
  out.pbstrVal = &first;
  CComVariant count;
  EXPECT_EQ(CallByName(d, u"Split", DISPATCH_METHOD, {CComVariant(u"alpha beta gamma"), out}, &count), S_OK);
  EXPECT_EQ(count.lVal, 3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::u16string(first), u"alpha");
  SysFreeString(first);

  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 5);
  VARIANT arr;
  VariantInit(&arr);
  arr.vt = VT_ARRAY | VT_UI1;
  arr.parray = bytes;
  CComVariant len;
  EXPECT_EQ(CallByName(d, u"Length", DISPATCH_METHOD, {arr}, &len), S_OK);
  EXPECT_EQ(len.lVal, 5);
  VariantClear(&arr);
}

TEST_F(LocalServerTest, FailureBringsItsErrorObjectToTheClientThread) {
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  EXCEPINFO e{};
  CComVariant r;
  EXPECT_EQ(CallByName(d, u"Fail", DISPATCH_METHOD, {CComVariant(LONG(E_INVALIDARG))}, &r, &e), DISP_E_EXCEPTION);
  EXPECT_EQ(e.scode, E_INVALIDARG);
  ASSERT_NE(e.bstrDescription, nullptr);
  EXPECT_EQ(std::u16string(e.bstrDescription), u"The test object failed on purpose.");
  EXPECT_EQ(std::u16string(e.bstrSource ? e.bstrSource : u""), u"LsTest.Object");
  norrik::ClearExcepInfo(e);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR desc;
  info->GetDescription(&desc);
  info->Release();
  EXPECT_EQ(std::u16string(desc.m_str), u"The test object failed on purpose.");
}

TEST_F(LocalServerTest, ObjectsInterfacesAndEnumeratorsCross) {
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  CComVariant child;
  ASSERT_EQ(CallByName(d, u"Child", DISPATCH_PROPERTYGET, {}, &child), S_OK);
  ASSERT_EQ(child.vt, VT_DISPATCH);
  CComVariant childName;
  EXPECT_EQ(CallByName(child.pdispVal, u"Name", DISPATCH_PROPERTYGET, {}, &childName), S_OK);
  EXPECT_EQ(std::u16string(childName.bstrVal), u"child");

  // Another interface of the same object: a new handle whose IDispatch is that interface's.
  CComPtr<IDispatch> extra;
  ASSERT_EQ(d->QueryInterface(IID_ILsExtra, reinterpret_cast<void**>(&extra)), S_OK);
  CComVariant twice;
  EXPECT_EQ(CallByName(extra, u"Twice", DISPATCH_METHOD, {CComVariant(LONG{21})}, &twice), S_OK);
  EXPECT_EQ(twice.lVal, 42);

  CComVariant items;
  ASSERT_EQ(d->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &items, nullptr, nullptr), S_OK);
  ASSERT_EQ(items.vt, VT_UNKNOWN);
  CComPtr<IEnumVARIANT> en;
  ASSERT_EQ(items.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en)), S_OK);
  VARIANT got[4];
  ULONG fetched = 0;
  EXPECT_EQ(en->Next(4, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  EXPECT_EQ(got[0].lVal, 10);
  EXPECT_EQ(got[2].lVal, 30);
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&got[i]);
  EXPECT_EQ(en->Reset(), S_OK);
  EXPECT_EQ(en->Skip(5), S_FALSE);
}

TEST_F(LocalServerTest, ServerEndsAfterTheLastClientLetsGo) {
  pid_t pid;
  {
    CComPtr<IDispatch> d = Create();
    ASSERT_TRUE(d);
    pid = GetLong(d, u"Pid");
    CComPtr<IDispatch> second = Create();
    EXPECT_EQ(GetLong(second, u"Pid"), pid) << "a running server serves the next client";
  }
  EXPECT_TRUE(ProcessGone(pid, std::chrono::seconds(10)));
}

TEST_F(LocalServerTest, KilledClientsDoNotKeepTheirObjects) {
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  pid_t server = GetLong(d, u"Pid");
  LONG before = GetLong(d, u"Objects");

  // Several clients at once; one is killed in the middle of a call.
  std::vector<pid_t> clients;
  for (int i = 0; i < 3; ++i) {
    pid_t c = fork();
    if (c == 0) {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      IDispatch* mine = nullptr;
      if (FAILED(CoCreateInstance(CLSID_LsTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                  reinterpret_cast<void**>(&mine))))
        _exit(2);
      CComVariant child, r;
      CallByName(mine, u"Child", DISPATCH_PROPERTYGET, {}, &child);
      CallByName(mine, u"Wait", DISPATCH_METHOD, {CComVariant(LONG{i == 0 ? 3000 : 100})}, &r);
      _exit(0);  // leaves without releasing anything
    }
    clients.push_back(c);
  }
  // Wait until every client holds its objects, then kill the one in its long call.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GetLong(d, u"Objects") < before + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(clients[0], SIGKILL);
  for (pid_t c : clients) waitpid(c, nullptr, 0);

  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  LONG now = 0;
  while ((now = GetLong(d, u"Objects")) != before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(now, before);
  d.Release();
  EXPECT_TRUE(ProcessGone(server, std::chrono::seconds(10)));
}

TEST_F(LocalServerTest, SingleUseClassGivesEveryClientAServerOfItsOwn) {
  CComPtr<IDispatch> first = Create(CLSID_LsSingle);
  ASSERT_TRUE(first);
  // The first server's class is gone once handed out: the next client starts another server
  // rather than waiting on the first.
  CComPtr<IDispatch> second = Create(CLSID_LsSingle);
  ASSERT_TRUE(second);
  pid_t one = GetLong(first, u"Pid");
  pid_t two = GetLong(second, u"Pid");
  EXPECT_NE(one, two);
  first.Release();
  second.Release();
  EXPECT_TRUE(ProcessGone(one, std::chrono::seconds(10)));
  EXPECT_TRUE(ProcessGone(two, std::chrono::seconds(10)));
}

TEST_F(LocalServerTest, TerminationSignalEndsTheServerInOrder) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    DWORD pid = 0;
    HANDLE server = norrik::StartProgram(ServerProgram(), {"-Embedding"}, &pid);
    ASSERT_TRUE(server);
    // Published once its class link answers; only then does a client reach this very server.
    std::string link = norrik::remote::ClassSocketPath(CLSID_LsTest);
    int probe = -1;
    ASSERT_TRUE(WaitUntil([&] { return (probe = norrik::remote::Connect(link)) >= 0; }, 60000));
    close(probe);
    CComPtr<IDispatch> d = Create();
    ASSERT_TRUE(d);
    ASSERT_EQ(GetLong(d, u"Pid"), static_cast<LONG>(pid));
    EXPECT_FALSE(SocketFiles().empty());

    // A client still holds an object: the signal ends the server anyway, by its own exit path.
    ASSERT_EQ(kill(static_cast<pid_t>(pid), sig), 0);
    ASSERT_EQ(WaitForSingleObject(server, 10000), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(server, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(server);
    EXPECT_EQ(SocketFiles(), std::vector<std::string>{});
  }
}

// A connection to `link` on which the server has answered a call (so it holds the connection
// and the connection has idled since), or -1.
int ConnectAndCall(const std::string& link) {
  const int fd = norrik::remote::Connect(link);
  if (fd < 0) return -1;
  // A question about a handle the connection does not hold: an answer, and nothing made.
  norrik::remote::Writer w = norrik::remote::Channel::Request(norrik::remote::Op::GetTypeInfoCount);
  w.PatchU32(1, 1);
  w.U32(12345);
  norrik::remote::FrameReceiver receiver(fd);
  std::vector<std::uint8_t> reply;
  if (!norrik::remote::SendFrame(fd, w.Frame()) || !receiver.Receive(reply, 30000) || reply.empty() ||
      reply[0] != static_cast<std::uint8_t>(norrik::remote::Kind::Reply)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Creates an object of the test class as a client does, returning the HRESULT.
HRESULT TryCreate() {
  IDispatch* d = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_LsTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d));
  if (d) d->Release();
  return hr;
}

TEST_F(LocalServerTest, ServerOutOfDescriptorsRefusesAClientAtOnceAndServesOnceItHasThemBack) {
  // A client that waited for a reply the server never sends would fail only after this.
  ScopedEnvironment callTimeout("NORRIK_CALL_TIMEOUT_MS", "60000");
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  const pid_t server = GetLong(d, u"Pid");
  rlimit old{};
  ASSERT_EQ(prlimit(server, RLIMIT_NOFILE, nullptr, &old), 0);
  const rlim_t cap = DescriptorsOf(server) + 3;
  rlimit low{cap, old.rlim_max};
  ASSERT_EQ(prlimit(server, RLIMIT_NOFILE, &low, nullptr), 0);

  // More clients than the server has descriptors for: its accept fails with EMFILE.
  std::vector<int> held;
  const std::string link = norrik::remote::ClassSocketPath(CLSID_LsTest);
  for (int i = 0; i < 8; ++i) {
    int fd = norrik::remote::Connect(link);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  ASSERT_TRUE(WaitUntil([&] { return DescriptorsOf(server) >= cap; }, 30000));
  // A client now is told that the server is too busy, rather than left waiting.
  EXPECT_EQ(TryCreate(), norrik::remote::kServerTooBusy);
  EXPECT_EQ(norrik::SystemMessageText(norrik::remote::kServerTooBusy),
            u"The RPC server is too busy to complete this operation.");

  for (int fd : held) close(fd);
  ASSERT_EQ(prlimit(server, RLIMIT_NOFILE, &old, nullptr), 0);
  CComPtr<IDispatch> later = Create();
  ASSERT_TRUE(later);
  EXPECT_EQ(GetLong(later, u"Pid"), server);
}

TEST_F(LocalServerTest, ServerPastItsBoundOfConnectionsRefusesANewClientAtOnce) {
  ScopedEnvironment connections("NORRIK_SERVER_CONNECTIONS", "3");
  ScopedEnvironment callTimeout("NORRIK_CALL_TIMEOUT_MS", "60000");
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  const std::string link = norrik::remote::ClassSocketPath(CLSID_LsTest);
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(ConnectAndCall(link));
    ASSERT_GE(held.back(), 0);
  }
  // A fourth connection: refused, whether the client reads the reason or sends first.
  EXPECT_EQ(ConnectAndCall(link), -1);
  EXPECT_EQ(TryCreate(), norrik::remote::kServerTooBusy);
  // The clients it holds are served as before.
  EXPECT_EQ(GetLong(d, u"Objects") >= 1, true);

  // One leaves: the next client is served.
  close(held.back());
  held.pop_back();
  EXPECT_TRUE(WaitUntil([] { return TryCreate() == S_OK; }, 30000));
  for (int fd : held) close(fd);
}

// Holds the soft limit of this process's descriptors at its hard limit (a server it starts
// inherits it), and gives the old one back.
class RaisedDescriptorLimit {
 public:
  RaisedDescriptorLimit() {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit raised{old_.rlim_max, old_.rlim_max};
    setrlimit(RLIMIT_NOFILE, &raised);
  }
  ~RaisedDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &old_); }
  rlim_t Soft() const {
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_cur;
  }

 private:
  rlimit old_{};
};

TEST_F(LocalServerTest, IdleConnectionsHoldNoThreadsAndAnotherClientIsServed) {
  constexpr int kServingThreads = 4;
  ScopedEnvironment threads("NORRIK_SERVER_THREADS", std::to_string(kServingThreads).c_str());
  RaisedDescriptorLimit limit;
  // A few thousand, within what both ends may open.
  const int idle = static_cast<int>(std::min<rlim_t>(3000, limit.Soft() > 400 ? (limit.Soft() - 200) / 2 : 0));
  ASSERT_GE(idle, 100);
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  const pid_t server = GetLong(d, u"Pid");
  const int bound = ThreadsOf(server) + kServingThreads;
  const std::string link = norrik::remote::ClassSocketPath(CLSID_LsTest);
  const std::size_t descriptorsBefore = DescriptorsOf(server);
  std::vector<int> held;
  for (int i = 0; i < idle; ++i) {
    // Some have made a call before they idle, the others never send anything.
    const int fd = i % 10 == 0 ? ConnectAndCall(link) : norrik::remote::Connect(link);
    ASSERT_GE(fd, 0) << i;
    held.push_back(fd);
  }
  ASSERT_TRUE(WaitUntil([&] { return DescriptorsOf(server) >= descriptorsBefore + idle; }, 60000));
  EXPECT_LE(ThreadsOf(server), bound);
  // Another client is served, on an old connection and on a new one.
  EXPECT_EQ(GetLong(d, u"Pid"), server);
  CComPtr<IDispatch> other = Create();
  ASSERT_TRUE(other);
  CComVariant sum;
  EXPECT_EQ(CallByName(other, u"Add", DISPATCH_METHOD, {CComVariant(2), CComVariant(3)}, &sum), S_OK);
  EXPECT_EQ(sum.lVal, 5);
  EXPECT_LE(ThreadsOf(server), bound);
  for (int fd : held) close(fd);
}

// Calls that lead to calls into the same server, from more clients at once than threads serve:
// each waiting call frees its thread's place, so the nested requests are served. (Two serving
// threads let six wait: three chains of two waiting calls each.)
TEST_F(LocalServerTest, NestedCallsIntoTheSameServerFinishWhileEveryServingThreadWaits) {
  ScopedEnvironment threads("NORRIK_SERVER_THREADS", "2");
  ScopedEnvironment callTimeout("NORRIK_CALL_TIMEOUT_MS", "60000");
  CComPtr<IDispatch> first = Create();
  ASSERT_TRUE(first);
  std::vector<std::thread> clients;
  std::atomic<int> done{0};
  for (int k = 0; k < 3; ++k)
    clients.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      {
        CComPtr<IDispatch> d = Create();
        CComVariant levels;
        EXCEPINFO excep{};
        if (d) {
          EXPECT_EQ(CallByName(d, u"Nested", DISPATCH_METHOD, {CComVariant(2)}, &levels, &excep), S_OK)
              << std::hex << excep.scode;
        }
        norrik::ClearExcepInfo(excep);
        if (levels.vt == VT_I4 && levels.lVal == 2) ++done;
      }
      CoUninitialize();
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(done.load(), 3);
}

// A chain of calls into the same server deeper than the threads it lets wait fails at once with
// the server's refusal, rather than waiting for a thread only its own end would free.
TEST_F(LocalServerTest, NestedCallsPastTheServersWaitingThreadsFailRatherThanWait) {
  // One serving thread: three more may wait in calls of their own.
  ScopedEnvironment threads("NORRIK_SERVER_THREADS", "1");
  ScopedEnvironment callTimeout("NORRIK_CALL_TIMEOUT_MS", "60000");
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  struct Case {
    LONG depth;
    HRESULT hr;
  };
  for (const Case& c : {Case{3, S_OK}, Case{4, norrik::remote::kServerTooBusy}, Case{1, S_OK}}) {
    CComVariant levels;
    EXCEPINFO excep{};
    HRESULT hr = CallByName(d, u"Nested", DISPATCH_METHOD, {CComVariant(c.depth)}, &levels, &excep);
    // The failure of the method comes as its exception.
    if (hr == DISP_E_EXCEPTION) hr = excep.scode;
    norrik::ClearExcepInfo(excep);
    EXPECT_EQ(hr, c.hr) << c.depth;
    if (c.hr == S_OK) {
      EXPECT_EQ(levels.lVal, c.depth);
    }
  }
}

TEST_F(LocalServerTest, UnregisteredClassIsNotFound) {
  ASSERT_EQ(norrik::testing::RunProgram(ServerProgram(), {"/UnregServer"}), 0);
  IDispatch* d = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_LsTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&d)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(LocalServerTest, ThreadsSharingOneProxyEachGetTheirOwnReplies) {
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  // Small and large calls from several threads at once: each reply must reach the thread that
  // made the call, whatever order the threads send in.
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < kCalls; ++i) {
        CComVariant r;
        if (t % 4 == 3) {
          std::u16string text(static_cast<std::size_t>(70000 + t * 1000 + i), u'q');
          if (CallByName(d, u"TextLength", DISPATCH_METHOD, {CComVariant(text.c_str())}, &r) != S_OK ||
              r.lVal != static_cast<LONG>(text.size()))
            ++wrong;
        } else if (CallByName(d, u"Add", DISPATCH_METHOD, {CComVariant(LONG{t * 1000}), CComVariant(LONG{i})}, &r) !=
                       S_OK ||
                   r.lVal != t * 1000 + i) {
          ++wrong;
        }
      }
      CoUninitialize();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LocalServerTest, LargeTextAndByteArrayCrossWhole) {
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  std::u16string text(300000, u' ');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(0x20 + (i * 7919) % 0xD000);
  EXPECT_EQ(CallByName(d, u"Name", DISPATCH_PROPERTYPUT, {CComVariant(text.c_str())}, nullptr), S_OK);
  CComVariant name;
  ASSERT_EQ(CallByName(d, u"Name", DISPATCH_PROPERTYGET, {}, &name), S_OK);
  ASSERT_EQ(name.vt, VT_BSTR);
  EXPECT_TRUE(std::u16string(name.bstrVal, SysStringLen(name.bstrVal)) == text);

  constexpr LONG kBytes = 3 << 20;
  VARIANT arr;
  VariantInit(&arr);
  arr.vt = VT_ARRAY | VT_UI1;
  arr.parray = SafeArrayCreateVector(VT_UI1, 0, kBytes);
  CComVariant len;
  EXPECT_EQ(CallByName(d, u"Length", DISPATCH_METHOD, {arr}, &len), S_OK);
  EXPECT_EQ(len.lVal, kBytes);
  VariantClear(&arr);
}

TEST_F(LocalServerTest, ServerThatDiesFailsEveryWaitingCallOfASharedProxy) {
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  const LONG pid = GetLong(d, u"Pid");
  constexpr int kThreads = 4;
  std::vector<HRESULT> results(kThreads, S_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      CComVariant r;
      results[t] = CallByName(d, u"Wait", DISPATCH_METHOD, {CComVariant(LONG{20000})}, &r);
      CoUninitialize();
    });
  }
  // The calls are under way (the first holds the server; the others wait behind it).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  for (auto& th : threads) th.join();
  for (HRESULT hr : results) EXPECT_EQ(hr, RPC_E_DISCONNECTED);
  CComVariant r;
  EXPECT_EQ(CallByName(d, u"Pid", DISPATCH_PROPERTYGET, {}, &r), RPC_E_DISCONNECTED);
  EXPECT_TRUE(ProcessGone(static_cast<pid_t>(pid), std::chrono::seconds(10)));
}

}  // namespace
