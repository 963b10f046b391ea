// The platform's on-screen keyboard: its layouts (the keys each one draws, in the order of the
// `Keyboard` setting) and what the keyboard holds while it is shown. Toolkit-free: the shell's Qt
// view draws the keys and forwards the presses.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/wintypes.h"

namespace Hullplan {

struct KeyboardLayout {
  static constexpr int kRows = 4;
  std::u16string_view name;  // "French (France)"
  // One character a key, row by row from the digits down; `shifted` holds the same keys with
  // Shift, each row as long as its plain row.
  std::array<std::u16string_view, kRows> keys;
  std::array<std::u16string_view, kRows> shifted;
};

// The layouts, in the order the `Keyboard` setting counts them from 0.
NORRIK_API std::span<const KeyboardLayout> KeyboardLayoutTable();
// The layout a `Keyboard` value names; the first for a value no layout has.
NORRIK_API const KeyboardLayout& KeyboardLayoutFor(LONG setting);
// What IOnScreenKeyboard::KeyboardLayouts answers: "N-name" for each layout, then the closing
// entry "End of list".
NORRIK_API std::vector<std::u16string> KeyboardLayoutNames();

// The text being typed and the Shift key. Shift types one character in its other case and is then
// released, as on the instrument's other keyboards.
class NORRIK_API KeyboardTyping {
 public:
  KeyboardTyping(const KeyboardLayout& layout, std::u16string text);
  const KeyboardLayout& Layout() const { return *m_layout; }
  // The character key (row, column) shows now; 0 outside the row.
  char16_t Key(int row, int column) const;
  // Appends the key's character; out of range does nothing.
  void Press(int row, int column);
  void Space();
  // Removes the last character; nothing on an empty text.
  void Backspace();
  void ToggleShift() { m_shift = !m_shift; }
  bool Shifted() const { return m_shift; }
  const std::u16string& Text() const { return m_text; }
  // The text typed on a real keyboard, which replaces what the keys made.
  void SetText(std::u16string text) { m_text = std::move(text); }

 private:
  void Type(char16_t c);
  const KeyboardLayout* m_layout;
  std::u16string m_text;
  bool m_shift = false;
};

}  // namespace Hullplan
