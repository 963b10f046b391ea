#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "modelserver/frame/exception_log.h"
#include "platform/loomtrace/loomtrace.h"
#include "platform/win32/endpoint.h"
#include "platform/win32/process.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"
#include "testing/trace_viewer_capture.h"

using norrik::testing::TempRoot;
using norrik::testing::TraceViewerCapture;

using namespace LumetraError;

namespace {

const std::string kRule = "===================================================";

std::string Hex(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", v);
  return text;
}

std::vector<std::string> ExpectedBlock(const std::string& heading, const std::string& code,
                                       const std::vector<std::string>& extra,
                                       const std::string& message, const std::string& comment,
                                       const std::string& file, int line) {
  std::vector<std::string> block = {"", kRule, heading, kRule, "\tError Code = " + code};
  block.insert(block.end(), extra.begin(), extra.end());
  block.push_back("\tError Message = '" + message + "'");
  block.push_back("\tDevelopper's comment = '" + comment + "'");
  block.push_back("\tFile = '" + file + "', Line = '" + std::to_string(line) + "'");
  return block;
}

// The computer line depends on the thread; check its form and return the block without it.
void ExpectComputerLineAndClosing(const std::vector<std::string>& lines, std::size_t at) {
  ASSERT_GE(lines.size(), at + 3);
  std::string expectedStart = "\tComputer = '" + GetTheComputerName() + "', Process = '" +
                              Hex(static_cast<unsigned>(getpid())) + "', Thread = '0x";
  EXPECT_EQ(lines[at].rfind(expectedStart, 0), 0u) << lines[at];
  EXPECT_EQ(lines[at + 1], kRule);
  EXPECT_EQ(lines[at + 2], "");
}

}  // namespace

TEST(ExceptionLog, BaseFamilyBlockReachesTheViewerLineByLine) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  ASSERT_TRUE(viewer.opened());
  CBaseException e("the message");
  LogException(e, "pVal != NULL", "component.cpp", 120, 0x80070057u);

  auto lines = viewer.Lines();
  auto expected = ExpectedBlock(" EXCEPTION LOG (CBaseException-derived):", "0x80070057", {},
                                "the message", "pVal != NULL", "component.cpp", 120);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), expected);
  ExpectComputerLineAndClosing(lines, 8);
}

// Inside a batch the texts are gathered and sent together: the viewer prints the same lines, in
// the same order, by the time the batch ends.
TEST(ExceptionLog, BatchSendsTheSameLinesInOrderByItsEnd) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  ASSERT_TRUE(viewer.opened());
  {
    TraceBatch outer;
    CBaseException e("the message");
    LogException(e, "first", "a.cpp", 1, 0);
    {
      TraceBatch inner;
      SendTraceText("between");
    }
    LogException(e, "second", "a.cpp", 2, 0);
    SendTraceText("last\n");
  }
  auto lines = viewer.Lines();
  ASSERT_EQ(lines.size(), 24u);
  auto first = ExpectedBlock(" EXCEPTION LOG (CBaseException-derived):", "0x0", {}, "the message", "first", "a.cpp", 1);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), first);
  ExpectComputerLineAndClosing(lines, 8);
  EXPECT_EQ(lines[11], "between");
  auto second = ExpectedBlock(" EXCEPTION LOG (CBaseException-derived):", "0x0", {}, "the message", "second", "a.cpp", 2);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 12, lines.begin() + 20), second);
  ExpectComputerLineAndClosing(lines, 20);
  EXPECT_EQ(lines[23], "last");
}

TEST(ExceptionLog, ContractFailureGivesTheDbcBlock) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  CPreConditionFailure e("precondition text");
  LogException(e, "nIndex > 0", "apps.cpp", 7, e.GetErrorCode());
  auto lines = viewer.Lines();
  auto expected = ExpectedBlock(" EXCEPTION LOG (CDBCException-derived):", "0x0", {},
                                "precondition text", "nIndex > 0", "apps.cpp", 7);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), expected);
}

TEST(ExceptionLog, ForeignExceptionIsWrappedAndCarriesTheClassCode) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  std::runtime_error foreign("outside");
  LogException(foreign, "", "x.cpp", 1, 0x1234u);
  auto lines = viewer.Lines();
  auto expected = ExpectedBlock(" EXCEPTION LOG (Foreign to framework):", "0x0",
                                {"\tExceptionClassCode = 0x0"}, "outside", "", "x.cpp", 1);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9), expected);
  ExpectComputerLineAndClosing(lines, 9);
}

TEST(ExceptionLog, LineBreaksSplitTextsIntoMessages) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  SendTraceText("");
  SendTraceText("one line");
  SendTraceText("\n");
  SendTraceText("a\n\nb");
  TracePrintf("\r\nInternal exception occurred from LumetraError::GetTheComputerName().");
  std::vector<std::string> expected = {"one line", "", "a", "", "b", "\r",
                                       "Internal exception occurred from LumetraError::GetTheComputerName()."};
  EXPECT_EQ(viewer.Lines(), expected);
}

TEST(ExceptionLog, LongFormattedTextIsCutTo1023Characters) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  std::string longText(3000, 'x');
  TracePrintf("%s", longText.c_str());
  auto lines = viewer.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(1023, 'x'));
}

TEST(ExceptionLog, WithoutAViewerNothingIsSentAndNothingStarts) {
  TempRoot root;
  CBaseException e("m");
  LogException(e, "c", "f.cpp", 1, 0);
  EXPECT_FALSE(OpenTraceSession(""));
  EXPECT_FALSE(OpenTraceSession("loomtrace"));
  EXPECT_FALSE(OpenTraceSession(root.path() + "/missing-viewer"));
  CloseTraceSession();
  EXPECT_FALSE(norrik::LoomtraceViewerPresent());
}

TEST(ExceptionLog, SessionOpenAndCloseReachTheRunningViewer) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  ASSERT_TRUE(viewer.opened());
  // The viewer that serves the root is used: the path given is never started.
  ASSERT_TRUE(OpenTraceSession(root.path() + "/missing-viewer", 2000));
  SendTraceText("between");
  CloseTraceSession();
  std::string pid = std::to_string(getpid());
  std::vector<std::string> expected = {"--- session opened by process " + pid + " ---", "between",
                                       "--- session closed by process " + pid + " ---"};
  EXPECT_EQ(viewer.Lines(), expected);
}

TEST(ExceptionLog, ViewerThatStopsAnsweringCostsOneLineThenNothingIsTried) {
  TempRoot root;
  // Served but never answered: each message that reaches it waits queued with its data.
  auto stopped = norrik::Endpoint::Create(norrik::kLoomtraceEndpoint);
  ASSERT_NE(stopped, nullptr);
  CBaseException e("m");
  LogException(e, "c", "f.cpp", 1, 0);
  LogException(e, "c", "f.cpp", 2, 0);
  CloseTraceSession();
  int attempts = 0;
  while (stopped->ReceiveOne([&](const norrik::EndpointMessage&) { return LONG{0}; }, 50)) ++attempts;
  EXPECT_EQ(attempts, 1);
}

// A viewer that answers each line, but slowly, costs the process about a second in all: then the
// trace is silenced as for a viewer that does not answer.
TEST(ExceptionLog, ViewerThatAnswersSlowlyCostsAboutASecondThenNothingIsTried) {
  TempRoot root;
  auto slow = norrik::Endpoint::Create(norrik::kLoomtraceEndpoint);
  ASSERT_NE(slow, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread viewer([&] {
    while (!stop)
      slow->ReceiveOne(
          [&](const norrik::EndpointMessage&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ++answered;
            return norrik::kLoomtracePrinted;
          },
          50);
  });
  CBaseException e("m");
  for (int i = 0; i < 6; ++i) LogException(e, "c", "f.cpp", i, 0);  // one message each
  CloseTraceSession();
  stop = true;
  viewer.join();
  // Each answer takes at least 300 ms, so the budget of one second is spent after four at
  // most (fewer when a loaded machine stretches them); nothing is sent after that, whatever is
  // logged.
  EXPECT_GE(answered.load(), 1);
  EXPECT_LE(answered.load(), 4);
}

TEST(ExceptionLog, ViewerIsNeverStartedByABareName) {
  TempRoot root;
  // A program named like the viewer in the current folder, in a relative $NORRIK_BIN and on
  // the search path; it would leave a mark.
  std::string fakeFolder = root.path() + "/fake";
  std::string marker = root.path() + "/fake-ran";
  root.Write("fake/loomtrace", "#!/bin/sh\ntouch '" + marker + "'\n");
  root.Write("fake/fake/loomtrace", "#!/bin/sh\ntouch '" + marker + "'\n");
  chmod((fakeFolder + "/loomtrace").c_str(), 0755);
  chmod((fakeFolder + "/fake/loomtrace").c_str(), 0755);
  std::optional<norrik::testing::ScopedEnvironment> path(std::in_place, "PATH",
                                                         norrik::testing::SearchPathWith(fakeFolder).c_str());
  std::optional<norrik::testing::ScopedEnvironment> bin(std::in_place, "NORRIK_BIN", "fake");
  norrik::testing::ScopedEnvironment quiet("NORRIK_LOOMTRACE_QUIET_MS", "100");
  std::optional<norrik::testing::ScopedWorkingFolder> folder(std::in_place, fakeFolder);
  ASSERT_TRUE(folder->entered());

  std::string configured = ConfiguredViewerPath();
  bool opened = OpenTraceSession(configured, 10000);
  CloseTraceSession();

  folder.reset();
  path.reset();
  bin.reset();
  // The program beside this one served the session, and ends after its short quiet period.
  EXPECT_EQ(configured.front(), '/');
  EXPECT_EQ(configured.rfind(fakeFolder, 0), std::string::npos) << configured;
  EXPECT_TRUE(opened);
  EXPECT_TRUE(norrik::testing::WaitUntil([] { return !norrik::LoomtraceViewerPresent(); }, 60000));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ExceptionLog, ViewerProgramIsThePlatformsLoomtrace) {
  EXPECT_EQ(ConfiguredViewerPath(), norrik::PlatformProgramPath("loomtrace"));
  EXPECT_EQ(ConfiguredViewerPath(), norrik::testing::BinPath("loomtrace"));
}
