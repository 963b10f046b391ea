#include "shell/mainwindow/system_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/forms/dictionary.h"
#include "shell/mainwindow/tests/recording_hosts.h"
#include "testing/temp_root.h"

namespace {

// Returns its input, so the fixture's tests can compare against the plain English texts.
std::u16string Same(const std::u16string& text) { return text; }

class SystemInfoTest : public ::testing::Test {
 protected:
  SystemInfoTest() {
    // A fixed time keeps saved reports independent of the day the tests run.
    page.clock = [] { return ReportTime{2026, 12, 17, 14, 2}; };
  }
  // Declaration order matters from here on: the page is built last because it refers to the host
  // and its row source reads the counter and the rows.
  EventLogRoot root;
  RecordingSystemInfoHost host;
  int fills = 0;
  // Out of order both by name and by type. Sorted by name they run A, b, c; sorted by type they
  // run c, A, b, because "Application" is a prefix of "Application Extension" and comes before it.
  std::vector<ComponentRow> rows = {
      {u"b.dll", u"2.0", u"Application Extension", u"C:\\B"},
      {u"A.exe", u"", u"Application", u"C:\\A"},
      {u"c.ocx", u"1.0", u"ActiveX Control", u"C:\\C"},
  };
  CSystemInfoPage page{host,
                       [this] {
                         // Counting the calls is how a test tells a real fill from a second
                         // showing of rows already held.
                         ++fills;
                         return rows;
                       },
                       Same};
};

// Goes to a tab without components first, to prove that opening another tab does not fill the
// list, then shows the components twice and sorts them in between.
TEST_F(SystemInfoTest, ComponentsFillOnceOnTheirFirstShowingAndSortByTheClickedColumn) {
  page.tabAbout_Click(CSystemInfoPage::kKits);
  EXPECT_EQ(page.helpContextId, 10007030);
  EXPECT_EQ(fills, 0);
  page.tabAbout_Click(CSystemInfoPage::kComponents);
  EXPECT_EQ(page.helpContextId, 10007040);
  EXPECT_EQ(fills, 1);
  // One trio for two tab clicks: the kits tab asked nothing of the host, and the fill ran between
  // the busy and the normal pointer.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"busy", "events", "normal"}));
  ASSERT_EQ(page.components.size(), 3u);
  EXPECT_EQ(page.components[0].name, u"A.exe");  // by name, case ignored
  EXPECT_EQ(page.selectedRow, 0);

  // Columns count from 0, so 2 is the type, the third value of a row.
  page.lvwComp_ColumnClick(2);
  EXPECT_EQ(page.components[0].type, u"ActiveX Control");
  EXPECT_EQ(page.components[2].type, u"Application Extension");
  // Leaving the tab and coming back must not call the row source again.
  page.tabAbout_Click(CSystemInfoPage::kAbout);
  page.tabAbout_Click(CSystemInfoPage::kComponents);
  EXPECT_EQ(fills, 1);
}

TEST_F(SystemInfoTest, SavedReportsShowTheirPathAndFailuresKeepTheOldOne) {
  root.MakeFolder("drive_c/Reports");
  // The kit report takes no folder from its caller and goes here, so the folder has to exist
  // before that button is clicked.
  root.MakeFolder("drive_c/Program Files/Lumetra/Wrenchbay6");
  page.tabAbout_Click(CSystemInfoPage::kComponents);
  // Drops the calls the fill made, leaving the list to the save alone.
  host.calls.clear();
  EXPECT_EQ(page.pbAboutDumpComponents_Click(u"C:\\Reports"), u"C:\\Reports\\Lumetra Components List.txt");
  // The same outcome is told twice: on one line in the status bar, and in a box where a line break
  // replaces the blank before the path.
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"status:The list has been saved under C:\\Reports\\Lumetra Components List.txt",
                                      "info:The list has been saved under\r\nC:\\Reports\\Lumetra Components List.txt"}));
  // The name stands in a table cell of the report, hence the bar before it and the blank after.
  EXPECT_NE(root.Read("drive_c/Reports/Lumetra Components List.txt").find("| A.exe "), std::string::npos);

  page.ShowVersionInfo({{u"Wrenchbay", u"6.3.0.0", u"2"}});
  EXPECT_EQ(page.pbInstallKitDump_Click(), u"C:\\Program Files\\Lumetra\\Wrenchbay6\\Lumetra Install Kit List.txt");
  EXPECT_NE(root.Read("drive_c/Program Files/Lumetra/Wrenchbay6/Lumetra Install Kit List.txt")
                .find("Wrenchbay 6, Version 6.3.0.0 (Service Pack 2)\r\n"),
            std::string::npos);

  // A folder in the report's place: logged and told in the status bar, no box.
  host.calls.clear();
  root.MakeFolder("drive_c/Taken/Lumetra Components List.txt");
  // A failed save answers an empty path. The folder is passed with its closing backslash here, and
  // the message below still shows a single one.
  EXPECT_EQ(page.pbAboutDumpComponents_Click(u"C:\\Taken\\"), u"");
  EXPECT_EQ(host.calls, (std::vector<std::string>{
                            "status:The list could not be saved under C:\\Taken\\Lumetra Components List.txt"}));
  EXPECT_TRUE(LogHas(root, "The report was not saved"));

  // A save after a failure: the status bar no longer tells the failure.
  host.calls.clear();
  EXPECT_EQ(page.pbAboutDumpComponents_Click(u"C:\\Reports"), u"C:\\Reports\\Lumetra Components List.txt");
  // Guards the front() below, which has no meaning on an empty list.
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.front(), "status:The list has been saved under C:\\Reports\\Lumetra Components List.txt");
}

// The outcome of a save speaks the user's language with a dictionary as it is read from its
// file (each text trimmed), the blank before the path included.
TEST(SystemInfoLanguage, ASavedReportIsToldInTheDictionarysLanguage) {
  // Must exist before the dictionary and the reports, which are read and written under its C:
  // drive.
  EventLogRoot root;
  root.MakeFolder("drive_c/Reports");
  // The first text of each entry is the English key and the second its French form. The literals
  // are split after some hex escapes because an escape takes in every hex digit that follows:
  // "\xA7" joined to "ais" would swallow the a.
  root.Write("drive_c/dict.xml",
             "<Dictionary><Language><Name>English</Name><Locale>1033</Locale><CodePageSupport>1</CodePageSupport>"
             "</Language><Language><Name>Fran\xC3\xA7" "ais</Name><Locale>1036</Locale><CodePageSupport>1"
             "</CodePageSupport></Language>"
             "<Entry><Text>The list has been saved under </Text><Text>La liste a \xC3\xA9t\xC3\xA9 enregistr\xC3\xA9" "e sous "
             "</Text></Entry>"
             "<Entry><Text>The list could not be saved under </Text><Text>La liste n'a pas pu \xC3\xAAtre "
             "enregistr\xC3\xA9" "e sous </Text></Entry></Dictionary>");
  norrik::forms::Translator french;
  french.Dict().Load(u"C:\\dict.xml");
  // Languages count from 0 in the order of the file, so 1 is French.
  french.SetLanguage(1);
  RecordingSystemInfoHost host;
  // The translating function holds the translator by reference, so the translator is declared
  // first and outlives the page.
  CSystemInfoPage page{host, [] { return std::vector<ComponentRow>{}; },
                       [&](const std::u16string& text) { return french.Translate(text); }};
  page.clock = [] { return ReportTime{2026, 12, 17, 14, 2}; };
  page.pbAboutDumpComponents_Click(u"C:\\Reports");
  // This folder was never made, so the second save fails and gives the third expected call, a
  // status text without a box.
  page.pbAboutDumpComponents_Click(u"C:\\Missing");
  // The blank between "sous" and the path is present although the dictionary's texts were trimmed;
  // in the box a line break takes its place.
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{
                "status:La liste a \xC3\xA9t\xC3\xA9 enregistr\xC3\xA9" "e sous C:\\Reports\\Lumetra Components List.txt",
                "info:La liste a \xC3\xA9t\xC3\xA9 enregistr\xC3\xA9" "e sous\r\nC:\\Reports\\Lumetra Components List.txt",
                "status:La liste n'a pas pu \xC3\xAAtre enregistr\xC3\xA9" "e sous C:\\Missing\\Lumetra Components List.txt"}));
}

// The About tab's links show their addresses; the registration link's name is asked of the
// translator each time, so a language chosen later reaches it.
TEST(SystemInfoLanguage, TheRegistrationLinkIsNamedInTheLanguageShownNow) {
  EventLogRoot root;
  root.Write("drive_c/dict.xml",
             "<Dictionary><Language><Name>English</Name><Locale>1033</Locale><CodePageSupport>1</CodePageSupport>"
             "</Language><Language><Name>Fran\xC3\xA7" "ais</Name><Locale>1036</Locale><CodePageSupport>1"
             "</CodePageSupport></Language>"
             "<Entry><Text>Product registration:</Text><Text>Enregistrement du produit :</Text></Entry></Dictionary>");
  norrik::forms::Translator translator;
  translator.Dict().Load(u"C:\\dict.xml");
  RecordingSystemInfoHost host;
  // One page serves all the cases below, so a name kept from an earlier language would show up as
  // a mismatch.
  CSystemInfoPage page{host, [] { return std::vector<ComponentRow>{}; },
                       [&](const std::u16string& text) { return translator.Translate(text); }};
  // French, English, then French again: the return trip shows that the name follows the language
  // in both directions.
  const struct {
    LONG language;
    const char16_t* registration;
  } cases[] = {
      {1, u"Enregistrement du produit : https://www.lumetra.example/register"},
      {0, u"Product registration: https://www.lumetra.example/register"},
      {1, u"Enregistrement du produit : https://www.lumetra.example/register"},
  };
  for (const auto& c : cases) {
    translator.SetLanguage(c.language);
    // The first two links carry no translated name and read the same in both languages.
    EXPECT_EQ(page.LinkText(0), u"support@lumetra.example");
    EXPECT_EQ(page.LinkText(1), u"https://www.lumetra.example/support");
    EXPECT_EQ(page.LinkText(2), c.registration);
  }
}

// "Module Information" is enabled for exactly the page it opens: a compiled help file's topic
// among the pages of its language's folder (or the English one's), any other file itself.
TEST_F(SystemInfoTest, ModuleInformationOpensThePageItWasEnabledFor) {
  // The files cover the ways a look-up for French (1036) can end: Scope has pages in English
  // (1033) alone, Gen has both languages, Meter has English alone, Bare has no pages and Other has
  // no file at all.
  root.Write("drive_c/Modules/Scope_1033.chm", "x");
  root.Write("drive_c/Modules/Scope_1033/10001010.html", "<p>Scope</p>");
  root.Write("drive_c/Modules/Bare_1036.chm", "x");  // a compiled file without its pages
  root.Write("drive_c/Modules/Gen_1036.html", "<p>G</p>");
  root.Write("drive_c/Modules/Gen_1033.html", "<p>G</p>");
  root.Write("drive_c/Modules/Meter_1033.html", "<p>M</p>");
  // Scope.chm asked for in 1036 finds no French folder and falls back to Scope_1033, where the
  // topic's page lies; Gen.html has a French file, which wins over the English one.
  const struct {
    const char16_t* file;
    const char* page;  // what opens, "" for none
  } cases[] = {
      {u"C:\\Modules\\Scope.chm", "C:\\Modules\\Scope_1033\\10001010.html"},
      {u"C:\\Modules\\Bare.chm", ""},
      {u"C:\\Modules\\Gen.html", "C:\\Modules\\Gen_1036.html"},
      {u"C:\\Modules\\Meter.html", "C:\\Modules\\Meter_1033.html"},
      {u"C:\\Modules\\Other.chm", ""},
  };
  for (const auto& c : cases) {
    host.calls.clear();
    // The check that enables the button and the click itself get the same file and language, so
    // the two answers can be compared.
    const bool enabled = ModuleInfoFileExists(c.file, 1036);
    page.pbMoreInfo_Click(std::u16string(c.file), 1036);
    // An empty page means that the host is asked to say the help is missing, not that nothing
    // happens.
    const std::string expected = *c.page ? std::string("page:") + c.page : "help missing";
    EXPECT_EQ(host.calls, std::vector<std::string>{expected}) << norrik::Utf16ToUtf8(c.file);
    EXPECT_EQ(enabled, *c.page != 0) << norrik::Utf16ToUtf8(c.file);
  }
  // No module in the slot, or a failed look-up: logged, nothing opened, the shell goes on.
  host.calls.clear();
  // An empty optional differs from a file that is not found: the host is not called at all, not
  // even for the missing help message.
  page.pbMoreInfo_Click(std::nullopt, 1036);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(LogHas(root, "no module information"));
}

TEST_F(SystemInfoTest, LinksOpenTheConfiguredAddresses) {
  page.Link_Click(0);
  page.Link_Click(1);
  // Makes the host's opening fail for the last link; the attempt is still recorded, and the
  // address must then appear in the log.
  host.openWorks = false;
  page.Link_Click(2);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"open:mailto:support@lumetra.example",
                                                  "open:https://www.lumetra.example/support",
                                                  "open:https://www.lumetra.example/register"}));
  EXPECT_TRUE(LogHas(root, "https://www.lumetra.example/register"));
}

TEST(ComponentVersionTest, ReadsTheMarkerWithinTheFirstFourKibibytes) {
  norrik::testing::TempRoot root;
  const std::string early = root.Write("a.dll", std::string(100, '\0') + "FileVersion=6.0.2.11\0rest" + std::string(10, 'x'));
  // The filler puts the marker at offset 4096, the first byte beyond the 4 KiB that are searched,
  // so it must not be found.
  const std::string late = root.Write("b.dll", std::string(4096, 'x') + "FileVersion=1.0");
  const std::string none = root.Write("c.dll", "plain");
  EXPECT_EQ(ComponentVersion(early), u"6.0.2.11");
  EXPECT_EQ(ComponentVersion(late), u"");
  EXPECT_EQ(ComponentVersion(none), u"");
  // A file that does not exist gives an empty version, the same as a file without the marker.
  EXPECT_EQ(ComponentVersion(root.path() + "/missing.dll"), u"");
}

}  // namespace
