// The on-screen keyboard's layouts and typing, without a display.
#include <gtest/gtest.h>

#include <string>

#include "platform/hullplan/keyboard_layouts.h"
#include "platform/win32/text.h"

namespace {

using Hullplan::KeyboardLayout;
using Hullplan::KeyboardTyping;

// Every layout has its letters, its digits, and a shifted key for each plain one.
TEST(KeyboardLayouts, EveryLayoutHasDigitsLettersAndAShiftedKeyForEachKey) {
  ASSERT_EQ(Hullplan::KeyboardLayoutTable().size(), 4u);
  for (const KeyboardLayout& layout : Hullplan::KeyboardLayoutTable()) {
    SCOPED_TRACE(norrik::Utf16ToUtf8(std::u16string(layout.name)));
    std::u16string all;
    for (int row = 0; row < KeyboardLayout::kRows; ++row) {
      EXPECT_EQ(layout.keys[row].size(), layout.shifted[row].size());
      EXPECT_LE(layout.keys[row].size(), 11u);  // a row fits the 800-pixel screen
      all += layout.keys[row];
    }
    for (char16_t c = u'0'; c <= u'9'; ++c) EXPECT_NE(all.find(c), std::u16string::npos) << char(c);
    for (char16_t c = u'a'; c <= u'z'; ++c) EXPECT_NE(all.find(c), std::u16string::npos) << char(c);
  }
}

// The setting's value names the layout by its place; one no layout has gives the first. The
// settings' keyboard list is the same table, closed by its end entry.
TEST(KeyboardLayouts, TheSettingNamesTheLayoutAndTheListIsTheTable) {
  const struct {
    LONG setting;
    const char16_t* name;
    char16_t firstLetter;
  } cases[] = {{0, u"English (United States)", u'q'}, {1, u"French (France)", u'a'},
               {2, u"German (Germany)", u'q'},        {3, u"Spanish (Spain)", u'q'},
               {4, u"English (United States)", u'q'}, {-1, u"English (United States)", u'q'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const KeyboardLayout& layout = Hullplan::KeyboardLayoutFor(c.setting);
    EXPECT_EQ(layout.name, c.name);
    EXPECT_EQ(layout.keys[1][0], c.firstLetter);
  }
  EXPECT_EQ(Hullplan::KeyboardLayoutNames(),
            (std::vector<std::u16string>{u"0-English (United States)", u"1-French (France)", u"2-German (Germany)",
                                         u"3-Spanish (Spain)", u"End of list"}));
}

// Shift types one character in its other case and lets go; Backspace takes the last character
// and nothing from an empty text; presses outside the rows type nothing.
TEST(KeyboardLayouts, TypingShiftAndBackspace) {
  KeyboardTyping typing(Hullplan::KeyboardLayoutFor(2), u"ab");
  typing.Backspace();
  typing.ToggleShift();
  EXPECT_TRUE(typing.Shifted());
  EXPECT_EQ(typing.Key(1, 10), u'\u00DC');
  typing.Press(1, 10);  // Ü
  EXPECT_FALSE(typing.Shifted());
  typing.Press(1, 10);  // ü
  typing.Space();
  typing.Press(0, 0);  // 1
  typing.Press(0, 11);
  typing.Press(4, 0);
  typing.Press(-1, 0);
  EXPECT_EQ(typing.Key(0, 11), 0);
  EXPECT_EQ(typing.Text(), u"a\u00DC\u00FC 1");
  for (int i = 0; i < 8; ++i) typing.Backspace();
  EXPECT_EQ(typing.Text(), u"");
  typing.SetText(u"typed");
  typing.Press(3, 0);
  EXPECT_EQ(typing.Text(), u"typedy");
}

}  // namespace
