// The client side of the local-server transport: a connection per activation, proxies that
// forward IDispatch, IEnumVARIANT and IClassFactory calls, and the start of a server program.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/combase.h"
#include "platform/com/guid.h"
#include "platform/com/oleauto.h"
#include "platform/com/remote.h"
#include "platform/com/remote_socket.h"
#include "platform/com/remote_wire.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace norrik::remote {

namespace {

// A reply that takes longer than this ends the connection.
int ReplyTimeoutMs() {
  // Unset, non-numeric, zero and negative values all fall back to the default: "abc" gives 0 from
  // atoi and so 120000, while "5000" gives 5000. The variable is read again for each call, so a
  // change made inside the process applies to the next one.
  const char* s = std::getenv("NORRIK_CALL_TIMEOUT_MS");
  int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : 120000;
}

// Bounds a whole activation that has to start a server: the wait for the start lock and the wait
// for the server's socket share this one allowance. Values are parsed as in ReplyTimeoutMs, with
// 10000 ms as the fallback.
int StartTimeoutMs() {
  const char* s = std::getenv("NORRIK_SERVER_START_TIMEOUT_MS");
  int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : 10000;
}

}  // namespace
}  // namespace norrik::remote

// Private interfaces of the proxies: which connection and handle a proxy stands for, and the
// identity of a proxy that answers no interface of its own.
struct INorrikRemoteHandle : IUnknown {
  // An address that serves only as an identity: Exporter compares it with its own channel and does
  // not dereference it.
  virtual void* ConnectionId() = 0;
  virtual std::uint32_t Handle() = 0;

 protected:
  // Protected, so that nobody can delete a proxy through this interface; its lifetime is governed
  // by Release alone.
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

// A reply frame and where its body begins (after the kind and call id).
struct Reply {
  std::vector<std::uint8_t> bytes;
  std::size_t offset = 0;
  // The reader is given a pointer into `bytes`, so the Reply has to stay alive and unchanged while
  // the body is being read.
  Reader Body() const { return Reader(bytes.data() + offset, bytes.size() - offset); }
};

// Owns one connected socket and runs one round trip at a time on it. Proxies and factories hold it
// by shared_ptr, so the socket closes when the last of them goes. Once `broken_` is set it stays
// set: later calls fail at once and releases are dropped.
class Channel : public std::enable_shared_from_this<Channel> {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel() { close(fd_); }

  // Sends a request (after its kind and call id, which are written here) and waits for the
  // reply body after the call id. RPC_E_DISCONNECTED once the server is gone.
  HRESULT Call(Op op, const Writer& args, Reply& reply) {
    // Held from sending to receiving, so the next frame on the socket is the answer to this
    // request. Other threads that share the channel wait here for the whole round trip, and code
    // that runs under the lock must not release a proxy, since that would lock the same mutex
    // again.
    std::lock_guard lock(mutex_);
    if (broken_) return RPC_E_DISCONNECTED;
    // Incremented before use, so the first call has id 1; one-way messages carry 0.
    std::uint32_t id = ++nextCall_;
    Writer w;
    w.U8(static_cast<std::uint8_t>(Kind::Request));
    w.U32(id);
    w.U8(static_cast<std::uint8_t>(op));
    w.Bytes(args.Data().data(), static_cast<std::uint32_t>(args.Data().size()));
    // A timeout has to end the connection as surely as a failed send does: the late reply could
    // still arrive, and the next call would read it as its own.
    if (!SendFrame(fd_, w.Frame()) || !ReceiveFrame(fd_, reply.bytes, ReplyTimeoutMs())) {
      broken_ = true;
      return RPC_E_DISCONNECTED;
    }
    Reader r(reply.bytes.data(), reply.bytes.size());
    std::uint8_t kind;
    std::uint32_t gotId;
    // A frame of another kind or with another id means the two sides no longer agree on where they
    // are in the stream. There is no way to resynchronise, so the channel is given up.
    if (!r.U8(kind) || kind != static_cast<std::uint8_t>(Kind::Reply) || !r.U32(gotId) || gotId != id) {
      broken_ = true;
      return RPC_E_INVALID_DATA;
    }
    // The header's length is derived from what the reader has left: in a frame of 20 bytes with 15
    // unread, the body starts at offset 5.
    reply.offset = reply.bytes.size() - r.Remaining();
    return S_OK;
  }

  // A call whose reply is only the server's HRESULT.
  HRESULT CallForResult(Op op, const Writer& args) {
    // Two results are kept apart here: `hr` says whether the round trip worked, `result` is what
    // the server's method returned. A server failure is passed on as it is and leaves the channel
    // usable.
    Reply reply;
    HRESULT hr = Call(op, args, reply);
    if (FAILED(hr)) return hr;
    Reader r = reply.Body();
    std::int32_t result;
    return r.I32(result) ? result : RPC_E_INVALID_DATA;
  }

  // Gives a server handle back without waiting for an answer, so it can run from a destructor. A
  // failed send is not reported to the caller, but it marks the channel broken for the calls that
  // follow.
  void Release(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    Writer w;
    w.U8(static_cast<std::uint8_t>(Kind::OneWay));
    w.U32(0);
    w.U8(static_cast<std::uint8_t>(Op::Release));
    w.U32(handle);
    if (!SendFrame(fd_, w.Frame())) broken_ = true;
  }

 private:
  int fd_;
  std::mutex mutex_;
  std::uint32_t nextCall_ = 0;
  bool broken_ = false;
};

// Declared ahead of the proxy classes because their methods import references through it, while
// its body needs those classes complete. On success the new proxy owns the handle in `ref` and
// gives it back when it is destroyed.
HRESULT MakeProxy(const std::shared_ptr<Channel>& ch, const ObjRef& ref, IUnknown** out);

// Turns a reference received from the server into a proxy.
ImportObject Importer(const std::shared_ptr<Channel>& ch) {
  // The lambda holds its own shared_ptr, which each proxy it makes then copies, so an imported
  // object keeps the connection open after the proxy that received it is gone.
  return [ch](const ObjRef& ref, VARTYPE vt, IUnknown** out) -> HRESULT {
    IUnknown* p = nullptr;
    HRESULT hr = MakeProxy(ch, ref, &p);
    if (FAILED(hr)) return hr;
    // A value typed VT_DISPATCH will be called through IDispatch, so a proxy of another kind must
    // not be stored there. Releasing the proxy also gives the server's handle back. Other variant
    // types accept whichever kind came.
    if (vt == VT_DISPATCH && ref.kind != ObjKind::Dispatch) {
      p->Release();
      return RPC_E_INVALID_DATA;
    }
    *out = p;
    return S_OK;
  };
}

// Only the server's own objects, reached through this connection, can be passed back to it.
ExportObject Exporter(Channel* ch) {
  return [ch](IUnknown* object, VARTYPE, ObjRef& out) -> HRESULT {
    INorrikRemoteHandle* h = nullptr;
    // An object that does not know the private interface lives in this process and has no handle
    // the server could resolve, so it is refused as a type mismatch.
    if (FAILED(object->QueryInterface(IidOf<INorrikRemoteHandle>(), reinterpret_cast<void**>(&h))))
      return DISP_E_TYPEMISMATCH;
    // Handles have meaning only within their own connection: handle 5 of another channel could
    // name a different object here. The comparison is made before the reference is released, while
    // `h` is still valid.
    bool same = h->ConnectionId() == ch;
    out = ObjRef{h->Handle(), ObjKind::Dispatch};
    h->Release();
    return same ? S_OK : DISP_E_TYPEMISMATCH;
  };
}

// Reads an HRESULT and an object reference and makes the proxy.
HRESULT ReadObjectReply(const std::shared_ptr<Channel>& ch, const Reply& reply, void** ppv) {
  // Both fields are read before the result is judged, so even a failure reply must carry a
  // reference. A success with handle 0 means there is no object and becomes E_NOINTERFACE. Other
  // success codes, S_FALSE for instance, reach the caller unchanged.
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

// Common part of the proxies that stand for a server handle: reference counting, the private
// identity and QueryInterface. Counting is local, so AddRef and Release cost no round trip; the
// server hears of it once, when the last reference goes. `Itf` is the interface the proxy
// implements.
template <class Itf>
class ProxyBase : public Itf, public INorrikRemoteHandle {
 public:
  ProxyBase(std::shared_ptr<Channel> ch, std::uint32_t handle) : ch_(std::move(ch)), handle_(handle) {}
  // The body runs before `ch_` is destroyed, so the release is still sent when this proxy is the
  // last user of the channel and the socket closes right after it.
  virtual ~ProxyBase() { ch_->Release(handle_); }

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    // The destructor is virtual, so deleting from the base also runs the derived proxy's
    // destructor. No member may be touched afterwards, which is why the count is returned from a
    // local.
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
    // IUnknown goes through `Itf` because the class inherits it twice, and a direct cast would be
    // ambiguous. UnknownProxy passes false for `answersItf`, so a request for its placeholder
    // interface goes to the server like any other.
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
    // Each interface not answered above costs a round trip, and a success yields a separate proxy
    // with a reference count of its own.
    Writer w;
    w.U32(handle_);
    w.Guid(iid);
    Reply reply;
    HRESULT hr = ch_->Call(Op::QueryInterface, w, reply);
    if (FAILED(hr)) return hr;
    return ReadObjectReply(ch_, reply, ppv);
  }

  std::shared_ptr<Channel> ch_;
  std::uint32_t handle_;

 private:
  // Starts at 1: the creator owns the first reference, so MakeProxy hands the object out without
  // calling AddRef.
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
    Writer w;
    w.U32(handle_);
    Reply reply;
    HRESULT hr = ch_->Call(Op::GetTypeInfoCount, w, reply);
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
    // The arguments are checked before anything is sent, so a bad call costs no round trip. The
    // locale is ignored and does not travel to the server.
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0) return E_INVALIDARG;
    if (count > kMaxNames) return E_INVALIDARG;
    Writer w;
    w.U32(handle_);
    w.U32(count);
    for (UINT i = 0; i < count; ++i) {
      if (!names[i]) return E_INVALIDARG;
      std::size_t n = WideLength(names[i]);
      w.Text(names[i], static_cast<std::uint32_t>(n), false);
    }
    Reply reply;
    HRESULT hr = ch_->Call(Op::GetIDsOfNames, w, reply);
    if (FAILED(hr)) return hr;
    Reader r = reply.Body();
    std::int32_t result;
    std::uint32_t n;
    if (!r.I32(result) || !r.U32(n)) return RPC_E_INVALID_DATA;
    // The server sends an id for every name or none at all. For three names, 0 leaves `ids`
    // untouched, 3 fills it, and 2 is refused as malformed. The ids are filled even when `result`
    // is a failure, so that the caller can see which names were unknown.
    if (n != 0 && n != count) return RPC_E_INVALID_DATA;
    for (UINT i = 0; i < n; ++i)
      if (!r.I32(ids[i])) return RPC_E_INVALID_DATA;
    return result;
  }

  HRESULT Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override;
};

// An enumerator of the server. The position lives there, so Next, Skip and Reset on this proxy act
// on shared state, and Clone yields a proxy for a second enumerator.
class EnumProxy final : public ProxyBase<IEnumVARIANT> {
 public:
  using ProxyBase::ProxyBase;
  HRESULT QueryInterface(REFIID iid, void** ppv) override { return QueryLocalOrRemote(iid, ppv, true); }
  ULONG AddRef() override { return ProxyBase::AddRef(); }
  ULONG Release() override { return ProxyBase::Release(); }

  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
    // Only a request for a single element may omit the count, because its return value alone tells
    // whether the element was delivered.
    if (!rgVar || (celt != 1 && !pCeltFetched)) return E_POINTER;
    if (pCeltFetched) *pCeltFetched = 0;
    ULONG done = 0;
    HRESULT last = S_OK;
    while (done < celt) {
      // A large request is split into several round trips: if the limit were 100, a `celt` of 250
      // would ask for 100, 100 and 50. Other threads may use the channel between two batches.
      ULONG batch = celt - done > kMaxEnumBatch ? kMaxEnumBatch : celt - done;
      Writer w;
      w.U32(handle_);
      w.U32(batch);
      Reply reply;
      HRESULT hr = ch_->Call(Op::EnumNext, w, reply);
      Reader r = reply.Body();
      std::int32_t result = hr;
      std::uint32_t fetched = 0;
      if (SUCCEEDED(hr) && (!r.I32(result) || !r.U32(fetched) || fetched > batch)) hr = RPC_E_INVALID_DATA;
      // Elements are stored behind those of earlier batches, at `done + i`. Objects among them
      // become proxies on this same channel.
      for (std::uint32_t i = 0; SUCCEEDED(hr) && i < fetched; ++i)
        hr = ReadVariant(r, rgVar[done + i], nullptr, Importer(ch_));
      if (FAILED(hr) || FAILED(result)) {
        for (ULONG i = 0; i < done + fetched; ++i) VariantClear(&rgVar[i]);
        return FAILED(hr) ? hr : result;
      }
      done += fetched;
      last = result;
      // A short batch or a result other than S_OK marks the end of the sequence, so no further
      // request is made.
      if (result != S_OK || fetched < batch) break;
    }
    if (pCeltFetched) *pCeltFetched = done;
    // A full delivery is S_OK whatever the last batch reported. With fewer elements the server's
    // own code is kept, and a plain S_OK turns into S_FALSE, since callers detect the end by it. A
    // `celt` of 0 skips the loop and gives S_OK.
    return done == celt ? S_OK : (last == S_OK ? S_FALSE : last);
  }
  HRESULT Skip(ULONG celt) override { return Simple(Op::EnumSkip, celt, true); }
  HRESULT Reset() override { return Simple(Op::EnumReset, 0, false); }
  HRESULT Clone(IEnumVARIANT** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    Writer w;
    w.U32(handle_);
    Reply reply;
    HRESULT hr = ch_->Call(Op::EnumClone, w, reply);
    if (FAILED(hr)) return hr;
    IUnknown* u = nullptr;
    hr = ReadObjectReply(ch_, reply, reinterpret_cast<void**>(&u));
    if (FAILED(hr)) return hr;
    // The reply only promises some object. An EnumProxy answers this query locally, while another
    // kind asks the server for the interface. The query takes its own reference, so the first one
    // is dropped whatever the outcome.
    hr = u->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(pp));
    u->Release();
    return hr;
  }

 private:
  // Sends an operation that returns nothing but an HRESULT. The count is written only for
  // operations that have one, because the argument layout has to match what the server reads for
  // `op`.
  HRESULT Simple(Op op, ULONG count, bool withCount) {
    Writer w;
    w.U32(handle_);
    if (withCount) w.U32(count > kMaxEnumBatch * 1024u ? kMaxEnumBatch * 1024u : count);
    return ch_->CallForResult(op, w);
  }
};

// Stands for a server object that came as a bare IUnknown. It offers no methods of its own; a
// caller uses it to query for something else or to pass the object back to the server.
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
      // A failed allocation gives null, and the cast keeps null as null, so the check after the
      // switch works for every kind.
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
    // The server has already counted this handle as handed out. With no proxy to own it, it must
    // be given back here or it would stay in use until the connection ends.
    ch->Release(ref.handle);
    return E_OUTOFMEMORY;
  }
  *out = p;
  return S_OK;
}

// Frees what a by-reference argument's target holds before a new value goes there.
void ClearTarget(VARIANT& arg) {
  // Removing the flag leaves the type of the target: 0x4008 (VT_BYREF with VT_BSTR) becomes 8,
  // VT_BSTR. Numeric targets own nothing and pass through untouched. Pointers are set to null
  // after freeing, so a later clear by the caller does not free them twice.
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
  // A VARIANT target can hold any type, so the value moves in whole, without conversion. Resetting
  // `value` afterwards leaves one owner, and the caller's VariantClear then does nothing.
  if (arg.vt == (VT_BYREF | VT_VARIANT)) {
    VariantClear(arg.pvarVal);
    *arg.pvarVal = value;
    VariantInit(&value);
    return S_OK;
  }
  VARTYPE base = arg.vt & ~VT_BYREF;
  // A typed target has a fixed width, so the value must have exactly its type: a VT_I2 of 7 meant
  // for a VT_I4 target is converted first and then stored through `plVal`. The conversion comes
  // before ClearTarget, so when it fails the target keeps its old content.
  if (value.vt != base) {
    HRESULT hr = VariantChangeType(&value, &value, 0, base);
    if (FAILED(hr)) return hr;
  }
  ClearTarget(arg);
  switch (base) {
    // The types paired in one case share a representation: VT_BOOL is a 16-bit value like VT_I2,
    // and VT_ERROR a 32-bit one like VT_I4.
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

// Publishes the server's error text as the calling thread's error object, where a client that
// ignores EXCEPINFO still finds it. It is best effort: if the object cannot be made, the call's
// own result is unaffected.
void SetClientErrorInfo(const EXCEPINFO& e) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return;
  if (e.bstrDescription) create->SetDescription(e.bstrDescription);
  if (e.bstrSource) create->SetSource(e.bstrSource);
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    // SetErrorInfo holds its own reference, so both local ones are dropped here.
    info->Release();
  }
  create->Release();
}

// Sends one call and unpacks its reply in wire order: result code, optional return value, changed
// by-reference arguments, then error details. The reader only moves forward, so each part must be
// consumed before the next. Until it is handed over, `value` is owned here, and the exits after it
// is read have to clear it.
HRESULT DispatchProxy::Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* dp,
                              VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  if (!dp) dp = &empty;
  // The counts drive the loops below, so a count without its array is refused here, as are more
  // named arguments than arguments.
  if (dp->cArgs > kMaxArgs || dp->cNamedArgs > dp->cArgs || (dp->cArgs && !dp->rgvarg) ||
      (dp->cNamedArgs && !dp->rgdispidNamedArgs))
    return E_INVALIDARG;
  Writer w;
  w.U32(handle_);
  w.I32(dispid);
  w.U16(flags);
  w.U32(dp->cArgs);
  w.U32(dp->cNamedArgs);
  ExportObject exporter = Exporter(ch_.get());
  for (UINT i = 0; i < dp->cArgs; ++i) {
    HRESULT hr = WriteVariant(w, dp->rgvarg[i], exporter);
    if (FAILED(hr)) {
      // The index is a position in `rgvarg`, which holds the arguments in reverse: 0 is the last
      // one. Both kinds of unsendable value are reported as a type mismatch, the code callers
      // expect together with `argErr`.
      if (argErr) *argErr = i;
      return hr == DISP_E_TYPEMISMATCH || hr == DISP_E_BADVARTYPE ? DISP_E_TYPEMISMATCH : hr;
    }
  }
  for (UINT i = 0; i < dp->cNamedArgs; ++i) w.I32(dp->rgdispidNamedArgs[i]);
  // Tells the server whether the caller wants a return value.
  w.U8(result ? 1 : 0);
  w.U8(1);  // the error's text is always wanted: the client's thread gets the error object
  Reply reply;
  HRESULT hr = ch_->Call(Op::Invoke, w, reply);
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
  // At most one changed value per argument can come back, which also bounds the loop.
  if (!r.U32(outs) || outs > dp->cArgs) {
    VariantClear(&value);
    return RPC_E_INVALID_DATA;
  }
  for (std::uint32_t k = 0; k < outs; ++k) {
    std::uint32_t index;
    VARIANT out;
    // The index comes from the other process. It must name an existing argument that is by
    // reference, since StoreOut writes through the pointer held there; for a plain value that
    // field is no pointer.
    if (!r.U32(index) || index >= dp->cArgs || !(dp->rgvarg[index].vt & VT_BYREF) ||
        FAILED(ReadVariant(r, out, nullptr, importer))) {
      VariantClear(&value);
      return RPC_E_INVALID_DATA;
    }
    HRESULT st = StoreOut(dp->rgvarg[index], out);
    // After a successful store `out` is empty and this does nothing; after a failed one it frees
    // the value that was not taken over.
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
    // The caller's result is treated as uninitialised, so its old content is not freed. The copy
    // that follows moves ownership, and `value` must not be cleared after it.
    VariantInit(result);
    *result = value;
  } else {
    VariantClear(&value);
  }
  // The error object is made while the strings are still owned here. Then either the caller's
  // EXCEPINFO takes them over and the caller frees them, or they are freed on the spot.
  if (callResult == DISP_E_EXCEPTION) {
    SetClientErrorInfo(e);
    if (excep) {
      *excep = e;
    } else {
      SysFreeString(e.bstrSource);
      SysFreeString(e.bstrDescription);
    }
  } else {
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
  }
  // These are the two results for which an argument index has a meaning; otherwise `argErr` is
  // left as it was.
  if (argErr && (callResult == DISP_E_TYPEMISMATCH || callResult == DISP_E_PARAMNOTFOUND))
    *argErr = badArg;
  return callResult;
}

// A factory that exists only on the client. It holds no server handle; each request names the
// class by `clsid_` instead, so destroying it sends nothing and merely drops its share of the
// channel.
class ClassFactoryProxy final : public IClassFactory {
 public:
  ClassFactoryProxy(std::shared_ptr<Channel> ch, const CLSID& clsid) : ch_(std::move(ch)), clsid_(clsid) {}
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
    // Aggregation would need the outer object's IUnknown inside the server, and this transport
    // passes only the server's own objects back to it.
    if (outer) return CLASS_E_NOAGGREGATION;
    Writer w;
    w.Guid(clsid_);
    w.Guid(iid);
    Reply reply;
    HRESULT hr = ch_->Call(Op::CreateInstance, w, reply);
    if (FAILED(hr)) return hr;
    IUnknown* p = nullptr;
    hr = ReadObjectReply(ch_, reply, reinterpret_cast<void**>(&p));
    if (FAILED(hr)) return hr;
    // The proxy stands for the interface asked for; it answers IUnknown and IDispatch itself.
    *ppv = p;
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    // The lock is requested by class, not by handle, so it is not tied to this proxy: releasing
    // the factory sends no matching unlock.
    Writer w;
    w.Guid(clsid_);
    w.U8(lock ? 1 : 0);
    return ch_->CallForResult(Op::LockServer, w);
  }

 private:
  std::shared_ptr<Channel> ch_;
  CLSID clsid_;
  std::atomic<ULONG> refs_{1};
};

// The program registered for the class, as an argument vector, or empty.
std::vector<std::string> LocalServerCommand(REFCLSID clsid) {
  // A missing key and an empty value are treated alike and give an empty vector, which the
  // activation reports as a class that is not registered.
  std::u16string value =
      RegReadText(HKEY_CLASSES_ROOT, u"CLSID\\" + FormatGuid(clsid) + u"\\LocalServer32")
          .value_or(u"");
  if (value.empty()) return {};
  // An unquoted path with blanks that names an existing file as a whole is the program (as the
  // system's loader accepts); otherwise the line is split by the Windows rules.
  std::vector<std::u16string> words;
  if (value[0] != u'"' && FileCanBeOpenedForReading(value))
    words.push_back(value);
  else
    words = SplitCommandLine(value);
  if (words.empty() || words[0].empty()) return {};
  std::vector<std::string> argv;
  // Only the program is mapped as a path. The remaining words are converted to UTF-8 and otherwise
  // passed on as registered.
  argv.push_back(MapPathUtf8(Utf16ToUtf8(words[0])));
  for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(Utf16ToUtf8(words[i]));
  return argv;
}

// Starts the server detached from this process (its own session; output to a log under run/).
// False when it could not be executed.
bool StartServer(const std::vector<std::string>& command, const std::string& logPath) {
  if (command.empty()) return false;
  std::vector<std::string> arguments(command.begin() + 1, command.end());
  // The conventional switch that tells a COM server it was started for automation, not by a user.
  // It follows the registered arguments.
  arguments.push_back("-Embedding");
  return StartDetachedProgram(command[0], arguments, logPath) != FALSE;
}

// Takes the start lock of a class, waiting at most until `deadline`.
int LockStart(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  // The file is only something to lock; its content is not used. O_CLOEXEC matters because a flock
  // belongs to the open file: a server that inherited the descriptor would keep the lock after
  // this client closes it.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // The non-blocking form is polled because a blocking flock could not honour the deadline. The
  // lock is tried before the clock is looked at, so a free lock is taken even when the deadline
  // has passed.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fd;
}

}  // namespace

// Connects to the class's server, starting it if nobody listens, and answers with a factory proxy.
// Each activation opens a connection of its own, shared by the objects made through that factory.
HRESULT ActivateLocalServer(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  std::string path = ClassSocketPath(clsid);
  // A server that is already running is reached without the lock or the registry, so the command
  // is looked up only when one has to be started.
  int fd = Connect(path);
  if (fd < 0) {
    std::vector<std::string> command = LocalServerCommand(clsid);
    if (command.empty()) return REGDB_E_CLASSNOTREG;
    // Fixed before the lock is taken, so waiting for it uses up the same allowance: with 10 s in
    // all, 3 s spent on the lock leave 7 s for the server to come up.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartTimeoutMs());
    std::string base = SocketFolder() + "/" + FormatGuidUtf8(clsid);
    int lock = LockStart(base + ".start", deadline);
    if (lock < 0) return CO_E_SERVER_EXEC_FAILURE;
    // Another client may have started it while we waited for the lock.
    fd = Connect(path);
    if (fd < 0 && !StartServer(command, base + ".log")) {
      close(lock);
      return CO_E_SERVER_EXEC_FAILURE;
    }
    // Running the program does not mean it listens yet, so the socket is tried every 10 ms. The
    // loop is skipped when the connection made under the lock succeeded.
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fd = Connect(path);
    }
    // Kept until the server answers or the time is up. Released earlier, the next client would
    // find no socket yet and start a second server.
    close(lock);
    if (fd < 0) return CO_E_SERVER_EXEC_FAILURE;
  }
  // From here the channel owns the descriptor, and the returns below close it by dropping the last
  // reference.
  auto ch = std::make_shared<Channel>(fd);
  auto* factory = new (std::nothrow) ClassFactoryProxy(ch, clsid);
  if (!factory) return E_OUTOFMEMORY;
  // The query takes the caller's reference and the Release drops the creator's. If `riid` is not
  // supported, that Release destroys the factory and closes the connection.
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

namespace {
// Installed when the library loads: CoGetClassObject reaches local servers through it.
const bool g_installed = [] {
  // Runs during static initialisation, so it must not rely on other files' globals being ready; it
  // only hands over a function pointer.
  SetLocalServerActivator(&ActivateLocalServer);
  return true;
}();
}  // namespace

}  // namespace norrik::remote
