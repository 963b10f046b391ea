// Apartments, the process's class table and activation of in-process servers named by the
// registry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/com/combase.h"
#include "platform/com/remote_socket.h"
#include "platform/com/tests/calc_interfaces.h"
#include "platform/com/tests/com_test_support.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::BinPath;
using norrik::testing::ScopedApartment;
using norrik::testing::TempRoot;

constexpr CLSID kSamplerClsid = MakeGuid("{2E199780-501D-4E15-8427-4DA9891CAB83}");
constexpr CLSID kOtherClsid = MakeGuid("{6F0C0D1A-0000-4000-8000-00000000AA01}");

HRESULT Create(REFCLSID clsid, DWORD ctx, IUnknown** out) {
  return CoCreateInstance(clsid, nullptr, ctx, IID_IUnknown, reinterpret_cast<void**>(out));
}

bool IsLoaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

TEST(Apartment, JoinsAreCountedPerThreadAndKeepTheirModel) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  std::thread other([] {
    EXPECT_FALSE(norrik::IsThreadInApartment());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
  });
  other.join();
  CoUninitialize();
  EXPECT_TRUE(norrik::IsThreadInApartment());
  CoUninitialize();
  EXPECT_FALSE(norrik::IsThreadInApartment());
  CoUninitialize();  // one too many is ignored
  EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
}

TEST(Activation, NeedsAThreadInAnApartment) {
  CalcFactory factory;
  DWORD cookie = 0;
  EXPECT_EQ(CoRegisterClassObject(kOtherClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            CO_E_NOTINITIALIZED);
  IUnknown* p = nullptr;
  EXPECT_EQ(Create(kOtherClsid, CLSCTX_ALL, &p), CO_E_NOTINITIALIZED);
  EXPECT_EQ(factory.refs, 0);
}

TEST(Activation, RegisteredClassObjectsServeUntilRevoked) {
  TempRoot root;
  ScopedApartment apartment;
  CalcFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kOtherClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  IDispatch* d = nullptr;
  ASSERT_EQ(CoCreateInstance(kOtherClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&d)),
            S_OK);
  d->Release();
  IUnknown* p = nullptr;
  EXPECT_EQ(Create(kOtherClsid, CLSCTX_LOCAL_SERVER, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory.refs, 0);
  EXPECT_EQ(Create(kOtherClsid, CLSCTX_INPROC_SERVER, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
}

TEST(Activation, SuspendedRegistrationsWaitForResumeAndSuspendStopsThem) {
  TempRoot root;
  ScopedApartment apartment;
  CalcFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kOtherClsid, &factory, CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
            S_OK);
  IUnknown* p = nullptr;
  IClassFactory* cf = nullptr;
  EXPECT_EQ(Create(kOtherClsid, CLSCTX_INPROC_SERVER, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(norrik::GetLocalServerClassObject(kOtherClsid, IID_IClassFactory, reinterpret_cast<void**>(&cf)),
            REGDB_E_CLASSNOTREG);

  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  // A multiple-use local server also serves its own process.
  ASSERT_EQ(Create(kOtherClsid, CLSCTX_INPROC_SERVER, &p), S_OK);
  p->Release();
  ASSERT_EQ(norrik::GetLocalServerClassObject(kOtherClsid, IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
  cf->Release();

  ASSERT_EQ(CoSuspendClassObjects(), S_OK);
  EXPECT_EQ(Create(kOtherClsid, CLSCTX_LOCAL_SERVER, &p), CO_E_SERVER_STOPPING);
  EXPECT_EQ(norrik::GetLocalServerClassObject(kOtherClsid, IID_IClassFactory, reinterpret_cast<void**>(&cf)),
            CO_E_SERVER_STOPPING);
  EXPECT_EQ(CoResumeClassObjects(), S_OK);  // suspended ones stay suspended
  EXPECT_EQ(Create(kOtherClsid, CLSCTX_LOCAL_SERVER, &p), CO_E_SERVER_STOPPING);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST(Activation, SingleUseClassObjectIsHandedOutOnce) {
  TempRoot root;
  ScopedApartment apartment;
  CalcFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kOtherClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
  std::error_code ec;
  const std::string link = norrik::remote::ClassSocketPath(kOtherClsid);
  ASSERT_TRUE(std::filesystem::is_symlink(link, ec)) << "other processes reach the class";
  IUnknown* p = nullptr;
  ASSERT_EQ(Create(kOtherClsid, CLSCTX_LOCAL_SERVER, &p), S_OK);
  p->Release();
  // Handed out, the class is withdrawn: the next request finds no server (none is registered to
  // start) instead of waiting for this one.
  EXPECT_FALSE(std::filesystem::is_symlink(link, ec));
  EXPECT_EQ(Create(kOtherClsid, CLSCTX_LOCAL_SERVER, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

HRESULT CalcFromElsewhere(REFCLSID, REFIID iid, void** ppv) {
  static CalcFactory factory;
  return factory.QueryInterface(iid, ppv);
}

TEST(Activation, LocalServerRequestsGoToTheInstalledActivator) {
  TempRoot root;
  ScopedApartment apartment;
  IUnknown* p = nullptr;
  EXPECT_EQ(Create(kOtherClsid, CLSCTX_LOCAL_SERVER, &p), REGDB_E_CLASSNOTREG);
  norrik::LocalServerActivator previous = norrik::SetLocalServerActivator(&CalcFromElsewhere);
  EXPECT_EQ(Create(kOtherClsid, CLSCTX_INPROC_SERVER, &p), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(Create(kOtherClsid, CLSCTX_LOCAL_SERVER, &p), S_OK);
  p->Release();
  // A library that cannot be loaded leaves the request to the activator.
  ASSERT_TRUE(norrik::testing::SetClassesRootDefault(
      u"CLSID\\{6F0C0D1A-0000-4000-8000-00000000AA01}\\InprocServer32", u"/nowhere/lib.so"));
  EXPECT_EQ(Create(kOtherClsid, CLSCTX_INPROC_SERVER, &p), CO_E_DLLNOTFOUND);
  ASSERT_EQ(Create(kOtherClsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, &p), S_OK);
  p->Release();
  EXPECT_EQ(norrik::SetLocalServerActivator(previous), &CalcFromElsewhere);
}

TEST(Activation, BuiltinClassesNeedNoRegistryEntry) {
  TempRoot root;
  ScopedApartment apartment;
  constexpr CLSID kBuiltin = MakeGuid("{6F0C0D1A-0000-4000-8000-00000000AA02}");
  norrik::RegisterBuiltinClass(kBuiltin, &CalcFromElsewhere);
  IUnknown* p = nullptr;
  ASSERT_EQ(Create(kBuiltin, CLSCTX_INPROC_SERVER, &p), S_OK);
  p->Release();
  EXPECT_EQ(Create(kBuiltin, CLSCTX_LOCAL_SERVER, &p), REGDB_E_CLASSNOTREG);
}

class InprocServerTest : public ::testing::Test {
 protected:
  void Register(const std::string& path) {
    ASSERT_TRUE(norrik::testing::SetClassesRootDefault(
        u"CLSID\\{2E199780-501D-4E15-8427-4DA9891CAB83}\\InprocServer32",
        std::u16string(path.begin(), path.end())));
  }
  TempRoot root;
  ScopedApartment apartment;
  std::string server = BinPath("libnorrik-testserver.so");
};

TEST_F(InprocServerTest, LibraryNamedByTheRegistryIsLoadedAndUnloadedWhenIdle) {
  Register(server);
  IDispatch* d = nullptr;
  ASSERT_EQ(CoCreateInstance(kSamplerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&d)),
            S_OK);
  UINT count = 0;
  EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(IsLoaded(server));
  CoFreeUnusedLibraries();  // an object is alive: the library stays
  EXPECT_TRUE(IsLoaded(server));
  d->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(server));
}

TEST_F(InprocServerTest, ClassObjectFromTheLibraryRefusesOtherClasses) {
  Register(server);
  IClassFactory* cf = nullptr;
  ASSERT_EQ(CoGetClassObject(kSamplerClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&cf)),
            S_OK);
  IUnknown* p = nullptr;
  EXPECT_EQ(cf->CreateInstance(nullptr, IID_ICalc, reinterpret_cast<void**>(&p)), E_NOINTERFACE);
  cf->Release();
  EXPECT_EQ(CoGetClassObject(kSamplerClsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&cf)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(InprocServerTest, BadLibraryEntriesAreReported) {
  struct Case {
    std::string path;
    HRESULT expected;
  } cases[] = {
      {"libnorrik-testserver.so", CO_E_DLLNOTFOUND},  // relative: never searched for
      {root.path() + "/missing.so", CO_E_DLLNOTFOUND},
      {BinPath("libnorrik-win32.so"), CO_E_ERRORINDLL},  // loads, but is no server
  };
  for (const Case& c : cases) {
    Register(c.path);
    IUnknown* p = nullptr;
    EXPECT_EQ(Create(kSamplerClsid, CLSCTX_INPROC_SERVER, &p), c.expected) << c.path;
    EXPECT_EQ(p, nullptr);
  }
}

TEST(Activation, LastThreadLeavingRevokesWhatIsStillRegistered) {
  CalcFactory factory;
  DWORD cookie = 0;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_EQ(CoRegisterClassObject(kOtherClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_EQ(factory.refs, 1);
  CoUninitialize();
  EXPECT_EQ(factory.refs, 0);
}

}  // namespace

namespace {

// An outer object for aggregation: counts its references, delegates nothing.
class Outer final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  std::atomic<LONG> refs{0};
};

TEST_F(InprocServerTest, AggregatedCreationAsksForIUnknownAndCountsOnTheOuterObject) {
  Register(server);
  Outer outer;
  IUnknown* inner = nullptr;
  EXPECT_EQ(CoCreateInstance(kSamplerClsid, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&inner)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(inner, nullptr);
  ASSERT_EQ(CoCreateInstance(kSamplerClsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            S_OK);
  EXPECT_EQ(outer.refs, 0);  // the inner object holds no reference on its outer one
  IDispatch* d = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
  EXPECT_EQ(outer.refs, 1);  // interfaces of the inner object count on the outer one
  d->Release();
  EXPECT_EQ(outer.refs, 0);
  EXPECT_EQ(inner->Release(), 0u);
}

}  // namespace

namespace {

// An object with a running state of its own; Run answers what the test sets.
class RunnableSample : public IRunnableObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IRunnableObject) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IRunnableObject*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetRunningClass(CLSID*) override { return E_NOTIMPL; }
  HRESULT Run(IUnknown*) override {
    ++runs;
    return runResult;
  }
  BOOL IsRunning() override { return runs > 0; }
  HRESULT LockRunning(BOOL, BOOL) override { return S_OK; }
  HRESULT SetContainedObject(BOOL) override { return S_OK; }

  ULONG refs = 1;
  int runs = 0;
  HRESULT runResult = S_OK;
};

// Answers IUnknown only, as every object of an in-process server does.
class PlainSample : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

TEST(OleRunTest, RunsARunnableObjectAndPassesItsAnswer) {
  RunnableSample runnable;
  runnable.runResult = E_FAIL;
  EXPECT_EQ(OleRun(&runnable), E_FAIL);
  EXPECT_EQ(runnable.runs, 1);
  EXPECT_EQ(runnable.refs, 1u);  // the query's reference is given back
  PlainSample plain;
  EXPECT_EQ(OleRun(&plain), S_OK);
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

}  // namespace
