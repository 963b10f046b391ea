// A local server for the transport's tests: "/RegServer" registers it in the registry of
// $NORRIK_ROOT; otherwise it serves until its last object has been gone for a quiet period (a
// second), or until SIGTERM or SIGINT asks it to end. It ends as the model server does: it
// suspends its class objects, goes on serving (suspended) when an object was made meanwhile, and
// otherwise revokes them and ends after a pause. Tests set each step's length through the
// environment (see main).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/enumvariant.h"
#include "platform/com/remote.h"
#include "platform/com/tests/localserver/ls_interfaces.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/platform_root.h"

CComModule _Module;

namespace {

// Objects made so far: the server ends once it has served and its objects are gone.
std::atomic<int> g_created{0};

std::chrono::milliseconds MillisecondsFromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return std::chrono::milliseconds(value ? std::atoi(value) : fallback);
}

// Hands requests to the class object after a pause: the span between a request finding the
// class object and its object being made (and counted) grows, for the tests of a server that
// decides to end meanwhile.
class SlowFactory final : public IClassFactory {
 public:
  SlowFactory(IClassFactory* inner, std::chrono::milliseconds delay) : m_inner(inner), m_delay(delay) {}
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    std::this_thread::sleep_for(m_delay);
    return m_inner->CreateInstance(outer, iid, ppv);
  }
  HRESULT LockServer(BOOL lock) override { return m_inner->LockServer(lock); }

 private:
  ~SlowFactory() { m_inner->Release(); }
  IClassFactory* m_inner;
  std::chrono::milliseconds m_delay;
  std::atomic<ULONG> m_refs{1};
};

class CLsTest : public CComObjectRootEx<CComMultiThreadModel>,
                public IDispatchImpl<ILsTest, &lstest::kTestDesc, &LIBID_LsTestLib, 1, 0>,
                public IDispatchImpl<ILsExtra, &lstest::kExtraDesc, &LIBID_LsTestLib, 1, 0>,
                public ISupportErrorInfoImpl<&IID_ILsTest> {
 public:
  BEGIN_COM_MAP(CLsTest)
  COM_INTERFACE_ENTRY(ILsTest)
  COM_INTERFACE_ENTRY2(IDispatch, ILsTest)
  COM_INTERFACE_ENTRY(ILsExtra)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  HRESULT FinalConstruct() {
    ++g_created;
    m_pid = static_cast<LONG>(getpid());
    return S_OK;
  }

  HRESULT Add(LONG a, LONG b, LONG* result) override {
    if (!result) return E_POINTER;
    *result = a + b;
    return S_OK;
  }
  HRESULT get_Name(BSTR* name) override { return name ? m_name.CopyTo(name) : E_POINTER; }
  HRESULT put_Name(BSTR name) override {
    m_name = name;
    return S_OK;
  }
  HRESULT Fail(LONG code) override {
    return AtlReportError(CLSID_LsTest, u"The test object failed on purpose.", IID_ILsTest, code);
  }
  HRESULT Wait(LONG ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return S_OK;
  }
  HRESULT Split(BSTR text, BSTR* first, LONG* count) override {
    if (!first || !count) return E_POINTER;
    std::u16string s(text ? text : u"");
    std::size_t sp = s.find(u' ');
    std::u16string head = s.substr(0, sp);
    *first = SysAllocStringLen(head.data(), static_cast<UINT>(head.size()));
    *count = 1;
    for (char16_t c : s) *count += c == u' ';
    return S_OK;
  }
  HRESULT get_Child(ILsTest** child) override {
    if (!child) return E_POINTER;
    CComObject<CLsTest>* p = nullptr;
    HRESULT hr = CComObject<CLsTest>::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    p->m_name = u"child";
    return p->QueryInterface(IID_ILsTest, reinterpret_cast<void**>(child));
  }
  HRESULT Length(SAFEARRAY* bytes, LONG* length) override {
    if (!length) return E_POINTER;
    LONG lb = 0, ub = -1;
    if (bytes) {
      SafeArrayGetLBound(bytes, 1, &lb);
      SafeArrayGetUBound(bytes, 1, &ub);
    }
    *length = ub - lb + 1;
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** items) override {
    if (!items) return E_POINTER;
    std::vector<VARIANT> values(3);
    for (int i = 0; i < 3; ++i) {
      VariantInit(&values[i]);
      values[i].vt = VT_I4;
      values[i].lVal = (i + 1) * 10;
    }
    IEnumVARIANT* e = nullptr;
    HRESULT hr = norrik::CreateEnumVariant(values, static_cast<ILsTest*>(this), &e);
    for (auto& v : values) VariantClear(&v);
    *items = e;
    return hr;
  }
  HRESULT get_Objects(LONG* count) override {
    if (!count) return E_POINTER;
    *count = _Module.GetLockCount();
    return S_OK;
  }
  HRESULT get_Pid(LONG* pid) override {
    if (!pid) return E_POINTER;
    *pid = m_pid;  // a stored value, as most properties are: the benchmarks time the call, not a system call
    return S_OK;
  }
  HRESULT TextLength(BSTR text, LONG* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<LONG>(SysStringLen(text));
    return S_OK;
  }
  HRESULT Nested(LONG depth, LONG* result) override {
    if (!result) return E_POINTER;
    if (depth <= 0) {
      // Long enough that the calls of several clients overlap.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      *result = 0;
      return S_OK;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = norrik::remote::ActivateLocalServer(CLSID_LsTest, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    IDispatch* inner = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&inner));
    factory->Release();
    if (FAILED(hr)) return hr;
    LPOLESTR name = const_cast<LPOLESTR>(u"Nested");
    DISPID id = 0;
    VARIANT arg, out;
    VariantInit(&arg);
    VariantInit(&out);
    arg.vt = VT_I4;
    arg.lVal = depth - 1;
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    hr = inner->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
    EXCEPINFO excep{};
    if (SUCCEEDED(hr)) hr = inner->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &out, &excep, nullptr);
    inner->Release();
    // The failure of the inner call is this one's.
    if (hr == DISP_E_EXCEPTION) hr = excep.scode;
    norrik::ClearExcepInfo(excep);
    if (FAILED(hr)) return hr;
    *result = out.lVal + 1;
    return S_OK;
  }
  HRESULT Twice(LONG a, LONG* result) override {
    if (!result) return E_POINTER;
    *result = 2 * a;
    return S_OK;
  }

 private:
  CComBSTR m_name{u"test"};
  LONG m_pid = 0;
};

HRESULT Register(bool reg) {
  std::u16string path = norrik::ModuleFileName(NorrikThisModule());
  std::string script =
      "HKCR\n{\n  NoRemove CLSID\n  {\n    ForceRemove {5E1D0A12-7C2B-4F3A-9E61-3D2C1B0A9F01} = s 'Local test'\n"
      "    {\n      ProgID = s 'LsTest.Object'\n      LocalServer32 = s '%MODULE%'\n    }\n  }\n  LsTest.Object = s 'Local test'\n  {\n"
      "    CLSID = s '{5E1D0A12-7C2B-4F3A-9E61-3D2C1B0A9F01}'\n  }\n"
      "  NoRemove CLSID\n  {\n    ForceRemove {5E1D0A14-7C2B-4F3A-9E61-3D2C1B0A9F01} = s 'Local single-use test'\n"
      "    {\n      LocalServer32 = s '%MODULE% /SingleUse'\n    }\n  }\n"
      "  NoRemove CLSID\n  {\n    ForceRemove {5E1D0A15-7C2B-4F3A-9E61-3D2C1B0A9F01} = s 'Local prompt test'\n"
      "    {\n      LocalServer32 = s '%MODULE% /Prompt'\n    }\n  }\n}\n";
  HRESULT hr = norrik::UpdateRegistryFromScript(NorrikThisModule(), script.c_str(), reg);
  if (FAILED(hr)) return hr;
  return reg ? norrik::RegisterTypeLib(lstest::kLib, path.c_str()) : norrik::UnRegisterTypeLib(lstest::kLib);
}

}  // namespace

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Registering writes: it makes a missing root, as every command asked to write does.
  if (argc > 1 && std::strcmp(argv[1], "/RegServer") == 0) return norrik::MakePlatformRoot() ? Register(true) : 1;
  if (argc > 1 && std::strcmp(argv[1], "/UnregServer") == 0) return Register(false);

  // "/SingleUse" serves the object through a single-use class object instead; "/Prompt" through
  // one that takes requests at once, without the pause in which requests wait for the resume.
  bool singleUse = false, prompt = false;
  for (int i = 1; i < argc; ++i) {
    singleUse = singleUse || std::strcmp(argv[i], "/SingleUse") == 0;
    prompt = prompt || std::strcmp(argv[i], "/Prompt") == 0;
  }
  // A slow start (a long load, as a model server's) or one that fails part-way, for the tests of
  // the clients that wait for it.
  if (const char* delay = std::getenv("NORRIK_TEST_SERVER_START_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  if (std::getenv("NORRIK_TEST_SERVER_START_FAILS")) return 4;
  // NORRIK_TEST_SERVER_QUIET_MS: the quiet period after the last object (default 1000 ms);
  // NORRIK_TEST_SERVER_WITHDRAW_MS: from the suspension to the revocation (as the model server's
  // watch hands the quit to its main thread); NORRIK_TEST_SERVER_END_PAUSE_MS: from the revocation
  // to the end (the model server's pause); NORRIK_TEST_SERVER_CREATE_DELAY_MS: see SlowFactory.
  const auto quietPeriod = MillisecondsFromEnvironment("NORRIK_TEST_SERVER_QUIET_MS", 1000);
  const auto withdrawing = MillisecondsFromEnvironment("NORRIK_TEST_SERVER_WITHDRAW_MS", 0);
  const auto endPause = MillisecondsFromEnvironment("NORRIK_TEST_SERVER_END_PAUSE_MS", 0);
  const auto createDelay = MillisecondsFromEnvironment("NORRIK_TEST_SERVER_CREATE_DELAY_MS", 0);
  IClassFactory* factory = nullptr;
  if (FAILED(CreateClassFactory<CLsTest>(IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return 2;
  if (createDelay.count() > 0) factory = new SlowFactory(factory, createDelay);
  DWORD cookie = 0;
  const CLSID& clsid = singleUse ? CLSID_LsSingle : prompt ? CLSID_LsPrompt : CLSID_LsTest;
  HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER,
                                     (singleUse ? REGCLS_SINGLEUSE : REGCLS_MULTIPLEUSE) | REGCLS_SUSPENDED,
                                     &cookie);
  if (FAILED(hr)) {
    factory->Release();
    return 3;
  }
  // Requests that arrive now wait until the class objects are resumed.
  if (!prompt) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CoResumeClassObjects();

  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  norrik::QuitOnTerminationSignals();

  const auto poll = std::clamp(quietPeriod / 10, std::chrono::milliseconds(1), std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  auto quietSince = start;
  bool served = false;
  for (;;) {
    std::this_thread::sleep_for(poll);
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message == WM_QUIT) break;
    auto now = std::chrono::steady_clock::now();
    if (_Module.GetLockCount() > 0 || !served) quietSince = now;
    served = g_created.load() > 0;
    if (!served && now - start > std::chrono::seconds(60)) break;
    if (!served || now - quietSince <= quietPeriod) continue;
    CoSuspendClassObjects();
    // An object made before the suspension keeps the server (suspended) until it is gone.
    if (_Module.GetLockCount() > 0) continue;
    std::this_thread::sleep_for(withdrawing);
    break;
  }
  CoSuspendClassObjects();
  CoRevokeClassObject(cookie);
  factory->Release();
  std::this_thread::sleep_for(endPause);
  CoUninitialize();
  return 0;
}
