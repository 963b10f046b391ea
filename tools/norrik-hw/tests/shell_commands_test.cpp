/*
 * Runs the shell's hardware commands as separate programs and checks their effect from the other
 * side, as a shell in the test's own process sees it. Edits are read back from the description
 * files and then through Corewell; a password is tried by logging in to a model. Order matters in
 * both tests: later commands build on earlier ones in the same root, and an event can be raised
 * only once a Corewell exists here to receive it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/corewell/corewell.h"
#include "platform/hardware/hardware.h"
#include "platform/hullplan/password_hash.h"
#include "platform/hullplan/real_model.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::hardware::LoadFile;

class ShellCommandsTest : public ::testing::Test {
 protected:
  int Hw(const std::vector<std::string>& args) {
    std::string ignored;
    return norrik::testing::RunProgramForOutput(norrik::testing::BinPath("norrik-hw"), args, &ignored);
  }
  // Runs norrik-hw with `input` as its standard input.
  int HwWithInput(const std::vector<std::string>& args, const std::string& input) {
    // The input file lies in the root with the password in plain text, so a search of the root has
    // to leave it out.
    root_.Write("stdin.txt", input);
    return HwReading(args, root_.path() + "/stdin.txt");
  }
  // Runs norrik-hw with the file at `path` as its standard input.
  int HwReading(const std::vector<std::string>& args, const std::string& path) {
    // The program started by Hw inherits this process's standard input, so descriptor 0 is
    // replaced for the run. The copy is kept to put the old one back, and nothing may return
    // before that.
    const int saved = ::dup(0);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::dup2(fd, 0);
    ::close(fd);
    const int code = Hw(args);
    ::dup2(saved, 0);
    ::close(saved);
    return code;
  }
  norrik::testing::TempRoot root_;
};

}  // namespace

// The cases run in order on one root. The first two adds make units 1 and 2, and the third is
// refused, so there must be no Unit3 afterwards. Refused values follow accepted ones for the same
// key, which shows that they do not replace them: Capacity stays 80 after 101.
TEST_F(ShellCommandsTest, EditsReachTheDescriptionAndBadOnesAreRefused) {
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"unit", "add", "5100", "8"}, 0},
      {{"unit", "add", "5104", "1"}, 0},
      {{"unit", "add", "5104", "9"}, 1},  // over 8 slots
      {{"unit", "remove", "1", "1"}, 1},
      {{"battery", "1", "Capacity", "80"}, 0},
      {{"battery", "1", "capacity", "101"}, 1},
      {{"battery", "1", "Colour", "3"}, 1},
      {{"battery", "0", "Capacity", "3"}, 1},
      {{"battery", "2", "Capacity", "40"}, 0},
      {{"battery", "2", "Index", "3"}, 0},
      {{"battery", "2", "Index", "4"}, 1},
      {{"battery", "2", "Present", "0"}, 0},
      {{"battery", "2", "Status", "8"}, 0},
      {{"battery", "2", "Manufacturer", "Lumetra \"Power\" Ç"}, 0},
      {{"battery", "2", "Model", "LB\r\n[Power]"}, 1},  // one line only
      {{"power", "ACLineIn", "0"}, 0},
      {{"power", "Temperature", "hot"}, 1},
      {{"platform", "PCMode", "1"}, 0},
      {{"platform", "Turbo", "1"}, 1},
      {{"raise", "Explode"}, 1},
      {{"raise", "WakeUp"}, 1},  // no shell runs
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(Hw(c.args), c.code) << joined;
  }
  auto units = LoadFile(norrik::hardware::kUnitsFile);
  EXPECT_EQ(units.Get("Unit1", "TypeId"), "5100");
  EXPECT_EQ(units.Get("Unit2", "Slots"), "1");
  EXPECT_FALSE(units.HasSection("Unit3"));
  auto power = LoadFile(norrik::hardware::kPowerFile);
  EXPECT_EQ(power.Get("Battery1", "Capacity"), "80");
  EXPECT_EQ(power.Get("Power", "ACLineIn"), "0");
  EXPECT_EQ(LoadFile(norrik::hardware::kPlatformFile).Get("Platform", "PCMode"), "1");

  // What the shell's hardware access reads back.
  norrik::corewell::Corewell hw;
  // Only PCMode was set; InstrumentMode was never given a value.
  EXPECT_FALSE(hw.InstrumentMode());
  ASSERT_TRUE(hw.Power().has_value());
  // One entry for each battery, in the order of their numbers.
  EXPECT_EQ(hw.Power()->capacities, (std::vector<LONG>{80, 40}));
  // Battery 1 as its capacity alone makes it; battery 2 with the details it was given.
  EXPECT_EQ(hw.Power()->batteries,
            (std::vector<Hullplan::BatteryDetails>{{0, true, 80, u"", u"", u"", 2},
                                                   {3, false, 40, u"Lumetra \"Power\" \u00C7", u"", u"", 8}}));
  // The same kind of command failed in the table above; what has changed is that hw now exists.
  EXPECT_EQ(Hw({"raise", "WaitForCloseProcess", "30"}), 0);  // this process listens now
  auto events = hw.TakeEvents();
  // Exactly one: the WakeUp raised earlier without a listener was not kept for later. It must stop
  // here on failure, as the next line uses the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].arg1, 30);
}

TEST_F(ShellCommandsTest, PasswordFromStandardInputIsStoredHashedOnly) {
  ASSERT_EQ(HwWithInput({"password", "admin"}, "s3cret-Pass\n"), 0);
  EXPECT_EQ(HwWithInput({"password", "root"}, "x\n"), 1);
  // Standard input is read a bounded line at a time: a line past a few KiB, or an endless stream
  // without one, is refused, and the stored password stays.
  EXPECT_EQ(HwWithInput({"password", "admin"}, std::string(5000, 'p') + "\n"), 1);
  // This input has no line break and no end, so only the limit on the length lets the program
  // finish.
  EXPECT_EQ(HwReading({"password", "admin"}, "/dev/zero"), 1);
  // Joins the contents of every regular file under the root, so the password would be found
  // wherever it was written.
  std::string everything;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
    if (!entry.is_regular_file() || entry.path().filename() == "stdin.txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    everything += s.str();
  }
  EXPECT_EQ(everything.find("s3cret-Pass"), std::string::npos);
  // A new model has only what was stored to go by. Logging in with the first password shows that
  // it was kept and that the refused attempts after it did not replace it.
  auto model = Hullplan::CreateModel(std::make_shared<norrik::corewell::Corewell>());
  model->Config()->put_ApplyPasswordControl(true);
  EXPECT_TRUE(model->Login(u"s3cret-Pass"));
  EXPECT_EQ(model->Config()->UserLevel(), Hullplan::kUserLevelAdministrator);
}
