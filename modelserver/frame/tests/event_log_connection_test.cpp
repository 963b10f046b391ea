#include <gtest/gtest.h>

#include <thread>

#include "modelserver/frame/event_log_connection.h"
#include "testing/recording_event_log.h"
#include "testing/temp_root.h"
#include "testing/trace_viewer_capture.h"

using norrik::testing::EventLogRecord;
using norrik::testing::RecordingEventLogRegistration;
using norrik::testing::TempRoot;
using norrik::testing::TraceViewerCapture;

namespace {

std::size_t CountLines(const std::vector<std::string>& lines, const std::string& wanted) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l == wanted;
  return n;
}

const char kCreationComment[] =
    "\tDevelopper's comment = 'tallyrecMacros_pEventLog.CoCreateInstance ( "
    "__uuidof(TallyrecLib::EventLog), NULL, CLSCTX_ALL)'";

}  // namespace

TEST(EventLogConnection, FirstUseCreatesOneInstanceAndTheLastUseReleasesIt) {
  EventLogRecord record;
  RecordingEventLogRegistration registration(record);
  ASSERT_EQ(registration.result(), S_OK);
  {
    EventLogUse a, b, c;
    EXPECT_TRUE(a.Acquire(__FILE__, __LINE__));
    EXPECT_TRUE(b.Acquire(__FILE__, __LINE__));
    EXPECT_TRUE(c.Acquire(__FILE__, __LINE__));
    EXPECT_TRUE(a.Acquire(__FILE__, __LINE__));  // a second call by one holder takes nothing more
    EXPECT_EQ(EventLogClientCount(), 3);
    EXPECT_EQ(record.creations, 1);
    EXPECT_EQ(record.centralCalls, 1);
    EXPECT_EQ(record.lastCentral, TRUE);
    b.Release();
    b.Release();
    EXPECT_EQ(EventLogClientCount(), 2);
    EXPECT_TRUE(EventLogExists());
  }
  EXPECT_EQ(EventLogClientCount(), 0);
  EXPECT_FALSE(EventLogExists());
  EXPECT_EQ(record.live, 0);
  EventLogUse again;
  EXPECT_TRUE(again.Acquire(__FILE__, __LINE__));
  EXPECT_EQ(record.creations, 2);
}

TEST(EventLogConnection, FailedCreationIsLoggedTakesNoUseAndIsRetried) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    EventLogUse failed;
    EXPECT_FALSE(failed.Acquire("component.cpp", 77));
    EXPECT_FALSE(failed.HoldsUse());
    EXPECT_EQ(EventLogClientCount(), 0);
    auto lines = viewer.Lines();
    EXPECT_EQ(CountLines(lines, kCreationComment), 1u);
    EXPECT_EQ(CountLines(lines, "\tFile = 'component.cpp', Line = '77'"), 1u);

    EventLogRecord record;
    RecordingEventLogRegistration registration(record);
    EventLogUse later;
    EXPECT_TRUE(later.Acquire(__FILE__, __LINE__));
    EXPECT_EQ(record.creations, 1);
    EXPECT_EQ(EventLogClientCount(), 1);
    failed.Release();  // held nothing: gives nothing back
    EXPECT_EQ(EventLogClientCount(), 1);
    later.Release();
    EXPECT_EQ(EventLogClientCount(), 0);
    EXPECT_EQ(record.live, 0);
  }
  CoUninitialize();
}

TEST(EventLogConnection, InstanceWithoutTheCentralSwitchFailsQuietlyAndIsReplacedByTheNextUse) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  EventLogRecord record;
  record.offerCentral = false;
  RecordingEventLogRegistration registration(record);
  EventLogUse first;
  EXPECT_FALSE(first.Acquire(__FILE__, __LINE__));
  EXPECT_EQ(EventLogClientCount(), 0);
  EXPECT_TRUE(viewer.Lines().empty());
  // The instance stays and still writes until a later use creates one anew.
  EXPECT_TRUE(EventLogExists());
  LogToEventLog("written to the unswitched instance");
  EXPECT_EQ(record.Entries().size(), 1u);
  EventLogUse second;
  EXPECT_FALSE(second.Acquire(__FILE__, __LINE__));
  EXPECT_EQ(record.creations, 2);
  EXPECT_EQ(record.live, 1);  // the first instance was replaced, not kept beside
  // Once the switch works, the next use gets a switched instance, never the unswitched one.
  record.offerCentral = true;
  EventLogUse third;
  EXPECT_TRUE(third.Acquire(__FILE__, __LINE__));
  EXPECT_EQ(record.creations, 3);
  EXPECT_EQ(record.live, 1);
  EXPECT_EQ(record.centralCalls, 1);
  EXPECT_EQ(EventLogClientCount(), 1);
  third.Release();
  EXPECT_FALSE(EventLogExists());
  EXPECT_EQ(record.live, 0);
}

TEST(EventLogConnection, WritesGoOnlyToAnExistingInstanceAndNeverRaise) {
  EventLogRecord record;
  RecordingEventLogRegistration registration(record);
  LogToEventLog("nobody listens");
  LogEvent(2, 1, "%s", "nobody listens");
  {
    EventLogUse use;
    ASSERT_TRUE(use.Acquire(__FILE__, __LINE__));
    LogToEventLog("CDR: fixed text");
    WriteEventLogEntry(2, "CXmlAccess::LoadDocument(), XML file name is empty.");
    LogEvent(0, 1, "%s", "level 0");
    LogEvent(3, 1, "%s", "level 3");
    LogEvent(1, 1, "%s", "level 1");
    std::string longText(600, 'y');
    LogEvent(2, 1, "%s", longText.c_str());
    record.refuseEntries = true;
    LogToEventLog("refused");
  }
  auto entries = record.Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].type, 0);
  EXPECT_EQ(entries[0].id, 0);
  EXPECT_EQ(entries[0].text, "CDR: fixed text");
  EXPECT_EQ(entries[1].type, 2);
  EXPECT_EQ(entries[2].text, "level 1");
  EXPECT_EQ(entries[3].type, 1);
  EXPECT_EQ(entries[3].text, std::string(511, 'y'));
}

TEST(EventLogConnection, ConcurrentUsesStayBalanced) {
  EventLogRecord record;
  RecordingEventLogRegistration registration(record);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        EventLogUse use;
        use.Acquire(__FILE__, __LINE__);
        LogToEventLog("concurrent");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(EventLogClientCount(), 0);
  EXPECT_FALSE(EventLogExists());
  EXPECT_EQ(record.live, 0);
  EXPECT_EQ(record.Entries().size(), 1600u);
}
