// Colours as the forms keep them: OLE colour values. A plain colour is 0x00BBGGRR; a system
// colour has the highest bit set and the system colour's index in the low byte. System colours
// resolve through one fixed classic table, so that every machine draws the same pictures.
#pragma once

#include <cstdint>

#include "platform/win32/wintypes.h"

namespace norrik::forms {

using OLE_COLOR = std::uint32_t;

// The system colour indexes the shell uses.
enum SystemColorIndex : std::uint8_t {
  COLOR_WINDOW = 5,
  COLOR_WINDOWTEXT = 8,
  COLOR_HIGHLIGHT = 13,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_3DHIGHLIGHT = 20,
  COLOR_3DDKSHADOW = 21,
};

constexpr OLE_COLOR SystemColor(std::uint8_t index) { return 0x80000000u | index; }
constexpr OLE_COLOR RGBColor(int r, int g, int b) {
  return static_cast<OLE_COLOR>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

inline constexpr OLE_COLOR vbButtonFace = SystemColor(COLOR_BTNFACE);
inline constexpr OLE_COLOR vbButtonShadow = SystemColor(COLOR_BTNSHADOW);
inline constexpr OLE_COLOR vbButtonText = SystemColor(COLOR_BTNTEXT);
inline constexpr OLE_COLOR vb3DHighlight = SystemColor(COLOR_3DHIGHLIGHT);
inline constexpr OLE_COLOR vb3DDKShadow = SystemColor(COLOR_3DDKSHADOW);
inline constexpr OLE_COLOR vbWindowBackground = SystemColor(COLOR_WINDOW);
inline constexpr OLE_COLOR vbWhite = RGBColor(255, 255, 255);
inline constexpr OLE_COLOR vbYellow = RGBColor(255, 255, 0);
inline constexpr OLE_COLOR vbRed = RGBColor(255, 0, 0);

// The colour drawn for `color` as 0xAARRGGBB, opaque. An unknown system index draws black.
NORRIK_API std::uint32_t ResolveColor(OLE_COLOR color);

// The fixed substitute for the forms' Tahoma: the family every picture is drawn with.
inline constexpr const char* kTahomaSubstitute = "DejaVu Sans";

}  // namespace norrik::forms
