/*
 * Checks how a command line or path becomes a program file and an argument vector. A recording
 * starter takes the place of the real one, so nothing is run, and the tests compare the calls it
 * collected. Programs are looked up in a temporary root: drive paths under drive_c, and bare
 * platform names in the folder NORRIK_BIN names.
 */
#include "platform/hullplan/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/win32/text.h"
#include "testing/environment.h"
#include "testing/temp_root.h"

namespace {

using Hullplan::ProgramCall;

// Records the call even when it refuses it, so the size of calls counts attempts, not successes.
class RecordingStarter : public Hullplan::IProgramStarter {
 public:
  bool Start(const ProgramCall& call, std::u16string* why) override {
    calls.push_back(call);
    if (refuse && why) *why = u"refused";
    return !refuse;
  }
  std::vector<ProgramCall> calls;
  bool refuse = false;
};

class LauncherTest : public ::testing::Test {
 protected:
  // The order matters: the bin path must be known before NORRIK_BIN can be set, which is why
  // bin_env is an optional filled here.
  void SetUp() override {
    tool = MakeProgram("drive_c/Program Files/Lumetra/Tools/tool.exe");
    MakeProgram("drive_c/WINNT/notes.txt", 0644);
    bin = root.path() + "/bin";
    MakeProgram("bin/control");
    bin_env.emplace("NORRIK_BIN", bin.c_str());
  }
  std::string MakeProgram(const std::string& relative, mode_t mode = 0755) {
    const std::string path = root.Write(relative, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
    return path;
  }
  norrik::testing::TempRoot root;
  std::string tool;
  std::string bin;
  std::optional<norrik::testing::ScopedEnvironment> bin_env;
};

TEST_F(LauncherTest, CommandLinesReachTheProgramAsArgumentVectors) {
  struct Case {
    std::u16string line;
    std::vector<std::string> arguments;
  };
  // In the last case, two backslashes before a quote give one backslash and the quote opens a
  // quoted part, so the blank stays inside "a\b c". A single backslash before a quote makes it a
  // literal character, as in "\"q".
  const Case cases[] = {
      {u"control.exe PRINTERS", {"PRINTERS"}},
      {u"\"C:\\Program Files\\Lumetra\\Tools\\tool.exe\" /s \"two words\"", {"/s", "two words"}},
      // Nothing a shell would read reaches one.
      {u"control $(rm -rf /) `id` ; | & > out *", {"$(rm", "-rf", "/)", "`id`", ";", "|", "&", ">", "out", "*"}},
      {u"control a\\\\\"b c\" \\\"q", {"a\\b c", "\"q"}},
  };
  for (const Case& c : cases) {
    RecordingStarter starter;
    Hullplan::RunCommandLine(starter, c.line);
    ASSERT_EQ(starter.calls.size(), 1u) << norrik::Utf16ToUtf8(c.line);
    EXPECT_EQ(starter.calls[0].arguments, c.arguments) << norrik::Utf16ToUtf8(c.line);
  }
  RecordingStarter starter;
  Hullplan::RunCommandLine(starter, u"control.exe PRINTERS");
  EXPECT_EQ(starter.calls[0].program, bin + "/control");
  // The folder names differ in case from those on disk, and the call must carry the path as it is
  // really spelled.
  Hullplan::RunCommandLine(starter, u"\"C:\\program files\\LUMETRA\\Tools\\tool.exe\"");
  EXPECT_EQ(starter.calls[1].program, tool);
}

TEST_F(LauncherTest, UnresolvableProgramsAreRefusedBeforeAnythingStarts) {
  // This program exists and is executable, so the entry that reaches it through ".." is refused
  // for its path alone.
  MakeProgram("drive_c/Tools/link-target.exe");
  root.MakeFolder("drive_c/Tools/folder.exe");
  const std::u16string refused[] = {
      u"",
      u"   ",
      u"\"\"",
      u"sh -c id",                                   // not a program of the platform
      u"ls",                                         // PATH is never searched
      u"Tools\\tool.exe",                            // relative
      u"C:\\Program Files\\..\\Tools\\link-target.exe",  // ".."
      u"C:\\Tools\\folder.exe",                      // a folder
      u"C:\\WINNT\\notes.txt",                       // not executable
      u"C:\\Tools\\missing.exe",
      u"\"C:\\Program Files\\Lumetra\\Tools\\tool.exe /s",  // unbalanced: the program is the whole rest
  };
  for (const std::u16string& line : refused) {
    RecordingStarter starter;
    try {
      Hullplan::RunCommandLine(starter, line);
      ADD_FAILURE() << "ran " << norrik::Utf16ToUtf8(line);
    } catch (const _com_error& e) {
      // Each refusal gives the same error, whatever the reason, and it is thrown before the
      // starter is called.
      EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << norrik::Utf16ToUtf8(line);
    }
    EXPECT_TRUE(starter.calls.empty()) << norrik::Utf16ToUtf8(line);
  }
}

TEST_F(LauncherTest, LauncherTakesItsPathWholeOrAsACommandLineAndAddsItsArguments) {
  RecordingStarter starter;
  // An unquoted path with a blank: it must be tried whole, since splitting at the blank would
  // leave "C:\Program" as the program.
  auto whole = Hullplan::CreateLauncher(u"Notice", u"C:\\Program Files\\Lumetra\\Tools\\tool.exe", starter);
  auto args = whole->Args();
  args->Add(u"/q");
  // An empty argument keeps its place in the vector and is not dropped.
  args->Add(u"");
  whole->StartWithArgs(*args);
  // The backslash escapes the closing quote, so the second argument becomes C:" and runs to the
  // end of the line.
  auto line = Hullplan::CreateLauncher(u"Defrag", u"control.exe /defrag \"C:\\\"", starter);
  line->Start();
  ASSERT_EQ(starter.calls.size(), 2u);
  EXPECT_EQ(starter.calls[0], (ProgramCall{tool, {"/q", ""}}));
  EXPECT_EQ(starter.calls[1], (ProgramCall{bin + "/control", {"/defrag", "C:\""}}));

  // The launcher made above uses this same starter, so the flag affects its next start, which must
  // throw rather than return normally.
  starter.refuse = true;
  try {
    line->Start();
    ADD_FAILURE() << "a refused start was reported as started";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
  }
}

}  // namespace
