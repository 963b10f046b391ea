#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/win32/debug.h"
#include "testing/environment.h"
#include "testing/temp_root.h"

namespace {

TEST(DebugOutput, CaptureRecordsTextsAsGiven) {
  norrik::DebugOutputCapture capture;
  OutputDebugStringA("{Wrenchbay6} Wrenchbay 6 is launched.");
  OutputDebugStringW(u"caf\u00E9\n");
  OutputDebugStringA("\xE9");  // Windows-1252
  OutputDebugStringA(nullptr);
  EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"{Wrenchbay6} Wrenchbay 6 is launched.", "caf\xC3\xA9\n", "\xC3\xA9"}));
}

TEST(DebugOutput, LinesGoToTheNamedLogFile) {
  norrik::testing::TempRoot root;
  std::string log = root.path() + "/debug.log";
  {
    norrik::testing::ScopedEnvironment named("NORRIK_DEBUG_LOG", log.c_str());
    OutputDebugStringA("first");
    OutputDebugStringW(u"second\n");
  }
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string pid = "[" + std::to_string(getpid()) + "] ";
  EXPECT_EQ(all, pid + "first\n" + pid + "second\n");
}

}  // namespace
