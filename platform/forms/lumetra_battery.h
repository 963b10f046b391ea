// LumetraBattery, the maker's charge gauge: a capacity in percent, an AC-line flag and a
// background colour. The toolkit-free part: its values and what they draw as; the Qt view is
// qt/lumetra_battery_widget.h.
#pragma once

#include <cstdint>

#include "platform/win32/wintypes.h"

namespace norrik::forms {

class NORRIK_API LumetraBattery {
 public:
  // 0 to 100; a value outside is held at the nearer end.
  LONG Capacity() const { return m_capacity; }
  void put_Capacity(LONG percent);
  bool ACLine() const { return m_acLine; }
  void put_ACLine(bool on) { m_acLine = on; }
  // An OLE colour: 0x00BBGGRR, or a system colour (highest bit set, index in the low byte).
  std::uint32_t BackColor() const { return m_backColor; }
  void put_BackColor(std::uint32_t color) { m_backColor = color; }

  // The fill's colour as 0xRRGGBB: green above 50 %, amber above 20 %, red at or below; on the
  // AC line a charging blue whatever the level.
  std::uint32_t FillRgb() const;

 private:
  LONG m_capacity = 0;
  bool m_acLine = false;
  std::uint32_t m_backColor = 0x8000000F;  // the button face
};

}  // namespace norrik::forms
