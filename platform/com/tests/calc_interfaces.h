// Two dual interfaces described for the late-binding tests, and an object implementing them
// without the module object (the test program defines none).
//   ICalcBase: Label (get, 3), Subtract (method, 1), Total (get/put, 2)
//   ICalc : ICalcBase adds Label (put, 12), Join (BSTR out, 13), Sum (array by pointer, 14),
//           Fail (15), Echo (VARIANT in, VARIANT retval, 16)
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/com/atlcom.h"
#include "platform/com/typeinfo.h"

struct ICalcBase : IDispatch {
  virtual HRESULT get_Label(BSTR* pVal) = 0;
  virtual HRESULT Subtract(LONG a, LONG b, LONG* pResult) = 0;
  virtual HRESULT get_Total(double* pVal) = 0;
  virtual HRESULT put_Total(double newVal) = 0;
};
DECLARE_INTERFACE_IID(ICalcBase, "{0B1A64E2-6E1C-4C55-9C0E-6B9E1C7D2A01}");

struct ICalc : ICalcBase {
  virtual HRESULT put_Label(BSTR newVal) = 0;
  virtual HRESULT Join(BSTR a, BSTR b, BSTR* pJoined, LONG* pLength) = 0;
  virtual HRESULT Sum(SAFEARRAY** ppBytes, LONG* pSum) = 0;
  virtual HRESULT Fail(LONG code) = 0;
  virtual HRESULT Echo(VARIANT value, VARIANT* pValue) = 0;
};
DECLARE_INTERFACE_IID(ICalc, "{0B1A64E2-6E1C-4C55-9C0E-6B9E1C7D2A02}");

inline constexpr CLSID CLSID_CalcForTests = MakeGuid("{0B1A64E2-6E1C-4C55-9C0E-6B9E1C7D2A03}");
inline constexpr GUID LIBID_CalcForTests = MakeGuid("{0B1A64E2-6E1C-4C55-9C0E-6B9E1C7D2A04}");

namespace calc {
using norrik::InvokeKind;
using norrik::ParamDesc;
inline constexpr ParamDesc kLabelGet[] = {{u"pVal", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
inline constexpr ParamDesc kLabelPut[] = {{nullptr, VT_BSTR, PARAMFLAG_FIN}};
inline constexpr ParamDesc kSubtract[] = {{u"a", VT_I4, PARAMFLAG_FIN},
                                          {u"b", VT_I4, PARAMFLAG_FIN},
                                          {u"pResult", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
inline constexpr ParamDesc kTotalGet[] = {{u"pVal", VT_R8, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
inline constexpr ParamDesc kTotalPut[] = {{nullptr, VT_R8, PARAMFLAG_FIN}};
inline constexpr ParamDesc kJoin[] = {{u"a", VT_BSTR, PARAMFLAG_FIN},
                                      {u"b", VT_BSTR, PARAMFLAG_FIN},
                                      {u"pJoined", VT_BSTR, PARAMFLAG_FOUT},
                                      {u"pLength", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
inline constexpr ParamDesc kSum[] = {{u"ppBytes", VT_BYREF | VT_ARRAY | VT_UI1, PARAMFLAG_FIN},
                                     {u"pSum", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
inline constexpr ParamDesc kFail[] = {{u"code", VT_I4, PARAMFLAG_FIN}};
inline constexpr ParamDesc kEcho[] = {{u"value", VT_VARIANT, PARAMFLAG_FIN},
                                      {u"pValue", VT_VARIANT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};

inline constexpr norrik::MemberDesc kBaseMembers[] = {
    NORRIK_DISP_MEMBER(ICalcBase, get_Label, kLabelGet, u"Label", 3, InvokeKind::PropGet, u"property Label"),
    NORRIK_DISP_MEMBER(ICalcBase, Subtract, kSubtract, u"Subtract", 1, InvokeKind::Func, u"method Subtract"),
    NORRIK_DISP_MEMBER(ICalcBase, get_Total, kTotalGet, u"Total", 2, InvokeKind::PropGet, u"property Total"),
    NORRIK_DISP_MEMBER(ICalcBase, put_Total, kTotalPut, u"Total", 2, InvokeKind::PropPut, u"property Total"),
};
inline constexpr norrik::InterfaceDesc kBaseDesc{
    u"ICalcBase", IID_ICalcBase, nullptr, kBaseMembers, 4, u"ICalcBase Interface",
    norrik::kIfDual | norrik::kIfOleAutomation};

inline constexpr norrik::MemberDesc kCalcMembers[] = {
    NORRIK_DISP_MEMBER(ICalc, put_Label, kLabelPut, u"Label", 12, InvokeKind::PropPut, u"property Label"),
    NORRIK_DISP_MEMBER(ICalc, Join, kJoin, u"Join", 13, InvokeKind::Func, u"method Join"),
    NORRIK_DISP_MEMBER(ICalc, Sum, kSum, u"Sum", 14, InvokeKind::Func, u"method Sum"),
    NORRIK_DISP_MEMBER(ICalc, Fail, kFail, u"Fail", 15, InvokeKind::Func, u"method Fail"),
    NORRIK_DISP_MEMBER(ICalc, Echo, kEcho, u"Echo", 16, InvokeKind::Func, u"method Echo"),
};
inline constexpr norrik::InterfaceDesc kCalcDesc{
    u"ICalc", IID_ICalc, &kBaseDesc, kCalcMembers, 5, u"ICalc Interface",
    norrik::kIfDual | norrik::kIfOleAutomation | norrik::kIfNonExtensible};

enum class ETestShape : LONG { round = 0, square = 7 };
inline constexpr norrik::EnumConstDesc kShapeConsts[] = {{u"round", 0}, {u"square", 7}};
inline constexpr norrik::EnumDesc kShapeEnum{u"ETestShape", nullptr, u"Shapes", kShapeConsts, 2};
inline constexpr const norrik::InterfaceDesc* kInterfaces[] = {&kBaseDesc, &kCalcDesc};
inline constexpr const norrik::EnumDesc* kEnums[] = {&kShapeEnum};
inline constexpr const norrik::InterfaceDesc* kCalcClassInterfaces[] = {&kCalcDesc, &kBaseDesc};
inline constexpr norrik::CoClassDesc kCalcClass{u"CalcForTests", CLSID_CalcForTests,
                                                u"CalcForTests Class", kCalcClassInterfaces, 2, true};
inline constexpr const norrik::CoClassDesc* kCoClasses[] = {&kCalcClass};
inline constexpr norrik::TypeLibDesc kLib{u"CalcForTestsLib", LIBID_CalcForTests, 1, 2, 0,
                                          u"Calc \"for\" tests 1.2", kInterfaces, 2, kEnums, 1,
                                          kCoClasses, 1};
}  // namespace calc

// The object behind ICalc. `Libid` names a type library of which a version serving
// Major.Minor must be registered before the dispatch calls work (null: none needed).
template <const GUID* Libid = nullptr, WORD Major = 1, WORD Minor = 2>
class CalcObject final : public IDispatchImpl<ICalc, &calc::kCalcDesc, Libid, Major, Minor> {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_ICalcBase && iid != IID_ICalc)
      return E_NOINTERFACE;
    *ppv = static_cast<ICalc*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override {
    LONG n = --refs;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  HRESULT get_Label(BSTR* pVal) override { return label.CopyTo(pVal); }
  HRESULT put_Label(BSTR newVal) override {
    label = newVal;
    return S_OK;
  }
  HRESULT Subtract(LONG a, LONG b, LONG* pResult) override {
    *pResult = a - b;
    return S_OK;
  }
  HRESULT get_Total(double* pVal) override {
    *pVal = total;
    return S_OK;
  }
  HRESULT put_Total(double newVal) override {
    total = newVal;
    return S_OK;
  }
  HRESULT Join(BSTR a, BSTR b, BSTR* pJoined, LONG* pLength) override {
    std::u16string s = std::u16string(a ? a : u"") + u"+" + (b ? b : u"");
    *pJoined = SysAllocString(s.c_str());
    *pLength = static_cast<LONG>(s.size());
    return S_OK;
  }
  HRESULT Sum(SAFEARRAY** ppBytes, LONG* pSum) override {
    *pSum = 0;
    BYTE* data = nullptr;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(*ppBytes, 1, &lower);
    SafeArrayGetUBound(*ppBytes, 1, &upper);
    if (FAILED(SafeArrayAccessData(*ppBytes, reinterpret_cast<void**>(&data)))) return E_INVALIDARG;
    for (LONG i = 0; i <= upper - lower; ++i) *pSum += data[i];
    SafeArrayUnaccessData(*ppBytes);
    return S_OK;
  }
  HRESULT Fail(LONG code) override {
    if (code == 1) return AtlReportError(CLSID_CalcForTests, u"The calculation failed.", IID_ICalc, E_FAIL);
    if (code == 2) throw std::runtime_error("escaped");
    return E_INVALIDARG;  // without an error object
  }
  HRESULT Echo(VARIANT value, VARIANT* pValue) override { return VariantCopy(pValue, &value); }

  std::atomic<LONG> refs{0};
  CComBSTR label{u"calc"};
  double total = 0;
};

// A class factory that makes CalcObjects and counts its own references.
class CalcFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* calc = new CalcObject<>();
    calc->AddRef();
    HRESULT hr = calc->QueryInterface(iid, ppv);
    calc->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    locks += lock ? 1 : -1;
    return S_OK;
  }
  std::atomic<LONG> refs{0};
  std::atomic<LONG> locks{0};  // locks taken and not given back
};
