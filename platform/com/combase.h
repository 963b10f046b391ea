// COM run time: apartments, class objects and activation, ProgIDs, task memory.
#pragma once

#include "platform/com/interfaces.h"

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum REGCLS : DWORD {
  REGCLS_SINGLEUSE = 0,
  REGCLS_MULTIPLEUSE = 1,
  REGCLS_MULTI_SEPARATE = 2,
  REGCLS_SUSPENDED = 4,
  REGCLS_SURROGATE = 8,
};

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

// The class object of a revoked or unknown registration cookie.
#define CO_E_OBJNOTREG HR(0x800401FB)

extern "C" {

// Joins the calling thread to an apartment. Counted per thread: S_OK the first time, S_FALSE
// when already joined in the same model, RPC_E_CHANGED_MODE when joined in the other model.
NORRIK_API HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
NORRIK_API HRESULT CoInitialize(void* pvReserved);
// Balances one successful CoInitializeEx of this thread (ignored on a thread that has not
// joined). When the last thread of the process leaves, the class objects still registered are
// revoked and libraries whose DllCanUnloadNow agrees are unloaded.
NORRIK_API void CoUninitialize();

// Publishes a class object for this process (a reference is kept until it is revoked). Objects
// registered with REGCLS_SUSPENDED are not handed out until CoResumeClassObjects. A
// registration for CLSCTX_LOCAL_SERVER with REGCLS_MULTIPLEUSE also serves in-process requests;
// a REGCLS_SINGLEUSE one is handed out once. *lpdwRegister receives a cookie for
// CoRevokeClassObject. E_INVALIDARG for a null pUnk or lpdwRegister; CO_E_NOTINITIALIZED when
// no thread of the process has joined an apartment.
NORRIK_API HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext,
                                         DWORD flags, DWORD* lpdwRegister);
// Withdraws a registration and releases its class object; CO_E_OBJNOTREG for an unknown cookie.
NORRIK_API HRESULT CoRevokeClassObject(DWORD dwRegister);
// Makes the class objects registered with REGCLS_SUSPENDED available.
NORRIK_API HRESULT CoResumeClassObjects();
// Refuses further activation requests for every class object of the process
// (CO_E_SERVER_STOPPING) until they are revoked. Returns once the requests of other processes
// that had found a class object have made their objects, so that a server that then finds no
// lock held can end without leaving a client an object it will not serve.
NORRIK_API HRESULT CoSuspendClassObjects();

// Finds the class object and asks it for `riid`: first among the process's own registrations
// for the contexts asked, then (CLSCTX_INPROC_SERVER) the built-in classes and the registry:
// HKCR\CLSID\{clsid}\InprocServer32 names a shared library by absolute path (a Windows path
// is mapped), which is loaded and asked through its DllGetClassObject; then
// (CLSCTX_LOCAL_SERVER) the local-server activator, when one is installed, also after the
// library failed (its failure is reported when the activator fails too). Results:
// REGDB_E_CLASSNOTREG when the class is not known for the contexts asked; CO_E_DLLNOTFOUND when
// the library is missing, relative or does not load; CO_E_ERRORINDLL when it exports no
// DllGetClassObject; CO_E_SERVER_STOPPING for a class object of this process after
// CoSuspendClassObjects; CO_E_NOTINITIALIZED when no thread of the process has joined an
// apartment; E_INVALIDARG for a null ppv.
NORRIK_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved,
                                    REFIID riid, LPVOID* ppv);
NORRIK_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext,
                                    REFIID riid, LPVOID* ppv);
// Puts an object into its running state: IRunnableObject::Run when the object offers that
// interface, else S_OK (every in-process object already runs). E_INVALIDARG for null.
NORRIK_API HRESULT OleRun(IUnknown* pUnknown);
// Asks every loaded in-process server whether it can be unloaded and unloads those that agree.
NORRIK_API void CoFreeUnusedLibraries();

// HKCR\<ProgID>\CLSID (following CurVer for a version-independent name).
NORRIK_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
// HKCR\CLSID\{clsid}\ProgID, as a string the caller frees with CoTaskMemFree.
NORRIK_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// Parses "{...}" (braces required); also accepts a ProgID, as the platform does.
NORRIK_API HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
NORRIK_API HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);
// Registry form, upper case, with braces; freed with CoTaskMemFree.
NORRIK_API HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
NORRIK_API HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Writes the registry form into `lpsz` (39 characters with the NUL); returns the characters
// written including the NUL, or 0 when `cchMax` is too small.
NORRIK_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

NORRIK_API LPVOID CoTaskMemAlloc(std::size_t cb);
NORRIK_API LPVOID CoTaskMemRealloc(LPVOID pv, std::size_t cb);
NORRIK_API void CoTaskMemFree(LPVOID pv);

}  // extern "C"

// Signatures of what an in-process server library exports.
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();

namespace norrik {

// Makes a class of a platform library creatable in process without a registry entry, as the
// platform's own classes are (the XML DOM, say). A library calls it when it loads; CoGetClassObject
// with CLSCTX_INPROC_SERVER looks here after the process's registered class objects and before
// the registry.
NORRIK_API void RegisterBuiltinClass(REFCLSID clsid, PFN_DllGetClassObject getClassObject);

// Reaches a class object in another process (the local-server transport installs it). Called
// by CoGetClassObject for CLSCTX_LOCAL_SERVER when this process has no registration for the
// class; must set *ppv or fail. Null uninstalls it. Returns the activator it replaces.
using LocalServerActivator = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
NORRIK_API LocalServerActivator SetLocalServerActivator(LocalServerActivator activator);

// What the transport of a server asks on behalf of a client in another process: only this
// process's registrations made with CLSCTX_LOCAL_SERVER. CO_E_SERVER_STOPPING after
// CoSuspendClassObjects; REGDB_E_CLASSNOTREG when there is none or it is still suspended.
NORRIK_API HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// The same, also after CoSuspendClassObjects: for giving back the locks a client took before
// (the class object stays reachable until it is revoked).
NORRIK_API HRESULT GetLocalServerClassObjectToUnlock(REFCLSID clsid, REFIID riid, void** ppv);

// A local server's orderly end on SIGTERM and SIGINT. A process that publishes a class for
// other processes watches both signals from then on (unless it chose their disposition itself).
// After this call the first such signal posts WM_QUIT to the calling thread, so its message loop
// ends and the program's own exit path revokes its class objects, which withdraws them and
// removes their sockets. Without the call, when the thread has no queue any more, or at a second
// signal, the watch withdraws the classes and removes the sockets itself, and the signal then
// ends the process. The calling thread must already have its message queue (PeekMessage).
NORRIK_API void QuitOnTerminationSignals();

// Whether the calling thread has joined an apartment.
NORRIK_API bool IsThreadInApartment();

}  // namespace norrik
