#include <gtest/gtest.h>

#include "modelserver/frame/checks.h"
#include "modelserver/frame/method_frame.h"
#include "testing/recording_event_log.h"
#include "testing/temp_root.h"
#include "testing/trace_viewer_capture.h"

using norrik::testing::EventLogRecord;
using norrik::testing::RecordingEventLogRegistration;
using norrik::testing::TempRoot;
using norrik::testing::TraceViewerCapture;

using namespace LumetraError;

namespace {

constexpr CLSID kComponentClsid = MakeGuid("{11111111-2222-3333-4444-555555555555}");
constexpr IID kComponentIid = MakeGuid("{66666666-7777-8888-9999-AAAAAAAAAAAA}");
const MethodIdentity kGetName{"CComponent", "get_Name", &kComponentClsid, &kComponentIid};
const MethodIdentity kInitialize{"CComponent", "Initialize", &kComponentClsid, &kComponentIid};

HRESULT GetName(BSTR* pVal) {
  return RunMethodFrame(kGetName, [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    *pVal = SysAllocString(u"name");
    return S_OK;
  });
}

std::u16string TakeErrorDescription(GUID* pGuid) {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return u"<none>";
  CComBSTR description;
  info->GetDescription(&description);
  info->GetGUID(pGuid);
  return description.m_str ? std::u16string(description.m_str) : u"";
}

}  // namespace

TEST(MethodFrame, FailedCheckBecomesTheResultWithErrorInformation) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  EXPECT_EQ(GetName(nullptr), E_INVALIDARG);
  GUID guid{};
  EXPECT_EQ(TakeErrorDescription(&guid), u"The parameter is incorrect.");
  EXPECT_EQ(guid, kComponentIid);
  auto lines = viewer.Lines();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[6], "\tDevelopper's comment = 'pVal != NULL'");

  BSTR name = nullptr;
  EXPECT_EQ(GetName(&name), S_OK);
  SysFreeString(name);
}

TEST(MethodFrame, AnyOtherExceptionGivesUnexpectedAndOneEventLogText) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  EventLogRecord record;
  RecordingEventLogRegistration registration(record);
  EventLogUse use;
  ASSERT_TRUE(use.Acquire(__FILE__, __LINE__));
  HRESULT hr = RunMethodFrame(kGetName, []() -> HRESULT {
    int nIndex = 0;
    CHECK_PRECONDITION(nIndex > 0, "index");
    return S_OK;
  });
  EXPECT_EQ(hr, E_UNEXPECTED);
  GUID guid{};
  EXPECT_EQ(TakeErrorDescription(&guid), u"<none>");
  auto entries = record.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "Unexpected exception, Cadastre::CComponent::get_Name() failed.");
  EXPECT_EQ(entries[0].type, 0);
  EXPECT_EQ(viewer.Lines()[2], " EXCEPTION LOG (CDBCException-derived):");

  EXPECT_EQ(RunMethodFrame(kGetName, []() -> HRESULT { throw 42; }), E_UNEXPECTED);
  EXPECT_EQ(RunMethodFrame(kGetName, []() -> HRESULT { throw CNewAllocException(); }), E_UNEXPECTED);
  EXPECT_EQ(record.Entries().size(), 3u);
}

TEST(MethodFrame, CatchAllWithoutAnEventLogWritesNothing) {
  EventLogRecord record;
  RecordingEventLogRegistration registration(record);
  EXPECT_EQ(RunMethodFrame(kGetName, []() -> HRESULT { throw std::runtime_error("x"); }),
            E_UNEXPECTED);
  EXPECT_TRUE(record.Entries().empty());
  EXPECT_EQ(record.creations, 0);
}

TEST(MethodFrame, InitializationTakesItsUseAndGoesOnWhenTheEventLogIsMissing) {
  TempRoot root;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EventLogUse use;
  bool bodyRan = false;
  HRESULT hr = RunInitializeFrame(kInitialize, use, __FILE__, __LINE__, [&]() -> HRESULT {
    bodyRan = true;
    return S_FALSE;
  });
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_TRUE(bodyRan);
  EXPECT_FALSE(use.HoldsUse());
  CoUninitialize();

  EventLogRecord record;
  RecordingEventLogRegistration registration(record);
  EventLogUse held;
  EXPECT_EQ(RunInitializeFrame(kInitialize, held, __FILE__, __LINE__, [] { return S_OK; }), S_OK);
  EXPECT_TRUE(held.HoldsUse());
  held.Release();
}
