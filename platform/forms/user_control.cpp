/*
 * Keeps a control's pixel extent, clamped at zero, and relays font requests and property changes
 * to its optional host site.
 */
#include "platform/forms/user_control.h"

#include <algorithm>

namespace norrik::forms {

void UserControl::SetExtent(LONG widthPixels, LONG heightPixels) {
  m_widthPixels = std::max<LONG>(widthPixels, 0);
  m_heightPixels = std::max<LONG>(heightPixels, 0);
  Resize();
}

CComPtr<IFontDisp> UserControl::AmbientFont() const {
  CComPtr<IFontDisp> font;
  if (m_site && SUCCEEDED(m_site->GetAmbientFont(&font)) && font) return font;
  // Empties the pointer before its address is passed again, so nothing left by the first call
  // leaks.
  font.Release();
  if (FAILED(CreateStdFont(FontDesc{}, &font))) return nullptr;
  return font;
}

void UserControl::PropertyChanged(std::u16string_view name) const {
  if (m_site) m_site->OnPropertyChanged(name);
}

}  // namespace norrik::forms
