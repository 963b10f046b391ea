// The module view, the main window's first page ("Current Modules"): the unit's slots as one
// picture (picModules) with each module's picture over the slots it covers and the word "Empty"
// on every band, one module descriptor per slot beside it (mdDescr), the unit selector when an
// expansion unit is there, and the "Online Applications" frame with the selected module's
// applications and its "Module Information" button.
//
// It fills the shell's slot table (g_aModuleSlots) from the unit shown (m_lSelectedUnit,
// g_oProperties.NbSlots), lays the page out for the slot count, draws the slot picture as a
// draw plan, and selects a module on a touch of its picture or its descriptor. What it needs of
// the rest of the window (the online list, the information file, the status bar) it asks of its
// IModuleViewHost. Places are in twips unless a name says pixels. One thread: the window's.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/forms/draw_plan.h"
#include "platform/forms/lumetra_controls.h"
#include "shell/mainwindow/controls/module_descriptor.h"
#include "shell/startup/mod_main.h"

// What the module view asks of the main window around it.
class IModuleViewHost {
 public:
  virtual ~IModuleViewHost() = default;
  // Fills the online list for unit `lUnit` (from 1) and slot `lSlot` (from 1), disabled.
  virtual void BuildOnlineAppsList(LONG lUnit, LONG lSlot) = 0;
  // Enables the online list and "Module Information" by a module state.
  virtual void SetButtonListState(LONG lState) = 0;
  // Whether a module information file has a page "Module Information" can open.
  virtual bool ModuleInfoFileExists(const std::u16string& path) = 0;
  virtual void DisplayStatusbarMessage(const std::u16string& text) = 0;
  virtual void SetHourglass(bool on) = 0;
  virtual std::u16string Translate(const std::u16string& text) = 0;
};

// A label: a place and a caption.
struct LabelControl : norrik::forms::ControlPlace {
  std::u16string Caption;
};

class CModuleView {
 public:
  static constexpr int kSlots = 8;

  CModuleView(CShell& shell, IMainWindow& main, IModuleViewHost& host, const bool& goingToSleep);
  CModuleView(const CModuleView&) = delete;
  CModuleView& operator=(const CModuleView&) = delete;

  // ---- the page's controls ----
  norrik::forms::ControlPlace picModules;       // outer place; its inner area is 2 pixels in
  std::u16string picModulesTag = u"Empty";
  norrik::forms::ControlPlace shpModuleSelection;
  std::array<ModuleDescriptor, kSlots> mdDescr;
  std::array<norrik::forms::ControlPlace, kSlots> mdDescrPlace;
  LabelControl fraUnitSelector;
  std::array<norrik::forms::ToggleButton, 2> cmdUnitSel;
  LabelControl fraModuleCtrl;
  norrik::forms::ButtonList ButtonList1;
  LabelControl pbMoreInfo;
  // "Module Information" pressed (set by the window's pages).
  std::function<void()> pbMoreInfo_Click;
  LabelControl lblNoModulesInSystem, lblNoModules, lblNoModuleSelectedMsg;
  // The page's inner size in pixels (picSystemView).
  int pageWidth = 614;
  int pageHeight = 515;
  // How often the slot picture was asked to repaint.
  int paints = 0;
  std::function<void()> OnChanged;  // the view's cue to show the controls anew

  // ---- operations ----
  void UpdateModuleList();
  void SetSystemViewDisplay();
  void ClearModuleTable();
  // Draws the slot picture on its inner area and records where each module lies.
  norrik::forms::DrawPlan PaintModulesInSystem();
  void picSystemView_Resize();
  void cmdUnitSel_Click(int index);
  // A release on the picture at `y` twips from its inner top.
  void picModules_MouseUp(int button, int shift, LONG x, LONG y);
  void mdDescr_Click(int index);
  void mdDescr_StateChanged(int index);
  // The hardware's description changed: when a module of the unit shown changed (plugged,
  // unplugged, its state or its message), the list is built anew, the selected slot stays
  // selected and its buttons follow its state.
  void HardwareChanged();

  // `text` in the window's language.
  std::u16string Translate(const std::u16string& text) { return m_host.Translate(text); }
  // The slots shown: NbSlots, at most 8.
  LONG Slots() const;
  // The picture's inner size in pixels.
  int InnerWidth() const { return picModules.Width / norrik::forms::kTwipsPerPixel - 4; }
  int InnerHeight() const { return picModules.Height / norrik::forms::kTwipsPerPixel - 4; }

 private:
  void SelectSlot(LONG slot);
  void Changed();
  std::shared_ptr<Hullplan::IModuleEx> ModuleOfSlot(LONG slot);

  CShell& m_shell;
  IMainWindow& m_main;
  IModuleViewHost& m_host;
  const bool& m_bGoingToSleep;
  LONG m_lSelectedSlot = 0;
  bool m_bSelecting = false;

 public:
  LONG SelectedSlot() const { return m_lSelectedSlot; }
};
