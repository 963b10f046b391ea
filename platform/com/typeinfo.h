// Type information of dual interfaces, described once in C++ tables, and the IDispatch that
// answers from them.
//
// A component describes each dual interface with an InterfaceDesc: its name, IID, base
// interface and members (DISPID, invoke kind, parameters). Each member also carries a thunk made
// from the C++ member function, so a late-bound call reaches exactly the vtable slot an
// early-bound client would. The parameter list written in the table is checked against the
// C++ signature at compile time (NORRIK_DISP_MEMBER).
#pragma once

#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/interfaces.h"
#include "platform/com/oleauto.h"

// Parameter flags, as in type libraries.
#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10

namespace norrik {

enum class InvokeKind : WORD {
  Func = DISPATCH_METHOD,
  PropGet = DISPATCH_PROPERTYGET,
  PropPut = DISPATCH_PROPERTYPUT,
  PropPutRef = DISPATCH_PROPERTYPUTREF,
};

// Interface flags.
enum InterfaceFlags : WORD {
  kIfDual = 0x1,
  kIfOleAutomation = 0x2,
  kIfNonExtensible = 0x4,
  kIfHidden = 0x8,
};

struct ParamDesc {
  const char16_t* name;
  VARTYPE vt;         // automation type: VT_I4 (also for enumerations), VT_BSTR, VT_DISPATCH,
                      // VT_ARRAY | VT_UI1, ... An out or retval parameter gives the type it points
                      // at, without VT_BYREF. An in parameter that C++ takes by pointer (an IDL
                      // `[in] SAFEARRAY(unsigned char)*`) adds VT_BYREF; late-bound callers must
                      // then pass it by reference.
  WORD flags;         // PARAMFLAG_*: an out or retval parameter is a pointer in C++
  const char16_t* typeName = nullptr;  // for the IDL text: an enumeration or interface name
};

struct MemberDesc {
  const char16_t* name;
  DISPID dispid;
  InvokeKind kind;
  const char16_t* helpString;
  const ParamDesc* params;  // in declaration order, retval included
  UINT cParams;
  // Calls the member on a pointer to the interface. `args` holds one VARIANT per parameter in
  // declaration order, each of the declared type without VT_BYREF (a VT_VARIANT parameter's slot
  // is the value itself). Ins are borrowed: the caller keeps and clears them. Outs and in-by-pointer
  // values are moved into the call and back into their slot, so in-out values work; the caller
  // owns what comes back.
  HRESULT (*call)(void* pInterface, VARIANT* args);
};

struct InterfaceDesc {
  const char16_t* name;
  IID iid;
  const InterfaceDesc* base;  // null when the interface derives from IDispatch directly
  const MemberDesc* members;  // in vtable order
  UINT cMembers;
  const char16_t* helpString;
  WORD flags;                 // InterfaceFlags
};

struct EnumConstDesc {
  const char16_t* name;
  LONG value;
};
struct EnumDesc {
  const char16_t* name;
  const GUID* uuid;  // may be null
  const char16_t* helpString;
  const EnumConstDesc* constants;
  UINT cConstants;
};
struct CoClassDesc {
  const char16_t* name;
  CLSID clsid;
  const char16_t* helpString;
  const InterfaceDesc* const* interfaces;  // the first one is the default interface
  UINT cInterfaces;
  bool noncreatable;
};
struct TypeLibDesc {
  const char16_t* name;
  GUID libid;
  WORD major;
  WORD minor;
  LCID lcid;
  const char16_t* helpString;
  const InterfaceDesc* const* interfaces;
  UINT cInterfaces;
  const EnumDesc* const* enums;
  UINT cEnums;
  const CoClassDesc* const* coclasses;
  UINT cCoClasses;
};

// ---- Type information and registration ------------------------------------------------------

// Makes the ITypeInfo of one interface (never fails but for memory: E_OUTOFMEMORY). `desc` must
// outlive the type information (descriptions are static tables).
NORRIK_API HRESULT CreateTypeInfo(const InterfaceDesc& desc, ITypeInfo** ppTInfo);

// Whether HKCR\TypeLib\{libid}\<major>.<minor> is registered: S_OK or TYPE_E_LIBNOTREGISTERED.
NORRIK_API HRESULT CheckTypeLibRegistered(const GUID& libid, WORD major, WORD minor);

// Writes HKCR\TypeLib\{libid}\<ver> (help string, "<lcid>\win32" = modulePath, FLAGS, HELPDIR)
// and HKCR\Interface\{iid} for every interface (name, ProxyStubClsid32, TypeLib with Version).
// <ver> and <lcid> are hexadecimal as the platform writes them ("1.5", "0", "409"). All or
// nothing: TYPE_E_REGISTRYACCESS when the registry cannot be written.
NORRIK_API HRESULT RegisterTypeLib(const TypeLibDesc& lib, const char16_t* modulePath);
// Removes what RegisterTypeLib wrote (the TypeLib key goes when no other version remains; an
// Interface key only while it still names this library and version). TYPE_E_REGISTRYACCESS
// when that version is not registered.
NORRIK_API HRESULT UnRegisterTypeLib(const TypeLibDesc& lib);

// Looks a member up by name, ignoring case, through the base interfaces first and then the
// interface's own members in vtable order: the first match wins.
NORRIK_API const MemberDesc* FindMemberByName(const InterfaceDesc& desc, const char16_t* name);

// Invokes a member of `desc` on `pInterface` (a pointer to the described interface) as
// IDispatch::Invoke does:
// - the member is the first one in vtable order (bases first) with that DISPID whose kind is
//   among wFlags, so DISPATCH_METHOD | DISPATCH_PROPERTYGET reaches either; none:
//   DISP_E_MEMBERNOTFOUND;
// - arguments arrive in reverse order (rgvarg[cArgs - 1] is the first); named arguments come
//   first in rgvarg and name a parameter by its zero-based position; a property put takes its
//   value as the named argument DISPID_PROPERTYPUT, without which it fails with
//   DISP_E_PARAMNOTFOUND; an unknown name also gives DISP_E_PARAMNOTFOUND;
// - a count of arguments other than the member's in and out parameters: DISP_E_BADPARAMCOUNT;
// - an in-argument that holds exactly the declared type (not VARIANT) reaches the member as it
//   is, without a copy, as in an early-bound call; other ins are coerced with VariantChangeType
//   (by-reference arguments are read through); one that cannot be: DISP_E_TYPEMISMATCH (DISP_E_OVERFLOW when out of range) with *puArgErr = its
//   index in rgvarg; outs, and ins taken by pointer, must be passed by reference (VT_BYREF with
//   the declared type, or VT_BYREF | VT_VARIANT), else DISP_E_TYPEMISMATCH;
// - the retval goes to *pVarResult (initialised first; ignored for a put; freed when null); by
//   reference outs receive their values only when the member succeeds;
// - a failing member gives DISP_E_EXCEPTION with EXCEPINFO filled from the error object the
//   member set (taken from the thread; the thread's error object is cleared before the call),
//   scode the member's HRESULT, and without an error object the system text of the code as
//   description. With a null pExcepInfo the member's HRESULT itself is returned and its error
//   object stays on the thread.
// A member that throws a C++ exception counts as failing with E_UNEXPECTED. A call with no more
// than eight parameters allocates nothing of its own (a failure's EXCEPINFO aside).
NORRIK_API HRESULT InvokeMember(const InterfaceDesc& desc, void* pInterface, DISPID dispid,
                                WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                EXCEPINFO* pExcepInfo, UINT* puArgErr);

// The IDL text of a type library, for people to read (UTF-8). Writes at most size - 1
// characters and a NUL into `buffer` (nothing when it is null or size is 0) and returns the
// length of the whole text without the NUL, so a caller can size the buffer with a first call.
NORRIK_API std::size_t WriteIdl(const TypeLibDesc& lib, char* buffer, std::size_t size);

// ---- Thunks: from a C++ member function to a call with VARIANT slots --------------------------

namespace dispatch_detail {

template <class T>
struct Binder;  // how one C++ parameter type is taken from and given back to its slot

template <class T, VARTYPE... Vts>
struct ValueBinder {
  using Storage = T;
  static constexpr bool kOut = false;
  static constexpr bool Accepts(VARTYPE vt) { return ((vt == Vts) || ...); }
};

template <>
struct Binder<double> : ValueBinder<double, VT_R8> {
  static void Load(VARIANT& v, double& s) { s = v.dblVal; }
};
template <>
struct Binder<float> : ValueBinder<float, VT_R4> {
  static void Load(VARIANT& v, float& s) { s = v.fltVal; }
};
template <>
struct Binder<LONG> : ValueBinder<LONG, VT_I4> {
  static void Load(VARIANT& v, LONG& s) { s = v.lVal; }
};
template <>
struct Binder<ULONG> : ValueBinder<ULONG, VT_UI4> {
  static void Load(VARIANT& v, ULONG& s) { s = v.ulVal; }
};
// SHORT and VARIANT_BOOL are one C++ type; the table says which it is.
template <>
struct Binder<SHORT> : ValueBinder<SHORT, VT_I2, VT_BOOL> {
  static void Load(VARIANT& v, SHORT& s) { s = v.iVal; }
};
template <>
struct Binder<BYTE> : ValueBinder<BYTE, VT_UI1> {
  static void Load(VARIANT& v, BYTE& s) { s = v.bVal; }
};
template <>
struct Binder<BSTR> : ValueBinder<BSTR, VT_BSTR> {
  static void Load(VARIANT& v, BSTR& s) { s = v.bstrVal; }
};
template <>
struct Binder<IDispatch*> : ValueBinder<IDispatch*, VT_DISPATCH> {
  static void Load(VARIANT& v, IDispatch*& s) { s = v.pdispVal; }
};
template <>
struct Binder<IUnknown*> : ValueBinder<IUnknown*, VT_UNKNOWN, VT_DISPATCH> {
  static void Load(VARIANT& v, IUnknown*& s) { s = v.punkVal; }
};
template <>
struct Binder<SAFEARRAY*> {
  using Storage = SAFEARRAY*;
  static constexpr bool kOut = false;
  static constexpr bool Accepts(VARTYPE vt) { return (vt & VT_ARRAY) != 0; }
  static void Load(VARIANT& v, SAFEARRAY*& s) { s = v.parray; }
};
template <>
struct Binder<VARIANT> {
  using Storage = VARIANT;
  static constexpr bool kOut = false;
  static constexpr bool Accepts(VARTYPE vt) { return vt == VT_VARIANT; }
  // The slot keeps ownership; the callee gets a shallow copy, as a by-value VARIANT is.
  static void Load(VARIANT& v, VARIANT& s) { s = v; }
};
// Enumerations travel as 4-byte integers.
template <class E>
  requires std::is_enum_v<E>
struct Binder<E> {
  static_assert(sizeof(E) == sizeof(LONG), "an automation enumeration is 32 bits");
  using Storage = E;
  static constexpr bool kOut = false;
  static constexpr bool Accepts(VARTYPE vt) { return vt == VT_I4; }
  static void Load(VARIANT& v, E& s) { s = static_cast<E>(v.lVal); }
};

// Moves a value of the declared type out of / into a slot, for out and in-out parameters.
template <class T>
struct SlotValue;
template <>
struct SlotValue<double> {
  static double Take(VARIANT& v) { return v.dblVal; }
  static void Put(VARIANT& v, double x) { v.dblVal = x; }
};
template <>
struct SlotValue<float> {
  static float Take(VARIANT& v) { return v.fltVal; }
  static void Put(VARIANT& v, float x) { v.fltVal = x; }
};
template <>
struct SlotValue<LONG> {
  static LONG Take(VARIANT& v) { return v.lVal; }
  static void Put(VARIANT& v, LONG x) { v.lVal = x; }
};
template <>
struct SlotValue<ULONG> {
  static ULONG Take(VARIANT& v) { return v.ulVal; }
  static void Put(VARIANT& v, ULONG x) { v.ulVal = x; }
};
template <>
struct SlotValue<SHORT> {
  static SHORT Take(VARIANT& v) { return v.iVal; }
  static void Put(VARIANT& v, SHORT x) { v.iVal = x; }
};
template <>
struct SlotValue<BYTE> {
  static BYTE Take(VARIANT& v) { return v.bVal; }
  static void Put(VARIANT& v, BYTE x) { v.bVal = x; }
};
template <>
struct SlotValue<BSTR> {
  static BSTR Take(VARIANT& v) { BSTR b = v.bstrVal; v.bstrVal = nullptr; return b; }
  static void Put(VARIANT& v, BSTR x) { v.bstrVal = x; }
};
template <>
struct SlotValue<SAFEARRAY*> {
  static SAFEARRAY* Take(VARIANT& v) { SAFEARRAY* a = v.parray; v.parray = nullptr; return a; }
  static void Put(VARIANT& v, SAFEARRAY* x) { v.parray = x; }
};

template <class T>
concept DispatchInterface = std::is_base_of_v<IDispatch, T>;
template <class T>
concept UnknownInterface = std::is_base_of_v<IUnknown, T> && !std::is_base_of_v<IDispatch, T>;

// Out (or in-out) parameter: a pointer to a value type.
template <class T>
  requires(!std::is_base_of_v<IUnknown, T> && !std::is_same_v<T, OLECHAR> &&
           !std::is_same_v<T, VARIANT> && !std::is_same_v<T, SAFEARRAY>)
struct Binder<T*> {
  using Storage = T;
  static constexpr bool kOut = true;
  static constexpr bool Accepts(VARTYPE vt) { return Binder<T>::Accepts(vt); }
  static void Load(VARIANT& v, T& s) {
    if constexpr (std::is_enum_v<T>)
      s = static_cast<T>(v.lVal);
    else
      s = SlotValue<T>::Take(v);
  }
  static void Store(VARIANT& v, T& s) {
    if constexpr (std::is_enum_v<T>)
      v.lVal = static_cast<LONG>(s);
    else
      SlotValue<T>::Put(v, s);
  }
  static T* Arg(T& s) { return &s; }
};
template <>
struct Binder<BSTR*> {
  using Storage = BSTR;
  static constexpr bool kOut = true;
  static constexpr bool Accepts(VARTYPE vt) { return vt == VT_BSTR; }
  static void Load(VARIANT& v, BSTR& s) { s = SlotValue<BSTR>::Take(v); }
  static void Store(VARIANT& v, BSTR& s) { v.bstrVal = s; }
  static BSTR* Arg(BSTR& s) { return &s; }
};
template <>
struct Binder<SAFEARRAY**> {
  using Storage = SAFEARRAY*;
  static constexpr bool kOut = true;
  static constexpr bool Accepts(VARTYPE vt) { return (vt & VT_ARRAY) != 0; }
  static void Load(VARIANT& v, SAFEARRAY*& s) { s = SlotValue<SAFEARRAY*>::Take(v); }
  static void Store(VARIANT& v, SAFEARRAY*& s) { v.parray = s; }
  static SAFEARRAY** Arg(SAFEARRAY*& s) { return &s; }
};
template <>
struct Binder<VARIANT*> {
  using Storage = VARIANT;
  static constexpr bool kOut = true;
  static constexpr bool Accepts(VARTYPE vt) { return vt == VT_VARIANT; }
  // The slot is the value: moved into the call and back.
  static void Load(VARIANT& v, VARIANT& s) {
    s = v;
    v.vt = VT_EMPTY;
  }
  static void Store(VARIANT& v, VARIANT& s) { v = s; }
  static VARIANT* Arg(VARIANT& s) { return &s; }
};
// Out object of a dual interface: travels as VT_DISPATCH.
template <DispatchInterface I>
struct Binder<I**> {
  using Storage = I*;
  static constexpr bool kOut = true;
  static constexpr bool Accepts(VARTYPE vt) { return vt == VT_DISPATCH; }
  static void Load(VARIANT& v, I*& s) {
    s = nullptr;
    if (v.pdispVal) {
      IDispatch* d = v.pdispVal;
      v.pdispVal = nullptr;
      if (FAILED(d->QueryInterface(IidOf<I>(), reinterpret_cast<void**>(&s)))) s = nullptr;
      d->Release();
    }
  }
  static void Store(VARIANT& v, I*& s) { v.pdispVal = s; }
  static I** Arg(I*& s) { return &s; }
};
template <UnknownInterface I>
struct Binder<I**> {
  using Storage = I*;
  static constexpr bool kOut = true;
  static constexpr bool Accepts(VARTYPE vt) { return vt == VT_UNKNOWN; }
  static void Load(VARIANT& v, I*& s) {
    s = nullptr;
    if (v.punkVal) {
      IUnknown* u = v.punkVal;
      v.punkVal = nullptr;
      if (FAILED(u->QueryInterface(IidOf<I>(), reinterpret_cast<void**>(&s)))) s = nullptr;
      u->Release();
    }
  }
  static void Store(VARIANT& v, I*& s) { v.punkVal = s; }
  static I** Arg(I*& s) { return &s; }
};

template <class T>
decltype(auto) ArgOf(typename Binder<T>::Storage& s) {
  if constexpr (Binder<T>::kOut)
    return Binder<T>::Arg(s);
  else
    return static_cast<T>(s);
}

template <auto Pmf>
struct Thunk;

template <class C, class... A, HRESULT (C::*F)(A...)>
struct Thunk<F> {
  using Interface = C;
  static constexpr std::size_t kArity = sizeof...(A);

  static HRESULT Call(void* pInterface, VARIANT* args) {
    return CallImpl(static_cast<C*>(pInterface), args, std::index_sequence_for<A...>{});
  }

  // Whether a table's parameter list fits this signature: the same count, each declared type
  // accepted by the C++ type, and pointer-ness matching the out flag (or VT_BYREF on an in).
  static constexpr bool Matches(const ParamDesc* p, std::size_t n) {
    if (n != kArity) return false;
    bool ok = true;
    std::size_t i = 0;
    ((ok = ok && Fits<A>(p[i]), ++i), ...);
    return ok;
  }

 private:
  template <class T>
  static constexpr bool Fits(const ParamDesc& p) {
    const bool out = (p.flags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)) != 0;
    const bool byRef = (p.vt & VT_BYREF) != 0;
    if (out && byRef) return false;  // an out names the pointed-at type
    return Binder<T>::Accepts(static_cast<VARTYPE>(p.vt & ~VT_BYREF)) &&
           Binder<T>::kOut == (out || byRef);
  }

  template <std::size_t... I>
  static HRESULT CallImpl(C* p, VARIANT* args, std::index_sequence<I...>) {
    std::tuple<typename Binder<A>::Storage...> storage{};
    (Binder<A>::Load(args[I], std::get<I>(storage)), ...);
    HRESULT hr = (p->*F)(ArgOf<A>(std::get<I>(storage))...);
    (StoreOut<A>(args[I], std::get<I>(storage)), ...);
    return hr;
  }
  template <class T>
  static void StoreOut(VARIANT& v, typename Binder<T>::Storage& s) {
    if constexpr (Binder<T>::kOut) Binder<T>::Store(v, s);
  }
};

}  // namespace dispatch_detail

template <auto Pmf, const auto& Params>
consteval MemberDesc MakeMember(const char16_t* name, DISPID dispid, InvokeKind kind,
                                const char16_t* help) {
  using T = dispatch_detail::Thunk<Pmf>;
  constexpr std::size_t n = std::extent_v<std::remove_reference_t<decltype(Params)>>;
  static_assert(T::Matches(Params, n), "the parameter table does not fit the C++ signature");
  return MemberDesc{name, dispid, kind, help, Params, static_cast<UINT>(n), &T::Call};
}

template <auto Pmf>
consteval MemberDesc MakeMember(const char16_t* name, DISPID dispid, InvokeKind kind,
                                const char16_t* help) {
  using T = dispatch_detail::Thunk<Pmf>;
  static_assert(T::kArity == 0, "a member with parameters needs a parameter table");
  return MemberDesc{name, dispid, kind, help, nullptr, 0, &T::Call};
}

}  // namespace norrik

// A member of an interface table:
//   NORRIK_DISP_MEMBER(ICalc, Add, kAddParams, u"Add", 1, norrik::InvokeKind::Func, u"help")
// where kAddParams is an `inline constexpr norrik::ParamDesc[]`. Use NORRIK_DISP_MEMBER0 for a
// member without parameters.
#define NORRIK_DISP_MEMBER(Itf, Method, Params, Name, Dispid, Kind, Help) \
  ::norrik::MakeMember<&Itf::Method, Params>(Name, Dispid, Kind, Help)
#define NORRIK_DISP_MEMBER0(Itf, Method, Name, Dispid, Kind, Help) \
  ::norrik::MakeMember<&Itf::Method>(Name, Dispid, Kind, Help)
