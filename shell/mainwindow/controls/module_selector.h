// ModuleSelector: a row of up to eight two-state slot buttons captioned "0" to "7". The host
// says how many slots the unit has (NbSlotsInUnit), which slots hold a module that may be chosen
// (AvailableList) and which one in use (UnavailableList); the control shows a button for every
// choosable slot and a greyed place-holder for every other slot of the unit (red for one in
// use), lets the user press any number of buttons and reports them as SelectedSlots.
//
// Two numberings: a slot number (0 to 7) is a button's caption, a button number (1 to 8) its
// position; button n shows slot n - 1. Lists are ";"-separated; a slot counts as listed when
// its digit occurs anywhere in the list's text.
//
// SelectedSlots and NbSelected always follow the shown, pressed buttons: after every click and
// after every selection applied (a text that presses no shown button leaves them empty). Laying
// out (a paint request, a property change) never presses or releases a button. One thread.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "platform/forms/draw_plan.h"
#include "platform/forms/lumetra_controls.h"
#include "platform/forms/user_control.h"

class ModuleSelector : public norrik::forms::UserControl {
 public:
  static constexpr LONG kButtons = 8;

  // A slot whose module cannot be chosen: an outline with the slot's caption.
  struct PlaceHolder : norrik::forms::ControlPlace {
    std::u16string Caption;
    norrik::forms::OLE_COLOR CaptionColor = norrik::forms::vbButtonShadow;
  };

  ModuleSelector();

  // ---- events ----
  std::function<void(LONG buttonIndex)> ButtonClick;
  std::function<void()> Change;
  std::function<void()> OnLayout;  // the view's cue to place its widgets anew

  // ---- properties (each setter tells the host) ----
  norrik::forms::OLE_COLOR BackColor() const { return m_backColor; }
  void SetBackColor(norrik::forms::OLE_COLOR value);
  bool Enabled() const { return m_enabled; }
  void SetEnabled(bool value);
  LONG NbSlotsInUnit() const { return m_nbSlots; }
  // Stored clamped to 1 to 8; lays out.
  void SetNbSlotsInUnit(LONG value);
  const std::u16string& AvailableList() const { return m_available; }
  void SetAvailableList(const std::u16string& value);
  const std::u16string& UnavailableList() const { return m_unavailable; }
  void SetUnavailableList(const std::u16string& value);
  // Button numbers of the pressed buttons, ascending ("1;3;5").
  const std::u16string& SelectedSlots() const { return m_selected; }
  // Presses the buttons the text names (shown ones of the unit, in list order, each raising
  // Change and ButtonClick), releasing the others; then lays out.
  void SetSelectedSlots(const std::u16string& value);
  LONG NbSelected() const { return m_nbSelected; }
  LONG BorderStyle() const { return m_borderStyle; }
  void SetBorderStyle(LONG value);
  norrik::forms::OLE_COLOR BorderColor() const { return m_borderColor; }
  void SetBorderColor(norrik::forms::OLE_COLOR value);
  norrik::forms::OLE_COLOR UnavailableColor() const { return m_unavailableColor; }
  void SetUnavailableColor(norrik::forms::OLE_COLOR value);

  // Where the host placed the control, in twips (its size follows the layout's).
  norrik::forms::ControlPlace Placement;

  // ---- the surface: button n is tbSlot[n - 1] ----
  std::array<norrik::forms::ToggleButton, kButtons> tbSlot;
  std::array<PlaceHolder, kButtons> lblButtonPlace;
  // The control's size in twips, as the last layout set it.
  LONG Width() const { return m_width; }
  LONG Height() const { return m_height; }

  // Lays out again.
  void Refresh() { Layout(); }
  // A paint request: lays out (it never applies the selection).
  void Paint() { Layout(); }
  // The background and border on a surface of `w` x `h` pixels.
  norrik::forms::DrawPlan Draw(int w, int h) const;

  HRESULT InitProperties() override;
  HRESULT ReadProperties(const norrik::forms::PropertyBag& bag) override;
  HRESULT WriteProperties(norrik::forms::PropertyBag& bag) override;

 private:
  void Layout();
  void ApplySelection();
  void ButtonClicked(LONG button);
  void Recount();
  void Changed(std::u16string_view name);

  norrik::forms::OLE_COLOR m_backColor = norrik::forms::vbButtonFace;
  bool m_enabled = true;
  LONG m_nbSlots = kButtons;
  std::u16string m_available;
  std::u16string m_selected;
  LONG m_nbSelected = 0;
  LONG m_borderStyle = 0;
  norrik::forms::OLE_COLOR m_borderColor = norrik::forms::vb3DDKShadow;
  norrik::forms::OLE_COLOR m_unavailableColor = norrik::forms::vbRed;
  std::u16string m_unavailable;
  LONG m_width = 0;
  LONG m_height = 0;
};
