#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/mainwindow/controls/module_selector.h"

namespace {

// The events in order, each with the selection the host reads at that moment.
struct Recorder {
  std::vector<std::string> events;
  explicit Recorder(ModuleSelector& s) {
    auto state = [&s] {
      return " " + std::string(s.SelectedSlots().begin(), s.SelectedSlots().end()) + "/" +
             std::to_string(s.NbSelected());
    };
    s.Change = [this, state] { events.push_back("Change" + state()); };
    s.ButtonClick = [this, state](LONG n) { events.push_back("ButtonClick " + std::to_string(n) + state()); };
  }
};

// "b" a shown button, "p" a grey place-holder, "r" a red one, "-" nothing, for buttons 1 to 8.
std::string Shown(const ModuleSelector& s) {
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& place = s.lblButtonPlace[i];
    out += s.tbSlot[i].Visible ? 'b' : !place.Visible ? '-' : place.CaptionColor == norrik::forms::vbRed ? 'r' : 'p';
  }
  return out;
}

}  // namespace

TEST(ModuleSelector, LayoutShowsButtonsPlaceHoldersAndSizesTheControl) {
  const struct {
    LONG slots;
    std::u16string available, unavailable;
    std::string shown;
    LONG width;
  } cases[] = {
      {7, u"0;3", u"5", "bppbprp-", 4080 + 600 + 45},  // ends 3 pixels right of button 7
      {8, u"", u"", "pppppppp", 4775 + 600 + 45},
      {12, u"7", u"", "pppppppb", 4775 + 600 + 45},     // 12 is kept as 8
      {1, u"0", u"", "b-------", 675},
      {0, u"0", u"", "b-------", 675},                  // below 1 is 1
      {3, u"12", u"", "pbb-----", 1380 + 600 + 45},     // "12" lists slots 1 and 2
  };
  for (const auto& c : cases) {
    ModuleSelector s;
    s.SetNbSlotsInUnit(c.slots);
    s.SetAvailableList(c.available);
    s.SetUnavailableList(c.unavailable);
    EXPECT_EQ(Shown(s), c.shown) << c.slots;
    EXPECT_EQ(s.Width(), c.width) << c.slots;
    EXPECT_EQ(s.Height(), 555 + 60);
  }
}

TEST(ModuleSelector, ApplyingASelectionPressesShownButtonsInListOrderWithTheirEvents) {
  ModuleSelector s;
  s.SetNbSlotsInUnit(7);
  s.SetAvailableList(u"0;3;5");
  Recorder r(s);
  s.SetSelectedSlots(u"1;4");
  EXPECT_EQ(r.events, (std::vector<std::string>{"Change 1/1", "ButtonClick 1 1/1", "Change 1;4/2",
                                                "ButtonClick 4 1;4/2"}));
  EXPECT_TRUE(s.tbSlot[0].Value);
  EXPECT_TRUE(s.tbSlot[3].Value);

  // Button 6 is shown and 2 is not: only 6 is pressed; the earlier ones are released.
  r.events.clear();
  s.SetSelectedSlots(u"6;2;x;9");
  EXPECT_EQ(r.events, (std::vector<std::string>{"Change 6/1", "ButtonClick 6 6/1"}));
  EXPECT_EQ(s.SelectedSlots(), u"6");
  EXPECT_FALSE(s.tbSlot[0].Value);
}

// A text that presses no shown button leaves no stale selection for the dialog's Start.
TEST(ModuleSelector, ATextPressingNoShownButtonLeavesAnEmptySelection) {
  ModuleSelector s;
  s.SetAvailableList(u"0;1");
  s.SetSelectedSlots(u"1;2");
  ASSERT_EQ(s.NbSelected(), 2);
  Recorder r(s);
  s.SetSelectedSlots(u"6");  // button 6 is hidden
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(s.SelectedSlots(), u"");
  EXPECT_EQ(s.NbSelected(), 0);
}

TEST(ModuleSelector, AClickTogglesRecountsThenRaisesChangeAndButtonClick) {
  ModuleSelector s;
  s.SetAvailableList(u"2;5");
  Recorder r(s);
  s.tbSlot[5].PerformClick();
  s.tbSlot[2].PerformClick();
  s.tbSlot[5].PerformClick();  // pressed again: released, still reported
  EXPECT_EQ(r.events, (std::vector<std::string>{"Change 6/1", "ButtonClick 6 6/1", "Change 3;6/2",
                                                "ButtonClick 3 3;6/2", "Change 3/1", "ButtonClick 6 3/1"}));
  // Painting lays out but never applies the selection again.
  r.events.clear();
  s.Paint();
  s.Refresh();
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(s.tbSlot[2].Value);
}

TEST(ModuleSelector, SavedPropertiesComeBackAndTheSelectionIsApplied) {
  ModuleSelector s;
  s.SetNbSlotsInUnit(5);
  s.SetAvailableList(u"1;4");
  s.SetUnavailableList(u"2");
  s.SetBorderStyle(2);
  s.SetSelectedSlots(u"5");
  norrik::forms::PropertyBag bag;
  ASSERT_EQ(s.WriteProperties(bag), S_OK);
  ModuleSelector read;
  Recorder r(read);
  ASSERT_EQ(read.ReadProperties(bag), S_OK);
  EXPECT_EQ(Shown(read), "pbrpb---");
  EXPECT_EQ(read.SelectedSlots(), u"5");
  EXPECT_EQ(read.NbSelected(), 1);
  EXPECT_EQ(r.events, (std::vector<std::string>{"Change 5/1", "ButtonClick 5 5/1"}));
  const auto plan = read.Draw(100, 41);
  ASSERT_EQ(plan.size(), 5u);  // background and the sunken border's four lines
  EXPECT_EQ(plan[1], norrik::forms::LineOp(0, 0, 100, 0, norrik::forms::vbButtonShadow));
}
