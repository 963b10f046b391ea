// Apartments, the process's class table and activation: CoInitializeEx, CoRegisterClassObject
// and friends, CoGetClassObject (own registrations, built-in classes, in-process servers named
// by the registry, the local-server activator) and unloading of in-process servers.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/combase.h"
#include "platform/com/guid.h"
#include "platform/com/remote.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace {

// ---- Apartments ----------------------------------------------------------------------------

struct Apartment {
  ULONG count = 0;
  DWORD model = 0;  // COINIT_MULTITHREADED or COINIT_APARTMENTTHREADED
};
thread_local Apartment t_apartment;
std::atomic<LONG> g_threadsInCom{0};

bool ProcessInCom() { return g_threadsInCom.load() > 0; }

// ---- Class table ---------------------------------------------------------------------------

struct Registration {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;
  DWORD contexts;   // as registered, plus the in-process use a multiple-use local server gets
  bool localServer;
  bool singleUse;
  bool pending;     // registered suspended, not yet resumed
  bool stopping;    // CoSuspendClassObjects was called
  bool handedOut = false;
};

std::mutex g_classMutex;
std::vector<Registration> g_classes;
DWORD g_nextCookie = 1;

struct Builtin {
  CLSID clsid;
  PFN_DllGetClassObject get;
};
std::vector<Builtin> g_builtins;  // under g_classMutex
std::atomic<norrik::LocalServerActivator> g_localActivator{nullptr};

enum class Lookup { Found, Stopping, None };

// Whether another process may still reach a registration of `clsid` (its link must stay).
// Caller holds g_classMutex.
bool StillServedToOthers(REFCLSID clsid) {
  for (const Registration& r : g_classes)
    if (r.localServer && r.clsid == clsid && !(r.singleUse && r.handedOut)) return true;
  return false;
}

// Finds a registration serving one of `contexts` and returns its object with a reference added.
// A single-use class object is withdrawn as it is handed out, so that the next client starts a
// server of its own instead of waiting for a class that will not come back.
// `evenStopping` finds one that CoSuspendClassObjects marked, too, without handing it out.
Lookup FindRegistered(REFCLSID clsid, DWORD contexts, bool localOnly, IUnknown** object, bool evenStopping = false) {
  std::lock_guard lock(g_classMutex);
  bool stopping = false;
  for (Registration& r : g_classes) {
    if (!(r.clsid == clsid) || !(r.contexts & contexts) || (localOnly && !r.localServer)) continue;
    if (r.pending || (r.singleUse && r.handedOut)) continue;
    if (r.stopping && !evenStopping) {
      stopping = true;
      continue;
    }
    r.object->AddRef();
    *object = r.object;
    if (evenStopping) return Lookup::Found;  // only to reach what was handed out before
    r.handedOut = true;
    if (r.singleUse && r.localServer && !StillServedToOthers(clsid))
      norrik::remote::UnpublishLocalClass(clsid);
    return Lookup::Found;
  }
  return stopping ? Lookup::Stopping : Lookup::None;
}

// ---- In-process server libraries ------------------------------------------------------------

struct Library {
  std::string path;
  void* handle;
  PFN_DllGetClassObject getClassObject;
  PFN_DllCanUnloadNow canUnloadNow;  // may be null: such a library stays loaded
  int inFlight = 0;                  // activations between DllGetClassObject and their end
};

std::recursive_mutex g_libMutex;
std::list<Library> g_libraries;

// The default value of HKCR\CLSID\{clsid}\InprocServer32, or empty.
std::u16string InprocServerPath(REFCLSID clsid) {
  return norrik::RegReadText(HKEY_CLASSES_ROOT,
                             u"CLSID\\" + norrik::FormatGuid(clsid) + u"\\InprocServer32")
      .value_or(std::u16string());
}

bool InprocServerRegistered(REFCLSID clsid) {
  return norrik::RegKeyExists(HKEY_CLASSES_ROOT,
                              u"CLSID\\" + norrik::FormatGuid(clsid) + u"\\InprocServer32");
}

// Loads (or finds) the library and marks one activation in flight.
HRESULT PinLibrary(const std::u16string& registered, Library** pinned) {
  // Only absolute paths: a bare name must not be looked up along the loader's search path.
  std::string mapped = norrik::MapPath(registered);
  if (mapped.empty() || mapped[0] != '/') return CO_E_DLLNOTFOUND;
  char resolved[PATH_MAX];
  if (!realpath(mapped.c_str(), resolved)) return CO_E_DLLNOTFOUND;
  std::string path = resolved;

  std::lock_guard lock(g_libMutex);
  for (Library& lib : g_libraries)
    if (lib.path == path) {
      ++lib.inFlight;
      *pinned = &lib;
      return S_OK;
    }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return CO_E_DLLNOTFOUND;
  auto get = reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle, "DllGetClassObject"));
  if (!get) {
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  auto canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
  g_libraries.push_back(Library{path, handle, get, canUnload, 1});
  *pinned = &g_libraries.back();
  return S_OK;
}

void UnpinLibrary(Library* lib) {
  if (!lib) return;
  std::lock_guard lock(g_libMutex);
  --lib->inFlight;
}

void FreeUnusedLibraries() {
  std::lock_guard lock(g_libMutex);
  for (auto it = g_libraries.begin(); it != g_libraries.end();) {
    if (it->inFlight == 0 && it->canUnloadNow && it->canUnloadNow() == S_OK) {
      dlclose(it->handle);
      it = g_libraries.erase(it);
    } else {
      ++it;
    }
  }
}

void RevokeAll() {
  std::vector<Registration> gone;
  {
    std::lock_guard lock(g_classMutex);
    gone.swap(g_classes);
  }
  for (Registration& r : gone) {
    if (r.localServer) norrik::remote::UnpublishLocalClass(r.clsid);
    r.object->Release();
  }
}

// The class object for `contexts`; *pinned receives the library it came from (to be unpinned
// by the caller once it is done with the class object), or null.
HRESULT GetClassObject(REFCLSID clsid, DWORD contexts, REFIID riid, void** ppv, Library** pinned) {
  *pinned = nullptr;
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!ProcessInCom()) return CO_E_NOTINITIALIZED;

  IUnknown* object = nullptr;
  Lookup found = FindRegistered(clsid, contexts, false, &object);
  if (found == Lookup::Found) {
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  if (found == Lookup::Stopping) return CO_E_SERVER_STOPPING;

  if (contexts & CLSCTX_INPROC_SERVER) {
    PFN_DllGetClassObject builtin = nullptr;
    {
      std::lock_guard lock(g_classMutex);
      for (const Builtin& b : g_builtins)
        if (b.clsid == clsid) builtin = b.get;
    }
    if (builtin) return builtin(clsid, riid, ppv);
  }

  HRESULT inprocFailure = REGDB_E_CLASSNOTREG;
  if ((contexts & CLSCTX_INPROC_SERVER) && InprocServerRegistered(clsid)) {
    std::u16string path = InprocServerPath(clsid);
    Library* lib = nullptr;
    HRESULT hr = path.empty() ? CO_E_DLLNOTFOUND : PinLibrary(path, &lib);
    if (SUCCEEDED(hr)) {
      hr = lib->getClassObject(clsid, riid, ppv);
      if (SUCCEEDED(hr)) {
        *pinned = lib;
        return hr;
      }
      *ppv = nullptr;
      UnpinLibrary(lib);
    }
    inprocFailure = hr;
  }

  // A server in another process may still serve when the library could not.
  if (contexts & CLSCTX_LOCAL_SERVER) {
    if (norrik::LocalServerActivator activate = g_localActivator.load()) {
      HRESULT hr = activate(clsid, riid, ppv);
      if (SUCCEEDED(hr)) return hr;
      *ppv = nullptr;
      return inprocFailure == REGDB_E_CLASSNOTREG ? hr : inprocFailure;
    }
  }
  return inprocFailure;
}

}  // namespace

extern "C" {

HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  Apartment& a = t_apartment;
  if (a.count > 0) {
    if (a.model != model) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
  }
  a.count = 1;
  a.model = model;
  ++g_threadsInCom;
  return S_OK;
}

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  Apartment& a = t_apartment;
  if (a.count == 0) return;
  if (--a.count > 0) return;
  if (--g_threadsInCom == 0) {
    RevokeAll();
    FreeUnusedLibraries();
  }
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                              DWORD* lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  *lpdwRegister = 0;
  if (!ProcessInCom()) return CO_E_NOTINITIALIZED;
  const DWORD use = flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE);
  DWORD contexts = dwClsContext;
  if ((dwClsContext & CLSCTX_LOCAL_SERVER) && use == REGCLS_MULTIPLEUSE)
    contexts |= CLSCTX_INPROC_SERVER;
  pUnk->AddRef();
  std::lock_guard lock(g_classMutex);
  Registration r{g_nextCookie++, rclsid, pUnk, contexts,
                 (dwClsContext & CLSCTX_LOCAL_SERVER) != 0,
                 use == REGCLS_SINGLEUSE,
                 (flags & REGCLS_SUSPENDED) != 0,
                 false};
  g_classes.push_back(r);
  *lpdwRegister = r.cookie;
  if (r.localServer) {
    // Other processes reach the class through the transport; a class that cannot be
    // published is not registered.
    HRESULT hr = norrik::remote::PublishLocalClass(rclsid);
    if (FAILED(hr)) {
      g_classes.pop_back();
      *lpdwRegister = 0;
      pUnk->Release();
      return hr;
    }
  }
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  IUnknown* object = nullptr;
  CLSID clsid{};
  bool unpublish = false;
  {
    std::lock_guard lock(g_classMutex);
    for (auto it = g_classes.begin(); it != g_classes.end(); ++it)
      if (it->cookie == dwRegister) {
        object = it->object;
        clsid = it->clsid;
        unpublish = it->localServer;
        g_classes.erase(it);
        break;
      }
    if (unpublish && StillServedToOthers(clsid)) unpublish = false;
  }
  if (!object) return CO_E_OBJNOTREG;
  if (unpublish) norrik::remote::UnpublishLocalClass(clsid);
  object->Release();  // outside the lock: the object may call back into COM as it goes
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  {
    std::lock_guard lock(g_classMutex);
    for (Registration& r : g_classes) r.pending = false;
  }
  norrik::remote::NotifyClassTableChanged();
  return S_OK;
}

HRESULT CoSuspendClassObjects() {
  {
    std::lock_guard lock(g_classMutex);
    for (Registration& r : g_classes) r.stopping = true;
  }
  norrik::remote::WaitForActivationsInFlight();
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* /*pvReserved*/, REFIID riid,
                         LPVOID* ppv) {
  Library* pinned = nullptr;
  HRESULT hr = GetClassObject(rclsid, dwClsContext, riid, ppv, &pinned);
  UnpinLibrary(pinned);
  return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  Library* pinned = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = GetClassObject(rclsid, dwClsContext, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory), &pinned);
  if (SUCCEEDED(hr)) {
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    if (FAILED(hr)) *ppv = nullptr;
  }
  // The library stays pinned until the new object holds its own lock on it.
  UnpinLibrary(pinned);
  return hr;
}

void CoFreeUnusedLibraries() { FreeUnusedLibraries(); }

HRESULT OleRun(IUnknown* pUnknown) {
  if (!pUnknown) return E_INVALIDARG;
  IRunnableObject* runnable = nullptr;
  if (FAILED(pUnknown->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))) || !runnable)
    return S_OK;
  const HRESULT hr = runnable->Run(nullptr);
  runnable->Release();
  return hr;
}

}  // extern "C"

namespace norrik {

void RegisterBuiltinClass(REFCLSID clsid, PFN_DllGetClassObject getClassObject) {
  std::lock_guard lock(g_classMutex);
  for (Builtin& b : g_builtins)
    if (b.clsid == clsid) {
      b.get = getClassObject;
      return;
    }
  g_builtins.push_back(Builtin{clsid, getClassObject});
}

LocalServerActivator SetLocalServerActivator(LocalServerActivator activator) {
  return g_localActivator.exchange(activator);
}

namespace {

HRESULT LocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv, bool evenStopping) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  IUnknown* object = nullptr;
  switch (FindRegistered(clsid, CLSCTX_LOCAL_SERVER, true, &object, evenStopping)) {
    case Lookup::Stopping:
      return CO_E_SERVER_STOPPING;
    case Lookup::None:
      return REGDB_E_CLASSNOTREG;
    case Lookup::Found:
      break;
  }
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace

HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return LocalServerClassObject(clsid, riid, ppv, false);
}

HRESULT GetLocalServerClassObjectToUnlock(REFCLSID clsid, REFIID riid, void** ppv) {
  return LocalServerClassObject(clsid, riid, ppv, true);
}

bool IsThreadInApartment() { return t_apartment.count > 0; }

}  // namespace norrik
