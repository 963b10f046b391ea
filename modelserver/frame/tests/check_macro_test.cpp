#include <gtest/gtest.h>

#include "modelserver/frame/checks.h"
#include "platform/com/oleauto.h"
#include "testing/temp_root.h"
#include "testing/trace_viewer_capture.h"

using norrik::testing::TempRoot;
using norrik::testing::TraceViewerCapture;

using namespace LumetraError;

namespace {

int g_nCheckLine = 0;

HRESULT GetValue(LONG* pVal) {
  g_nCheckLine = __LINE__ + 1;
  CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
  *pVal = 1;
  return S_OK;
}

HRESULT ReturnsFalse() { return S_FALSE; }
HRESULT Fails(HRESULT hr) { return hr; }

void SetThreadErrorDescription(const char16_t* description) {
  CComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  CComQIPtr<IErrorInfo> info(create.p);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
}

}  // namespace

TEST(CheckMacros, FailedConditionLogsTheExactBlockThenThrows) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  try {
    GetValue(nullptr);
    FAIL() << "no exception";
  } catch (const ECOMError& e) {
    EXPECT_EQ(e.GetHResult(), E_INVALIDARG);
    EXPECT_STREQ(e.what(), "The parameter is incorrect.");
  }
  auto lines = viewer.Lines();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[2], " EXCEPTION LOG (CBaseException-derived):");
  EXPECT_EQ(lines[4], "\tError Code = 0x80070057");
  EXPECT_EQ(lines[5], "\tError Message = 'The parameter is incorrect.'");
  EXPECT_EQ(lines[6], "\tDevelopper's comment = 'pVal != NULL'");
  EXPECT_EQ(lines[7], "\tFile = 'check_macro_test.cpp', Line = '" + std::to_string(g_nCheckLine) + "'");
}

TEST(CheckMacros, HresultCheckPassesSuccessCodesAndCarriesTheCallText) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  EXPECT_NO_THROW(CHECK_HRESULT(ReturnsFalse()));
  EXPECT_TRUE(viewer.Lines().empty());
  try {
    CHECK_HRESULT(Fails( E_POINTER ));
    FAIL() << "no exception";
  } catch (const ECOMError& e) {
    EXPECT_EQ(e.GetHResult(), E_POINTER);
  }
  auto lines = viewer.Lines();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[6], "\tDevelopper's comment = 'Fails( E_POINTER )'");
}

TEST(CheckMacros, UnknownCodeTakesTheThreadsErrorObjectAsMessage) {
  SetThreadErrorDescription(u"described by the callee");
  ECOMError e(HR(0x8004FF42));
  EXPECT_STREQ(e.what(), "described by the callee");
  ASSERT_NE(e.GetErrorInfo(), nullptr);
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);  // taken from the thread
  ECOMError bare(HR(0x8004FF43));
  EXPECT_STREQ(bare.what(), "");
  EXPECT_EQ(bare.GetErrorInfo(), nullptr);
}

TEST(CheckMacros, PreconditionFailureLogsADbcBlockWithCodeZero) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  int nIndex = 0;
  try {
    CHECK_PRECONDITION(nIndex > 0, "index must be positive");
    FAIL() << "no exception";
  } catch (const CPreConditionFailure& e) {
    EXPECT_STREQ(e.what(), "index must be positive");
  }
  auto lines = viewer.Lines();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[2], " EXCEPTION LOG (CDBCException-derived):");
  EXPECT_EQ(lines[4], "\tError Code = 0x0");
  EXPECT_EQ(lines[6], "\tDevelopper's comment = 'nIndex > 0'");
}

TEST(CheckMacros, ThrownCheckExceptionIsRegisteredUntilItsCatchEnds) {
  TempRoot root;
  const void* address = nullptr;
  try {
    CHECK_CONDITION(false, E_FAIL);
  } catch (const ECOMError& e) {
    address = &e;
    EXPECT_TRUE(IsBaseFamilyException(&e));
  }
  EXPECT_FALSE(IsBaseFamilyException(address));
}
