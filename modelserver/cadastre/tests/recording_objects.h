// Test implementations of every model interface: each member records the vtable slot it was
// reached through and the in arguments it received, and answers typed sample values that depend
// on the slot (a long is 100 + slot, a text "slot<N>", an object a new recording object of the
// declared interface). Their IDispatch is the model classes' own: CadastreDispatchImpl.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "modelserver/cadastre/cadastre_typelib.h"
#include "platform/com/oleauto.h"

namespace recording {

// The vtable slot a pointer to a virtual member function names (IUnknown's QueryInterface is 0).
template <class Pmf>
std::size_t VtableSlot(Pmf pmf) {
  struct Representation {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } r;
  static_assert(sizeof(Pmf) == sizeof(Representation));
  std::memcpy(&r, &pmf, sizeof r);
#if defined(__arm__) || defined(__aarch64__)
  return r.ptr / sizeof(void*);  // the virtual flag is in adj
#else
  return (r.ptr - 1) / sizeof(void*);  // an odd ptr is a virtual function's offset plus one
#endif
}

inline std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

// What one object saw of its last call.
struct Record {
  std::size_t slot = 0;
  std::string ins;  // "I4:5 BOOL:-1 BSTR:text UI1:01 02"
};

IDispatch* NewObject(const IID& iid);

// The state and IUnknown of a recording object whose interface chain ends in I.
template <class I>
class Root : public CadastreDispatchImpl<I> {
 public:
  Record record;

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || Answers<I>(iid)) {
      *ppv = static_cast<I*>(this);  // one chain of single inheritance: one address
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  virtual ~Root() = default;

 protected:
  void Enter(std::size_t slot) {
    record.slot = slot;
    record.ins.clear();
  }
  void Note(const std::string& s) { record.ins += (record.ins.empty() ? "" : " ") + s; }

  // In parameters.
  void FIN(LONG v) { Note("I4:" + std::to_string(v)); }
  void FIN(VARIANT_BOOL v) { Note("BOOL:" + std::to_string(v)); }
  void FIN(BSTR v) { Note("BSTR:" + Narrow(v)); }
  void FIN(SAFEARRAY* psa) {
    std::string s = "UI1:";
    void* data = nullptr;
    if (psa && SUCCEEDED(SafeArrayAccessData(psa, &data))) {
      for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<const BYTE*>(data)[i]);
        s += (i ? " " : "") + std::string(hex);
      }
      SafeArrayUnaccessData(psa);
    }
    Note(s);
  }

  void FINREF(SAFEARRAY** ppsa) {
    if (ppsa)
      FIN(*ppsa);
    else
      Note("UI1:no reference");
  }

  // Out parameters: sample values of the declared type.
  LONG SampleLong() const { return static_cast<LONG>(100 + record.slot); }
  std::u16string SampleText() const {
    std::u16string t = u"slot";
    for (char c : std::to_string(record.slot)) t += static_cast<char16_t>(c);
    return t;
  }
  void FOUT(LONG* p) { *p = SampleLong(); }
  void FOUT(VARIANT_BOOL* p) { *p = VARIANT_TRUE; }
  void FOUT(BSTR* p) { *p = SysAllocString(SampleText().c_str()); }
  void FOUT(VARIANT* p) {
    VariantInit(p);
    p->vt = VT_BSTR;
    p->bstrVal = SysAllocString(SampleText().c_str());
  }
  void FOUT(IUnknown** p) { *p = NewObject(IID_IERComponent); }
  template <class E>
    requires std::is_enum_v<E>
  void FOUT(E* p) {
    *p = static_cast<E>(SampleLong());
  }
  template <class Q>
    requires std::is_base_of_v<IDispatch, Q>
  void FOUT(Q** p) {
    IDispatch* d = NewObject(IidOf<Q>());
    *p = nullptr;
    if (d) {
      d->QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(p));
      d->Release();
    }
  }
  template <class T>
  void FRETVAL(T* p) {
    FOUT(p);
  }

 private:
  template <class J>
  static bool Answers(REFIID iid) {
    using Base = typename CadastreInterfaceTraits<J>::Base;
    if (iid == IidOf<J>()) return true;
    if constexpr (std::is_same_v<Base, IDispatch>)
      return false;
    else
      return Answers<Base>(iid);
  }
  std::atomic<LONG> refs_{1};
};

// Overrides of the own members of interface J, on top of Next (which derives from J).
template <class J, class Next>
struct Own;

#define RECORDING_PARAM_DECL_(F, T, n) CADASTRE_CTYPE_##F(T) CADASTRE_CAT(arg_, n)
#define RECORDING_PARAM_DECL(p) RECORDING_PARAM_DECL_ p
#define RECORDING_PARAM_USE_(F, T, n) this->F(CADASTRE_CAT(arg_, n))
#define RECORDING_PARAM_USE(p) RECORDING_PARAM_USE_ p
#define RECORDING_MEMBER(J, Kind, Name, Dispid, Help, ...)                                 \
  HRESULT CADASTRE_FN_##Kind(Name)(CADASTRE_MAP(RECORDING_PARAM_DECL, __VA_ARGS__)) override { \
    this->Enter(VtableSlot(&J::CADASTRE_FN_##Kind(Name)));                                 \
    (CADASTRE_MAP(RECORDING_PARAM_USE, __VA_ARGS__));                                      \
    return S_OK;                                                                           \
  }
#define RECORDING(J, Form, ...) CADASTRE_FORM_##Form(RECORDING_MEMBER, J, __VA_ARGS__)
#define RECORDING_OWN_(Name, Base, iid, nonextensible, lumetra) \
  template <class Next>                                         \
  struct Own<Name, Next> : Next {                               \
    CADASTRE_MEMBERS_##Name(RECORDING, Name)                    \
  };
CADASTRE_INTERFACES(RECORDING_OWN_)
#undef RECORDING_OWN_

// The recording object of I: its own members over those of each base, over the root.
template <class T>
struct Just {
  using Type = T;
};
template <class I, class J = I>
struct Layers {
  using Base = typename CadastreInterfaceTraits<J>::Base;
  using Type = Own<J, typename std::conditional_t<std::is_same_v<Base, IDispatch>, Just<Root<I>>,
                                                  Layers<I, Base>>::Type>;
};
template <class I>
using Object = typename Layers<I>::Type;

// A new recording object answering `iid` (count 1), as its IDispatch, with its record; null
// for an IID that is not one of the library's interfaces.
struct Made {
  IDispatch* dispatch = nullptr;
  Record* record = nullptr;
};
inline Made Make(const IID& iid) {
  Made m;
#define RECORDING_MAKE_(Name, Base, id, nonextensible, lumetra)        \
  if (iid == IID_##Name) {                                             \
    auto* o = new Object<Name>();                                      \
    m.dispatch = static_cast<IDispatch*>(static_cast<Name*>(o));       \
    m.record = &o->record;                                             \
  }
  CADASTRE_INTERFACES(RECORDING_MAKE_)
#undef RECORDING_MAKE_
  return m;
}
inline IDispatch* NewObject(const IID& iid) { return Make(iid).dispatch; }

}  // namespace recording
