/*
 * Turns values into length-prefixed little-endian frames and back for calls between processes.
 * Writer appends to one buffer whose header room is reserved first and gets its length when the
 * frame is ended or fetched; Reader walks a received body, checking what is left before it takes
 * bytes. A variant travels as its type tag followed by its value, so WriteValue and ReadOne must
 * keep the same layout for a given tag. Interface pointers never go on the wire: callbacks turn
 * them into an ObjRef and back. A failed write leaves its partial bytes in the buffer, and a
 * failed read may leave the Reader partway through a value.
 */
#include "platform/com/remote_wire.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/com/oleauto.h"

namespace norrik::remote {

namespace {

// Storing byte by byte fixes the order whatever the machine's own and needs no alignment: 0x1234
// becomes 34 12.
void StoreU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void StoreU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

namespace {

// The largest buffer a thread keeps for its next writer: a frame with a 1 MiB argument fits.
constexpr std::size_t kKeptBuffer = 2u << 20;
// Empty while a writer has the buffer, so a second writer alive on the same thread allocates its
// own instead of sharing.
thread_local std::vector<std::uint8_t> t_keptBuffer;

}  // namespace

Writer::Writer() {
  buf_.swap(t_keptBuffer);
  // Assigning keeps the capacity of the swapped-in buffer, so its old contents go but its memory
  // is reused.
  buf_.assign(kHeader, 0);
}

Writer::~Writer() {
  // Of the two buffers the larger survives, unless it is above the limit: one grown to 3 MiB is
  // freed here with the writer.
  if (buf_.capacity() <= kKeptBuffer && buf_.capacity() > t_keptBuffer.capacity()) buf_.swap(t_keptBuffer);
}

void Writer::U16(std::uint16_t v) { StoreU16(Grow(2), v); }
void Writer::U32(std::uint32_t v) { StoreU32(Grow(4), v); }
void Writer::U64(std::uint64_t v) {
  std::uint8_t* p = Grow(8);
  StoreU32(p, static_cast<std::uint32_t>(v));
  StoreU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
void Writer::F64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  U64(bits);
}
void Writer::Guid(const GUID& g) {
  std::uint8_t* p = Grow(16);
  StoreU32(p, g.Data1);
  StoreU16(p + 4, g.Data2);
  StoreU16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}
// The leading byte keeps null apart from empty: null is the single byte 0, empty is 1 and a zero
// length. The length counts UTF-16 units, so "ab" takes 1 + 4 + 4 = 9 bytes.
void Writer::Text(const char16_t* s, std::uint32_t len, bool isNull) {
  U8(isNull ? 0 : 1);
  if (isNull) return;
  U32(len);
  // The wire's UTF-16 is little-endian, as the machine's own is: the text goes as one block.
  std::uint8_t* p = Grow(std::size_t{len} * 2);
  if constexpr (std::endian::native == std::endian::little) {
    if (len) std::memcpy(p, s, std::size_t{len} * 2);
  } else {
    for (std::uint32_t i = 0; i < len; ++i) StoreU16(p + 2 * i, s[i]);
  }
}
// No length is written, so the reader has to learn it from a field sent before. With zero length,
// `p` may be null.
void Writer::Bytes(const void* p, std::uint32_t len) {
  if (len) std::memcpy(Grow(len), p, len);
}
// The offset counts from the body of the current frame, past its header. The four bytes must have
// been written already, and EndFrame must not have been called since, as it moves `frame_` on.
void Writer::PatchU32(std::size_t offset, std::uint32_t v) { StoreU32(buf_.data() + frame_ + kHeader + offset, v); }
// The span covers the whole buffer, frames closed earlier by EndFrame included, so several can go
// out in one send. It points into the buffer, and a later write may move that.
std::span<const std::uint8_t> Writer::Frame() {
  StoreU32(buf_.data() + frame_, static_cast<std::uint32_t>(Size()));
  return buf_;
}
// Closes the current frame and reserves the header of the next one behind it; later writes and
// patches then belong to that next frame.
void Writer::EndFrame() {
  StoreU32(buf_.data() + frame_, static_cast<std::uint32_t>(Size()));
  frame_ = buf_.size();
  Grow(kHeader);
}

bool Reader::U8(std::uint8_t& v) {
  if (n_ < 1) return false;
  v = *p_++;
  --n_;
  return true;
}
bool Reader::U16(std::uint16_t& v) {
  if (n_ < 2) return false;
  v = static_cast<std::uint16_t>(p_[0] | (p_[1] << 8));
  p_ += 2;
  n_ -= 2;
  return true;
}
bool Reader::U32(std::uint32_t& v) {
  if (n_ < 4) return false;
  v = static_cast<std::uint32_t>(p_[0]) | (static_cast<std::uint32_t>(p_[1]) << 8) |
      (static_cast<std::uint32_t>(p_[2]) << 16) | (static_cast<std::uint32_t>(p_[3]) << 24);
  p_ += 4;
  n_ -= 4;
  return true;
}
bool Reader::I32(std::int32_t& v) {
  std::uint32_t u;
  if (!U32(u)) return false;
  v = static_cast<std::int32_t>(u);
  return true;
}
// The low half may be consumed before the high half is found missing, so after a failure the
// reader can't be used to try another type.
bool Reader::U64(std::uint64_t& v) {
  std::uint32_t lo, hi;
  if (!U32(lo) || !U32(hi)) return false;
  v = (static_cast<std::uint64_t>(hi) << 32) | lo;
  return true;
}
bool Reader::F64(double& v) {
  std::uint64_t bits;
  if (!U64(bits)) return false;
  std::memcpy(&v, &bits, sizeof v);
  return true;
}
bool Reader::Guid(GUID& g) {
  if (!U32(g.Data1) || !U16(g.Data2) || !U16(g.Data3)) return false;
  for (std::uint8_t& b : g.Data4)
    if (!U8(b)) return false;
  return true;
}
namespace {

// Copies `len` UTF-16 units from the wire to `out`.
void LoadText(char16_t* out, const std::uint8_t* p, std::uint32_t len) {
  if constexpr (std::endian::native == std::endian::little) {
    if (len) std::memcpy(out, p, std::size_t{len} * 2);
  } else {
    for (std::uint32_t i = 0; i < len; ++i) out[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  }
}

}  // namespace

bool Reader::TextHeader(bool& isNull, std::uint32_t& len) {
  std::uint8_t present;
  if (!U8(present) || present > 1) return false;
  isNull = present == 0;
  len = 0;
  if (isNull) return true;
  // The text must be here in full before anyone allocates for it: a length of 5 with 9 bytes left
  // fails, since 10 are needed. The position stays at the first unit for the caller to copy from.
  return U32(len) && len <= kMaxText && static_cast<std::size_t>(len) * 2 <= n_;
}
bool Reader::Text(std::u16string& out, bool& isNull) {
  out.clear();
  std::uint32_t len;
  if (!TextHeader(isNull, len)) return false;
  out.resize(len);
  LoadText(out.data(), p_, len);
  p_ += std::size_t{len} * 2;
  n_ -= std::size_t{len} * 2;
  return true;
}
// Null gives a null BSTR, and empty gives an allocated one of length zero. The caller frees the
// result; on failure `out` is null.
bool Reader::Text(BSTR& out) {
  out = nullptr;
  bool isNull = false;
  std::uint32_t len;
  if (!TextHeader(isNull, len)) return false;
  if (isNull) return true;
  out = SysAllocStringLen(nullptr, len);
  if (!out) return false;
  LoadText(out, p_, len);
  p_ += std::size_t{len} * 2;
  n_ -= std::size_t{len} * 2;
  return true;
}
bool Reader::Ref(ObjRef& r) {
  std::uint8_t k;
  if (!U32(r.handle) || !U8(k) || k > static_cast<std::uint8_t>(ObjKind::Unknown)) return false;
  r.kind = static_cast<ObjKind>(k);
  // A zero handle and the kind None must come together: handle 7 with None is refused, as is
  // handle 0 with Unknown.
  return (r.handle == 0) == (r.kind == ObjKind::None);
}
// Nothing is copied: `p` points into the received bytes and is good for as long as they are.
bool Reader::Bytes(const std::uint8_t*& p, std::uint32_t len) {
  if (len > n_) return false;
  p = p_;
  p_ += len;
  n_ -= len;
  return true;
}

namespace {

// `value` is the address of the value, not the value, so plain and by-reference variants share
// this code. The tag has been written by the caller.
HRESULT WriteValue(Writer& w, VARTYPE base, const void* value, const ExportObject& exportObject) {
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
      return S_OK;
    case VT_I2:
    case VT_BOOL:
      w.U16(static_cast<std::uint16_t>(*static_cast<const SHORT*>(value)));
      return S_OK;
    case VT_I4:
    case VT_ERROR:
      w.I32(*static_cast<const LONG*>(value));
      return S_OK;
    case VT_R4: {
      float f = *static_cast<const float*>(value);
      // Widening a float to double is exact, so the reader's narrowing gives the same number back.
      w.F64(f);
      return S_OK;
    }
    case VT_R8:
      w.F64(*static_cast<const double*>(value));
      return S_OK;
    case VT_UI1:
      w.U8(*static_cast<const BYTE*>(value));
      return S_OK;
    case VT_BSTR: {
      BSTR b = *static_cast<const BSTR*>(value);
      // Longer text is refused here because TextHeader would reject it at the other end.
      if (SysStringLen(b) > kMaxText) return kMessageTooLarge;
      w.Text(b, SysStringLen(b), b == nullptr);
      return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      IUnknown* u = *static_cast<IUnknown* const*>(value);
      ObjRef ref;
      if (u) {
        HRESULT hr = exportObject(u, base, ref);
        if (FAILED(hr)) return hr;
      }
      w.Ref(ref);
      return S_OK;
    }
    case VT_ARRAY | VT_UI1: {
      SAFEARRAY* a = *static_cast<SAFEARRAY* const*>(value);
      w.U8(a ? 1 : 0);
      if (!a) return S_OK;
      VARTYPE vt = VT_EMPTY;
      if (SafeArrayGetDim(a) != 1 || FAILED(SafeArrayGetVartype(a, &vt)) || vt != VT_UI1)
        return DISP_E_BADVARTYPE;
      LONG lb = 0, ub = -1;
      SafeArrayGetLBound(a, 1, &lb);
      SafeArrayGetUBound(a, 1, &ub);
      // The sum is done in 64 bits because bounds far apart would overflow a LONG. Bounds 2 to 5
      // give 4 elements; 0 to -1 gives none.
      const long long elements = static_cast<long long>(ub) - lb + 1;
      if (elements > kMaxFrame) return kMessageTooLarge;
      auto count = static_cast<std::uint32_t>(elements < 0 ? 0 : elements);
      w.I32(lb);
      w.U32(count);
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(a, &data))) return E_UNEXPECTED;
      w.Bytes(data, count);
      SafeArrayUnaccessData(a);
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

// The address of the value a variant holds or refers to.
const void* ValueAddress(const VARIANT& v) {
  if (v.vt & VT_BYREF) return v.byref;
  // The members of the union share one address, so this serves for every type held in it.
  return &v.llVal;
}

}  // namespace

// The by-reference flag stays in the tag while the value referred to is sent in place of the
// pointer. A reference to a variant holding the VT_I4 5 goes as 0x400C, 0x0003 and four bytes of
// value, 8 in all. An inner reference is refused, which ends the recursion after one level.
HRESULT WriteVariant(Writer& w, const VARIANT& v, const ExportObject& exportObject) {
  VARTYPE base = v.vt & ~VT_BYREF;
  if (v.vt == (VT_BYREF | VT_VARIANT)) {
    if (!v.pvarVal || (v.pvarVal->vt & VT_BYREF)) return DISP_E_BADVARTYPE;
    w.U16(v.vt);
    return WriteVariant(w, *v.pvarVal, exportObject);
  }
  if ((v.vt & VT_BYREF) && !v.byref) return E_POINTER;
  w.U16(v.vt);
  return WriteValue(w, base, ValueAddress(v), exportObject);
}

namespace {

HRESULT ReadOne(Reader& r, VARIANT& out, bool* byRef, const ImportObject& importObject,
                bool nested) {
  // `out` stays VT_EMPTY until its value is complete, so on failure it owns nothing and clearing
  // it is harmless.
  VariantInit(&out);
  if (byRef) *byRef = false;
  std::uint16_t vt;
  if (!r.U16(vt)) return RPC_E_INVALID_DATA;
  if (vt == (VT_BYREF | VT_VARIANT)) {
    // One level only: a reference to a variant holds a plain value.
    if (nested) return RPC_E_INVALID_DATA;
    if (byRef) *byRef = true;
    bool innerByRef = false;
    HRESULT hr = ReadOne(r, out, &innerByRef, importObject, true);
    if (SUCCEEDED(hr) && innerByRef) {
      // The inner value was read in full and may own a string, array or object, so it is released
      // before the refusal.
      VariantClear(&out);
      return RPC_E_INVALID_DATA;
    }
    return hr;
  }
  if (vt & VT_BYREF) {
    if (byRef) *byRef = true;
    // `out` receives the plain value and type; that it was a reference is told through `byRef`
    // alone.
    vt &= ~VT_BYREF;
  }
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      break;
    case VT_I2:
    case VT_BOOL: {
      std::uint16_t x;
      if (!r.U16(x)) return RPC_E_INVALID_DATA;
      out.iVal = static_cast<SHORT>(x);
      break;
    }
    case VT_I4:
    case VT_ERROR:
      if (!r.I32(out.lVal)) return RPC_E_INVALID_DATA;
      break;
    case VT_R4: {
      double d;
      if (!r.F64(d)) return RPC_E_INVALID_DATA;
      out.fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8:
      if (!r.F64(out.dblVal)) return RPC_E_INVALID_DATA;
      break;
    case VT_UI1:
      if (!r.U8(out.bVal)) return RPC_E_INVALID_DATA;
      break;
    case VT_BSTR: {
      BSTR b = nullptr;
      if (!r.Text(b)) return RPC_E_INVALID_DATA;
      out.vt = VT_BSTR;
      out.bstrVal = b;
      return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      ObjRef ref;
      if (!r.Ref(ref)) return RPC_E_INVALID_DATA;
      IUnknown* u = nullptr;
      if (ref.handle != 0) {
        HRESULT hr = importObject(ref, vt, &u);
        if (FAILED(hr)) return hr;
      }
      out.vt = vt;
      // The reference importObject returned passes to `out` without another AddRef, and clearing
      // the variant releases it.
      out.punkVal = u;
      return S_OK;
    }
    case VT_ARRAY | VT_UI1: {
      std::uint8_t present;
      if (!r.U8(present) || present > 1) return RPC_E_INVALID_DATA;
      SAFEARRAY* a = nullptr;
      if (present) {
        std::int32_t lb;
        std::uint32_t count;
        const std::uint8_t* bytes = nullptr;
        // Bytes checks the count against what is left, so a false count fails before an array of
        // that size is created.
        if (!r.I32(lb) || !r.U32(count) || !r.Bytes(bytes, count)) return RPC_E_INVALID_DATA;
        a = SafeArrayCreateVector(VT_UI1, lb, count);
        if (!a) return E_OUTOFMEMORY;
        void* data = nullptr;
        SafeArrayAccessData(a, &data);
        if (count) std::memcpy(data, bytes, count);
        SafeArrayUnaccessData(a);
      }
      out.vt = vt;
      out.parray = a;
      return S_OK;
    }
    default:
      return RPC_E_INVALID_DATA;
  }
  out.vt = vt;
  return S_OK;
}

}  // namespace

// On success the caller owns what `out` holds and clears it. `byRef` may be null when the caller
// doesn't need to know.
HRESULT ReadVariant(Reader& r, VARIANT& out, bool* byRef, const ImportObject& importObject) {
  return ReadOne(r, out, byRef, importObject, false);
}

// Code, source and description travel; the other fields, such as the help file, do not and arrive
// as zero.
void WriteExcepInfo(Writer& w, const EXCEPINFO* e) {
  w.U8(e ? 1 : 0);
  if (!e) return;
  w.I32(e->scode);
  w.U16(e->wCode);
  // An error's texts are cut to what the peer reads rather than lose the error.
  w.Text(e->bstrSource, std::min<UINT>(SysStringLen(e->bstrSource), kMaxText), e->bstrSource == nullptr);
  w.Text(e->bstrDescription, std::min<UINT>(SysStringLen(e->bstrDescription), kMaxText),
         e->bstrDescription == nullptr);
}

// An absent record also returns true, with `e` all zero. On success the caller frees both strings;
// on failure none is left to free.
bool ReadExcepInfo(Reader& r, EXCEPINFO& e) {
  std::memset(&e, 0, sizeof e);
  std::uint8_t present;
  if (!r.U8(present) || present > 1) return false;
  if (!present) return true;
  if (!r.I32(e.scode) || !r.U16(e.wCode)) return false;
  if (!r.Text(e.bstrSource)) return false;
  if (!r.Text(e.bstrDescription)) {
    SysFreeString(e.bstrSource);
    e.bstrSource = nullptr;
    return false;
  }
  return true;
}

}  // namespace norrik::remote
