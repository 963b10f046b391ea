/*
 * Keeps the fixed table of on-screen keyboard layouts and turns key positions into text. A setting
 * number picks a table entry, and a typing object points at that entry while holding the text and
 * the Shift state. Each press looks up the character shown at that moment, so drawing and typing
 * cannot disagree. The table is constant for the whole run, so references into it stay valid.
 */
#include "platform/hullplan/keyboard_layouts.h"

namespace Hullplan {

namespace {

// The digits stay on the first row without Shift in every layout: on a touch screen a number is
// typed more often than the signs the physical keyboards put there.
constexpr std::array<KeyboardLayout, 4> kLayouts{{
    {u"English (United States)",
     {u"1234567890-", u"qwertyuiop", u"asdfghjkl'", u"zxcvbnm,./"},
     {u"!@#$%^&*()_", u"QWERTYUIOP", u"ASDFGHJKL\"", u"ZXCVBNM<>?"}},
    {u"French (France)",
     {u"1234567890)", u"azertyuiop", u"qsdfghjklm\u00F9", u"wxcvbn,;:!"},
     {u"&\u00E9\"'(-\u00E8_\u00E7\u00E0\u00B0", u"AZERTYUIOP", u"QSDFGHJKLM%", u"WXCVBN?./\u00A7"}},
    {u"German (Germany)",
     {u"1234567890\u00DF", u"qwertzuiop\u00FC", u"asdfghjkl\u00F6\u00E4", u"yxcvbnm,.-"},
     {u"!\"\u00A7$%&/()=?", u"QWERTZUIOP\u00DC", u"ASDFGHJKL\u00D6\u00C4", u"YXCVBNM;:_"}},
    {u"Spanish (Spain)",
     {u"1234567890'", u"qwertyuiop", u"asdfghjkl\u00F1", u"zxcvbnm,.-"},
     {u"!\"\u00B7$%&/()=?", u"QWERTYUIOP", u"ASDFGHJKL\u00D1", u"ZXCVBNM;:_"}},
}};

}  // namespace

std::span<const KeyboardLayout> KeyboardLayoutTable() { return kLayouts; }

// With four layouts, 3 gives the Spanish one, while 4 and -1 both fall back to entry 0.
const KeyboardLayout& KeyboardLayoutFor(LONG setting) {
  return setting >= 0 && static_cast<std::size_t>(setting) < kLayouts.size() ? kLayouts[static_cast<std::size_t>(setting)]
                                                                              : kLayouts[0];
}

std::vector<std::u16string> KeyboardLayoutNames() {
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < kLayouts.size(); ++i) {
    std::u16string number;
    for (char c : std::to_string(i)) number += static_cast<char16_t>(c);
    names.push_back(number + u"-" + std::u16string(kLayouts[i].name));
  }
  names.push_back(u"End of list");
  return names;
}

KeyboardTyping::KeyboardTyping(const KeyboardLayout& layout, std::u16string text)
    : m_layout(&layout), m_text(std::move(text)) {}

// Rows differ in length, so the column is checked against the row in use: row 1, column 10 is "ü"
// in the German layout but 0 in the English one.
char16_t KeyboardTyping::Key(int row, int column) const {
  if (row < 0 || row >= KeyboardLayout::kRows || column < 0) return 0;
  const std::u16string_view keys = (m_shift ? m_layout->shifted : m_layout->keys)[static_cast<std::size_t>(row)];
  return static_cast<std::size_t>(column) < keys.size() ? keys[static_cast<std::size_t>(column)] : 0;
}

// A press outside the row returns before Shift is released, so a miss does not use up Shift.
void KeyboardTyping::Press(int row, int column) {
  const char16_t c = Key(row, column);
  if (c == 0) return;
  Type(c);
  m_shift = false;
}

void KeyboardTyping::Space() { Type(u' '); }

void KeyboardTyping::Backspace() {
  if (!m_text.empty()) m_text.pop_back();
}

void KeyboardTyping::Type(char16_t c) { m_text += c; }

}  // namespace Hullplan
