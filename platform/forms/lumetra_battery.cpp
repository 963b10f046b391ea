/*
 * Clamps the charge when it is set and picks the fill from strict thresholds tested downwards, so
 * 50 gives amber and 20 red.
 */
#include "platform/forms/lumetra_battery.h"

#include <algorithm>

namespace norrik::forms {

void LumetraBattery::put_Capacity(LONG percent) { m_capacity = std::clamp<LONG>(percent, 0, 100); }

std::uint32_t LumetraBattery::FillRgb() const {
  if (m_acLine) return 0x2F7FD0;
  if (m_capacity > 50) return 0x3DAA3D;
  if (m_capacity > 20) return 0xE0A020;
  return 0xD03030;
}

}  // namespace norrik::forms
