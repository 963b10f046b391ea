// Proxies: the client-side objects that stand for a local server's objects and forward their
// IDispatch, IEnumVARIANT and IClassFactory calls over one connection.
#include "platform/com/remote_proxy.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/combase.h"
#include "platform/com/oleauto.h"
#include "platform/com/remote_channel.h"
#include "platform/com/remote_wire.h"
#include "platform/win32/text.h"

// Private interfaces of the proxies: which connection and handle a proxy stands for, and the
// identity of a proxy that answers no interface of its own.
struct INorrikRemoteHandle : IUnknown {
  virtual void* ConnectionId() = 0;
  virtual std::uint32_t Handle() = 0;

 protected:
  ~INorrikRemoteHandle() = default;
};
DECLARE_INTERFACE_IID(INorrikRemoteHandle, "{6C1E58A0-3B7D-4E55-9A0B-2F4D7C8E9A11}");
struct INorrikRemoteUnknown : IUnknown {
 protected:
  ~INorrikRemoteUnknown() = default;
};
DECLARE_INTERFACE_IID(INorrikRemoteUnknown, "{6C1E58A1-3B7D-4E55-9A0B-2F4D7C8E9A11}");

namespace norrik::remote {
namespace {

HRESULT MakeProxy(const std::shared_ptr<Channel>& ch, const ObjRef& ref, IUnknown** out);

// Turns a reference received from the server into a proxy.
ImportObject Importer(const std::shared_ptr<Channel>& ch) {
  return [ch](const ObjRef& ref, VARTYPE vt, IUnknown** out) -> HRESULT {
    IUnknown* p = nullptr;
    HRESULT hr = MakeProxy(ch, ref, &p);
    if (FAILED(hr)) return hr;
    if (vt == VT_DISPATCH && ref.kind != ObjKind::Dispatch) {
      p->Release();
      return RPC_E_INVALID_DATA;
    }
    *out = p;
    return S_OK;
  };
}

// Only the server's own objects, reached through this connection, can be passed back to it.
ExportObject Exporter(const Channel* ch) {
  return [ch](IUnknown* object, VARTYPE, ObjRef& out) -> HRESULT {
    INorrikRemoteHandle* h = nullptr;
    if (FAILED(object->QueryInterface(IidOf<INorrikRemoteHandle>(), reinterpret_cast<void**>(&h))))
      return DISP_E_TYPEMISMATCH;
    bool same = h->ConnectionId() == ch;
    out = ObjRef{h->Handle(), ObjKind::Dispatch};
    h->Release();
    return same ? S_OK : DISP_E_TYPEMISMATCH;
  };
}

// Reads an HRESULT and an object reference and makes the proxy.
HRESULT ReadObjectReply(const std::shared_ptr<Channel>& ch, const Reply& reply, void** ppv) {
  Reader r = reply.Body();
  std::int32_t hr;
  ObjRef ref;
  if (!r.I32(hr) || !r.Ref(ref)) return RPC_E_INVALID_DATA;
  if (FAILED(hr)) return hr;
  if (ref.handle == 0) return E_NOINTERFACE;
  IUnknown* p = nullptr;
  HRESULT mk = MakeProxy(ch, ref, &p);
  if (FAILED(mk)) return mk;
  *ppv = p;
  return hr;
}

template <class Itf>
class ProxyBase : public Itf, public INorrikRemoteHandle {
 public:
  ProxyBase(std::shared_ptr<Channel> ch, std::uint32_t handle) : ch_(std::move(ch)), handle_(handle) {}
  virtual ~ProxyBase() { ch_->Release(handle_); }

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  void* ConnectionId() override { return ch_.get(); }
  std::uint32_t Handle() override { return handle_; }

 protected:
  // The interfaces the proxy answers itself; anything else is asked of the server.
  HRESULT QueryLocalOrRemote(REFIID iid, void** ppv, bool answersItf) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid == IID_IUnknown || (answersItf && iid == IidOf<Itf>())) {
      *ppv = static_cast<Itf*>(this);
      AddRef();
      return S_OK;
    }
    if (iid == IidOf<INorrikRemoteHandle>()) {
      *ppv = static_cast<INorrikRemoteHandle*>(this);
      AddRef();
      return S_OK;
    }
    Writer w = Channel::Request(Op::QueryInterface);
    w.U32(handle_);
    w.Guid(iid);
    Reply reply;
    HRESULT hr = ch_->Call(w, reply);
    if (FAILED(hr)) return hr;
    return ReadObjectReply(ch_, reply, ppv);
  }

  std::shared_ptr<Channel> ch_;
  std::uint32_t handle_;

 private:
  std::atomic<ULONG> refs_{1};
};

// Stands for one interface of a server object; its IDispatch is that interface's.
class DispatchProxy final : public ProxyBase<IDispatch> {
 public:
  using ProxyBase::ProxyBase;
  HRESULT QueryInterface(REFIID iid, void** ppv) override { return QueryLocalOrRemote(iid, ppv, true); }
  ULONG AddRef() override { return ProxyBase::AddRef(); }
  ULONG Release() override { return ProxyBase::Release(); }

  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    Writer w = Channel::Request(Op::GetTypeInfoCount);
    w.U32(handle_);
    Reply reply;
    HRESULT hr = ch_->Call(w, reply);
    if (FAILED(hr)) return hr;
    Reader r = reply.Body();
    std::int32_t result;
    std::uint32_t count;
    if (!r.I32(result) || !r.U32(count)) return RPC_E_INVALID_DATA;
    *pctinfo = count;
    return result;
  }
  // Type information stays with the server: a client across processes binds by name.
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0) return E_INVALIDARG;
    if (count > kMaxNames) return E_INVALIDARG;
    Writer w = Channel::Request(Op::GetIDsOfNames);
    w.U32(handle_);
    w.U32(count);
    for (UINT i = 0; i < count; ++i) {
      if (!names[i]) return E_INVALIDARG;
      std::size_t n = WideLength(names[i]);
      w.Text(names[i], static_cast<std::uint32_t>(n), false);
    }
    Reply reply;
    HRESULT hr = ch_->Call(w, reply);
    if (FAILED(hr)) return hr;
    Reader r = reply.Body();
    std::int32_t result;
    std::uint32_t n;
    if (!r.I32(result) || !r.U32(n)) return RPC_E_INVALID_DATA;
    if (n != 0 && n != count) return RPC_E_INVALID_DATA;
    for (UINT i = 0; i < n; ++i)
      if (!r.I32(ids[i])) return RPC_E_INVALID_DATA;
    return result;
  }

  HRESULT Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override;
};

class EnumProxy final : public ProxyBase<IEnumVARIANT> {
 public:
  using ProxyBase::ProxyBase;
  HRESULT QueryInterface(REFIID iid, void** ppv) override { return QueryLocalOrRemote(iid, ppv, true); }
  ULONG AddRef() override { return ProxyBase::AddRef(); }
  ULONG Release() override { return ProxyBase::Release(); }

  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
    if (!rgVar || (celt != 1 && !pCeltFetched)) return E_POINTER;
    if (pCeltFetched) *pCeltFetched = 0;
    ULONG done = 0;
    HRESULT last = S_OK;
    while (done < celt) {
      ULONG batch = celt - done > kMaxEnumBatch ? kMaxEnumBatch : celt - done;
      Writer w = Channel::Request(Op::EnumNext);
      w.U32(handle_);
      w.U32(batch);
      Reply reply;
      HRESULT hr = ch_->Call(w, reply);
      Reader r = reply.Body();
      std::int32_t result = hr;
      std::uint32_t fetched = 0;
      if (SUCCEEDED(hr) && (!r.I32(result) || !r.U32(fetched) || fetched > batch)) hr = RPC_E_INVALID_DATA;
      for (std::uint32_t i = 0; SUCCEEDED(hr) && i < fetched; ++i)
        hr = ReadVariant(r, rgVar[done + i], nullptr, Importer(ch_));
      if (FAILED(hr) || FAILED(result)) {
        for (ULONG i = 0; i < done + fetched; ++i) VariantClear(&rgVar[i]);
        return FAILED(hr) ? hr : result;
      }
      done += fetched;
      last = result;
      if (result != S_OK || fetched < batch) break;
    }
    if (pCeltFetched) *pCeltFetched = done;
    return done == celt ? S_OK : (last == S_OK ? S_FALSE : last);
  }
  HRESULT Skip(ULONG celt) override { return Simple(Op::EnumSkip, celt, true); }
  HRESULT Reset() override { return Simple(Op::EnumReset, 0, false); }
  HRESULT Clone(IEnumVARIANT** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    Writer w = Channel::Request(Op::EnumClone);
    w.U32(handle_);
    Reply reply;
    HRESULT hr = ch_->Call(w, reply);
    if (FAILED(hr)) return hr;
    IUnknown* u = nullptr;
    hr = ReadObjectReply(ch_, reply, reinterpret_cast<void**>(&u));
    if (FAILED(hr)) return hr;
    hr = u->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(pp));
    u->Release();
    return hr;
  }

 private:
  HRESULT Simple(Op op, ULONG count, bool withCount) {
    Writer w = Channel::Request(op);
    w.U32(handle_);
    if (withCount) w.U32(count > kMaxEnumBatch * 1024u ? kMaxEnumBatch * 1024u : count);
    return ch_->CallForResult(w);
  }
};

class UnknownProxy final : public ProxyBase<INorrikRemoteUnknown> {
 public:
  using ProxyBase::ProxyBase;
  HRESULT QueryInterface(REFIID iid, void** ppv) override { return QueryLocalOrRemote(iid, ppv, false); }
  ULONG AddRef() override { return ProxyBase::AddRef(); }
  ULONG Release() override { return ProxyBase::Release(); }
};

HRESULT MakeProxy(const std::shared_ptr<Channel>& ch, const ObjRef& ref, IUnknown** out) {
  IUnknown* p = nullptr;
  switch (ref.kind) {
    case ObjKind::Dispatch:
      p = static_cast<IDispatch*>(new (std::nothrow) DispatchProxy(ch, ref.handle));
      break;
    case ObjKind::Enum:
      p = static_cast<IEnumVARIANT*>(new (std::nothrow) EnumProxy(ch, ref.handle));
      break;
    case ObjKind::Unknown:
      p = static_cast<INorrikRemoteUnknown*>(new (std::nothrow) UnknownProxy(ch, ref.handle));
      break;
    default:
      return RPC_E_INVALID_DATA;
  }
  if (!p) {
    ch->Release(ref.handle);
    return E_OUTOFMEMORY;
  }
  *out = p;
  return S_OK;
}

// Frees what a by-reference argument's target holds before a new value goes there.
void ClearTarget(VARIANT& arg) {
  VARTYPE base = arg.vt & ~VT_BYREF;
  if (base & VT_ARRAY) {
    if (*arg.pparray) SafeArrayDestroy(*arg.pparray);
    *arg.pparray = nullptr;
  } else if (base == VT_BSTR) {
    SysFreeString(*arg.pbstrVal);
    *arg.pbstrVal = nullptr;
  } else if (base == VT_DISPATCH || base == VT_UNKNOWN) {
    if (*arg.ppunkVal) (*arg.ppunkVal)->Release();
    *arg.ppunkVal = nullptr;
  }
}

// Stores `value` (owned) through the by-reference argument `arg`.
HRESULT StoreOut(VARIANT& arg, VARIANT& value) {
  if (arg.vt == (VT_BYREF | VT_VARIANT)) {
    VariantClear(arg.pvarVal);
    *arg.pvarVal = value;
    VariantInit(&value);
    return S_OK;
  }
  VARTYPE base = arg.vt & ~VT_BYREF;
  if (value.vt != base) {
    HRESULT hr = VariantChangeType(&value, &value, 0, base);
    if (FAILED(hr)) return hr;
  }
  ClearTarget(arg);
  switch (base) {
    case VT_I2: case VT_BOOL: *arg.piVal = value.iVal; break;
    case VT_I4: case VT_ERROR: *arg.plVal = value.lVal; break;
    case VT_R4: *arg.pfltVal = value.fltVal; break;
    case VT_R8: *arg.pdblVal = value.dblVal; break;
    case VT_UI1: *arg.pbVal = value.bVal; break;
    case VT_BSTR: *arg.pbstrVal = value.bstrVal; break;
    case VT_DISPATCH: case VT_UNKNOWN: *arg.ppunkVal = value.punkVal; break;
    default:
      if (base & VT_ARRAY) {
        *arg.pparray = value.parray;
        break;
      }
      return DISP_E_BADVARTYPE;
  }
  VariantInit(&value);  // ownership went to the target
  return S_OK;
}

HRESULT DispatchProxy::Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* dp,
                              VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  if (!dp) dp = &empty;
  if (dp->cArgs > kMaxArgs || dp->cNamedArgs > dp->cArgs || (dp->cArgs && !dp->rgvarg) ||
      (dp->cNamedArgs && !dp->rgdispidNamedArgs))
    return E_INVALIDARG;
  Writer w = Channel::Request(Op::Invoke);
  w.U32(handle_);
  w.I32(dispid);
  w.U16(flags);
  w.U32(dp->cArgs);
  w.U32(dp->cNamedArgs);
  ExportObject exporter = Exporter(ch_.get());
  for (UINT i = 0; i < dp->cArgs; ++i) {
    HRESULT hr = WriteVariant(w, dp->rgvarg[i], exporter);
    if (FAILED(hr)) {
      if (argErr) *argErr = i;
      return hr == DISP_E_TYPEMISMATCH || hr == DISP_E_BADVARTYPE ? DISP_E_TYPEMISMATCH : hr;
    }
  }
  for (UINT i = 0; i < dp->cNamedArgs; ++i) w.I32(dp->rgdispidNamedArgs[i]);
  w.U8(result ? 1 : 0);
  w.U8(1);  // the error's text is always wanted: the client's thread gets the error object
  Reply reply;
  HRESULT hr = ch_->Call(w, reply);
  if (FAILED(hr)) return hr;

  Reader r = reply.Body();
  std::int32_t callResult;
  std::uint8_t hasResult;
  if (!r.I32(callResult) || !r.U8(hasResult) || hasResult > 1) return RPC_E_INVALID_DATA;
  VARIANT value;
  VariantInit(&value);
  ImportObject importer = Importer(ch_);
  if (hasResult) {
    hr = ReadVariant(r, value, nullptr, importer);
    if (FAILED(hr)) return hr;
  }
  std::uint32_t outs = 0;
  if (!r.U32(outs) || outs > dp->cArgs) {
    VariantClear(&value);
    return RPC_E_INVALID_DATA;
  }
  for (std::uint32_t k = 0; k < outs; ++k) {
    std::uint32_t index;
    VARIANT out;
    if (!r.U32(index) || index >= dp->cArgs || !(dp->rgvarg[index].vt & VT_BYREF) ||
        FAILED(ReadVariant(r, out, nullptr, importer))) {
      VariantClear(&value);
      return RPC_E_INVALID_DATA;
    }
    HRESULT st = StoreOut(dp->rgvarg[index], out);
    VariantClear(&out);
    if (FAILED(st)) {
      VariantClear(&value);
      return st;
    }
  }
  EXCEPINFO e;
  std::uint32_t badArg = 0;
  if (!ReadExcepInfo(r, e) || !r.U32(badArg)) {
    VariantClear(&value);
    return RPC_E_INVALID_DATA;
  }
  if (result) {
    VariantInit(result);
    *result = value;
  } else {
    VariantClear(&value);
  }
  if (callResult == DISP_E_EXCEPTION) {
    auto text = [](BSTR b) { return std::u16string_view(b ? b : u"", SysStringLen(b)); };
    // The texts are all an EXCEPINFO carries of the server's error object.
    SetThreadErrorObject(GUID_NULL, text(e.bstrSource), text(e.bstrDescription));
    if (excep) {
      *excep = e;
    } else {
      ClearExcepInfo(e);
    }
  } else {
    ClearExcepInfo(e);
  }
  if (argErr && (callResult == DISP_E_TYPEMISMATCH || callResult == DISP_E_PARAMNOTFOUND))
    *argErr = badArg;
  return callResult;
}

class ClassFactoryProxy final : public IClassFactory {
 public:
  ClassFactoryProxy(std::shared_ptr<Channel> ch, pid_t server, const CLSID& clsid, NextServer next)
      : ch_(std::move(ch)), server_(server), clsid_(clsid), next_(std::move(next)) {}
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Reply reply;
    std::shared_ptr<Channel> ch;
    HRESULT hr = CallServing(
        Op::CreateInstance, [&](Writer& w) { w.Guid(iid); }, reply, ch);
    if (FAILED(hr)) return hr;
    IUnknown* p = nullptr;
    hr = ReadObjectReply(ch, reply, reinterpret_cast<void**>(&p));
    if (FAILED(hr)) return hr;
    // The proxy stands for the interface asked for; it answers IUnknown and IDispatch itself.
    *ppv = p;
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    Reply reply;
    std::shared_ptr<Channel> ch;
    HRESULT hr;
    if (lock) {
      hr = CallServing(Op::LockServer, [](Writer& w) { w.U8(1); }, reply, ch);
    } else {
      // An unlock goes where the locks are.
      ch = Current().first;
      Writer w = Channel::Request(Op::LockServer);
      w.Guid(clsid_);
      w.U8(0);
      hr = ch->Call(w, reply);
    }
    if (FAILED(hr)) return hr;
    Reader r = reply.Body();
    std::int32_t result;
    return r.I32(result) ? result : RPC_E_INVALID_DATA;
  }

 private:
  std::pair<std::shared_ptr<Channel>, pid_t> Current() {
    std::lock_guard lock(mutex_);
    return {ch_, server_};
  }

  // Sends a request of `op` (the class, then what `arguments` writes) and receives its reply
  // through `ch`, which it sets to the connection used. A server that refuses it because it
  // withdraws the class (CO_E_SERVER_STOPPING, as the reply or, from a server that ends with the
  // connection unserved, as the refusal of the connection) is left for the next one, found or
  // started as the activation does, and the request goes there; when there is none to start, the
  // refusal is the answer. Fails when the connection breaks or the next server cannot be reached.
  template <class WriteArguments>
  HRESULT CallServing(Op op, const WriteArguments& arguments, Reply& reply, std::shared_ptr<Channel>& ch) {
    for (;;) {
      pid_t server;
      std::tie(ch, server) = Current();
      Writer w = Channel::Request(op);
      w.Guid(clsid_);
      arguments(w);
      const HRESULT called = ch->Call(w, reply);
      // A server that ends while it holds the connection unserved refuses it as a whole: the
      // call fails with the refusal, and goes on as a refused request does.
      const bool refused = called == CO_E_SERVER_STOPPING;
      if (FAILED(called) && !refused) return called;
      if (!refused) {
        Reader r = reply.Body();
        std::int32_t result;
        if (!next_ || !r.I32(result) || result != CO_E_SERVER_STOPPING) return S_OK;
      } else if (!next_) {
        return called;
      }
      const HRESULT hr = MoveOn(ch, server);
      if (hr == REGDB_E_CLASSNOTREG) return refused ? called : S_OK;
      if (FAILED(hr)) return hr;
    }
  }

  // Connects to the next server once `refused` (at the other end of `from`) refused a request.
  // Threads refused at once move on together: the first connects, the others use its connection.
  HRESULT MoveOn(const std::shared_ptr<Channel>& from, pid_t refused) {
    std::lock_guard lock(mutex_);
    if (ch_ != from) return S_OK;
    HRESULT failure = S_OK;
    const int fd = next_(refused, failure);
    if (fd < 0) return failure;
    const pid_t server = PeerProcess(fd);
    try {
      ch_ = std::make_shared<Channel>(fd);
    } catch (const std::bad_alloc&) {
      close(fd);
      return E_OUTOFMEMORY;
    }
    server_ = server;
    return S_OK;
  }

  std::mutex mutex_;  // the connection and its server, changed by MoveOn
  std::shared_ptr<Channel> ch_;
  pid_t server_;
  const CLSID clsid_;
  const NextServer next_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT ConnectClassFactoryProxy(int fd, REFCLSID clsid, NextServer next, REFIID riid, void** ppv) {
  *ppv = nullptr;
  const pid_t server = PeerProcess(fd);
  std::shared_ptr<Channel> ch;
  try {
    ch = std::make_shared<Channel>(fd);
  } catch (const std::bad_alloc&) {
    close(fd);
    return E_OUTOFMEMORY;
  }
  auto* factory = new (std::nothrow) ClassFactoryProxy(ch, server, clsid, std::move(next));
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

}  // namespace norrik::remote
