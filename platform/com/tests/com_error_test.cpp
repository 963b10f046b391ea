// The COM-support exception: codes, messages, error objects.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/atlbase.h"
#include "platform/com/comdef.h"

namespace {

TEST(ComError, MessageIsTheSystemTextElseDispatchNumberElseUnknown) {
  const struct {
    HRESULT hr;
    const char* message;
    WORD wcode;
  } cases[] = {
      {E_INVALIDARG, "The parameter is incorrect.", 0},
      {E_POINTER, "Invalid pointer", 0},
      {E_FAIL, "Unspecified error", 0},
      {DISP_E_TYPEMISMATCH, "Type mismatch.", 0},
      {HR(0x80040200), "Unknown error 0x80040200", 0},
      {HR(0x80040201), "IDispatch error #1", 1},
      {HR(0x80041234), "IDispatch error #4148", 0x1034},
      {HR(0x8004FFFF), "IDispatch error #65023", 0xFDFF},
      {HR(0x80050000), "Unknown error 0x80050000", 0},
      {HR(0xC0041000), "Unknown error 0xC0041000", 0},
      {HR(0x00001234), "Unknown error 0x1234", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    _com_error e(c.hr);
    EXPECT_EQ(e.Error(), c.hr);
    EXPECT_EQ(e.WCode(), c.wcode);
    EXPECT_STREQ(e.ErrorMessage(), c.message);
  }
}

CComPtr<IErrorInfo> MakeError(const char16_t* description, const char16_t* source) {
  CComPtr<ICreateErrorInfo> create;
  CreateErrorInfo(&create);
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetSource(const_cast<LPOLESTR>(source));
  CComPtr<IErrorInfo> info;
  create->QueryInterface(&info);
  return info;
}

TEST(ComError, CarriesItsErrorObjectThroughCopies) {
  CComPtr<IErrorInfo> info = MakeError(u"Bad unit", u"Lumetra.Scalewright.1");
  std::u16string description, source;
  try {
    _com_error original(E_INVALIDARG, info, true);
    _com_error copy(original);
    _com_error assigned(E_FAIL);
    assigned = copy;
    throw assigned;
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_INVALIDARG);
    description = e.Description();
    source = e.Source();
    IErrorInfo* p = e.ErrorInfo();
    EXPECT_EQ(p, info.p);
    if (p) p->Release();
  }
  EXPECT_EQ(description, u"Bad unit");
  EXPECT_EQ(source, u"Lumetra.Scalewright.1");
  // Every copy let go of its reference: only ours is left.
  EXPECT_EQ(info.p->AddRef(), 2u);
  info.p->Release();
}

TEST(ComError, WithoutErrorObjectTextsAreEmpty) {
  _com_error e(E_FAIL);
  EXPECT_EQ(e.ErrorInfo(), nullptr);
  EXPECT_TRUE(e.Description().empty());
  EXPECT_TRUE(e.Source().empty());
}

// Answers ISupportErrorInfo for one interface.
class Supporter final : public ISupportErrorInfo {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISupportErrorInfo) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IDispatch ? S_OK : S_FALSE;
  }
};

TEST(ComError, IssueErrorExTakesTheThreadsObjectOnlyForSupportedInterfaces) {
  Supporter s;
  SetErrorInfo(0, MakeError(u"from server", u"src"));
  try {
    _com_issue_errorex(E_FAIL, &s, IID_IEnumVARIANT);
  } catch (const _com_error& e) {
    EXPECT_EQ(e.ErrorInfo(), nullptr);
  }
  try {
    _com_issue_errorex(E_FAIL, &s, IID_IDispatch);
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Description(), u"from server");
  }
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);  // taken by the exception

  SetErrorInfo(0, MakeError(u"stays", u"src"));
  EXPECT_THROW(_com_issue_error(E_POINTER), _com_error);
  ASSERT_EQ(GetErrorInfo(0, &left), S_OK);
  left->Release();
}

TEST(ComError, ThrowComErrorCarriesItsOwnObjectAndEmptiesTheSlot) {
  const GUID kSomeIid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  // An older error waiting on the thread must neither travel with the new one nor stay behind.
  SetErrorInfo(0, MakeError(u"older", u"elsewhere"));
  bool thrown = false;
  try {
    norrik::ThrowComError(DISP_E_BADINDEX, kSomeIid, u"Hullplan", u"Invalid index.");
  } catch (const _com_error& e) {
    thrown = true;
    EXPECT_EQ(e.Error(), DISP_E_BADINDEX);
    EXPECT_EQ(e.Description(), u"Invalid index.");
    EXPECT_EQ(e.Source(), u"Hullplan");
    CComPtr<IErrorInfo> info;
    info.p = e.ErrorInfo();
    ASSERT_TRUE(info);
    GUID guid{};
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, kSomeIid);
    // The exception and our CComPtr hold the only two references.
    EXPECT_EQ(info.p->AddRef(), 3u);
    info.p->Release();
  }
  EXPECT_TRUE(thrown);
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
  EXPECT_EQ(left, nullptr);
}

}  // namespace
