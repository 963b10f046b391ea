/*
 * Exercises the toggle button, button list, launch pad and colour functions without user input:
 * PerformClick stands in for a click, and callbacks record what was reported. Bad positions and
 * keys throw when items are looked up, while a click on a missing button is ignored.
 */
#include <gtest/gtest.h>

#include "platform/com/comdef.h"
#include "platform/forms/lumetra_controls.h"

using namespace norrik::forms;

TEST(LumetraControls, AToggleButtonTogglesThenReportsOnlyWhileShownAndEnabled) {
  ToggleButton button;
  std::vector<bool> seen;
  // Reads Value inside the callback, which shows that the button has toggled before it reports:
  // the first click already gives true.
  button.Click = [&] { seen.push_back(button.Value); };
  button.PerformClick();
  button.PerformClick();
  button.Enabled = false;
  button.PerformClick();
  button.Enabled = true;
  button.Visible = false;
  button.PerformClick();
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// Item counts from 1 but PerformClick and ButtonClick count from 0, so Item(2) and PerformClick(1)
// both mean button B2.
TEST(LumetraControls, AButtonListFindsButtonsByPositionAndKeyAndClicksFromZero) {
  ButtonList list;
  list.Add(u"Power Meter", {}, u"Power Meter", u"1;1;1", u"B1");
  list.Add(u"Loss Test", {}, u"Loss Test", u"1;1;2", u"B2");
  EXPECT_EQ(list.Item(2).Tag, u"1;1;2");
  EXPECT_EQ(list.Item(u"B1").Caption, u"Power Meter");
  EXPECT_THROW(list.Item(3), _com_error);
  EXPECT_THROW(list.Item(u"B9"), _com_error);
  EXPECT_THROW(list.Add(u"Again", {}, u"", u"", u"B2"), _com_error);  // keys are unique
  std::vector<LONG> clicks;
  list.ButtonClick = [&](LONG index) { clicks.push_back(index); };
  list.PerformClick(1);
  list.Enabled = false;
  list.PerformClick(0);  // a disabled list takes no click
  list.Enabled = true;
  list.PerformClick(2);  // no such button
  EXPECT_EQ(clicks, (std::vector<LONG>{1}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(LumetraControls, ALaunchPadKeepsItsTabsAndReportsTheButtonsApplication) {
  LaunchPad pad;
  ASSERT_EQ(pad.TabCount(), 1);
  pad.SetTabCaption(1, u"System");
  pad.AddTab(u"Tools", u"UTILAPPS");
  pad.AddButton(2, u"Editor", {}, u"Editor", u"1");
  pad.AddButton(2, u"Viewer", {}, u"Viewer", u"2");
  std::vector<std::string> clicks;
  pad.ButtonClick = [&](LONG index, LONG tab, const std::u16string& app) {
    // Narrows the text character by character, which is enough for the ASCII names used here.
    clicks.push_back(std::to_string(index) + "/" + std::to_string(tab) + " " + std::string(app.begin(), app.end()));
  };
  // Unlike in ButtonList, button positions count from 1 here, as tabs do, so 2, 2 is Viewer on the
  // Tools tab.
  pad.PerformClick(2, 2);
  pad.PerformClick(3, 2);  // no third button
  EXPECT_EQ(clicks, (std::vector<std::string>{"2/2 Viewer"}));
  pad.SelectedTab = 2;
  // The removed tab is the selected one, so the selection has to move to the tab that remains.
  pad.RemoveTab(u"UTILAPPS");
  EXPECT_EQ(pad.TabCount(), 1);
  EXPECT_EQ(pad.SelectedTab, 1);
  EXPECT_THROW(pad.RemoveTab(u"UTILAPPS"), _com_error);
  EXPECT_THROW(pad.Tab(2), _com_error);
}

TEST(LumetraControls, ColoursResolveThroughTheClassicTable) {
  EXPECT_EQ(ResolveColor(vbButtonFace), 0xFFD4D0C8u);
  EXPECT_EQ(ResolveColor(vb3DHighlight), 0xFFFFFFFFu);
  // The result is opaque ARGB: 117, 166 and 240 are 0x75, 0xA6 and 0xF0, below an alpha of 0xFF.
  EXPECT_EQ(ResolveColor(RGBColor(117, 166, 240)), 0xFF75A6F0u);
  EXPECT_EQ(ResolveColor(SystemColor(200)), 0xFF000000u);  // no such system colour: black
  EXPECT_EQ(ThemeColor(4), RGBColor(209, 147, 90));
  EXPECT_EQ(ThemeColor(9), ThemeColor(0));
}
