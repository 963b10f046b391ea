// The maker's controls the shell's main window and its module dialogs are built from, as plain state
// with their events (toolkit-free models): a form's presenter holds them, its view draws them
// and forwards what a person does. Places and sizes are in twips, as the forms lay them out.
//
// ToggleButton, PushButton and LumetraPanel come from the 3-D library, ColorTab and VertTabFrame
// from the tab library, NorrikStatusBar, ButtonList and LaunchPad from their own libraries.
// Collections count from 1 where the shell's code counts from 1 (LaunchPad tabs and buttons,
// ButtonList items); ButtonList's click passes the button's position from 0.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/bitmap.h"
#include "platform/forms/ole_color.h"
#include "platform/forms/std_objects.h"

namespace norrik::forms {

// The side panel's colour of each theme 0 to 6 (Blue, Teal, Green, Magenta, Orange, Red,
// Ocher), which the tab controls' colour scheme follows; another index gives theme 0's.
NORRIK_API OLE_COLOR ThemeColor(LONG theme);

// Where a control stands in its container, in twips.
struct ControlPlace {
  LONG Left = 0;
  LONG Top = 0;
  LONG Width = 0;
  LONG Height = 0;
  bool Visible = true;
  bool Enabled = true;
};

// A two-state button: a click toggles Value, then reaches the owner through Click.
struct NORRIK_API ToggleButton : ControlPlace {
  std::u16string Caption;
  bool Value = false;  // pressed
  OLE_COLOR BackColor = vbButtonFace;
  OLE_COLOR PressedColor = vb3DHighlight;
  FontDesc Font;
  std::function<void()> Click;
  // A person's click: toggles and raises Click, while visible and enabled.
  void PerformClick();
};

// A panel with a caption and a 3-D border.
struct LumetraPanel : ControlPlace {
  std::u16string Caption;
  bool Centered = false;
  LONG BorderStyle = 2;  // 0 none, 1 flat, 2 sunken, 3 raised
  OLE_COLOR BackColor = vbButtonFace;
  OLE_COLOR ForeColor = vbButtonText;
  FontDesc Font;
};

// A side tab of the main window: caption (one or two lines), a colour of its own and the
// theme's colour scheme.
struct ColorTab : ControlPlace {
  std::u16string Caption;
  std::u16string Tag;
  bool Selected = false;
  OLE_COLOR TabColor = vbButtonFace;
  OLE_COLOR ForeColor = vbWhite;
  LONG ColorScheme = 0;
  LONG HelpContextID = 0;
  std::u16string HelpFile;
  FontDesc Font;
  std::function<void()> Click;
  std::function<void()> MouseDown;
  std::function<void()> MouseUp;
};

// The edge that joins the side tabs to the pages.
struct VertTabFrame : ControlPlace {
  LONG ColorScheme = 0;
};

// The main window's status bar: the status text, the usage mode and the battery part.
struct NorrikStatusBar : ControlPlace {
  std::u16string StatusText;
  std::u16string UsageModeText;
  bool BatteryVisible = true;
  std::u16string BatteryText;
  std::u16string HelpFile;
  LONG HelpContextID = 0;
  LONG Redraws = 0;  // Refresh calls, for the views
  void Refresh() { ++Redraws; }
  // A click on the battery part while it shows.
  std::function<void()> BatteryClick;
};

// The side of the square a picture button of a ButtonList or a LaunchPad shows its picture in,
// in pixels: a larger picture is drawn scaled down to fit it.
inline constexpr int kButtonPictureSide = 32;

// One button of a ButtonList.
struct ButtonListItem {
  std::u16string Caption;
  Bitmap Picture;
  std::u16string AppName;
  std::u16string Tag;
  std::u16string Key;
  LONG HelpContextID = 0;
};

// A list of picture buttons.
class NORRIK_API ButtonList : public ControlPlace {
 public:
  std::u16string HelpFile;
  LONG HelpContextID = 0;
  // Raised with the button's position from 0, while the list is enabled.
  std::function<void(LONG index)> ButtonClick;

  LONG Count() const { return static_cast<LONG>(m_items.size()); }
  // Appends a button; E_INVALIDARG (thrown) for a key already used.
  ButtonListItem& Add(const std::u16string& caption, const Bitmap& picture,
                      const std::u16string& appName, const std::u16string& tag,
                      const std::u16string& key);
  // By position from 1, or by key; DISP_E_BADINDEX (thrown) when there is none.
  ButtonListItem& Item(LONG index);
  ButtonListItem& Item(const std::u16string& key);
  void Clear() { m_items.clear(); }
  void Refresh() { ++m_redraws; }
  LONG Redraws() const { return m_redraws; }
  // A person's click on the button at `index` from 0.
  void PerformClick(LONG index);

 private:
  std::vector<ButtonListItem> m_items;
  LONG m_redraws = 0;
};

struct LaunchPadButton {
  std::u16string Caption;
  Bitmap Picture;
  std::u16string AppName;
  std::u16string Key;
  LONG HelpContextID = 0;
};

struct LaunchPadTab {
  std::u16string Caption;
  std::u16string Key;
  std::vector<LaunchPadButton> Buttons;
};

// Tabs of picture buttons that start applications. The pad starts with one tab.
class NORRIK_API LaunchPad : public ControlPlace {
 public:
  LaunchPad() : m_tabs(1) {}
  std::u16string HelpFile;
  LONG Style = 0;
  // (Index, TabIndex, AppName): positions from 1.
  std::function<void(LONG index, LONG tabIndex, const std::u16string& appName)> ButtonClick;

  LONG TabCount() const { return static_cast<LONG>(m_tabs.size()); }
  // By position from 1; DISP_E_BADINDEX (thrown) outside.
  LaunchPadTab& Tab(LONG position);
  void SetTabCaption(LONG position, const std::u16string& caption) { Tab(position).Caption = caption; }
  void AddTab(const std::u16string& caption, const std::u16string& key);
  // Removes the tab with `key`; DISP_E_BADINDEX (thrown) when none has it.
  void RemoveTab(const std::u16string& key);
  void AddButton(LONG tab, const std::u16string& caption, const Bitmap& picture,
                 const std::u16string& appName, const std::u16string& key = {});
  void ClearButtons(LONG tab) { Tab(tab).Buttons.clear(); }
  void RefreshTab(LONG tab) { (void)Tab(tab); }
  LONG SelectedTab = 1;
  // A person's click on button `index` of tab `tabIndex` (from 1).
  void PerformClick(LONG index, LONG tabIndex);

 private:
  std::vector<LaunchPadTab> m_tabs;
};

}  // namespace norrik::forms
