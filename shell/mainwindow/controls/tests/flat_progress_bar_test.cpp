/*
 * Checks the range rules, the draw plan and the stored settings of a progress bar. Setters correct
 * one another so that the minimum stays below the maximum and the value between them, while a load
 * takes the numbers as stored, so drawing also has to cope with a reversed range.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/mainwindow/controls/flat_progress_bar.h"

using norrik::forms::DrawOp;


TEST(FlatProgressBar, SettersKeepMinBelowMaxAndValueBetweenAndTellTheHost) {
  FlatProgressBar bar;
  std::vector<std::u16string> changed;
  bar.OnPropertyChanged = [&](std::u16string_view name) { changed.emplace_back(name); };
  bar.SetMin(150);
  // 150 would pass the maximum of 100, so Min stops one below it, at 99.
  EXPECT_EQ(bar.Min(), 99);
  EXPECT_EQ(bar.Value(), 99);  // dragged up with Min
  EXPECT_EQ(changed, (std::vector<std::u16string>{u"Min", u"Value"}));
  bar.SetMax(50);
  // Max gives way the same way: 50 is not above Min 99, so it becomes 99 + 1 = 100.
  EXPECT_EQ(bar.Max(), 100);
  bar.SetValue(-5);
  EXPECT_EQ(bar.Value(), 99);
  bar.SetValue(1000);
  EXPECT_EQ(bar.Value(), 100);
  // Min has to come down first; with Min still at 99 a Max of 60 would be raised to 100 again.
  bar.SetMin(0);
  bar.SetMax(60);  // Value follows Max down
  EXPECT_EQ(bar.Value(), 60);
  EXPECT_EQ(changed.back(), u"Value");
}

TEST(FlatProgressBar, DrawsTwoFramesTheFilledPartAndTheRest) {
  const struct {
    LONG min, max, value;
    int w, h;
    std::vector<DrawOp> fills;  // after the two frames
  } cases[] = {
      // Half of 0..10 on 100 pixels: filled to x 50, the rest from 51.
      {0, 10, 5, 100, 20, {{DrawOp::FillRect, 2, 2, 50, 17, 0}, {DrawOp::FillRect, 51, 2, 97, 17, norrik::forms::vbButtonFace}}},
      {0, 10, 0, 100, 20, {{DrawOp::FillRect, 3, 2, 97, 17, norrik::forms::vbButtonFace}}},   // nothing filled
      {0, 10, 10, 100, 20, {{DrawOp::FillRect, 2, 2, 97, 17, 0}}},                             // nothing unfilled
  };
  for (const auto& c : cases) {
    FlatProgressBar bar(0, c.max, true);
    bar.SetMin(c.min);
    bar.SetValue(c.value);
    const auto plan = bar.Draw(c.w, c.h);
    // Stops the test here on a short plan, since `begin() + 2` below needs both frames to exist.
    ASSERT_GE(plan.size(), 2u);
    EXPECT_EQ(plan[0], (DrawOp{DrawOp::Rectangle, 0, 0, c.w - 1, c.h - 1, 0}));
    EXPECT_EQ(plan[1], (DrawOp{DrawOp::Rectangle, 1, 1, c.w - 2, c.h - 2, 0}));
    EXPECT_EQ(std::vector<DrawOp>(plan.begin() + 2, plan.end()), c.fills) << c.value;
  }
}

TEST(FlatProgressBar, StoredSettingsAreTakenAsStoredAndAnEmptyRangeDrawsAnEmptyBar) {
  norrik::forms::PropertyBag bag;
  FlatProgressBar stored;
  stored.SetFillColor(0x0000FF);
  stored.SetValue(40);
  ASSERT_EQ(stored.WriteProperties(bag), S_OK);
  EXPECT_FALSE(bag.Contains(u"Min"));  // defaults are not stored
  FlatProgressBar read;
  read.ReadProperties(bag);
  EXPECT_EQ(read.Value(), 40);
  EXPECT_EQ(read.FillColor(), 0x0000FFu);

  // Written straight into the bag because the setters would never let Min 100 and Max 10 stand
  // together.
  ASSERT_EQ(norrik::forms::WriteLongProperty(bag, u"Min", 100, 0), S_OK);
  ASSERT_EQ(norrik::forms::WriteLongProperty(bag, u"Max", 10, 100), S_OK);
  read.ReadProperties(bag);
  EXPECT_EQ(read.Min(), 100);  // no correction on load
  EXPECT_EQ(read.Max(), 10);
  const auto plan = read.Draw(50, 10);
  ASSERT_EQ(plan.size(), 3u);
  // No part counts as filled, and the rest covers the whole inside of the frames: 50 - 3 = 47 and
  // 10 - 3 = 7.
  EXPECT_EQ(plan[2], (DrawOp{DrawOp::FillRect, 2, 2, 47, 7, norrik::forms::vbButtonFace}));
}
