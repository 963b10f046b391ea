// The maker's controls: the up-down list, the header's theme colours and the glider's two events.
#include <gtest/gtest.h>

#include "platform/com/comdef.h"
#include "platform/forms/maker_controls.h"

using namespace norrik::forms;

TEST(UpDownList, ItemsSelectionAndOneChangePerChange) {
  UpDownList list;
  int changes = 0;
  list.Change = [&] { ++changes; };
  list.SetList(2, u"c");  // grows with empty items up to it
  EXPECT_EQ(list.ListCount(), 3);
  EXPECT_EQ(list.List(0), u"");
  EXPECT_EQ(list.ListIndex(), -1);
  list.SetListIndex(1);
  list.SetListIndex(1);
  EXPECT_EQ(changes, 1);
  list.Step(1);
  list.Step(1);  // stops at the end
  EXPECT_EQ(list.ListIndex(), 2);
  EXPECT_EQ(changes, 2);
  EXPECT_THROW(list.SetListIndex(3), _com_error);
  EXPECT_THROW(list.List(-1), _com_error);
  list.Enabled = false;
  list.Step(-1);
  EXPECT_EQ(list.ListIndex(), 2);
  list.Clear();
  EXPECT_EQ(list.ListIndex(), -1);
}

TEST(HorzHeader, TakesTheSevenThemeColoursOnly) {
  HorzHeader header;
  header.SetColorIndex(6);
  EXPECT_EQ(header.Color(), kThemeColors[6]);
  EXPECT_THROW(header.SetColorIndex(7), _com_error);
  EXPECT_THROW(header.SetColorIndex(-1), _com_error);
  EXPECT_EQ(header.ColorIndex(), 6);
}

TEST(Glider, MovingRaisesTheFirstEventReleasingOrAKeyTheSecond) {
  Glider glider;
  std::vector<std::string> events;
  glider.Scroll = [&] { events.push_back("scroll " + std::to_string(glider.Value())); };
  glider.Change = [&] { events.push_back("change " + std::to_string(glider.Value())); };
  glider.SetValue(150);  // from code: no event, kept in range
  EXPECT_EQ(glider.Value(), 100);
  glider.Move(40);
  glider.Release();
  glider.StepBy(-50);
  EXPECT_EQ(events, (std::vector<std::string>{"scroll 40", "change 40", "change 0"}));
  glider.Enabled = false;
  glider.Move(70);
  EXPECT_EQ(glider.Value(), 0);
}
