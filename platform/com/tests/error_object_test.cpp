// Error objects and the thread's error-object slot.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/com/atlbase.h"

namespace {

constexpr GUID kSomeIid = MakeGuid("{D2A9235E-4128-45F4-A9F1-5C71FB9CA00B}");

CComPtr<IErrorInfo> MakeError(const char16_t* description) {
  CComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  CComPtr<IErrorInfo> info;
  EXPECT_EQ(create->QueryInterface(&info), S_OK);
  return info;
}

std::u16string DescriptionOf(IErrorInfo* info) {
  CComBSTR d;
  EXPECT_EQ(info->GetDescription(&d), S_OK);
  return d.m_str ? std::u16string(d.m_str, d.Length()) : std::u16string(u"<null>");
}

class ErrorObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { SetErrorInfo(0, nullptr); }
  void TearDown() override { SetErrorInfo(0, nullptr); }
};

TEST_F(ErrorObjectTest, FieldsReadBackAsSetAndUnsetTextsAreNull) {
  CComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(&info), S_OK);

  CComBSTR text;
  EXPECT_EQ(info->GetSource(&text), S_OK);
  EXPECT_EQ(text.m_str, nullptr);
  GUID g = kSomeIid;
  EXPECT_EQ(info->GetGUID(&g), S_OK);
  EXPECT_EQ(g, GUID_NULL);

  create->SetGUID(kSomeIid);
  create->SetSource(const_cast<LPOLESTR>(u"Lumetra.Scalewright.1"));
  create->SetDescription(const_cast<LPOLESTR>(u"The parameter is incorrect."));
  create->SetHelpFile(const_cast<LPOLESTR>(u"help.chm"));
  create->SetHelpContext(42);
  EXPECT_EQ(info->GetGUID(&g), S_OK);
  EXPECT_EQ(g, kSomeIid);
  CComBSTR source, help;
  info->GetSource(&source);
  info->GetHelpFile(&help);
  EXPECT_TRUE(source == u"Lumetra.Scalewright.1");
  EXPECT_TRUE(help == u"help.chm");
  EXPECT_EQ(DescriptionOf(info), u"The parameter is incorrect.");
  DWORD ctx = 0;
  info->GetHelpContext(&ctx);
  EXPECT_EQ(ctx, 42u);
  EXPECT_EQ(info->GetDescription(nullptr), E_INVALIDARG);

  // Both interfaces are one object.
  CComPtr<IUnknown> a, b;
  create->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a.p, b.p);
}

TEST_F(ErrorObjectTest, ThreadErrorObjectHoldsItsFieldsAndStaysWritable) {
  // Texts given empty are set (empty BSTRs), unlike texts never set (null).
  for (const std::u16string_view source : {std::u16string_view(u"Lumetra.Scalewright.1"),
                                           std::u16string_view()}) {
    ASSERT_EQ(norrik::SetThreadErrorObject(kSomeIid, source, u"The parameter is incorrect."), S_OK);
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    GUID g{};
    EXPECT_EQ(info->GetGUID(&g), S_OK);
    EXPECT_EQ(g, kSomeIid);
    CComBSTR text;
    EXPECT_EQ(info->GetSource(&text), S_OK);
    ASSERT_NE(text.m_str, nullptr);
    EXPECT_EQ(std::u16string_view(text.m_str, text.Length()), source);
    EXPECT_EQ(DescriptionOf(info), u"The parameter is incorrect.");
    CComBSTR help;
    EXPECT_EQ(info->GetHelpFile(&help), S_OK);
    EXPECT_EQ(help.m_str, nullptr);

    // It is an ordinary error object: its texts can be replaced, and the replaced ones go.
    CComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(info->QueryInterface(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(u"a longer text than the one it replaces"));
    create->SetSource(nullptr);
    EXPECT_EQ(DescriptionOf(info), u"a longer text than the one it replaces");
    CComBSTR none;
    EXPECT_EQ(info->GetSource(&none), S_OK);
    EXPECT_EQ(none.m_str, nullptr);
  }
}

TEST_F(ErrorObjectTest, GetErrorInfoTakesTheObjectAndEmptiesTheSlot) {
  CComPtr<IErrorInfo> info = MakeError(u"first");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  CComPtr<IErrorInfo> got;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(got.p, info.p);
  CComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again.p, nullptr);
}

TEST_F(ErrorObjectTest, SetReplacesAndNullClears) {
  SetErrorInfo(0, MakeError(u"old"));
  SetErrorInfo(0, MakeError(u"new"));
  CComPtr<IErrorInfo> got;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(DescriptionOf(got), u"new");
  SetErrorInfo(0, MakeError(u"x"));
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
  CComPtr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
}

TEST_F(ErrorObjectTest, ReservedArgumentsMustBeZero) {
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
  IErrorInfo* p = nullptr;
  EXPECT_EQ(GetErrorInfo(1, &p), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
}

TEST_F(ErrorObjectTest, EachThreadHasItsOwnSlot) {
  SetErrorInfo(0, MakeError(u"main"));
  std::u16string seenByOther = u"unset";
  HRESULT otherFirst = E_FAIL;
  std::thread other([&] {
    CComPtr<IErrorInfo> p;
    otherFirst = GetErrorInfo(0, &p);  // nothing: the main thread's object is not visible
    SetErrorInfo(0, MakeError(u"other"));
    CComPtr<IErrorInfo> q;
    if (GetErrorInfo(0, &q) == S_OK) seenByOther = DescriptionOf(q);
  });
  other.join();
  EXPECT_EQ(otherFirst, S_FALSE);
  EXPECT_EQ(seenByOther, u"other");
  CComPtr<IErrorInfo> mine;
  ASSERT_EQ(GetErrorInfo(0, &mine), S_OK);
  EXPECT_EQ(DescriptionOf(mine), u"main");
}

// Counts its own releases, to see the slot let go at thread exit.
class CountedError final : public IErrorInfo {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }
  std::atomic<ULONG> refs{1};
};

TEST_F(ErrorObjectTest, ThreadExitReleasesItsErrorObject) {
  CountedError e;
  std::thread t([&] { SetErrorInfo(0, &e); });
  t.join();
  EXPECT_EQ(e.refs, 1u);
}

}  // namespace
