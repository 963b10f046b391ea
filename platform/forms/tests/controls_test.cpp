/*
 * Drives the simple controls from code, counting what their Click callbacks report, and checks how
 * a help file and a page id become a page path.
 */
#include <gtest/gtest.h>

#include "platform/com/comdef.h"
#include "platform/forms/controls.h"

using namespace norrik::forms;

TEST(Controls, ValuesSetByCodeRaiseClickOnlyWhenTheyChange) {
  CheckBox check;
  int clicks = 0;
  check.Click = [&] { ++clicks; };
  check.SetValue(vbChecked);
  check.SetValue(vbChecked);
  check.SetValue(vbGrayed);
  // Three calls but two changes: the second vbChecked equals the value already set.
  EXPECT_EQ(clicks, 2);
  EXPECT_THROW(check.SetValue(3), _com_error);
  EXPECT_EQ(check.Value(), vbGrayed);

  OptionGroup options({u"Logout", u"Exit", u"Turn off"});
  std::vector<LONG> picked;
  options.Click = [&](LONG i) { picked.push_back(i); };
  options.Select(0);
  options.Select(2);
  options.Select(2);
  // Selecting 0 is reported, so a new group does not start with its first option selected.
  EXPECT_EQ(picked, (std::vector<LONG>{0, 2}));
  EXPECT_FALSE(options.Value(0));
  EXPECT_TRUE(options.Value(2));
  EXPECT_THROW(options.Select(3), _com_error);
  options.SetEnabled(1, false);
  EXPECT_FALSE(options.Enabled(1));

  SSTab tabs({u"Date", u"System"});
  LONG previous = -1;
  tabs.Click = [&](LONG p) { previous = p; };
  tabs.SetTab(1);
  // Click passes the tab that was left, not the new one.
  EXPECT_EQ(previous, 0);
  EXPECT_THROW(tabs.SetTab(2), _com_error);

  PushButton button;
  int pressed = 0;
  button.Click = [&] { ++pressed; };
  button.PerformClick();
  button.Enabled = false;
  button.PerformClick();
  EXPECT_EQ(pressed, 1);
}

TEST(Controls, HelpPagesLieInTheFolderNamedByTheHelpFile) {
  // The extension gives way to a folder of the same name. In the third row the dot belongs to the
  // folder W.d, so nothing is cut from Help.
  const struct {
    const char16_t* file;
    LONG id;
    const char16_t* page;
  } cases[] = {
      {u"C:\\W\\Help\\W_1033.chm", 10002030, u"C:\\W\\Help\\W_1033\\10002030.html"},
      {u"/opt/w/help/w.chm", 10001010, u"/opt/w/help/w/10001010.html"},
      {u"C:\\W.d\\Help", 5, u"C:\\W.d\\Help\\5.html"},
      {u"", 5, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(HelpPage(c.file, c.id), c.page);
}
