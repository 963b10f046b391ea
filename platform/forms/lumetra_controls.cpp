/*
 * Keeps the buttons and tabs of the shell's controls in vectors and turns clicks into calls of the
 * owner's handlers. Lookups and edits throw for a position or key that does not exist, whereas a
 * click that is out of range, or lands on a disabled control, is dropped silently. Item and Tab
 * return references into those vectors, which adding or removing elements can invalidate.
 */
#include "platform/forms/lumetra_controls.h"

#include "platform/com/comdef.h"

namespace norrik::forms {

OLE_COLOR ThemeColor(LONG theme) {
  static constexpr OLE_COLOR kThemes[] = {RGBColor(117, 166, 240), RGBColor(119, 172, 179),
                                          RGBColor(109, 192, 112), RGBColor(174, 156, 207),
                                          RGBColor(209, 147, 90),  RGBColor(208, 149, 149),
                                          RGBColor(189, 188, 145)};
  // The bound 7 is the length of kThemes and must change together with it.
  return theme >= 0 && theme < 7 ? kThemes[theme] : kThemes[0];
}

void ToggleButton::PerformClick() {
  if (!Visible || !Enabled) return;
  // Toggled before the event, so the handler reads the new state; assigning Value directly raises
  // nothing.
  Value = !Value;
  if (Click) Click();
}

ButtonListItem& ButtonList::Add(const std::u16string& caption, const Bitmap& picture,
                                const std::u16string& appName, const std::u16string& tag,
                                const std::u16string& key) {
  // Checked before the append, so a refused key leaves the list unchanged. Buttons with empty keys
  // may repeat.
  if (!key.empty())
    for (const auto& item : m_items)
      if (item.Key == key) _com_issue_error(E_INVALIDARG);
  m_items.push_back({caption, picture, appName, tag, key, 0});
  return m_items.back();
}

ButtonListItem& ButtonList::Item(LONG index) {
  if (index < 1 || index > Count()) _com_issue_error(DISP_E_BADINDEX);
  return m_items[static_cast<std::size_t>(index - 1)];
}

ButtonListItem& ButtonList::Item(const std::u16string& key) {
  for (auto& item : m_items)
    if (item.Key == key) return item;
  _com_issue_error(DISP_E_BADINDEX);
}

void ButtonList::PerformClick(LONG index) {
  // Positions here start at 0 but Item counts from 1: a click on the first button passes 0, and
  // its handler finds the button with Item(index + 1).
  if (Enabled && index >= 0 && index < Count() && ButtonClick) ButtonClick(index);
}

LaunchPadTab& LaunchPad::Tab(LONG position) {
  if (position < 1 || position > TabCount()) _com_issue_error(DISP_E_BADINDEX);
  return m_tabs[static_cast<std::size_t>(position - 1)];
}

void LaunchPad::AddTab(const std::u16string& caption, const std::u16string& key) {
  m_tabs.push_back({caption, key, {}});
}

void LaunchPad::RemoveTab(const std::u16string& key) {
  for (auto it = m_tabs.begin(); it != m_tabs.end(); ++it)
    if (it->Key == key) {
      m_tabs.erase(it);
      // TabCount is already the reduced count. With three tabs and the third selected, removing
      // one selects 2; removing the only tab leaves 0.
      if (SelectedTab > TabCount()) SelectedTab = TabCount();
      return;
    }
  _com_issue_error(DISP_E_BADINDEX);
}

void LaunchPad::AddButton(LONG tab, const std::u16string& caption, const Bitmap& picture,
                          const std::u16string& appName, const std::u16string& key) {
  Tab(tab).Buttons.push_back({caption, picture, appName, key, 0});
}

void LaunchPad::PerformClick(LONG index, LONG tabIndex) {
  if (!Enabled || tabIndex < 1 || tabIndex > TabCount()) return;
  const auto& buttons = Tab(tabIndex).Buttons;
  if (index < 1 || index > static_cast<LONG>(buttons.size()) || !ButtonClick) return;
  // The name is passed by reference to the stored button, so it holds only until the handler
  // changes the tabs or their buttons.
  ButtonClick(index, tabIndex, buttons[static_cast<std::size_t>(index - 1)].AppName);
}

}  // namespace norrik::forms
