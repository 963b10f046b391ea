// Error objects and the thread's error object slot.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "platform/com/oleauto.h"
#include "platform/win32/text.h"

namespace {

// An error object: what CreateErrorInfo makes. Its fields are read and written under a lock,
// since the object may be handed to another thread.
//
// A server that fails reports one on every failing call, so the texts it is made with live in
// the object's own block: making one costs a single allocation. A text set later gets a buffer
// of its own.
class CErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  // A new object (count 0) holding copies of `source` and `description` (both set, possibly
  // empty, when `withTexts`; both unset otherwise). Null when memory runs out.
  static CErrorObject* Make(bool withTexts, std::u16string_view source,
                            std::u16string_view description) {
    const std::size_t chars = source.size() + description.size();
    void* block = ::operator new(sizeof(CErrorObject) + chars * sizeof(char16_t), std::nothrow);
    if (!block) return nullptr;
    auto* obj = new (block) CErrorObject;  // every member has its initialiser: no zeroing first
    if (withTexts) {
      auto* text = reinterpret_cast<char16_t*>(obj + 1);
      obj->m_source = Place(text, source);
      obj->m_description = Place(text + source.size(), description);
    }
    return obj;
  }

  void SetGuidUnlocked(REFGUID guid) { m_guid = guid; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(m_refs.fetch_add(1) + 1); }
  ULONG Release() override {
    const LONG n = m_refs.fetch_sub(1) - 1;
    if (n == 0) {
      this->~CErrorObject();
      ::operator delete(static_cast<void*>(this));
    }
    return static_cast<ULONG>(n);
  }

  HRESULT GetGUID(GUID* pGUID) override {
    if (!pGUID) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    *pGUID = m_guid;
    return S_OK;
  }
  HRESULT GetSource(BSTR* p) override { return Get(m_source, p); }
  HRESULT GetDescription(BSTR* p) override { return Get(m_description, p); }
  HRESULT GetHelpFile(BSTR* p) override { return Get(m_helpFile, p); }
  HRESULT GetHelpContext(DWORD* p) override {
    if (!p) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    *p = m_helpContext;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID rguid) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_guid = rguid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR s) override { return Set(m_source, s); }
  HRESULT SetDescription(LPOLESTR s) override { return Set(m_description, s); }
  HRESULT SetHelpFile(LPOLESTR s) override { return Set(m_helpFile, s); }
  HRESULT SetHelpContext(DWORD c) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_helpContext = c;
    return S_OK;
  }

 private:
  // A text: null `data` when never set (or set to null). `owned` holds it when it was set after
  // the object was made; otherwise it lies in the object's block.
  struct Field {
    const char16_t* data = nullptr;
    UINT size = 0;
    std::unique_ptr<char16_t[]> owned;
  };

  CErrorObject() = default;
  ~CErrorObject() = default;

  static Field Place(char16_t* at, std::u16string_view text) {
    if (!text.empty()) std::memcpy(at, text.data(), text.size() * sizeof(char16_t));
    Field f;
    f.data = at;
    f.size = static_cast<UINT>(text.size());
    return f;
  }

  // A field never set (or set to null) reads as a null BSTR.
  HRESULT Get(const Field& f, BSTR* p) {
    if (!p) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    *p = nullptr;
    if (!f.data) return S_OK;
    *p = SysAllocStringLen(f.data, f.size);
    return *p ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Set(Field& f, LPOLESTR s) {
    Field value;
    if (s) {
      const std::size_t n = norrik::WideLength(s);
      value.owned.reset(new (std::nothrow) char16_t[n ? n : 1]);
      if (!value.owned) return E_OUTOFMEMORY;
      std::memcpy(value.owned.get(), s, n * sizeof(char16_t));
      value.data = value.owned.get();
      value.size = static_cast<UINT>(n);
    }
    {
      std::lock_guard<std::mutex> lock(m_lock);
      std::swap(f, value);
    }
    return S_OK;  // the old text goes with `value`, outside the lock
  }

  std::atomic<LONG> m_refs{0};
  std::mutex m_lock;
  GUID m_guid = GUID_NULL;
  Field m_source;
  Field m_description;
  Field m_helpFile;
  DWORD m_helpContext = 0;
};

// The thread's one counted reference, released when the thread ends.
struct ErrorSlot {
  IErrorInfo* p = nullptr;
  ~ErrorSlot() {
    if (IErrorInfo* old = std::exchange(p, nullptr)) old->Release();
  }
};
thread_local ErrorSlot t_errorSlot;

// Makes `owned` (whose reference the slot takes over; may be null) the thread's error object.
// The old object is released after the slot changed: its release may run code that sets the
// thread's error object again.
void PutInSlot(IErrorInfo* owned) {
  if (IErrorInfo* old = std::exchange(t_errorSlot.p, owned)) old->Release();
}

}  // namespace

extern "C" {

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  CErrorObject* obj = CErrorObject::Make(false, {}, {});
  if (!obj) return E_OUTOFMEMORY;
  return obj->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(pperrinfo));
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  if (perrinfo) perrinfo->AddRef();
  PutInSlot(perrinfo);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  *pperrinfo = std::exchange(t_errorSlot.p, nullptr);
  return *pperrinfo ? S_OK : S_FALSE;
}

}  // extern "C"

namespace norrik {

HRESULT SetThreadErrorObject(REFGUID guid, std::u16string_view source,
                             std::u16string_view description) {
  CErrorObject* obj = CErrorObject::Make(true, source, description);
  if (!obj) return E_OUTOFMEMORY;
  obj->SetGuidUnlocked(guid);
  IErrorInfo* info = obj;
  info->AddRef();  // the slot's reference, the only one
  PutInSlot(info);
  return S_OK;
}

void ClearExcepInfo(EXCEPINFO& excepInfo) {
  SysFreeString(excepInfo.bstrDescription);
  SysFreeString(excepInfo.bstrSource);
  SysFreeString(excepInfo.bstrHelpFile);
  excepInfo = EXCEPINFO{};
}

}  // namespace norrik
