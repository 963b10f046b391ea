// The singleton class object of a root class: it holds the one instance of the root, built
// (and loaded) together with the class object, and hands that same root to every creation
// request. References to the root are server locks; the root is never deleted by a client.
#pragma once

#include <atomic>

#include "modelserver/frame/exception_log.h"
#include "modelserver/frame/server_module.h"
#include "platform/com/atlcom.h"

// `Root` is a model class with a COM map (BEGIN_COM_MAP), a default constructor and
// FinalConstruct, whose result is the root's load result.
template <class Root>
class CSingletonClassObject final : public IClassFactory {
 public:
  // Builds the root and runs its load at once, on the calling thread. `module` must outlive
  // the class object.
  explicit CSingletonClassObject(ServerModule& module) : m_root(module) {
    // A load may log thousands of broken entries: their trace goes out in batches.
    LumetraError::TraceBatch batch;
    m_hrLoad = m_root.FinalConstruct();
  }
  ~CSingletonClassObject() { m_root.FinalRelease(); }
  CSingletonClassObject(const CSingletonClassObject&) = delete;
  CSingletonClassObject& operator=(const CSingletonClassObject&) = delete;

  // The class object's own references count nothing for the server and never delete it: its
  // owner (the server run) destroys it after revoking it.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_nRef); }
  ULONG Release() override { return static_cast<ULONG>(--m_nRef); }

  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    if (m_hrLoad != S_OK) return m_hrLoad;
    return m_root.QueryInterface(riid, ppvObject);
  }
  HRESULT LockServer(BOOL fLock) override {
    if (fLock)
      m_root.Module().AddServerLock();
    else
      m_root.Module().ReleaseServerLock();
    return S_OK;
  }

  // The load result stored at construction.
  HRESULT LoadResult() const { return m_hrLoad; }
  // The one root object, for tests that look at what the load built.
  Root& GetRoot() { return m_root; }

 private:
  // The root as the class object holds it: AddRef and Release are server locks.
  class EmbeddedRoot final : public Root {
   public:
    explicit EmbeddedRoot(ServerModule& module) : m_module(module) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      return this->_InternalQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return static_cast<ULONG>(m_module.AddServerLock()); }
    ULONG Release() override { return static_cast<ULONG>(m_module.ReleaseServerLock()); }
    ServerModule& Module() { return m_module; }

   private:
    ServerModule& m_module;
  };

  EmbeddedRoot m_root;
  HRESULT m_hrLoad = E_UNEXPECTED;
  std::atomic<LONG> m_nRef{0};
};
