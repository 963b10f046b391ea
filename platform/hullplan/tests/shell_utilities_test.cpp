/*
 * Checks what the shell utilities read from the registry and how an application's command becomes
 * a program call. Registry values are written below a temporary root and read back through the
 * object from CreateShellUtilities. Launches go to a starter that only records them, so the tests
 * compare the exact program path and argument list and run nothing.
 */
#include "platform/hullplan/shell_utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/hullplan/settings_objects.h"
#include "platform/win32/registry.h"
#include "testing/temp_root.h"

namespace {

using Hullplan::KitRecord;
using Hullplan::ProgramCall;

struct Recording : Hullplan::IProgramStarter {
  // Reports success without starting anything and leaves the error text untouched.
  bool Start(const ProgramCall& call, std::u16string*) override {
    calls.push_back(call);
    return true;
  }
  std::vector<ProgramCall> calls;
};

void SetText(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

TEST(ShellUtilitiesTest, TheRegistryFaceReadsUtilitiesKitsAndFoldersWithTheirDefaults) {
  norrik::testing::TempRoot root;
  Recording starter;
  auto utilities = Hullplan::CreateShellUtilities(starter);
  // With nothing stored, each getter answers with its default; a utility without a command gives
  // an empty text.
  EXPECT_EQ(utilities->VisibleUtilities(), (std::vector<LONG>{0, 1, 3, 4, 5, 6, 7, 8, 9, 12, 14}));
  EXPECT_EQ(utilities->ConfigurationAccess(), 2);
  EXPECT_TRUE(utilities->InstalledKits().empty());
  EXPECT_EQ(utilities->NoticeProgramFolder(), u"C:\\Program Files\\Lumetra\\Noticecast\\");
  EXPECT_EQ(utilities->GetUtilityCommand(4), u"");

  const std::u16string kits = Hullplan::kKitsKey;
  // The result keeps the stored order, 7 before 3, and drops "x" and the empty piece.
  SetText(Hullplan::kUtilitiesKey, u"Visible", u"7, 3,x,,14");
  SetText(Hullplan::kUtilitiesKey, u"Command4", u"defrag.exe /all");
  // The kits are written as 10, 2, 1 and must come back as 1, 2, 10. Ordering the key names as
  // text would put 10 before 2. A key whose name is no number is left out, and a value not stored
  // reads as empty.
  SetText(kits + u"\\10", u"Name", u"Tenth");
  SetText(kits + u"\\2", u"Name", u"Second");
  SetText(kits + u"\\2", u"ServicePack", u"2");
  SetText(kits + u"\\1", u"Name", u"Wrenchbay");
  SetText(kits + u"\\1", u"Version", u"6.1.0.0");
  SetText(kits + u"\\notes", u"Name", u"ignored");
  EXPECT_EQ(utilities->VisibleUtilities(), (std::vector<LONG>{7, 3, 14}));
  EXPECT_EQ(utilities->GetUtilityCommand(4), u"defrag.exe /all");
  EXPECT_EQ(utilities->InstalledKits(), (std::vector<KitRecord>{{u"Wrenchbay", u"6.1.0.0", u""},
                                                                {u"Second", u"", u"2"},
                                                                {u"Tenth", u"", u""}}));
}

struct App : Hullplan::IApplication {
  std::u16string Name() override { return u"Viewer"; }
  std::u16string ExecutableFile() override { return exe; }
  std::u16string Parameters() override { return parameters; }
  bool IsAvailable() override { return true; }
  std::vector<Hullplan::ModuleSpecInfo> ModuleSpecs() override { return {}; }
  std::u16string exe;
  std::u16string parameters;
};

TEST(ShellUtilitiesTest, AnApplicationStartsItsExecutableWithItsParametersAsArguments) {
  norrik::testing::TempRoot root;
  // Write returns the host path of the file, which is what the recorded call must hold in place of
  // the C: path.
  const std::string program = root.Write("drive_c/Program Files/Lumetra/Bin/Viewer.exe", "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  Recording starter;
  App app;
  app.exe = u"C:\\Program Files\\Lumetra\\Bin\\Viewer.exe";
  // The quotes keep the blank inside the first argument and are then removed. The semicolon is
  // ordinary text, and the extra argument follows the application's own.
  app.parameters = u"\"C:\\My Results\\a.dat\" /x;rm";
  Hullplan::LaunchApplication(app, starter, {u"/Module=Unit 1"});
  ASSERT_EQ(starter.calls.size(), 1u);
  EXPECT_EQ(starter.calls[0], (ProgramCall{program, {"C:\\My Results\\a.dat", "/x;rm", "/Module=Unit 1"}}));

  // A bare name is refused even though the host may have such a program, and the count of calls
  // shows that the starter was never reached.
  app.exe = u"sh";
  EXPECT_THROW(Hullplan::LaunchApplication(app, starter), _com_error);
  EXPECT_EQ(starter.calls.size(), 1u);
}

}  // namespace
