// The idle window frmSleep: shown, topmost, over the cover window while the shell is idle. It
// holds the model (with its events) until a wake-up, which runs the start-up screen again.
#pragma once

#include <memory>
#include <string>

#include "platform/forms/dictionary.h"
#include "platform/hullplan/hullplan.h"
#include "shell/mainwindow/controls/flat_progress_bar.h"

class CShell;

// What the presenter asks of its view.
class ISleepView {
 public:
  virtual ~ISleepView() = default;
  // Shows the window and asks the window manager to keep it above the others.
  virtual void ShowTopmost() = 0;
  virtual void StateChanged() = 0;
};

class CSleepWindow final : public Hullplan::IModelEvents {
 public:
  explicit CSleepWindow(CShell& shell);
  // Drops the model.
  ~CSleepWindow() override;
  CSleepWindow(const CSleepWindow&) = delete;
  CSleepWindow& operator=(const CSleepWindow&) = delete;

  void SetView(ISleepView* view) { m_view = view; }

  // ---- state the view draws ----
  std::shared_ptr<Hullplan::_CModel> m_oShell;
  bool m_bWakingUp = false;
  bool m_bShown = false;
  FlatProgressBar bar{0, 10, true};  // pbarStartup
  bool imgNorrikAwake = false;       // imgNorrik shows imgNorrikWakeUp (else imgNorrikSleep)
  bool imgSleepVisible = true;
  std::u16string lblSleep;  // translated
  norrik::forms::Translator IvTranslator1;

  // ---- members ----
  // Dictionary DictionaryPath, language CurrentLanguage, the sleeping picture.
  void Form_Load();
  // Keeps the model and connects to its events.
  void put_HullplanObj(std::shared_ptr<Hullplan::_CModel> model);
  void Show();
  // Drops the model: no further model events arrive.
  void KillShellLink();
  // Leaves idle mode: a new start-up screen, and this window unloaded.
  void WakeUp();

  // ---- handlers ----
  void imgSleep_Click() { RequestWakeUp(); }
  void OnSleep(Hullplan::_CModel& sender) override;
  void OnWaitForCloseProcess(Hullplan::_CModel& sender, LONG lPercent) override;
  void OnWakeUp(Hullplan::_CModel& sender) override;

 private:
  void RequestWakeUp();
  void Changed();

  CShell& m_shell;
  ISleepView* m_view = nullptr;
  bool m_bInWaitForClose = false;
};
