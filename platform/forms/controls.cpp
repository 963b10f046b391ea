/*
 * Changes each control's value in one fixed order: throw on a bad value, return when nothing
 * changes, store, then raise Click if a handler is set. A refused value therefore leaves the
 * control as it was. Because the store comes before the event, a handler reads the new value, and
 * setting that same value again inside it ends at once instead of recursing. HelpPage stands
 * apart: it only computes a path and opens nothing.
 */
#include "platform/forms/controls.h"

#include "platform/com/comdef.h"
#include "platform/win32/text.h"

namespace norrik::forms {

namespace {

[[noreturn]] void InvalidArgument() {
  ThrowComError(E_INVALIDARG, GUID{}, u"Forms", u"Invalid procedure call or argument");
}

}  // namespace

void CheckBox::SetValue(SHORT value) {
  if (value != vbUnchecked && value != vbChecked && value != vbGrayed) InvalidArgument();
  if (value == m_value) return;
  m_value = value;
  if (Click) Click();
}

// m_captions is declared before m_enabled, so it is already filled when its size is read here; the
// moved-from parameter could not give it.
OptionGroup::OptionGroup(std::vector<std::u16string> captions)
    : m_captions(std::move(captions)), m_enabled(m_captions.size(), true) {}

void OptionGroup::Check(LONG index) const {
  if (index < 0 || index >= Count()) InvalidArgument();
}

const std::u16string& OptionGroup::Caption(LONG index) const {
  Check(index);
  return m_captions[static_cast<std::size_t>(index)];
}

bool OptionGroup::Enabled(LONG index) const {
  Check(index);
  return m_enabled[static_cast<std::size_t>(index)];
}

void OptionGroup::SetEnabled(LONG index, bool enabled) {
  Check(index);
  m_enabled[static_cast<std::size_t>(index)] = enabled;
}

void OptionGroup::Select(LONG index) {
  Check(index);
  if (m_selected == index) return;
  m_selected = index;
  if (Click) Click(index);
}

void SSTab::SetTab(LONG tab) {
  if (tab < 0 || tab >= Tabs()) InvalidArgument();
  if (tab == m_tab) return;
  const LONG previous = m_tab;
  m_tab = tab;
  if (Click) Click(previous);
}

const std::u16string& SSTab::TabCaption(LONG tab) const {
  if (tab < 0 || tab >= Tabs()) InvalidArgument();
  return m_captions[static_cast<std::size_t>(tab)];
}

std::u16string HelpPage(const std::u16string& helpFile, LONG contextId) {
  if (helpFile.empty()) return {};
  const std::size_t sep = helpFile.find_last_of(u"\\/");
  const std::size_t dot = helpFile.rfind(u'.');
  // A dot before the last separator belongs to a folder name, so "C:\W.1\Help" is kept whole,
  // while "W.chm" becomes "W".
  const std::u16string folder =
      (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) ? helpFile
                                                                                  : helpFile.substr(0, dot);
  const char16_t separator = sep != std::u16string::npos ? helpFile[sep] : u'\\';
  return folder + separator + Utf8ToUtf16(std::to_string(contextId)) + u".html";
}

}  // namespace norrik::forms
