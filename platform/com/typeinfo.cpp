// Type information of dual interfaces from their C++ descriptions: name look-up, late-bound
// invocation, the ITypeInfo object and the IDL text.
#include "platform/com/typeinfo.h"

#include "platform/com/atlcom.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/com/messages.h"
#include "platform/com/oleauto.h"
#include "platform/com/guid.h"
#include "platform/win32/text.h"

namespace norrik {
namespace {

// The interfaces of a description from the root base down to the description itself, without
// allocating: a late-bound call looks its member up through them on every call.
class BaseFirstChain {
 public:
  explicit BaseFirstChain(const InterfaceDesc& desc) {
    // A description never derives from itself; the bound guards against a malformed table.
    for (const InterfaceDesc* d = &desc; d && n_ < kMaxDepth; d = d->base) chain_[n_++] = d;
    std::reverse(chain_, chain_ + n_);
  }
  const InterfaceDesc* const* begin() const { return chain_; }
  const InterfaceDesc* const* end() const { return chain_ + n_; }

 private:
  static constexpr std::size_t kMaxDepth = 64;
  const InterfaceDesc* chain_[kMaxDepth];
  std::size_t n_ = 0;
};

bool IsOut(const ParamDesc& p) { return (p.flags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)) != 0; }
bool IsRetval(const ParamDesc& p) { return (p.flags & PARAMFLAG_FRETVAL) != 0; }
bool IsPut(InvokeKind k) { return k == InvokeKind::PropPut || k == InvokeKind::PropPutRef; }

const MemberDesc* FindMemberById(const InterfaceDesc& desc, DISPID dispid, WORD wFlags) {
  for (const InterfaceDesc* d : BaseFirstChain(desc))
    for (UINT i = 0; i < d->cMembers; ++i) {
      const MemberDesc& m = d->members[i];
      if (m.dispid == dispid && (static_cast<WORD>(m.kind) & wFlags) != 0) return &m;
    }
  return nullptr;
}

BSTR TakeString(IErrorInfo* ei, HRESULT (IErrorInfo::*get)(BSTR*)) {
  BSTR b = nullptr;
  if (FAILED((ei->*get)(&b))) return nullptr;
  return b;
}

void FillExcepInfo(HRESULT hr, EXCEPINFO* ei) {
  *ei = EXCEPINFO{};
  ei->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    ei->bstrDescription = TakeString(info, &IErrorInfo::GetDescription);
    ei->bstrSource = TakeString(info, &IErrorInfo::GetSource);
    ei->bstrHelpFile = TakeString(info, &IErrorInfo::GetHelpFile);
    DWORD ctx = 0;
    if (SUCCEEDED(info->GetHelpContext(&ctx))) ei->dwHelpContext = ctx;
    info->Release();
  }
  if (SysStringLen(ei->bstrDescription) == 0) {
    std::u16string text = SystemMessageText(hr);
    if (!text.empty()) {
      SysFreeString(ei->bstrDescription);
      ei->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
  }
}

// Frees what a by-reference argument points at before a new value is stored there.
void FreeReferenced(VARIANT& ref) {
  VARIANT old;
  VariantInit(&old);
  old.vt = static_cast<VARTYPE>(ref.vt & ~VT_BYREF);
  if (old.vt & VT_ARRAY) {
    old.parray = *ref.pparray;
  } else if (old.vt == VT_BSTR) {
    old.bstrVal = *ref.pbstrVal;
  } else if (old.vt == VT_DISPATCH || old.vt == VT_UNKNOWN) {
    old.punkVal = *ref.ppunkVal;
  } else {
    return;  // plain values own nothing
  }
  VariantClear(&old);
}

// Stores a slot's value (of type `base`) where a VT_BYREF | base argument points.
void StoreReferenced(VARIANT& ref, VARIANT& slot) {
  VARTYPE base = static_cast<VARTYPE>(ref.vt & ~VT_BYREF);
  if (base & VT_ARRAY) {
    *ref.pparray = slot.parray;
  } else {
    switch (base) {
      case VT_I2: case VT_BOOL: case VT_UI2: *ref.piVal = slot.iVal; break;
      case VT_I4: case VT_ERROR: case VT_UI4: case VT_INT: case VT_UINT: *ref.plVal = slot.lVal; break;
      case VT_R4: *ref.pfltVal = slot.fltVal; break;
      case VT_R8: case VT_DATE: *ref.pdblVal = slot.dblVal; break;
      case VT_I8: case VT_UI8: case VT_CY: *ref.pllVal = slot.llVal; break;
      case VT_I1: case VT_UI1: *ref.pbVal = slot.bVal; break;
      case VT_BSTR: *ref.pbstrVal = slot.bstrVal; break;
      case VT_DISPATCH: case VT_UNKNOWN: *ref.ppunkVal = slot.punkVal; break;
      default: VariantClear(&slot); return;
    }
  }
  VariantInit(&slot);  // ownership went to the caller
}

// A slot of type `base` holding its zero value.
void InitSlot(VARIANT& slot, VARTYPE base) {
  VariantInit(&slot);
  if (base != VT_VARIANT) slot.vt = base;
}

bool IsByRefOf(const VARIANT& arg, VARTYPE base) {
  return arg.vt == (VT_BYREF | base) && arg.byref != nullptr;
}

// Reads a by-reference argument (of the declared type, or a variant holding it) into `slot`.
HRESULT LoadByRef(const VARIANT& arg, VARTYPE base, VARIANT& slot) {
  VARIANT tmp;
  VariantInit(&tmp);
  HRESULT hr = VariantCopyInd(&tmp, &arg);
  if (FAILED(hr)) return hr;
  if (base == VT_VARIANT) {
    slot = tmp;
    return S_OK;
  }
  if (tmp.vt == base) {
    slot = tmp;
    return S_OK;
  }
  hr = VariantChangeType(&slot, &tmp, 0, base);
  VariantClear(&tmp);
  return hr;
}

HRESULT CoercionFailure(HRESULT hr) {
  if (hr == E_OUTOFMEMORY || hr == DISP_E_OVERFLOW) return hr;
  return DISP_E_TYPEMISMATCH;
}

// `n` values, kept in the object itself when they are few (as a member's parameters nearly
// always are), so that a call need not allocate.
template <class T>
class ParamArray {
 public:
  ParamArray(std::size_t n, const T& initial) : n_(n) {
    if (n > kInline) heap_ = std::make_unique<T[]>(n);
    std::fill(data(), data() + n, initial);
  }
  ParamArray(const ParamArray&) = delete;
  ParamArray& operator=(const ParamArray&) = delete;
  T& operator[](std::size_t i) { return data()[i]; }
  T* data() { return heap_ ? heap_.get() : inline_; }
  std::size_t size() const { return n_; }

 private:
  static constexpr std::size_t kInline = 8;
  std::size_t n_;
  T inline_[kInline];
  std::unique_ptr<T[]> heap_;
};

// The parameters of one call in declaration order. A slot either owns its value (cleared at the
// end) or borrows the caller's argument, which already had the declared type: the caller keeps
// and clears that one, as it would after an early-bound call.
class Slots {
 public:
  explicit Slots(std::size_t n) : v_(n, EmptyVariant()), borrowed_(n, false) {}
  ~Slots() {
    for (std::size_t i = 0; i < v_.size(); ++i)
      if (!borrowed_[i]) VariantClear(&v_[i]);
  }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
  VARIANT& operator[](std::size_t i) { return v_[i]; }
  VARIANT* data() { return v_.data(); }
  void Borrow(std::size_t i, const VARIANT& arg) {
    v_[i] = arg;
    borrowed_[i] = true;
  }

 private:
  static VARIANT EmptyVariant() {
    VARIANT v;
    VariantInit(&v);
    return v;
  }
  ParamArray<VARIANT> v_;
  ParamArray<bool> borrowed_;
};

// Whether an in-argument can be handed to the member as it is: it holds a value of exactly the
// declared type. It then needs no copy (a BSTR or an array would otherwise be duplicated on every
// call). A VARIANT parameter still gets a copy, which also checks the value's type.
bool HasDeclaredType(const VARIANT& arg, VARTYPE base) {
  return base != VT_VARIANT && arg.vt == base;
}

// ---- ITypeInfo over a description --------------------------------------------------------------

class DescTypeInfo final : public ITypeInfo {
 public:
  explicit DescTypeInfo(const InterfaceDesc& desc) : desc_(desc) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
      *ppv = static_cast<ITypeInfo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override {
    return DispGetIDsOfNames(desc_, rgszNames, cNames, pMemId);
  }
  HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (!pvInstance) return E_INVALIDARG;
    return InvokeMember(desc_, pvInstance, memid, wFlags, pDispParams, pVarResult, pExcepInfo,
                        puArgErr);
  }
  HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                           DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
    const char16_t* name = nullptr;
    const char16_t* help = nullptr;
    if (memid == MEMBERID_NIL) {
      name = desc_.name;
      help = desc_.helpString;
    } else {
      const MemberDesc* m = FindMemberById(desc_, memid, 0xFFFF);
      if (!m) return TYPE_E_ELEMENTNOTFOUND;
      name = m->name;
      help = m->helpString;
    }
    if (pBstrName) *pBstrName = SysAllocString(name);
    if (pBstrDocString) *pBstrDocString = SysAllocString(help);
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  }
  HRESULT GetGuid(GUID* pGuid) override {
    if (!pGuid) return E_INVALIDARG;
    *pGuid = desc_.iid;
    return S_OK;
  }

 private:
  ~DescTypeInfo() = default;
  const InterfaceDesc& desc_;
  std::atomic<LONG> refs_{0};
};

// ---- IDL text ----------------------------------------------------------------------------------

std::string U8(const char16_t* s) { return s ? Utf16ToUtf8(s) : std::string(); }

std::string Quoted(const char16_t* s) {
  std::string out = "\"";
  for (char c : U8(s)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Uuid(const GUID& g) {
  std::string s = FormatGuidUtf8(g);
  return s.size() > 2 ? s.substr(1, s.size() - 2) : s;  // IDL writes it without braces
}

std::string TypeText(VARTYPE vt, const char16_t* typeName) {
  std::string named = U8(typeName);
  if (vt & VT_ARRAY) return "SAFEARRAY(" + TypeText(static_cast<VARTYPE>(vt & ~VT_ARRAY), nullptr) + ")";
  switch (vt) {
    case VT_I2: return "short";
    case VT_I4: return named.empty() ? "long" : named;
    case VT_R4: return "single";
    case VT_R8: return "double";
    case VT_CY: return "CURRENCY";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return (named.empty() ? "IDispatch" : named) + "*";
    case VT_ERROR: return "SCODE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return (named.empty() ? "IUnknown" : named) + "*";
    case VT_I1: return "char";
    case VT_UI1: return "unsigned char";
    case VT_UI2: return "unsigned short";
    case VT_UI4: return "unsigned long";
    case VT_INT: return "int";
    case VT_UINT: return "unsigned int";
    default: return named.empty() ? "void" : named;
  }
}

void WriteParam(std::string& out, const ParamDesc& p) {
  std::vector<std::string> attrs;
  if ((p.flags & PARAMFLAG_FIN) || !IsOut(p)) attrs.push_back("in");
  if (p.flags & PARAMFLAG_FOUT) attrs.push_back("out");
  if (p.flags & PARAMFLAG_FRETVAL) {
    if (!(p.flags & PARAMFLAG_FOUT)) attrs.push_back("out");
    attrs.push_back("retval");
  }
  if (p.flags & PARAMFLAG_FOPT) attrs.push_back("optional");
  out += "[";
  for (std::size_t i = 0; i < attrs.size(); ++i) out += (i ? ", " : "") + attrs[i];
  out += "] " + TypeText(static_cast<VARTYPE>(p.vt & ~VT_BYREF), p.typeName);
  if (IsOut(p) || (p.vt & VT_BYREF)) out += "*";
  out += " " + (p.name && *p.name ? U8(p.name) : std::string("newVal"));
}

void WriteInterface(std::string& out, const InterfaceDesc& d) {
  out += "    [\n      object,\n      uuid(" + Uuid(d.iid) + "),\n";
  if (d.flags & kIfDual) out += "      dual,\n";
  if (d.flags & kIfNonExtensible) out += "      nonextensible,\n";
  if (d.flags & kIfOleAutomation) out += "      oleautomation,\n";
  if (d.flags & kIfHidden) out += "      hidden,\n";
  out += "      helpstring(" + Quoted(d.helpString) + ")\n    ]\n";
  out += "    interface " + U8(d.name) + " : " + (d.base ? U8(d.base->name) : "IDispatch") + " {\n";
  for (UINT i = 0; i < d.cMembers; ++i) {
    const MemberDesc& m = d.members[i];
    char id[32];
    std::snprintf(id, sizeof id, "id(0x%08x)", static_cast<unsigned>(m.dispid));
    out += "        [";
    out += id;
    if (m.kind == InvokeKind::PropGet) out += ", propget";
    if (m.kind == InvokeKind::PropPut) out += ", propput";
    if (m.kind == InvokeKind::PropPutRef) out += ", propputref";
    if (m.helpString && *m.helpString) out += ", helpstring(" + Quoted(m.helpString) + ")";
    out += "]\n        HRESULT " + U8(m.name) + "(";
    for (UINT k = 0; k < m.cParams; ++k) {
      if (k) out += ", ";
      WriteParam(out, m.params[k]);
    }
    out += ");\n";
  }
  out += "    };\n\n";
}

}  // namespace

HRESULT CreateTypeInfo(const InterfaceDesc& desc, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  auto* ti = new (std::nothrow) DescTypeInfo(desc);
  if (!ti) return E_OUTOFMEMORY;
  ti->AddRef();
  *ppTInfo = ti;
  return S_OK;
}

HRESULT InvokeMember(const InterfaceDesc& desc, void* pInterface, DISPID dispid, WORD wFlags,
                     DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                     UINT* puArgErr) {
  if (!pInterface || !pDispParams) return E_INVALIDARG;
  DISPPARAMS& dp = *pDispParams;
  if ((dp.cArgs && !dp.rgvarg) || dp.cNamedArgs > dp.cArgs || (dp.cNamedArgs && !dp.rgdispidNamedArgs))
    return E_INVALIDARG;
  UINT argErrDummy = 0;
  UINT& argErr = puArgErr ? *puArgErr : argErrDummy;

  const MemberDesc* m = FindMemberById(desc, dispid, wFlags);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  const bool put = IsPut(m->kind);
  if (put) pVarResult = nullptr;

  // Declared positions that take an argument: every parameter but the retval.
  const UINT nParams = m->cParams;
  UINT nArgsDeclared = 0;
  UINT nRequired = 0;
  for (UINT i = 0; i < nParams; ++i)
    if (!IsRetval(m->params[i])) {
      ++nArgsDeclared;
      if (!(m->params[i].flags & PARAMFLAG_FOPT)) ++nRequired;
    }
  if (dp.cArgs < nRequired || dp.cArgs > nArgsDeclared) return DISP_E_BADPARAMCOUNT;

  // argOf[k]: the rgvarg index of the argument for argument position k, or -1.
  ParamArray<long> argOf(nArgsDeclared, -1);
  bool havePutValue = false;
  for (UINT i = 0; i < dp.cNamedArgs; ++i) {
    DISPID id = dp.rgdispidNamedArgs[i];
    long target = -1;
    if (id == DISPID_PROPERTYPUT) {
      if (put && nArgsDeclared > 0) {
        target = static_cast<long>(nArgsDeclared) - 1;
        havePutValue = true;
      }
    } else if (id >= 0 && static_cast<UINT>(id) < nArgsDeclared &&
               !(put && static_cast<UINT>(id) == nArgsDeclared - 1)) {
      target = id;
    }
    if (target < 0 || argOf[static_cast<std::size_t>(target)] != -1) {
      argErr = i;
      return DISP_E_PARAMNOTFOUND;
    }
    argOf[static_cast<std::size_t>(target)] = static_cast<long>(i);
  }
  if (put && !havePutValue) return DISP_E_PARAMNOTFOUND;
  const UINT positional = dp.cArgs - dp.cNamedArgs;
  for (UINT p = 0; p < positional; ++p) {
    if (argOf[p] != -1) {
      argErr = dp.cArgs - 1 - p;
      return DISP_E_PARAMNOTFOUND;
    }
    argOf[p] = static_cast<long>(dp.cArgs - 1 - p);
  }

  // Slots in declaration order.
  Slots slots(nParams);
  ParamArray<VARIANT*> outRefs(nParams, nullptr);
  long retvalIndex = -1;
  UINT k = 0;  // argument position
  for (UINT i = 0; i < nParams; ++i) {
    const ParamDesc& p = m->params[i];
    const VARTYPE base = static_cast<VARTYPE>(p.vt & ~VT_BYREF);
    if (IsRetval(p)) {
      InitSlot(slots[i], base);
      retvalIndex = static_cast<long>(i);
      continue;
    }
    const long a = argOf[k++];
    if (a < 0) {
      // An omitted optional parameter, as the platform passes one.
      if (base != VT_VARIANT) return DISP_E_PARAMNOTOPTIONAL;
      slots[i].vt = VT_ERROR;
      slots[i].scode = DISP_E_PARAMNOTFOUND;
      continue;
    }
    VARIANT& arg = dp.rgvarg[a];
    if (IsOut(p) || (p.vt & VT_BYREF)) {
      if (!IsByRefOf(arg, base) && !IsByRefOf(arg, VT_VARIANT)) {
        argErr = static_cast<UINT>(a);
        return DISP_E_TYPEMISMATCH;
      }
      const bool readIn = !IsOut(p) || (p.flags & PARAMFLAG_FIN);
      const bool emptyVariant = arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal->vt == VT_EMPTY;
      if (readIn && !emptyVariant) {
        HRESULT hr = LoadByRef(arg, base, slots[i]);
        if (FAILED(hr)) {
          argErr = static_cast<UINT>(a);
          return CoercionFailure(hr);
        }
      } else {
        InitSlot(slots[i], base);
      }
      if (IsOut(p)) outRefs[i] = &arg;
      continue;
    }
    if (HasDeclaredType(arg, base)) {
      slots.Borrow(i, arg);
      continue;
    }
    HRESULT hr = S_OK;
    if (base == VT_VARIANT)
      hr = VariantCopyInd(&slots[i], &arg);
    else
      hr = VariantChangeType(&slots[i], &arg, 0, base);
    if (FAILED(hr)) {
      argErr = static_cast<UINT>(a);
      return CoercionFailure(hr);
    }
  }

  if (pVarResult) VariantInit(pVarResult);
  if (pExcepInfo) SetErrorInfo(0, nullptr);  // only the member's own error object is reported
  HRESULT hr;
  try {
    hr = m->call(pInterface, slots.data());
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr)) {
    if (!pExcepInfo) return hr;
    FillExcepInfo(hr, pExcepInfo);
    return DISP_E_EXCEPTION;
  }

  for (UINT i = 0; i < nParams; ++i) {
    VARIANT* ref = outRefs[i];
    if (!ref) continue;
    if (ref->vt == (VT_BYREF | VT_VARIANT)) {
      VariantClear(ref->pvarVal);
      VARIANT& s = slots[i];
      *ref->pvarVal = s;
      VariantInit(&s);
    } else {
      if (m->params[i].flags & PARAMFLAG_FIN) FreeReferenced(*ref);
      StoreReferenced(*ref, slots[i]);
    }
  }
  if (retvalIndex >= 0 && pVarResult) {
    *pVarResult = slots[static_cast<std::size_t>(retvalIndex)];
    VariantInit(&slots[static_cast<std::size_t>(retvalIndex)]);
  }
  return hr;
}

std::size_t WriteIdl(const TypeLibDesc& lib, char* buffer, std::size_t size) {
  std::string out;
  char version[32];
  std::snprintf(version, sizeof version, "%u.%u", static_cast<unsigned>(lib.major),
                static_cast<unsigned>(lib.minor));
  out += "[\n  uuid(" + Uuid(lib.libid) + "),\n  version(" + version + "),\n";
  if (lib.lcid) {
    char lcid[32];
    std::snprintf(lcid, sizeof lcid, "  lcid(0x%04x),\n", static_cast<unsigned>(lib.lcid));
    out += lcid;
  }
  out += "  helpstring(" + Quoted(lib.helpString) + ")\n]\n";
  out += "library " + U8(lib.name) + "\n{\n    importlib(\"stdole2.tlb\");\n\n";
  for (UINT i = 0; i < lib.cInterfaces; ++i)
    out += "    interface " + U8(lib.interfaces[i]->name) + ";\n";
  if (lib.cInterfaces) out += "\n";
  for (UINT i = 0; i < lib.cEnums; ++i) {
    const EnumDesc& e = *lib.enums[i];
    std::vector<std::string> attrs;
    if (e.uuid) attrs.push_back("uuid(" + Uuid(*e.uuid) + ")");
    if (e.helpString && *e.helpString) attrs.push_back("helpstring(" + Quoted(e.helpString) + ")");
    out += "    typedef ";
    if (!attrs.empty()) {
      out += "[";
      for (std::size_t a = 0; a < attrs.size(); ++a) out += (a ? ", " : "") + attrs[a];
      out += "] ";
    }
    out += "enum {\n";
    for (UINT c = 0; c < e.cConstants; ++c) {
      out += "        " + U8(e.constants[c].name) + " = " + std::to_string(e.constants[c].value);
      out += c + 1 < e.cConstants ? ",\n" : "\n";
    }
    out += "    } " + U8(e.name) + ";\n\n";
  }
  for (UINT i = 0; i < lib.cInterfaces; ++i) WriteInterface(out, *lib.interfaces[i]);
  for (UINT i = 0; i < lib.cCoClasses; ++i) {
    const CoClassDesc& c = *lib.coclasses[i];
    out += "    [\n      uuid(" + Uuid(c.clsid) + "),\n";
    out += "      helpstring(" + Quoted(c.helpString) + ")";
    if (c.noncreatable) out += ",\n      noncreatable";
    out += "\n    ]\n    coclass " + U8(c.name) + " {\n";
    for (UINT k = 0; k < c.cInterfaces; ++k)
      out += std::string(k == 0 ? "        [default] interface " : "        interface ") +
             U8(c.interfaces[k]->name) + ";\n";
    out += "    };\n\n";
  }
  out += "};\n";
  if (buffer && size > 0) {
    std::size_t n = std::min(out.size(), size - 1);
    std::memcpy(buffer, out.data(), n);
    buffer[n] = '\0';
  }
  return out.size();
}

}  // namespace norrik
