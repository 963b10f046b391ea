// Calls across processes: a client here, the local test server started through the registry.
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
    ASSERT_TRUE(WaitUntil([&] { return (probe = norrik::remote::Connect(link)) >= 0; }, 10000));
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

TEST_F(LocalServerTest, AcceptGoesOnAfterTheServerRanOutOfDescriptors) {
  ScopedEnvironment callTimeout("NORRIK_CALL_TIMEOUT_MS", "5000");
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  const pid_t server = GetLong(d, u"Pid");
  auto openDescriptors = [&] {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  };
  rlimit old{};
  ASSERT_EQ(prlimit(server, RLIMIT_NOFILE, nullptr, &old), 0);
  const rlim_t cap = openDescriptors() + 3;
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
  ASSERT_TRUE(WaitUntil([&] { return openDescriptors() >= cap; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the acceptor meets EMFILE meanwhile

  for (int fd : held) close(fd);
  ASSERT_EQ(prlimit(server, RLIMIT_NOFILE, &old, nullptr), 0);
  CComPtr<IDispatch> later = Create();
  ASSERT_TRUE(later);
  EXPECT_EQ(GetLong(later, u"Pid"), server);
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
