/*
 * Runs the built norrik-hw as a separate program on a temporary platform root and checks its exit
 * codes, its output and the files it leaves. A test first writes the description through root_,
 * then runs commands with Hw, and last reads the files back, either as raw text or parsed by the
 * hardware library in the test's own process. Both processes work on the same root. Refused
 * commands are checked by comparing the whole file with its text from before, so even a harmless
 * rewrite would show.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/hardware/hardware.h"
#include "testing/file_size_limit.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::RunProgramForOutput;

// The test framework builds a new fixture for each test, so each starts with its own root and no
// test sees another's files.
class HwToolTest : public ::testing::Test {
 protected:
  // Returns the exit code. The output is optional, for tests that only care whether the command
  // succeeded.
  int Hw(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::string ignored;
    return RunProgramForOutput(norrik::testing::BinPath("norrik-hw"), args, output ? output : &ignored);
  }
  norrik::testing::TempRoot root_;
};

// Covers the two odd cases of the listing: Unit1 has slots 0 to 2 but a module in slot 5, which
// follows the regular slots, and Unit2 has no section of its own, so it shows type 0 and 0 slots
// yet still lists its module.
TEST_F(HwToolTest, ShowListsControllersUnitsAndEverySlot) {
  root_.Write("hardware/platform.ini", "[Controller0]\nModuleId=4917\n");
  root_.Write("hardware/units.ini",
              "[Unit1]\nTypeId=4\nSlots=3\n"
              "[Unit1.Slot1]\nModuleId=-2\nName=Source A\nModel=Norrik-2200\n"
              "[Unit1.Slot5]\nModuleId=2210\nName=Beyond\n"
              "[Unit2.Slot0]\nModuleId=7\nName=\n");
  std::string output;
  ASSERT_EQ(Hw({"show"}, &output), 0);
  // Last come the display, the audio and the unit's clock, as the shell's settings change them.
  const std::string settings = "display: brightness 50, contrast 50, adjustable (controls 0)\naudio: volume 50\nclock: ";
  const std::size_t at = output.find(settings);
  ASSERT_NE(at, std::string::npos) << output;
  // The time differs from run to run, so only its length is checked: 10 characters of date, a
  // space, 8 of time and the line end.
  EXPECT_EQ(output.size(), at + settings.size() + 20);  // "YYYY-MM-DD hh:mm:ss\n"
  // With the settings cut off, the rest can be compared exactly.
  output.resize(at);
  EXPECT_EQ(output,
            "power: on\n"
            "controller 0: identifier 4917\n"
            "unit 1: type 4, 3 slots\n"
            "unit 1 slot 0: empty\n"
            "unit 1 slot 1: module -2 model Norrik-2200 name \"Source A\"\n"
            "unit 1 slot 2: empty\n"
            "unit 1 slot 5: module 2210 model - name \"Beyond\"\n"
            "unit 2: type 0, 0 slots\n"
            "unit 2 slot 0: module 7 model - name \"\"\n");
}

// A file that cannot be written (here the file size limit, as a full disk stops a write) is
// reported with its cause, and the file stays as it was. The limit lies between the message's
// size (it holds the tool's standard error too) and the file's.
TEST_F(HwToolTest, AFailedWriteSaysWhy) {
  const std::string units = "[Unit1]\nSlots=4\n[Unit1.Slot0]\nModuleId=1\nName=" + std::string(2000, 'n') + "\n";
  root_.Write("hardware/units.ini", units);
  norrik::testing::ProgramRun run;
  {
    // The limit lasts only for this block, so it is lifted before the checks below.
    norrik::testing::FileSizeLimit full(1000);
    // Slot 2 is free and within the unit's 4 slots, so the plug itself is valid and only the write
    // can fail.
    run = norrik::testing::RunProgramCapturing(norrik::testing::BinPath("norrik-hw"),
                                               {"plug", "1", "2", "4201", "Source"});
  }
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "norrik-hw: cannot write " + root_.path() + "/hardware/units.ini: " + std::strerror(EFBIG) + "\n");
  EXPECT_EQ(root_.Read("hardware/units.ini"), units);
}

// Follows one slot through plug, module and unplug, in that order, since each step works on what
// the one before left in the file.
TEST_F(HwToolTest, PlugReplacesTheSlotAndUnplugEmptiesIt) {
  root_.Write("hardware/units.ini", "[Unit1]\nSlots=4\n[Unit1.Slot2]\nModuleId=1\nName=Old\nModel=Norrik-2200\n");
  // A negative identifier is valid: modules take the whole signed 32-bit range.
  ASSERT_EQ(Hw({"plug", "1", "2", "-5", "New one"}), 0);
  auto units = norrik::hardware::LoadFile(norrik::hardware::kUnitsFile);
  EXPECT_EQ(units.Get("Unit1.Slot2", "ModuleId"), "-5");
  EXPECT_EQ(units.Get("Unit1.Slot2", "Name"), "New one");
  EXPECT_EQ(units.Get("Unit1.Slot2", "Model"), std::nullopt);  // what the old module had goes with it
  EXPECT_EQ(units.Get("Unit1", "Slots"), "4");
  ASSERT_EQ(Hw({"module", "1", "2", "Model", "Norrik-2710"}), 0);
  EXPECT_EQ(norrik::hardware::LoadFile(norrik::hardware::kUnitsFile).Get("Unit1.Slot2", "Model"), "Norrik-2710");
  ASSERT_EQ(Hw({"unplug", "1", "2"}), 0);
  units = norrik::hardware::LoadFile(norrik::hardware::kUnitsFile);
  EXPECT_FALSE(units.HasSection("Unit1.Slot2"));
  // Unplugging removes the slot's section alone; the unit keeps its own.
  EXPECT_TRUE(units.HasSection("Unit1"));
  // Nothing left to unplug or change: a failure, and the file as it was.
  const std::string before = root_.Read("hardware/units.ini");
  EXPECT_EQ(Hw({"unplug", "1", "2"}), 1);
  EXPECT_EQ(Hw({"module", "1", "2", "Name", "x"}), 1);
  EXPECT_EQ(root_.Read("hardware/units.ini"), before);
}

// The cases fail at different points: no command, an unknown one, a wrong count of arguments, and
// values that are out of range or no number. 4294967296 is 2 to the power 32, which would turn
// into 0 if it were cut to 32 bits instead of refused.
TEST_F(HwToolTest, BadArgumentsAreRefusedWithoutWriting) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"plug", "0", "1", "5", "Unit zero"},
      {"plug", "1", "256", "5", "Slot too high"},
      {"plug", "1", "-1", "5", "Negative slot"},
      {"plug", "1", "1", "5x", "Bad id"},
      {"plug", "1", "1", "4294967296", "Id too large"},
      {"plug", "1", "1", "5"},
      {"show", "extra"},
      {"ident", "x", "1"},
  };
  for (const auto& args : cases) EXPECT_EQ(Hw(args), 1) << (args.empty() ? "" : args[0]);
  // The test wrote no units file, so this also shows that no refused command created one.
  EXPECT_EQ(root_.Read("hardware/units.ini"), "<missing>");
}

// Names and values are kept escaped as record texts are, so no text can end its line and add a
// section or a key; keys are plain names. A refused command writes nothing.
TEST_F(HwToolTest, TextsAreKeptEscapedAndKeysMustBePlainNames) {
  root_.Write("hardware/units.ini", "[Unit1]\nSlots=4\n");
  // Stored as it is, this name would end its line and add a module in slot 3. The next command
  // tries the same through a value, for slot 1.
  ASSERT_EQ(Hw({"plug", "1", "2", "2200", "Evil\n[Unit1.Slot3]\nModuleId=31337"}), 0);
  ASSERT_EQ(Hw({"module", "1", "2", "Location", "Location]\n[Unit1.Slot1]\nModuleId=4242"}), 0);
  auto units = norrik::hardware::LoadFile(norrik::hardware::kUnitsFile);
  EXPECT_EQ(units.Sections(), (std::vector<std::string>{"Unit1", "Unit1.Slot2"}));
  EXPECT_EQ(norrik::hardware::UnescapeBytes(units.Get("Unit1.Slot2", "Name").value_or("")),
            "Evil\n[Unit1.Slot3]\nModuleId=31337");
  EXPECT_EQ(norrik::hardware::UnescapeBytes(units.Get("Unit1.Slot2", "Location").value_or("")),
            "Location]\n[Unit1.Slot1]\nModuleId=4242");
  std::string output;
  ASSERT_EQ(Hw({"show"}, &output), 0);
  // show unescapes the stored name and escapes it again for printing, so the line break appears as
  // \x0A and the module stays on one line.
  EXPECT_NE(output.find("name \"Evil\\x0A[Unit1.Slot3]\\x0AModuleId=31337\"\n"), std::string::npos) << output;

  const std::string before = root_.Read("hardware/units.ini");
  for (const std::string key : {"", "=", "A=B", "Key\n[X]", "[Unit1]", "Na me", "Key;"})
    EXPECT_EQ(Hw({"module", "1", "2", key, "1"}), 1) << key;
  EXPECT_EQ(root_.Read("hardware/units.ini"), before);
  // The counterpart to the refused keys: a capital, an underscore, a point and a digit in one key
  // are all allowed.
  EXPECT_EQ(Hw({"module", "1", "2", "Extra_Key.2", "1"}), 0);
}

// The module in Unit4 is two slots wide and covers slots 0 and 1, which makes slot 2 the first
// free one.
TEST_F(HwToolTest, PlugRefusesASlotItsUnitDoesNotHave) {
  const std::string units =
      "[Unit1]\nSlots=2\n[Unit3]\nSlots=12\n[Unit4]\nSlots=4\n[Unit4.Slot0]\nModuleId=9\nWidth=2\n";
  root_.Write("hardware/units.ini", units);
  const std::vector<std::vector<std::string>> cases = {
      {"plug", "1", "2", "5", "Past the last slot"},
      {"plug", "2", "0", "5", "No such unit"},
      {"plug", "3", "0", "5", "A unit of more slots than a unit can have"},
      {"plug", "4", "1", "5", "A slot the wider module in slot 0 covers"},
  };
  for (const auto& args : cases) EXPECT_EQ(Hw(args), 1) << args[4];
  EXPECT_EQ(root_.Read("hardware/units.ini"), units);
  // The exit code is 1 for both reasons, so the message has to tell them apart: slot 1 exists in a
  // unit of 4 slots, hence "taken" and not "has no slot".
  const auto covered = norrik::testing::RunProgramCapturing(norrik::testing::BinPath("norrik-hw"),
                                                            {"plug", "4", "1", "5", "Covered"});
  EXPECT_EQ(covered.exitCode, 1);
  EXPECT_NE(covered.err.find("unit 4 slot 1 is taken"), std::string::npos) << covered.err;
  // Unit1 has 2 slots, numbered 0 and 1, so this is the highest that fits, while slot 2 was
  // refused above.
  EXPECT_EQ(Hw({"plug", "1", "1", "5", "Last slot"}), 0);
  EXPECT_EQ(Hw({"plug", "4", "2", "5", "Just past the wide module"}), 0);
}

// The identifier is shown as an unsigned 16-bit number, so -2 becomes 65536 - 2 = 65534, and 0x102
// is 256 + 2 = 258. The zero byte in the first text must not cut it short. There is no [Unit1]
// section: ident needs only the slot's.
TEST_F(HwToolTest, IdentShowsTheRecordFields) {
  root_.Write("hardware/units.ini",
              "[Unit1.Slot3]\nModuleId=-2\nSecondValue=0x102\nFirstText=AB\\x00C\nSecondText=Serial 7\n");
  std::string output;
  ASSERT_EQ(Hw({"ident", "1", "3"}, &output), 0);
  EXPECT_EQ(output, "ModuleId: 65534\nSecondValue: 258\nFirstText: \"AB\\x00C\"\nSecondText: \"Serial 7\"\n");
  EXPECT_EQ(Hw({"ident", "1", "4"}, &output), 1);
}

TEST_F(HwToolTest, LinkPrintsTheModulesLinkLog) {
  root_.Write("hardware/links/unit1-slot3.log", "power 07\nframe to module 5 bytes\n");
  std::string output;
  ASSERT_EQ(Hw({"link", "1", "3"}, &output), 0);
  EXPECT_EQ(output, "power 07\nframe to module 5 bytes\n");
  // A slot without a log counts as one with an empty log, so the command succeeds, unlike ident on
  // an empty slot.
  ASSERT_EQ(Hw({"link", "1", "4"}, &output), 0);
  EXPECT_EQ(output, "");
}

}  // namespace
