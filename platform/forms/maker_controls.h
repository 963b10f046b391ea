// The maker's controls the shell's settings dialogs use, as plain state with their events: the
// up-down list (UpDownList), the horizontal header with the theme colours (HorzHeader) and the
// glider (Glider). A form's presenter holds them; its view draws them and forwards what a
// person does.
//
// Values set from code raise no event; only what a person does (the view's calls below) does.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/wintypes.h"

namespace norrik::forms {

// A list shown one item at a time with an up and a down arrow. Items by index from 0.
class NORRIK_API UpDownList {
 public:
  bool Enabled = true;
  // Raised after the selection changed, by code or by a person.
  std::function<void()> Change;

  LONG ListCount() const { return static_cast<LONG>(m_items.size()); }
  // E_INVALIDARG (thrown) outside 0 to ListCount - 1.
  const std::u16string& List(LONG index) const;
  // Sets item `index`; an index at or past the end adds empty items up to it. E_INVALIDARG
  // (thrown) for a negative index.
  void SetList(LONG index, const std::u16string& text);
  void Clear();
  // The selected item; -1 when none.
  LONG ListIndex() const { return m_index; }
  // Selects `index` (-1: none) and raises Change when the selection changes. E_INVALIDARG
  // (thrown) outside -1 to ListCount - 1.
  void SetListIndex(LONG index);
  // A person's arrow: the next (+1) or previous (-1) item, stopping at the ends.
  void Step(int direction);

 private:
  std::vector<std::u16string> m_items;
  LONG m_index = -1;
};

// The seven theme colours (Blue, Teal, Green, Magenta, Orange, Red, Ocher), as 0xRRGGBB.
inline constexpr std::array<DWORD, 7> kThemeColors = {0x3A6EA5, 0x2E8B8B, 0x3C8C3C, 0x9C3C8C,
                                                      0xE07820, 0xB83030, 0xB89030};

// A header strip painted in one of the theme colours.
class NORRIK_API HorzHeader {
 public:
  std::u16string Caption;
  LONG ColorIndex() const { return m_index; }
  // E_INVALIDARG (thrown) outside 0 to 6.
  void SetColorIndex(LONG index);
  DWORD Color() const { return kThemeColors[static_cast<std::size_t>(m_index)]; }

 private:
  LONG m_index = 0;
};

// A slider from 0 to 100. It raises Scroll while a person moves it, and Change once the
// movement ends (released) or when a key steps it.
class NORRIK_API Glider {
 public:
  static constexpr LONG kMin = 0;
  static constexpr LONG kMax = 100;
  bool Enabled = true;
  std::function<void()> Scroll;
  std::function<void()> Change;

  LONG Value() const { return m_value; }
  // Values outside the range are brought to its nearest end. No event.
  void SetValue(LONG value);

  // ---- a person's actions (ignored while disabled) ----
  void Move(LONG value);   // dragging: Scroll
  void Release();          // the drag ends: Change
  void StepBy(LONG delta); // a key: Change

 private:
  LONG m_value = 0;
};

}  // namespace norrik::forms
