/*
 * Runs the start-up screen, from its first showing to the bound main window. Once the timer is
 * armed, its first tick has the shell create the model, which comes back here through
 * put_HullplanObj and brings the configuration and the language with it. The handler then either
 * stops at the login box or binds and shows the main window; pbLogin_Click takes up the first case
 * where the timer left it. Both roads finish by unloading this screen.
 */
#include "shell/startup/splash.h"

#include <stdexcept>

#include "shell/startup/mod_main.h"

namespace {

constexpr int kStartTimerMs = 150;

}  // namespace

CSplash::CSplash(CShell& shell) : m_shell(shell) {
  IvTranslator1.OnRetranslate([this] { Changed(); });
}

CSplash::~CSplash() { Form_Unload(); }

// Runs once from the host's unload and again from the destructor; the second pass finds null
// pointers and changes nothing.
void CSplash::Form_Unload() {
  tmrStartEnabled = false;
  m_oShellConfig.reset();
  m_oHullplan.reset();
  m_oShell.reset();
}

void CSplash::Form_Load() {
  m_shell.FatalGuard(u"FormLoad - ", [&] {
    loginBoxVisible = false;
    m_bStarted = false;
    Changed();
  });
}

void CSplash::put_HullplanObj(std::shared_ptr<Hullplan::_CModel> model) {
  m_shell.FatalGuard(u"Hullplan Set - ", [&] {
    m_oShell = model;
    m_oHullplan = model;
    // InitLanguage reads the dictionary path and the locale from this configuration, so it has to
    // be fetched first.
    m_oShellConfig = m_oHullplan->Config();
    InitLanguage();
    m_bShown = true;
    if (m_view) m_view->Show();
  });
}

void CSplash::InitLanguage() {
  m_shell.FatalGuard(u"Dictionary initialisation - ", [&] {
    m_shell.DictionaryPath = m_oShellConfig->DictionaryFile();
    IvTranslator1.Dict().Load(m_shell.DictionaryPath);
    const LONG locale = m_oShellConfig->Locale();
    const norrik::forms::Dictionary& dict = IvTranslator1.Dict();
    // The last match wins; the first language is never chosen here.
    LONG language = IvTranslator1.Language();
    for (LONG i = 1; i < dict.LanguageCount(); ++i)
      if (dict.Language(i).locale == locale && dict.IvIsLocaleSupportedByCodePage(locale))
        language = i;
    IvTranslator1.SetLanguage(language);
    // Taken back from the translator and not from the local, so the shell records the language the
    // translator reports. With no match above, the one it already had was set again.
    m_shell.CurrentLanguage = IvTranslator1.Language();
  });
}

void CSplash::StartSplashScreen() {
  tmrStartEnabled = true;
  if (m_view) m_view->SetTimerEnabled(true, kStartTimerMs);
}

void CSplash::tmrStart_Timer() {
  m_shell.FatalGuard(u"tmrStart - ", [&] {
    IShellHost& host = m_shell.Host();
    IMainWindow& main = host.LoadMainWindow();
    main.SetQuitEnabled(false);
    tmrStartEnabled = false;
    if (m_view) m_view->SetTimerEnabled(false, kStartTimerMs);
    // m_bStarted is set only after Startup has returned, so a later tick gives Quit back and does
    // not create a second model.
    if (m_bStarted) {
      main.SetQuitEnabled(true);
      return;
    }
    bar = FlatProgressBar{0, 10, true};
    Changed();
    m_shell.Startup(*this);
    m_bStarted = true;

    // Nothing is bound on this branch: the main window is loaded but stays hidden until a login is
    // accepted.
    if (m_oShellConfig->ApplyPasswordControl()) {
      lblStartingUpVisible = false;
      bar.Visible = false;
      loginBoxVisible = true;
      Changed();
      if (m_bShown && m_view) {
        m_view->FocusPassword();
        m_view->BringToFront();
      }
      // The main window holds no platform yet: ask the model for one.
      std::shared_ptr<Hullplan::IPlatform> platform = m_oHullplan->Platform();
      RequestInstrumentControl(main, *platform);
      main.SetQuitEnabled(true);
      return;
    }

    m_shell.StartMainWindow(*this);
    main.DisplayMainForm(*this);
    main.Show();
    host.DoEvents();
    // The pump may have run an exit (the model's sleep request) that took the main window
    // away: all that is left of the start-up is this screen's unload.
    if (host.MainWindow() != &main || !main.m_oShellPlatform) {
      host.UnloadSplash();
      return;
    }
    if (m_shell.g_bStartupAppsLaunched) main.BringToFront();
    RequestInstrumentControl(main, *main.m_oShellPlatform);
    main.SetQuitEnabled(true);
    host.UnloadSplash();
  });
}

void CSplash::RequestInstrumentControl(IMainWindow& main, Hullplan::IPlatform& platform) {
  main.DisplayStatusbarMessage(u"Opening Instrument Control...");
  bool started = false;
  // A failure is swallowed here, so the flag is the only sign of it: it stays false when the call
  // throws, and the error text replaces the opening one.
  CShell::SkipOnError([&] {
    platform.StartInstrumentControl();
    started = true;
  });
  main.DisplayStatusbarMessage(started ? u"" : u"Error while trying to launch Instrument Control!");
}

void CSplash::pbLogin_Click(int index) {
  m_shell.FatalGuard(u"pbLogin_Click - ", [&] {
    IShellHost& host = m_shell.Host();
    const bool accepted = m_oHullplan->Login(index == 0 ? std::u16string() : txtID);
    if (!accepted) {
      host.Beep();
      // A refusal leaves the box open for another try; button 1 stays off until txtID_Change sees
      // text again.
      txtID.clear();
      pbLoginEnabled[1] = false;
      Changed();
      return;
    }
    pbLoginEnabled[0] = pbLoginEnabled[1] = false;
    Changed();
    m_shell.StartMainWindow(*this);
    lblStartingUpVisible = true;
    bar.Visible = true;
    Changed();
    IMainWindow& main = host.LoadMainWindow();
    main.DisplayMainForm(*this);
    main.Show();
    if (!m_shell.g_bStartupAppsLaunched) main.BringToFront();
    host.UnloadSplash();
  });
}

void CSplash::txtID_Change(const std::u16string& text) {
  txtID = text;
  pbLoginEnabled[1] = !txtID.empty();
  Changed();
}

void CSplash::txtID_Click() {
  txtID_Change(m_shell.GetValueFromAlpha(*m_oShellConfig, txtID, 0, 0, u"*",
                                         IvTranslator1.Translate(u"Password:"), true));
}

void CSplash::txtID_KeyPress(int keyAscii) {
  if (keyAscii == 13) pbLogin_Click(1);
}

void CSplash::Changed() {
  if (m_view) m_view->StateChanged();
}
