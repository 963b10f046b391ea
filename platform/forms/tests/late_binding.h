// Calling automation objects the way a late-bound host does, in tests: by name or DISPID,
// through IDispatch alone.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/com/tests/com_test_support.h"

namespace norrik::testing {

// An argument the caller leaves out, as a late-bound caller passes one.
inline VARIANT Missing() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

inline VARIANT Dispatch(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  if (object) object->AddRef();
  return v;
}

// What one late-bound call gave: its result code, its value and the exception's texts.
struct LateResult {
  HRESULT hr = E_FAIL;
  CComVariant value;
  std::u16string description;
  std::u16string source;
};

// Invokes `dispid` on `object` with `args` (call order; they are cleared afterwards). A put
// passes its value, the last argument, as the named DISPID_PROPERTYPUT argument.
inline LateResult InvokeId(IDispatch* object, DISPID dispid, WORD flags, std::vector<VARIANT> args = {}) {
  std::reverse(args.begin(), args.end());
  DISPID putId = DISPID_PROPERTYPUT;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  DISPPARAMS params{args.data(), put ? &putId : nullptr, static_cast<UINT>(args.size()),
                    put ? 1u : 0u};
  LateResult r;
  EXCEPINFO excep{};
  UINT argErr = 0;
  r.hr = object->Invoke(dispid, IID_NULL, 0, flags, &params, &r.value, &excep, &argErr);
  if (r.hr == DISP_E_EXCEPTION) {
    r.hr = excep.scode;
    r.description = Text(excep.bstrDescription);
    r.source = Text(excep.bstrSource);
  }
  norrik::ClearExcepInfo(excep);
  for (VARIANT& v : args) VariantClear(&v);
  return r;
}

// The DISPID of `name` on `object`, or DISPID_UNKNOWN.
inline DISPID IdOfName(IDispatch* object, const char16_t* name) {
  std::u16string n = name;
  LPOLESTR names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  return id;
}

// Invokes the member `name` (looked up through GetIDsOfNames).
inline LateResult InvokeName(IDispatch* object, const char16_t* name, WORD flags,
                             std::vector<VARIANT> args = {}) {
  const DISPID id = IdOfName(object, name);
  if (id == DISPID_UNKNOWN) {
    for (VARIANT& v : args) VariantClear(&v);
    LateResult r;
    r.hr = DISP_E_UNKNOWNNAME;
    return r;
  }
  return InvokeId(object, id, flags, std::move(args));
}

}  // namespace norrik::testing
