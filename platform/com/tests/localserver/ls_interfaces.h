// The interfaces of the local test server, shared by the server and the tests.
#pragma once

#include "platform/com/com.h"

struct ILsTest : IDispatch {
  virtual HRESULT Add(LONG a, LONG b, LONG* result) = 0;
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT Fail(LONG code) = 0;
  virtual HRESULT Wait(LONG ms) = 0;
  virtual HRESULT Split(BSTR text, BSTR* first, LONG* count) = 0;
  virtual HRESULT get_Child(ILsTest** child) = 0;
  virtual HRESULT Length(SAFEARRAY* bytes, LONG* length) = 0;
  virtual HRESULT get__NewEnum(IUnknown** items) = 0;
  virtual HRESULT get_Objects(LONG* count) = 0;
  virtual HRESULT get_Pid(LONG* pid) = 0;
  virtual HRESULT TextLength(BSTR text, LONG* length) = 0;
  // Makes another object of the class through this server's own socket and calls its Nested with
  // depth - 1 (depth 0 pauses a moment); the result counts the levels.
  virtual HRESULT Nested(LONG depth, LONG* result) = 0;

 protected:
  ~ILsTest() = default;
};
DECLARE_INTERFACE_IID(ILsTest, "{5E1D0A10-7C2B-4F3A-9E61-3D2C1B0A9F01}");

struct ILsExtra : IDispatch {
  virtual HRESULT Twice(LONG a, LONG* result) = 0;

 protected:
  ~ILsExtra() = default;
};
DECLARE_INTERFACE_IID(ILsExtra, "{5E1D0A11-7C2B-4F3A-9E61-3D2C1B0A9F01}");

inline constexpr CLSID CLSID_LsTest = MakeGuid("{5E1D0A12-7C2B-4F3A-9E61-3D2C1B0A9F01}");
// The same object served by a single-use class object: every client gets a server of its own.
inline constexpr CLSID CLSID_LsSingle = MakeGuid("{5E1D0A14-7C2B-4F3A-9E61-3D2C1B0A9F01}");
// The same object served by a class object that takes requests from its start, registered for
// the benchmarks' cold start: no pause before it resumes.
inline constexpr CLSID CLSID_LsPrompt = MakeGuid("{5E1D0A15-7C2B-4F3A-9E61-3D2C1B0A9F01}");
inline constexpr GUID LIBID_LsTestLib = MakeGuid("{5E1D0A13-7C2B-4F3A-9E61-3D2C1B0A9F01}");

namespace lstest {
using norrik::InvokeKind;
using norrik::ParamDesc;
constexpr WORD kIn = PARAMFLAG_FIN;
constexpr WORD kOut = PARAMFLAG_FOUT;
constexpr WORD kRet = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

inline constexpr ParamDesc kAdd[] = {{u"a", VT_I4, kIn}, {u"b", VT_I4, kIn}, {u"result", VT_I4, kRet}};
inline constexpr ParamDesc kGetName[] = {{u"name", VT_BSTR, kRet}};
inline constexpr ParamDesc kPutName[] = {{u"name", VT_BSTR, kIn}};
inline constexpr ParamDesc kFail[] = {{u"code", VT_I4, kIn}};
inline constexpr ParamDesc kWait[] = {{u"ms", VT_I4, kIn}};
inline constexpr ParamDesc kSplit[] = {
    {u"text", VT_BSTR, kIn}, {u"first", VT_BSTR, kOut}, {u"count", VT_I4, kRet}};
inline constexpr ParamDesc kChild[] = {{u"child", VT_DISPATCH, kRet, u"ILsTest"}};
inline constexpr ParamDesc kLength[] = {{u"bytes", VT_ARRAY | VT_UI1, kIn}, {u"length", VT_I4, kRet}};
inline constexpr ParamDesc kEnum[] = {{u"items", VT_UNKNOWN, kRet}};
inline constexpr ParamDesc kCount[] = {{u"count", VT_I4, kRet}};
inline constexpr ParamDesc kTextLength[] = {{u"text", VT_BSTR, kIn}, {u"length", VT_I4, kRet}};
inline constexpr ParamDesc kNested[] = {{u"depth", VT_I4, kIn}, {u"result", VT_I4, kRet}};
inline constexpr ParamDesc kTwice[] = {{u"a", VT_I4, kIn}, {u"result", VT_I4, kRet}};

inline constexpr norrik::MemberDesc kTestMembers[] = {
    NORRIK_DISP_MEMBER(ILsTest, Add, kAdd, u"Add", 1, InvokeKind::Func, u"Adds"),
    NORRIK_DISP_MEMBER(ILsTest, get_Name, kGetName, u"Name", 2, InvokeKind::PropGet, u""),
    NORRIK_DISP_MEMBER(ILsTest, put_Name, kPutName, u"Name", 2, InvokeKind::PropPut, u""),
    NORRIK_DISP_MEMBER(ILsTest, Fail, kFail, u"Fail", 3, InvokeKind::Func, u""),
    NORRIK_DISP_MEMBER(ILsTest, Wait, kWait, u"Wait", 4, InvokeKind::Func, u""),
    NORRIK_DISP_MEMBER(ILsTest, Split, kSplit, u"Split", 5, InvokeKind::Func, u""),
    NORRIK_DISP_MEMBER(ILsTest, get_Child, kChild, u"Child", 6, InvokeKind::PropGet, u""),
    NORRIK_DISP_MEMBER(ILsTest, Length, kLength, u"Length", 7, InvokeKind::Func, u""),
    NORRIK_DISP_MEMBER(ILsTest, get__NewEnum, kEnum, u"_NewEnum", DISPID_NEWENUM, InvokeKind::PropGet, u""),
    NORRIK_DISP_MEMBER(ILsTest, get_Objects, kCount, u"Objects", 8, InvokeKind::PropGet, u""),
    NORRIK_DISP_MEMBER(ILsTest, get_Pid, kCount, u"Pid", 9, InvokeKind::PropGet, u""),
    NORRIK_DISP_MEMBER(ILsTest, TextLength, kTextLength, u"TextLength", 10, InvokeKind::Func, u""),
    NORRIK_DISP_MEMBER(ILsTest, Nested, kNested, u"Nested", 11, InvokeKind::Func, u""),
};
inline constexpr norrik::InterfaceDesc kTestDesc{
    u"ILsTest", IID_ILsTest, nullptr, kTestMembers, std::size(kTestMembers), u"ILsTest Interface",
    norrik::kIfDual | norrik::kIfOleAutomation};

inline constexpr norrik::MemberDesc kExtraMembers[] = {
    NORRIK_DISP_MEMBER(ILsExtra, Twice, kTwice, u"Twice", 1, InvokeKind::Func, u""),
};
inline constexpr norrik::InterfaceDesc kExtraDesc{
    u"ILsExtra", IID_ILsExtra, nullptr, kExtraMembers, std::size(kExtraMembers), u"ILsExtra Interface",
    norrik::kIfDual | norrik::kIfOleAutomation};

inline constexpr const norrik::InterfaceDesc* kInterfaces[] = {&kTestDesc, &kExtraDesc};
inline constexpr norrik::TypeLibDesc kLib{u"LsTestLib", LIBID_LsTestLib, 1, 0, 0, u"Local server test library",
                                          kInterfaces, 2, nullptr, 0, nullptr, 0};
}  // namespace lstest
