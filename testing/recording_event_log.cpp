/*
 * Supplies a COM event log whose objects write what is asked of them into a test's EventLogRecord.
 * The registration points g_pRecord at that record and registers the static factory; each
 * CreateInstance then makes an object that counts itself, stores entries and answers as the
 * record's switches say. The objects share the one record and take its lock as they change it.
 */
#include "testing/recording_event_log.h"

#include "platform/com/atlcom.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/text.h"

namespace norrik::testing {

namespace {

EventLogRecord* g_pRecord = nullptr;

class CRecordingEventLog : public CComObjectRootEx<CComMultiThreadModel>,
                           public IEventLog,
                           public ICentralizedEventLog {
 public:
  BEGIN_COM_MAP(CRecordingEventLog)
  COM_INTERFACE_ENTRY(IEventLog)
  COM_INTERFACE_ENTRY(ICentralizedEventLog)
  END_COM_MAP()

 public:
  HRESULT FinalConstruct() {
    std::lock_guard<std::mutex> g(g_pRecord->lock);
    ++g_pRecord->creations;
    ++g_pRecord->live;
    return S_OK;
  }
  void FinalRelease() {
    std::lock_guard<std::mutex> g(g_pRecord->lock);
    --g_pRecord->live;
  }
  HRESULT QueryInterfaceFiltered(REFIID riid, void** ppv) {
    // Looked up at each query, so with offerCentral false an object appears not to support the
    // interface, although its COM map lists it.
    if (riid == IID_ICentralizedEventLog && !g_pRecord->offerCentral) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return _InternalQueryInterface(riid, ppv);
  }
  HRESULT WriteEntry(LONG lType, LONG lId, BSTR bstrText) override {
    std::lock_guard<std::mutex> g(g_pRecord->lock);
    // A refused entry is not recorded.
    if (g_pRecord->refuseEntries) return E_FAIL;
    // A null BSTR has length 0 and is recorded as an empty text; the explicit length keeps any
    // embedded NULs in the view.
    g_pRecord->entries.push_back(
        {lType, lId, Utf16ToAnsi(std::u16string_view(bstrText ? bstrText : u"", SysStringLen(bstrText)))});
    return S_OK;
  }
  HRESULT put_UseCentralizedLog(BOOL bUse) override {
    std::lock_guard<std::mutex> g(g_pRecord->lock);
    ++g_pRecord->centralCalls;
    g_pRecord->lastCentral = bUse;
    return S_OK;
  }
  HRESULT get_UseCentralizedLog(BOOL* pbUse) override {
    if (!pbUse) return E_POINTER;
    *pbUse = g_pRecord->lastCentral;
    return S_OK;
  }
};

// The object as created: its QueryInterface honours offerCentral.
class CRecordingEventLogObject final : public CRecordingEventLog {
 public:
  // Deleting the object is what lowers the live count, pairing with the increment in
  // FinalConstruct.
  ~CRecordingEventLogObject() { FinalRelease(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    return QueryInterfaceFiltered(riid, ppv);
  }
  ULONG AddRef() override { return InternalAddRef(); }
  ULONG Release() override {
    ULONG l = InternalRelease();
    if (l == 0) delete this;
    return l;
  }
};

class CRecordingEventLogFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // The factory is a static object, so its reference counts are constants and no Release destroys
  // it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pOuter) return CLASS_E_NOAGGREGATION;
    auto* p = new CRecordingEventLogObject();
    p->FinalConstruct();
    // Holds a reference across the query: if the interface is refused, the Release below drops the
    // count to 0 and deletes the object, which still counts in creations.
    p->AddRef();
    HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// The class object lives as long as the process: objects may outlast a registration's revoke.
CRecordingEventLogFactory g_factory;

}  // namespace

RecordingEventLogRegistration::RecordingEventLogRegistration(EventLogRecord& record) {
  // Set before the class is registered, because a new object uses the pointer as soon as it is
  // constructed.
  g_pRecord = &record;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  hr_ = CoRegisterClassObject(TallyrecLib::CLSID_EventLog, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &cookie_);
}

RecordingEventLogRegistration::~RecordingEventLogRegistration() {
  // The cookie means something only after a successful registration, and the class is revoked
  // before the apartment is left.
  if (SUCCEEDED(hr_)) CoRevokeClassObject(cookie_);
  CoUninitialize();
}

}  // namespace norrik::testing
