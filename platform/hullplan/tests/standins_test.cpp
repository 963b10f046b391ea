// The platform's small programs on a temporary root: each start shows in the central event log.
#include <gtest/gtest.h>

#include "platform/com/combase.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::BinPath;
using norrik::testing::RunProgram;

// `root` is a member, so it exists before SetUp runs and the registration lands in the temporary
// registry. Each test gets its own root and so starts with its own log.
class StandinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProgram(BinPath("norrik-regsvr"), {BinPath("libnorrik-tallyrec.so")}), 0);
  }
  bool Logged(const std::string& text) {
    // Reads the log afresh at each call, so the check can be repeated while a program is still
    // running.
    for (const auto& e : norrik::ReadEventLogEntries(norrik::CentralEventLogPath()))
      if (norrik::Utf16ToUtf8(e.text) == text) return true;
    return false;
  }
  norrik::testing::TempRoot root;
};

TEST_F(StandinsTest, EachProgramLogsItsArgumentVector) {
  EXPECT_EQ(RunProgram(BinPath("Noticecast"), {"/q"}), 0);
  EXPECT_EQ(RunProgram(BinPath("LumetraDemoApp"), {"a b", "$(id);", ""}), 0);
  EXPECT_TRUE(Logged("Noticecast started: [/q]"));
  // Each argument has its own brackets, so the blank in "a b" splits nothing and the empty
  // argument still shows as [].
  EXPECT_TRUE(Logged("LumetraDemoApp started: [a b] [$(id);] []"));
}

TEST_F(StandinsTest, ControlStartsTheConfiguredPrinterToolWithoutAShell) {
  EXPECT_EQ(RunProgram(BinPath("control"), {"PRINTERS"}), 1);
  EXPECT_TRUE(Logged("control: no printer tool is configured."));

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Lumetra\\Hullplan\\Control", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The quoted "a;b" must reach the tool as one argument without its quotes.
  const std::u16string tool = u"LumetraDemoApp.exe /printers \"a;b\"";
  ASSERT_EQ(RegSetValueExW(key, u"PRINTERS", 0, REG_SZ, reinterpret_cast<const BYTE*>(tool.c_str()),
                           static_cast<DWORD>((tool.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RunProgram(BinPath("control"), {"PRINTERS"}), 0);
  // The tool's entry may appear after control has already returned, so the check polls for up to
  // 60000 ms.
  EXPECT_TRUE(norrik::testing::WaitUntil([&] { return Logged("LumetraDemoApp started: [/printers] [a;b]"); }, 60000));
}

}  // namespace
