// The simple controls the shell's dialogs use, as plain state with their events: a form's
// presenter holds them, its view draws them and forwards what a person does.
//
// As in the forms runtime, setting a CheckBox's or an OptionButton's Value from code raises
// Click just as a person's click does (when the value changes); a PushButton's Click runs only
// while it is enabled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/wintypes.h"

namespace norrik::forms {

// vbUnchecked, vbChecked, vbGrayed.
enum CheckValue : SHORT { vbUnchecked = 0, vbChecked = 1, vbGrayed = 2 };

class NORRIK_API CheckBox {
 public:
  std::u16string Caption;
  bool Enabled = true;
  std::function<void()> Click;

  SHORT Value() const { return m_value; }
  // E_INVALIDARG (thrown as `_com_error`) for a value other than 0, 1 or 2.
  void SetValue(SHORT value);

 private:
  SHORT m_value = vbUnchecked;
};

// Option buttons of one group: selecting one clears the others. Index from 0.
class NORRIK_API OptionGroup {
 public:
  explicit OptionGroup(std::vector<std::u16string> captions);
  LONG Count() const { return static_cast<LONG>(m_captions.size()); }
  const std::u16string& Caption(LONG index) const;
  bool Enabled(LONG index) const;
  void SetEnabled(LONG index, bool enabled);
  // The selected button; -1 when none.
  LONG Selected() const { return m_selected; }
  bool Value(LONG index) const { return m_selected == index; }
  // Selects `index` (its Value = True): raises Click with the index when it was not selected.
  // E_INVALIDARG (thrown) for an index outside the group.
  void Select(LONG index);
  std::function<void(LONG index)> Click;

 private:
  void Check(LONG index) const;
  std::vector<std::u16string> m_captions;
  std::vector<bool> m_enabled;
  LONG m_selected = -1;
};

class NORRIK_API PushButton {
 public:
  std::u16string Caption;
  bool Enabled = true;
  std::function<void()> Click;
  // A person's (or the form's) click: runs Click while enabled.
  void PerformClick() {
    if (Enabled && Click) Click();
  }
};

// A tabbed frame: tabs by index from 0, one shown.
class NORRIK_API SSTab {
 public:
  explicit SSTab(std::vector<std::u16string> captions) : m_captions(std::move(captions)) {}
  LONG Tabs() const { return static_cast<LONG>(m_captions.size()); }
  LONG Tab() const { return m_tab; }
  // E_INVALIDARG (thrown) outside 0 to Tabs - 1. Raises Click with the previous tab when it
  // changes.
  void SetTab(LONG tab);
  const std::u16string& TabCaption(LONG tab) const;
  std::function<void(LONG previousTab)> Click;

 private:
  std::vector<std::u16string> m_captions;
  LONG m_tab = 0;
};

// The help file's pages: `<context id>.html` in the folder named by the help file less its
// extension ("C:\W\Help\W_1033.chm" -> "C:\W\Help\W_1033\10002030.html"). Empty for an empty
// help file.
NORRIK_API std::u16string HelpPage(const std::u16string& helpFile, LONG contextId);

}  // namespace norrik::forms
