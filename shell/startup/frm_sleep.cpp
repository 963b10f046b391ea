/*
 * Runs the idle window: it takes the model's events, turns them into picture, text and bar state,
 * and tells the view to redraw. A click or a wake-up event ends in WakeUp, which drops the model,
 * starts the start-up screen and unloads this window. The model gets a plain pointer to this
 * object through Advise, so KillShellLink has to run before the object goes.
 */
#include "shell/startup/frm_sleep.h"

#include <algorithm>

#include "shell/startup/mod_main.h"
#include "shell/startup/splash.h"

CSleepWindow::CSleepWindow(CShell& shell) : m_shell(shell) {
  IvTranslator1.OnRetranslate([this] {
    lblSleep = IvTranslator1.Translate(imgNorrikAwake ? u"Activating..." : u"Wrenchbay is currently in idle mode...");
    Changed();
  });
}

CSleepWindow::~CSleepWindow() { KillShellLink(); }

void CSleepWindow::Form_Load() {
  IvTranslator1.Dict().Load(m_shell.DictionaryPath);
  IvTranslator1.SetLanguage(m_shell.CurrentLanguage);
  lblSleep = IvTranslator1.Translate(u"Wrenchbay is currently in idle mode...");
  imgNorrikAwake = false;
  m_bWakingUp = false;
  Changed();
}

void CSleepWindow::put_HullplanObj(std::shared_ptr<Hullplan::_CModel> model) {
  // The old model is disconnected first, so events come from one model at a time; a null model
  // leaves the window unconnected.
  KillShellLink();
  m_oShell = std::move(model);
  if (m_oShell) m_oShell->Advise(this);
}

void CSleepWindow::Show() {
  m_bShown = true;
  if (m_view) m_view->ShowTopmost();
}

void CSleepWindow::KillShellLink() {
  if (!m_oShell) return;
  m_oShell->Unadvise(this);
  m_oShell.reset();
}

void CSleepWindow::OnSleep(Hullplan::_CModel&) {
  bar.Visible = false;
  imgNorrikAwake = true;
  imgSleepVisible = false;
  lblSleep = IvTranslator1.Translate(u"Activating...");
  Changed();
}

void CSleepWindow::OnWaitForCloseProcess(Hullplan::_CModel&, LONG lPercent) {
  // DoEvents below can bring this event in again; the nested call returns here, so pumps do not
  // stack. Once the window is shown, 130 gives a bar value of 100 and -5 gives 0.
  if (m_bInWaitForClose) return;
  m_bInWaitForClose = true;
  bar.SetMax(100);
  if (m_bShown) bar.SetValue(std::clamp<LONG>(lPercent, 0, 100));
  Changed();
  // The flag is cleared however the pump ends, so one failing round cannot mute the bar.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{m_bInWaitForClose};
  m_shell.Host().DoEvents();
}

void CSleepWindow::OnWakeUp(Hullplan::_CModel&) { RequestWakeUp(); }

void CSleepWindow::RequestWakeUp() {
  // A second click or event during the wake-up stops here; Form_Load clears the flag.
  if (m_bWakingUp) return;
  m_bWakingUp = true;
  bar.SetValue(0);
  bar.SetMax(10);
  Changed();
  WakeUp();
}

void CSleepWindow::WakeUp() {
  try {
    KillShellLink();
    IShellHost& host = m_shell.Host();
    host.LoadSplash().StartSplashScreen();
    host.UnloadSleepWindow();
  } catch (const _com_error&) {
    const norrik::forms::UntrappedError e = norrik::forms::DescribeCurrentException();
    m_shell.ShowFatalError(e.hr, u"WakeUp::" + e.description, e.source);
  } catch (const std::exception&) {
    const norrik::forms::UntrappedError e = norrik::forms::DescribeCurrentException();
    m_shell.ShowFatalError(e.hr, u"WakeUp::" + e.description, e.source);
  }
}

void CSleepWindow::Changed() {
  if (m_view) m_view->StateChanged();
}
