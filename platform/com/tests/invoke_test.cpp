// Late binding from interface tables: name resolution, Invoke's argument handling and errors,
// the type library check, the ITypeInfo object and the IDL text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/atlcom.h"
#include "platform/com/registrar.h"
#include "platform/com/tests/calc_interfaces.h"
#include "platform/com/tests/com_test_support.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::I4;
using norrik::testing::R8;
using norrik::testing::Str;
using norrik::testing::Text;

// Arguments given in call order, stored last first as Invoke expects; cleared at the end.
struct Args {
  std::vector<VARIANT> rg;
  std::vector<DISPID> named;
  DISPPARAMS dp{};
  Args(std::initializer_list<VARIANT> inOrder, bool propertyPut = false) {
    rg.assign(inOrder.begin(), inOrder.end());
    std::reverse(rg.begin(), rg.end());
    if (propertyPut) named.push_back(DISPID_PROPERTYPUT);
    dp = DISPPARAMS{rg.data(), named.empty() ? nullptr : named.data(), static_cast<UINT>(rg.size()),
                    static_cast<UINT>(named.size())};
  }
  ~Args() {
    for (VARIANT& v : rg) VariantClear(&v);
  }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  DISPPARAMS* operator&() { return &dp; }
};

class InvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calc = new CalcObject<>();
    calc->AddRef();
    VariantInit(&result);
  }
  void TearDown() override {
    VariantClear(&result);
    norrik::ClearExcepInfo(excep);
    calc->Release();
  }
  HRESULT Call(DISPID id, WORD flags, Args& args) {
    VariantClear(&result);
    return calc->Invoke(id, IID_NULL, 0, flags, &args, &result, &excep, &argErr);
  }
  DISPID IdOf(const char16_t* name) {
    std::u16string n = name;
    LPOLESTR names[] = {n.data()};
    DISPID id = 99;
    EXPECT_EQ(calc->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    return id;
  }

  CalcObject<>* calc = nullptr;
  VARIANT result;
  EXCEPINFO excep{};
  UINT argErr = 1234;
};

TEST_F(InvokeTest, NamesResolveIgnoringCaseThroughBaseInterfacesFirst) {
  EXPECT_EQ(IdOf(u"subtract"), 1);
  EXPECT_EQ(IdOf(u"TOTAL"), 2);
  // ICalc adds a setter named Label; the name still reaches the base's getter.
  EXPECT_EQ(IdOf(u"Label"), 3);
  EXPECT_EQ(IdOf(u"echo"), 16);
}

TEST_F(InvokeTest, UnknownNamesAndParameterNames) {
  std::u16string member = u"Join", p1 = u"B", p2 = u"nothing";
  LPOLESTR names[] = {member.data(), p1.data(), p2.data()};
  DISPID ids[3] = {};
  EXPECT_EQ(calc->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 13);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);

  std::u16string missing = u"Multiply";
  LPOLESTR one[] = {missing.data()};
  EXPECT_EQ(calc->GetIDsOfNames(IID_NULL, one, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(calc->GetIDsOfNames(IID_ICalc, one, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(InvokeTest, ArgumentsArriveInReverseOrder) {
  Args args{I4(10), I4(3)};
  ASSERT_EQ(Call(1, DISPATCH_METHOD, args), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 7);
}

TEST_F(InvokeTest, InvokeFlagsSelectTheMemberKind) {
  struct Case {
    DISPID id;
    WORD flags;
    HRESULT expected;
  } cases[] = {
      {2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, S_OK},  // a getter
      {2, DISPATCH_PROPERTYGET, S_OK},
      {1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, S_OK},  // a method
      {1, DISPATCH_PROPERTYGET, DISP_E_MEMBERNOTFOUND},   // a method is no property
      {3, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND},   // Label's getter has no setter of its id
      {77, DISPATCH_METHOD | DISPATCH_PROPERTYGET, DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) {
    const bool put = c.flags == DISPATCH_PROPERTYPUT;
    Args args = c.id == 1 ? Args{I4(1), I4(1)} : put ? Args({Str(u"x")}, true) : Args{};
    EXPECT_EQ(Call(c.id, c.flags, args), c.expected) << "DISPID " << c.id << " flags " << c.flags;
  }
}

TEST_F(InvokeTest, PropertyPutNeedsTheNamedArgument) {
  {
    Args args({R8(2.5)}, true);
    ASSERT_EQ(Call(2, DISPATCH_PROPERTYPUT, args), S_OK);
    EXPECT_EQ(calc->total, 2.5);
    EXPECT_EQ(result.vt, VT_EMPTY);
  }
  {
    Args args{R8(4.0)};
    EXPECT_EQ(Call(2, DISPATCH_PROPERTYPUT, args), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(calc->total, 2.5);
  }
  // The setter that ICalc adds is reached by its own DISPID.
  Args label({Str(u"renamed")}, true);
  ASSERT_EQ(Call(12, DISPATCH_PROPERTYPUT, label), S_OK);
  EXPECT_EQ(Text(calc->label), u"renamed");
}

TEST_F(InvokeTest, WrongArgumentCountIsRefused) {
  Args few{I4(1)};
  EXPECT_EQ(Call(1, DISPATCH_METHOD, few), DISP_E_BADPARAMCOUNT);
  Args many{I4(1), I4(2), I4(3)};
  EXPECT_EQ(Call(1, DISPATCH_METHOD, many), DISP_E_BADPARAMCOUNT);
}

TEST_F(InvokeTest, ArgumentsAreCoercedToTheDeclaredTypes) {
  Args args{Str(u"12"), R8(2.0)};
  ASSERT_EQ(Call(1, DISPATCH_METHOD, args), S_OK);
  EXPECT_EQ(result.lVal, 10);

  Args bad{I4(1), Str(u"twelve")};
  EXPECT_EQ(Call(1, DISPATCH_METHOD, bad), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);  // the last argument sits first in rgvarg
  Args badFirst{Str(u"twelve"), I4(1)};
  EXPECT_EQ(Call(1, DISPATCH_METHOD, badFirst), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
}

// A member with more parameters than a call keeps at hand, some coerced, some passed as they are:
// every argument still reaches its own parameter, and the caller's texts are left to the caller.
}  // namespace

struct IWide : IDispatch {
  virtual HRESULT Spread(LONG a, LONG b, double c, LONG d, BSTR e, LONG f, double g, LONG h,
                         BSTR i, BSTR* pJoined) = 0;
};
DECLARE_INTERFACE_IID(IWide, "{0B1A64E2-6E1C-4C55-9C0E-6B9E1C7D2A11}");

namespace {

inline constexpr norrik::ParamDesc kSpread[] = {
    {u"a", VT_I4, PARAMFLAG_FIN},   {u"b", VT_I4, PARAMFLAG_FIN},   {u"c", VT_R8, PARAMFLAG_FIN},
    {u"d", VT_I4, PARAMFLAG_FIN},   {u"e", VT_BSTR, PARAMFLAG_FIN}, {u"f", VT_I4, PARAMFLAG_FIN},
    {u"g", VT_R8, PARAMFLAG_FIN},   {u"h", VT_I4, PARAMFLAG_FIN},   {u"i", VT_BSTR, PARAMFLAG_FIN},
    {u"pJoined", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
inline constexpr norrik::MemberDesc kWideMembers[] = {
    NORRIK_DISP_MEMBER(IWide, Spread, kSpread, u"Spread", 1, norrik::InvokeKind::Func, u"")};
inline constexpr norrik::InterfaceDesc kWideDesc{u"IWide", IID_IWide, nullptr, kWideMembers, 1,
                                                 u"", norrik::kIfDual};

class WideObject final : public IDispatchImpl<IWide, &kWideDesc> {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Spread(LONG a, LONG b, double c, LONG d, BSTR e, LONG f, double g, LONG h, BSTR i,
                 BSTR* pJoined) override {
    const std::u16string text = Text(a) + u"," + Text(b) + u"," + Text(c) + u"," + Text(d) + u"," +
                                e + u"," + Text(f) + u"," + Text(g) + u"," + Text(h) + u"," + i;
    *pJoined = SysAllocString(text.c_str());
    return S_OK;
  }

 private:
  template <class N>
  static std::u16string Text(N n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  }
};

TEST_F(InvokeTest, ManyParametersEachReachTheirOwn) {
  WideObject wide;
  Args args{I4(1), Str(u"2"), R8(3.5), I4(4), Str(u"five"), I4(6), Str(u"7.25"), I4(8),
            Str(u"nine")};
  ASSERT_EQ(wide.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &args, &result, &excep, &argErr), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal), u"1,2,3.500000,4,five,6,7.250000,8,nine");
  // The texts passed as they are still belong to the caller, unchanged.
  EXPECT_EQ(std::u16string(args.rg[4].bstrVal), u"five");
  EXPECT_EQ(std::u16string(args.rg[0].bstrVal), u"nine");

  Args bad{I4(1), I4(2), R8(3), I4(4), Str(u"five"), I4(6), Str(u"seven"), I4(8), Str(u"nine")};
  EXPECT_EQ(wide.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &bad, &result, &excep, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 2u);
}

TEST_F(InvokeTest, ByReferenceArgumentsAreReadThrough) {
  LONG a = 9;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &a;
  Args args{ref, I4(4)};
  ASSERT_EQ(Call(1, DISPATCH_METHOD, args), S_OK);
  EXPECT_EQ(result.lVal, 5);
}

TEST_F(InvokeTest, OutParametersReceiveTheirValuesByReference) {
  BSTR joined = nullptr;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BYREF | VT_BSTR;
  out.pbstrVal = &joined;
  Args args{Str(u"a"), Str(u"bc"), out};
  ASSERT_EQ(Call(13, DISPATCH_METHOD, args), S_OK);
  EXPECT_EQ(Text(joined), u"a+bc");
  EXPECT_EQ(result.lVal, 4);
  SysFreeString(joined);

  VARIANT holder;
  VariantInit(&holder);
  VARIANT outVar;
  VariantInit(&outVar);
  outVar.vt = VT_BYREF | VT_VARIANT;
  outVar.pvarVal = &holder;
  Args viaVariant{Str(u"x"), Str(u"y"), outVar};
  ASSERT_EQ(Call(13, DISPATCH_METHOD, viaVariant), S_OK);
  EXPECT_EQ(holder.vt, VT_BSTR);
  EXPECT_EQ(Text(holder.bstrVal), u"x+y");
  VariantClear(&holder);

  Args byValue{Str(u"x"), Str(u"y"), Str(u"not a reference")};
  EXPECT_EQ(Call(13, DISPATCH_METHOD, byValue), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
}

TEST_F(InvokeTest, AnArrayTakenByPointerMustBePassedByReference) {
  Args byValue{norrik::testing::Bytes({1, 2, 250})};
  EXPECT_EQ(Call(14, DISPATCH_METHOD, byValue), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);

  VARIANT bytes = norrik::testing::Bytes({1, 2, 250});
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  ref.pparray = &bytes.parray;
  Args byRef{ref};
  ASSERT_EQ(Call(14, DISPATCH_METHOD, byRef), S_OK);
  EXPECT_EQ(result.lVal, 253);
  VariantClear(&bytes);
}

TEST_F(InvokeTest, VariantParametersPassValuesThrough) {
  Args args{Str(u"kept")};
  ASSERT_EQ(Call(16, DISPATCH_METHOD, args), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Text(result.bstrVal), u"kept");
}

TEST_F(InvokeTest, ResultIsFreedWhenTheCallerWantsNone) {
  Args args{Str(u"dropped")};
  EXPECT_EQ(calc->Invoke(16, IID_NULL, 0, DISPATCH_METHOD, &args, nullptr, &excep, &argErr), S_OK);
}

TEST_F(InvokeTest, FailingMemberFillsExcepInfoFromItsErrorObject) {
  norrik::testing::TempRoot root;
  Args args{I4(1)};
  ASSERT_EQ(Call(15, DISPATCH_METHOD, args), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
  EXPECT_EQ(excep.wCode, 0);
  EXPECT_EQ(Text(excep.bstrDescription), u"The calculation failed.");
  EXPECT_EQ(Text(excep.bstrSource), u"");  // no ProgID is registered for the class
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);  // taken into EXCEPINFO
}

TEST_F(InvokeTest, ReportedErrorNamesTheRegisteredProgIdAsSource) {
  norrik::testing::TempRoot root;
  ASSERT_TRUE(norrik::testing::SetClassesRootDefault(
      u"CLSID\\{0B1A64E2-6E1C-4C55-9C0E-6B9E1C7D2A03}\\ProgID", u"Calc.ForTests.1"));
  EXPECT_EQ(calc->Fail(1), E_FAIL);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR source = nullptr, description = nullptr;
  GUID iid{};
  info->GetSource(&source);
  info->GetDescription(&description);
  info->GetGUID(&iid);
  EXPECT_EQ(Text(source), u"Calc.ForTests.1");
  EXPECT_EQ(Text(description), u"The calculation failed.");
  EXPECT_EQ(iid, IID_ICalc);
  SysFreeString(source);
  SysFreeString(description);
  info->Release();
}

TEST_F(InvokeTest, FailingMemberWithoutErrorObjectGivesTheSystemText) {
  Args args{I4(0)};
  ASSERT_EQ(Call(15, DISPATCH_METHOD, args), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_INVALIDARG);
  EXPECT_FALSE(Text(excep.bstrDescription).empty());
  EXPECT_EQ(Text(excep.bstrDescription).find(u'\n'), std::u16string::npos);
}

TEST_F(InvokeTest, WithoutExcepInfoTheMembersCodeComesBack) {
  Args args{I4(0)};
  EXPECT_EQ(calc->Invoke(15, IID_NULL, 0, DISPATCH_METHOD, &args, &result, nullptr, &argErr),
            E_INVALIDARG);
}

TEST_F(InvokeTest, ExceptionEscapingAMemberBecomesAFailure) {
  Args args{I4(2)};
  ASSERT_EQ(Call(15, DISPATCH_METHOD, args), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_UNEXPECTED);
}

template <class Object>
HRESULT SubtractId(Object* calc, DISPID& id) {
  std::u16string name = u"Subtract";
  LPOLESTR names[] = {name.data()};
  return calc->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
}

TEST(TypeLibraryCheck, DispatchFailsUntilTheLibraryIsRegisteredAndThenWorks) {
  norrik::testing::TempRoot root;
  auto* calc = new CalcObject<&LIBID_CalcForTests, 1, 0>();  // any 1.x from 1.0 serves
  calc->AddRef();
  auto* newer = new CalcObject<&LIBID_CalcForTests, 1, 3>();
  newer->AddRef();
  auto* other = new CalcObject<&LIBID_CalcForTests, 2, 0>();
  other->AddRef();
  DISPID id = 0;
  EXPECT_EQ(SubtractId(calc, id), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(SubtractId(calc, id), TYPE_E_LIBNOTREGISTERED);  // looked up again on each call
  Args args{I4(1), I4(1)};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(calc->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &args, &result, nullptr, nullptr),
            TYPE_E_LIBNOTREGISTERED);
  UINT count = 0;
  EXPECT_EQ(calc->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);

  ASSERT_EQ(norrik::RegisterTypeLib(calc::kLib, u"/opt/calc/libcalc.so"), S_OK);  // version 1.2
  EXPECT_EQ(SubtractId(calc, id), S_OK);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(SubtractId(newer, id), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(SubtractId(other, id), TYPE_E_LIBNOTREGISTERED);
  other->Release();
  newer->Release();
  calc->Release();
}

TEST(TypeInfo, DescribesTheInterfaceAndInvokesThroughIt) {
  auto* calc = new CalcObject<>();
  calc->AddRef();
  ITypeInfo* ti = nullptr;
  ASSERT_EQ(calc->GetTypeInfo(0, 0, &ti), S_OK);
  ASSERT_NE(ti, nullptr);
  ITypeInfo* none = nullptr;
  EXPECT_EQ(calc->GetTypeInfo(1, 0, &none), DISP_E_BADINDEX);
  EXPECT_EQ(none, nullptr);
  GUID iid{};
  EXPECT_EQ(ti->GetGuid(&iid), S_OK);
  EXPECT_EQ(iid, IID_ICalc);
  BSTR name = nullptr, doc = nullptr;
  EXPECT_EQ(ti->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), u"ICalc");
  EXPECT_EQ(Text(doc), u"ICalc Interface");
  SysFreeString(name);
  SysFreeString(doc);
  EXPECT_EQ(ti->GetDocumentation(1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), u"Subtract");
  EXPECT_EQ(Text(doc), u"method Subtract");
  SysFreeString(name);
  SysFreeString(doc);
  EXPECT_EQ(ti->GetDocumentation(99, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

  Args args{I4(3), I4(5)};
  VARIANT result;
  VariantInit(&result);
  UINT argErr = 0;
  ASSERT_EQ(ti->Invoke(static_cast<ICalc*>(calc), 1, DISPATCH_METHOD, &args, &result, nullptr, &argErr), S_OK);
  EXPECT_EQ(result.lVal, -2);
  ti->Release();
  calc->Release();
}

TEST(IdlText, ShowsTheLibraryItsInterfacesAndClasses) {
  std::size_t n = norrik::WriteIdl(calc::kLib, nullptr, 0);
  std::string idl(n + 1, '\0');
  ASSERT_EQ(norrik::WriteIdl(calc::kLib, idl.data(), idl.size()), n);
  idl.resize(n);
  for (const char* expected : {
           "uuid(0B1A64E2-6E1C-4C55-9C0E-6B9E1C7D2A04)",
           "version(1.2)",
           "helpstring(\"Calc \\\"for\\\" tests 1.2\")",
           "library CalcForTestsLib",
           "typedef [helpstring(\"Shapes\")] enum {",
           "square = 7",
           "} ETestShape;",
           "interface ICalc : ICalcBase {",
           "dual,\n      nonextensible,\n      oleautomation,",
           "[id(0x00000003), propget, helpstring(\"property Label\")]\n        HRESULT Label([out, retval] BSTR* pVal);",
           "HRESULT Label([in] BSTR newVal);",
           "HRESULT Join([in] BSTR a, [in] BSTR b, [out] BSTR* pJoined, [out, retval] long* pLength);",
           "HRESULT Sum([in] SAFEARRAY(unsigned char)* ppBytes, [out, retval] long* pSum);",
           "HRESULT Echo([in] VARIANT value, [out, retval] VARIANT* pValue);",
           "noncreatable",
           "coclass CalcForTests {\n        [default] interface ICalc;\n        interface ICalcBase;",
       })
    EXPECT_NE(idl.find(expected), std::string::npos) << expected << "\n" << idl;

  char small[8];
  EXPECT_EQ(norrik::WriteIdl(calc::kLib, small, sizeof small), n);
  EXPECT_EQ(std::string(small), std::string(idl, 0, 7));
}

}  // namespace
