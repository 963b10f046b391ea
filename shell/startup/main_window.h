// What the start-up, the binding and the exits use of the main window frmMain: its public
// references and the procedures they call. The main window implements it; the start-up reaches
// it through nothing else.
#pragma once

#include <memory>
#include <string>

#include "platform/hullplan/hullplan.h"
#include "shell/mainwindow/controls/flat_progress_bar.h"

// A window with the start-up progress bar (the start-up screen).
namespace norrik::forms {
class Translator;
}

class IProgressForm {
 public:
  virtual FlatProgressBar& pbarStartup() = 0;
  // Called after the bar changed, so the window shows it.
  virtual void ProgressChanged() = 0;

 protected:
  ~IProgressForm() = default;
};

class IMainWindow {
 public:
  // The references the whole shell reads; filled by the binding, cleared by the release.
  std::shared_ptr<Hullplan::_CModel> m_oShell;
  std::shared_ptr<Hullplan::IModel> m_oHullplan;
  std::shared_ptr<Hullplan::IShellConfig> m_oShellConfig;
  std::shared_ptr<Hullplan::IPlatform> m_oShellPlatform;
  std::shared_ptr<Hullplan::IPowerManager> m_oPower;
  LONG m_lSelectedUnit = 0;
  // While false, closing the window runs the Exit button's road instead.
  bool m_bClosing = false;

  virtual ~IMainWindow() = default;
  // Keeps the model with its events in m_oShell and as IModel in m_oHullplan.
  virtual void put_HullplanObj(std::shared_ptr<Hullplan::_CModel> model) = 0;
  // Prepares and fills the window without showing it, stepping `splash`'s bar ten times.
  virtual void DisplayMainForm(IProgressForm& splash) = 0;
  virtual void SetQuitEnabled(bool enabled) = 0;
  virtual void Show() = 0;
  virtual void BringToFront() = 0;
  // Shows `text`, translated, as the status text; empty shows "Ready".
  virtual void DisplayStatusbarMessage(const std::u16string& text) = 0;
  virtual void SetBatteryInfo() = 0;
  virtual void HideBatteryPart() = 0;
  // Drops the module the descriptor of `slot` (0 to 7) holds.
  virtual void ClearModuleDescriptor(int slot) = 0;
  virtual void HidePicHideout() = 0;
  // Translates `text` with the window's dictionary.
  virtual std::u16string Translate(const std::u16string& text) = 0;

  // ---- what the settings dialogs call ----
  // Applies theme colour `index` (0 to 6) to the window.
  virtual void SetMotifColors(LONG index) { (void)index; }
  // Localises the help path anew into g_sHelpFile.
  virtual void GetHelpPath() {}
  // The window's translation dictionary (IvBinaryDictionary1); null when it has none.
  virtual norrik::forms::Translator* MainDictionary() { return nullptr; }
};
