/*
 * Evaluates a parsed expression against a COM object through late-bound IDispatch calls and writes
 * the results as text. Run checks its input and starts a Runner, whose Eval goes through the steps
 * recursively: the value one step yields is the object of the next, and an enumeration continues
 * once for each item. Values of out arguments travel along as text and follow the final value. A
 * failure ends the walk and fills the shared CallFailure, while text already appended stays in the
 * output.
 */
#include "tools/norrik-call/client.h"

#include <charconv>
#include <cstdio>
#include <list>
#include <optional>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/com/guid.h"
#include "platform/com/messages.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace norrik::call {
namespace {

// Uses the stored length, so zeros inside the string are kept; a null BSTR is the empty string.
std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// For failures found by this code itself, hence no source. Returns `hr` so that a caller can
// record and return in one statement.
HRESULT Failure(CallFailure& f, HRESULT hr, std::u16string description) {
  f.hr = hr;
  f.description = std::move(description);
  f.source.clear();
  return hr;
}

// A failed call: the error object of the thread when there is one, else the system text.
HRESULT CallFailed(CallFailure& f, HRESULT hr) {
  f.hr = hr;
  f.description.clear();
  f.source.clear();
  IErrorInfo* info = nullptr;
  // GetErrorInfo takes the error object off the thread. Calls into an object are preceded by
  // SetErrorInfo with null so that an older error is not reported as theirs.
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR b = nullptr;
    if (SUCCEEDED(info->GetDescription(&b))) f.description = Text(b);
    SysFreeString(b);
    // Reset because the string was just freed: if GetSource fails without writing, the next
    // SysFreeString must not see the old pointer.
    b = nullptr;
    if (SUCCEEDED(info->GetSource(&b))) f.source = Text(b);
    SysFreeString(b);
    info->Release();
  }
  if (f.description.empty()) f.description = SystemMessageText(hr);
  return hr;
}

HRESULT ExceptionFailed(CallFailure& f, EXCEPINFO& ei) {
  // A server may put off filling the structure until asked, so this has to run before the fields
  // are read.
  if (ei.pfnDeferredFillIn) ei.pfnDeferredFillIn(&ei);
  // `scode` wins when set. Otherwise `wCode` is mapped into the interface facility: 5 gives
  // 0x80040205. With neither, the general exception code stands.
  f.hr = ei.scode ? ei.scode
                  : (ei.wCode ? MAKE_HRESULT(1, 4, 0x200u + ei.wCode) : DISP_E_EXCEPTION);
  f.description = Text(ei.bstrDescription);
  f.source = Text(ei.bstrSource);
  if (f.description.empty()) f.description = SystemMessageText(f.hr);
  return f.hr;
}

// The interface registered under HKCR\Interface whose name is `name` (ignoring case).
bool FindInterfaceByName(const std::u16string& name, IID& iid) {
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Interface", 0, KEY_READ, &root) != ERROR_SUCCESS)
    return false;
  bool found = false;
  for (DWORD i = 0; !found; ++i) {
    char16_t sub[256];
    // In and out: the call replaces it with the length of the name, so it must be set anew on each
    // pass.
    DWORD len = 256;
    LSTATUS st = RegEnumKeyExW(root, i, sub, &len, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_MORE_DATA) continue;  // too long to be an IID
    if (st != ERROR_SUCCESS) break;
    std::optional<std::u16string> text = RegReadText(root, std::u16string_view(sub, len));
    if (text && EqualsNoCase(*text, name)) {
      // A key whose name is no GUID does not end the search, even when its text matches.
      if (auto g = ParseGuid(std::u16string_view(sub, len))) {
        iid = *g;
        found = true;
      }
    }
  }
  RegCloseKey(root);
  return found;
}

// Only interfaces registered from a type library are dual: their pointers are IDispatch.
bool IsRegisteredFromTypeLib(const IID& iid) {
  return RegKeyExists(HKEY_CLASSES_ROOT, u"Interface\\" + FormatGuid(iid) + u"\\TypeLib");
}

// Holds references to the expression, output and failure that Run was given, so it must not
// outlive them.
class Runner {
 public:
  Runner(const Expression& e, std::string& out, CallFailure& f) : e_(e), out_(out), f_(f) {}

  // `i` is the step to apply to `current`; one past the last means the value is final. `outs` is
  // passed by value so that the items of an enumeration do not add to each other's lists.
  HRESULT Eval(const VARIANT& current, std::size_t i, std::vector<std::string> outs) {
    if (i == e_.steps.size()) {
      if (current.vt != VT_EMPTY) out_ += FormatValue(current) + "\n";
      for (const std::string& o : outs) out_ += o + "\n";
      return S_OK;
    }
    // An object's own IDispatch pointer is kept as it is: after @IName it is that interface's.
    CComPtr<IDispatch> obj;
    if (current.vt == VT_DISPATCH)
      obj = current.pdispVal;
    else if (current.vt == VT_UNKNOWN && current.punkVal)
      current.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&obj));
    // Also reached for a null object pointer, so a member that returned Nothing is reported by its
    // name here.
    if (!obj) {
      std::u16string what = i > 0 && e_.steps[i - 1].kind == Step::Kind::Member
                                ? u"The value of " + e_.steps[i - 1].name
                                : std::u16string(u"The value");
      return Failure(f_, DISP_E_TYPEMISMATCH, what + u" is not an object.");
    }
    const Step& step = e_.steps[i];
    switch (step.kind) {
      case Step::Kind::Member:
        return Member(obj, i, std::move(outs));
      case Step::Kind::Enumerate:
        return Enumerate(obj, i, std::move(outs));
      case Step::Kind::Query:
        return Query(obj, i, std::move(outs));
    }
    return E_UNEXPECTED;
  }

 private:
  HRESULT Member(IDispatch* obj, std::size_t i, std::vector<std::string> outs) {
    const Step& step = e_.steps[i];
    // Only the last step is assigned to; the members before it are read as usual.
    const bool put = i + 1 == e_.steps.size() && e_.assigned.has_value();
    DISPID dispid = DISPID_UNKNOWN;
    std::u16string name = step.name;
    LPOLESTR names[] = {name.data()};
    SetErrorInfo(0, nullptr);
    HRESULT hr = obj->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    if (FAILED(hr)) return CallFailed(f_, hr);

    std::vector<const Literal*> lits;
    for (const Literal& a : step.args) lits.push_back(&a);
    // The assigned value goes last, so the reversal below puts it in rg[0]. Named arguments come
    // first in rgvarg, and DISPID_PROPERTYPUT names this one.
    if (put) lits.push_back(&*e_.assigned);
    const std::size_t n = lits.size();

    // Values live here for the call; rgvarg refers to them, last argument first.
    std::vector<CComVariant> values(n);
    // Plain VARIANTs that the callee may fill, so each way out after the call clears them by hand.
    // The return in the loop below comes while they are still empty.
    std::vector<VARIANT> outHolders(n);
    for (VARIANT& v : outHolders) VariantInit(&v);
    std::vector<VARIANT> rg(n);
    std::vector<bool> byRef(n, false);
    for (std::size_t k = 0; k < n; ++k) {
      hr = MakeValue(*lits[k], values[k]);
      if (FAILED(hr)) return Failure(f_, hr, SystemMessageText(hr));
    }

    CComVariant result;
    EXCEPINFO ei{};
    UINT argErr = 0;
    // A repeat happens only after one more `byRef` flag was set, so the loop ends after at most
    // one extra call for each byte array.
    for (;;) {
      for (std::size_t k = 0; k < n; ++k) {
        // Reverses the order: of three arguments, the first goes to rg[2] and the last to rg[0].
        VARIANT& a = rg[n - 1 - k];
        VariantInit(&a);
        if (lits[k]->kind == Literal::Kind::Out) {
          a.vt = VT_BYREF | VT_VARIANT;
          a.pvarVal = &outHolders[k];
        } else if (byRef[k]) {
          a.vt = static_cast<VARTYPE>(VT_BYREF | values[k].vt);
          // Points at the array pointer inside `values[k]`, so an array the callee puts in its
          // place is released with `values`.
          a.byref = &values[k].parray;
        } else {
          // A bitwise copy without a reference of its own: `values` stays the owner, and clearing
          // `rg` as well would free the contents twice.
          a = values[k];  // borrowed
        }
      }
      DISPID named = DISPID_PROPERTYPUT;
      DISPPARAMS dp{rg.data(), put ? &named : nullptr, static_cast<UINT>(n), put ? 1u : 0u};
      SetErrorInfo(0, nullptr);
      ClearExcepInfo(ei);
      result.Clear();
      // The expression does not tell a method from a property read, so both flags are passed and
      // the object decides.
      hr = obj->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT,
                       put ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD | DISPATCH_PROPERTYGET, &dp,
                       put ? nullptr : &result, &ei, &argErr);
      // A byte array the member takes by reference: pass it so and call again.
      if (hr == DISP_E_TYPEMISMATCH && argErr < n) {
        // argErr indexes the reversed array: with three arguments, 0 means the last one, k = 2.
        std::size_t k = n - 1 - argErr;
        if (lits[k]->kind == Literal::Kind::Bytes && !byRef[k]) {
          byRef[k] = true;
          continue;
        }
      }
      break;
    }
    if (hr == DISP_E_EXCEPTION) {
      // Has to come before ClearExcepInfo, as it still reads the strings in `ei`.
      ExceptionFailed(f_, ei);
      ClearExcepInfo(ei);
      for (VARIANT& v : outHolders) VariantClear(&v);
      return f_.hr;
    }
    ClearExcepInfo(ei);
    if (FAILED(hr)) {
      for (VARIANT& v : outHolders) VariantClear(&v);
      return CallFailed(f_, hr);
    }
    for (std::size_t k = 0; k < n; ++k)
      if (lits[k]->kind == Literal::Kind::Out) outs.push_back(FormatValue(outHolders[k]));
    for (VARIANT& v : outHolders) VariantClear(&v);
    // A property put yields no value, so the walk ends here without output.
    if (put) return S_OK;
    return Eval(result, i + 1, std::move(outs));
  }

  HRESULT Enumerate(IDispatch* obj, std::size_t i, std::vector<std::string> outs) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    CComVariant result;
    EXCEPINFO ei{};
    UINT argErr = 0;
    SetErrorInfo(0, nullptr);
    HRESULT hr = obj->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT,
                             DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result, &ei, &argErr);
    if (hr == DISP_E_EXCEPTION) {
      ExceptionFailed(f_, ei);
      ClearExcepInfo(ei);
      return f_.hr;
    }
    if (FAILED(hr)) return CallFailed(f_, hr);
    CComPtr<IEnumVARIANT> items;
    // Both types can be read through punkVal: the pointers share a union, and IDispatch derives
    // from IUnknown.
    if ((result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal)
      result.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items));
    if (!items) return Failure(f_, DISP_E_NOTACOLLECTION, SystemMessageText(DISP_E_NOTACOLLECTION));
    // The bound ends an enumerator that would go on without end; reaching it counts as success.
    for (unsigned long count = 0; count < kMaxEnumeratedItems; ++count) {
      CComVariant item;
      ULONG fetched = 0;
      hr = items->Next(1, &item, &fetched);
      if (FAILED(hr)) return CallFailed(f_, hr);
      if (hr != S_OK || fetched != 1) return S_OK;
      // `outs` is copied, not moved, because the next item needs it again.
      hr = Eval(item, i + 1, outs);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT Query(IDispatch* obj, std::size_t i, std::vector<std::string> outs) {
    const Step& step = e_.steps[i];
    IID iid{};
    if (step.iid) {
      iid = *step.iid;
    } else if (!FindInterfaceByName(step.name, iid)) {
      return Failure(f_, E_NOINTERFACE, u"No interface named " + step.name + u" is registered.");
    }
    // Checked before the query because the cast below is valid only for an interface that begins
    // with IDispatch's slots.
    if (!IsRegisteredFromTypeLib(iid))
      return Failure(f_, E_NOINTERFACE,
                     u"The interface " + FormatGuid(iid) + u" is not registered from a type library.");
    IUnknown* p = nullptr;
    HRESULT hr = obj->QueryInterface(iid, reinterpret_cast<void**>(&p));
    // Success with a null pointer is treated as an interface the object does not have.
    if (FAILED(hr) || !p) return CallFailed(f_, FAILED(hr) ? hr : E_NOINTERFACE);
    // A dual interface begins with IDispatch's slots: its pointer is its own IDispatch.
    CComVariant next;
    next.vt = VT_DISPATCH;
    next.pdispVal = reinterpret_cast<IDispatch*>(p);  // takes the reference
    return Eval(next, i + 1, std::move(outs));
  }

  static HRESULT MakeValue(const Literal& lit, CComVariant& v) {
    v.Clear();
    switch (lit.kind) {
      case Literal::Kind::Integer:
        v.vt = VT_I4;
        v.lVal = lit.integer;
        return S_OK;
      case Literal::Kind::Real:
        v.vt = VT_R8;
        v.dblVal = lit.real;
        return S_OK;
      case Literal::Kind::Boolean:
        v.vt = VT_BOOL;
        v.boolVal = lit.boolean ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      case Literal::Kind::String:
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(lit.text.data(), static_cast<UINT>(lit.text.size()));
        if (!v.bstrVal) {
          // Takes the string type back, so the variant is plainly empty after the failure.
          v.vt = VT_EMPTY;
          return E_OUTOFMEMORY;
        }
        return S_OK;
      case Literal::Kind::Bytes: {
        SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(lit.bytes.size()));
        if (!psa) return E_OUTOFMEMORY;
        void* data = nullptr;
        if (!lit.bytes.empty()) {
          if (FAILED(SafeArrayAccessData(psa, &data))) {
            SafeArrayDestroy(psa);
            return E_OUTOFMEMORY;
          }
          std::copy(lit.bytes.begin(), lit.bytes.end(), static_cast<BYTE*>(data));
          SafeArrayUnaccessData(psa);
        }
        // Only now does the variant own the array; until here a failure has to destroy it by hand.
        v.vt = VT_ARRAY | VT_UI1;
        v.parray = psa;
        return S_OK;
      }
      // Stays empty, since Member passes one of its holders for this argument instead.
      case Literal::Kind::Out:
        return S_OK;
    }
    return E_UNEXPECTED;
  }

  const Expression& e_;
  std::string& out_;
  CallFailure& f_;
};

// to_chars without a precision writes the shortest text that reads back as the same double,
// whatever the locale: 0.1 stays "0.1".
std::string Number(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

}  // namespace

HRESULT Run(IDispatch* root, const Expression& expr, std::string& out, CallFailure& failure) {
  failure = CallFailure{};
  if (!root) return Failure(failure, E_POINTER, SystemMessageText(E_POINTER));
  if (expr.steps.empty()) return Failure(failure, E_INVALIDARG, SystemMessageText(E_INVALIDARG));
  CComVariant start(root);
  Runner runner(expr, out, failure);
  return runner.Eval(start, 0, {});
}

std::string FormatValue(const VARIANT& value) {
  CComVariant v;
  // Follows references first, so the cases below need to deal only with values held directly.
  if (FAILED(VariantCopyInd(&v, &value))) return "(value)";
  if (v.vt == (VT_ARRAY | VT_UI1)) {
    std::string s = "bytes(";
    LONG lower = 0, upper = -1;
    BYTE* data = nullptr;
    if (v.parray && SUCCEEDED(SafeArrayGetLBound(v.parray, 1, &lower)) &&
        SUCCEEDED(SafeArrayGetUBound(v.parray, 1, &upper)) && upper >= lower &&
        SUCCEEDED(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data)))) {
      // `data` starts at the first element whatever the lower bound: bounds 1 to 3 read data[0] to
      // data[2]. An empty array skips this and prints "bytes()".
      for (LONG k = 0; k <= upper - lower; ++k) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", data[k]);
        s += (k ? " " : "") + std::string(hex);
      }
      SafeArrayUnaccessData(v.parray);
    }
    return s + ")";
  }
  if (v.vt & VT_ARRAY) return "(array)";
  switch (v.vt) {
    case VT_EMPTY: return "";
    case VT_NULL: return "Null";
    case VT_I2: return std::to_string(v.iVal);
    case VT_I4: case VT_INT: return std::to_string(v.lVal);
    case VT_UI1: return std::to_string(v.bVal);
    case VT_I1: return std::to_string(static_cast<int>(v.cVal));
    case VT_UI2: return std::to_string(v.uiVal);
    case VT_UI4: case VT_UINT: return std::to_string(v.ulVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_UI8: return std::to_string(v.ullVal);
    case VT_R4: return Number(v.fltVal);
    case VT_R8: case VT_DATE: return Number(v.dblVal);
    case VT_BOOL: return v.boolVal ? "True" : "False";
    case VT_BSTR: return Utf16ToUtf8(Text(v.bstrVal));
    case VT_DISPATCH: case VT_UNKNOWN: return v.punkVal ? "(object)" : "Nothing";
    case VT_ERROR: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "Error 0x%08X", static_cast<unsigned>(v.scode));
      return buf;
    }
    default: return "(value)";
  }
}

// Gives, for example, "error 0x80004002: text (source)", without the parentheses when there is no
// source.
std::string FormatFailure(const CallFailure& failure) {
  char code[32];
  std::snprintf(code, sizeof code, "error 0x%08X: ", static_cast<unsigned>(failure.hr));
  std::string s = code;
  s += failure.description.empty() ? std::string("Unknown error") : Utf16ToUtf8(failure.description);
  if (!failure.source.empty()) s += " (" + Utf16ToUtf8(failure.source) + ")";
  return s;
}

}  // namespace norrik::call
