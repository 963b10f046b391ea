#include "shell/mainwindow/frm_main.h"

#include <cstdio>

#include "platform/hullplan/shell_utilities.h"
#include "platform/win32/paths.h"
#include "platform/win32/text.h"
#include "platform/forms/untrapped_error.h"
#include "shell/settings/frm_password.h"
#include "shell/startup/frm_exit.h"
#include "shell/settings/frm_settings.h"
#include "shell/mainwindow/controls/resources.h"
#include "shell/mainwindow/model_events.h"
#include "shell/startup/log_message.h"

namespace {

bool FileExists(const std::u16string& path) { return norrik::FileCanBeOpenedForReading(path); }

// "dir\base.ext" with "_" and the locale as four digits before the extension.
std::u16string Localised(const std::u16string& file, LONG locale) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "_%04d", static_cast<int>(locale));
  const std::size_t sep = file.find_last_of(u"\\/");
  const std::size_t dot = file.rfind(u'.');
  const std::size_t at = (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep))
                             ? file.size()
                             : dot;
  return file.substr(0, at) + norrik::Utf8ToUtf16(digits) + file.substr(at);
}

}  // namespace

CMainWindow::CMainWindow(CShell& shell) : m_shell(shell) {
  IvTranslator1.OnRetranslate([this] { Changed(); });
  statusText = u"Ready";
  frame.Caption = u"Wrenchbay 6";
}

CMainWindow::~CMainWindow() {
  if (m_oShell) m_oShell->Unadvise(this);
}

void CMainWindow::put_HullplanObj(std::shared_ptr<Hullplan::_CModel> model) {
  m_shell.FatalGuard(u"Hullplan (Set) | ", [&] {
    if (m_oShell) m_oShell->Unadvise(this);
    m_oShell = model;
    m_oHullplan = model;
    if (m_oShell) m_oShell->Advise(this);
  });
}

void CMainWindow::DisplayMainForm(IProgressForm& splash) {
  m_shell.FatalGuard(u"", [&] {
    for (auto& descriptor : moduleView.mdDescr) descriptor.SetModule(nullptr);
    m_bGoingToSleep = false;
    IvTranslator1.Dict().Load(m_shell.DictionaryPath);
    StepStartupProgress(splash);
    IvTranslator1.SetLanguage(m_shell.CurrentLanguage);
    StepStartupProgress(splash);
    const bool instrument = m_oShellConfig->InstrumentMode();
    StepStartupProgress(splash);
    ShowTitleBar(frame, !instrument);
    instrumentGeometry = instrument;
    if (instrument) m_shell.Host().SetTaskBarVisible(false);
    StepStartupProgress(splash);
    GetHelpPath();
    CShell::SkipOnError([&] { SetMotifColors(m_oShellConfig->ThemeColor()); });
    for (auto& descriptor : moduleView.mdDescr) {
      descriptor.SetDictionary(IvTranslator1.Dict());
      descriptor.SetLanguage(m_shell.CurrentLanguage);
      descriptor.SetEnabled(false);
      descriptor.SetStatusIcon(LoadResPicture(5005));
    }
    moduleView.UpdateModuleList();
    moduleView.SetSystemViewDisplay();
    StepStartupProgress(splash);
    DisplayStatusbarMessage(u"");
    for (int step = 5; step < 10; ++step) StepStartupProgress(splash);
    Changed();
  }, u"::DisplayMainForm");
}

void CMainWindow::GetHelpPath() {
  m_shell.g_sHelpFile.clear();
  CShell::SkipOnError([&] {
    const std::u16string help = m_oShellConfig->HelpFile();
    const LONG locale = IvTranslator1.Dict().Language(IvTranslator1.Language()).locale;
    for (LONG candidate : {locale, LONG{1033}}) {
      const std::u16string file = Localised(help, candidate);
      if (FileExists(file)) {
        m_shell.g_sHelpFile = file;
        return;
      }
    }
  });
}

void CMainWindow::cmdSettings_Click() {
  if (m_settingsHost && m_oShellConfig && m_oShellPlatform)
    LaunchSettingsUtility(m_shell, *this, *m_settingsHost);
}

void CMainWindow::SetMotifColors(LONG index) {
  if (index < 0 || index > 6) return;  // a colour outside the theme's leaves the window as it is
  themeColor = index;
  Changed();
}

void CMainWindow::SetQuitEnabled(bool enabled) {
  quitEnabled = enabled;
  Changed();
}

void CMainWindow::Show() {
  if (m_view) m_view->Show();
}

void CMainWindow::BringToFront() {
  if (m_view) m_view->BringToFront();
}

void CMainWindow::DisplayStatusbarMessage(const std::u16string& text) {
  statusText = Translate(text.empty() ? u"Ready" : text);
  Changed();
}

void CMainWindow::SetBatteryInfo() {
  if (m_oPower && m_oPower->BatteryCount() >= 1) {
    batteryVisible = true;
    batteryText = norrik::Utf8ToUtf16(std::to_string(m_oPower->BatteryCapacity(1))) + u" %" +
                  (m_oPower->ACLineIn() ? u" AC" : u"");
  } else {
    batteryVisible = false;
  }
  Changed();
}

void CMainWindow::HideBatteryPart() {
  batteryVisible = false;
  Changed();
}

void CMainWindow::HidePicHideout() {
  picHideoutVisible = false;
  Changed();
}

void CMainWindow::cmdQuit_Click() {
  quitEnabled = false;
  Changed();
  QuitShell();
}

void CMainWindow::QuitShell() {
  m_shell.FatalGuard(u"QuitShell - ", [&] {
    IShellHost& host = m_shell.Host();
    host.CloseHelp();
    picHideoutVisible = true;
    Changed();
    LONG choice = 1;  // a PC leaves to the desktop without asking
    if (m_oShellConfig->InstrumentMode()) {
      host.SetScreenBusy(true);
      CExitDialog dialog(m_shell);
      dialog.Form_Load();
      PrepareExitDialog(dialog, *m_oShellConfig);
      host.SetScreenBusy(false);
      host.ShowExitDialog(dialog);
      // Closed by this window's own closing (sleep, session end): that road goes on alone.
      if (dialog.Dismissed()) return;
      if (dialog.CancelClose) {
        RestoreAfterExit();
        return;
      }
      choice = dialog.CloseChoice;
    }
    m_bClosing = true;
    m_shell.ExitProcess(choice);
    if (host.MainWindow() == this) RestoreAfterExit();
  });
}

void CMainWindow::RestoreAfterExit() {
  m_bClosing = false;
  picHideoutVisible = false;
  quitEnabled = true;
  Changed();
}

void CMainWindow::pbPasswords_Click() {
  IShellHost& host = m_shell.Host();
  try {
    host.SetScreenBusy(true);
    CPasswordDialog dialog(m_shell, *this);
    const bool allowed = dialog.Form_Load();
    host.SetScreenBusy(false);
    if (allowed)
      host.ShowPasswordDialog(dialog);
    else
      host.ShowExclamation(dialog.IvTranslator1.Translate(CPasswordDialog::kRefusal));
  } catch (const _com_error&) {
    LogLaunchFailure();
  } catch (const std::exception&) {
    LogLaunchFailure();
  }
}

void CMainWindow::LogLaunchFailure() {
  const norrik::forms::UntrappedError e = norrik::forms::DescribeCurrentException();
  m_shell.Host().SetScreenBusy(false);
  LogMessage(kLogError, e.hr, e.description + u" in LaunchUtilityApp");
  LogMessage(kLogError, e.hr, u"Source: " + e.source);
}

void CMainWindow::Form_Unload() {
  if (m_oShell) m_oShell->Unadvise(this);
}

bool CMainWindow::Form_QueryUnload(bool sessionEnds) {
  if (sessionEnds) {
    // The session's end: dialogs closed, the exit to the desktop tried, the shell ended.
    if (m_settingsHost) m_settingsHost->CloseSettingsDialog();
    try {
      m_shell.EndSession();
    } catch (const _com_error&) {
      const auto e = norrik::forms::DescribeCurrentException();
      LogMessage(kLogError, e.hr, u"Form_QueryUnload | " + e.description);
    }
    return true;
  }
  if (!m_bClosing) {
    cmdQuit_Click();
    return false;
  }
  return true;
}

void CMainWindow::OnBeforeSleep(Hullplan::_CModel&) {
  // A burst of requests is carried out once.
  if (m_bGoingToSleep) return;
  m_bGoingToSleep = true;
  IShellHost& host = m_shell.Host();
  auto skip = [](auto&& step) { CShell::SkipOnError(step); };
  skip([&] { host.CloseHelp(); });
  skip([&] { host.CloseDialogs(); });
  skip([&] {
    if (m_settingsHost) m_settingsHost->CloseSettingsDialog();
  });
  skip([&] { DisplayStatusbarMessage(u"Please wait..."); });
  skip([&] {
    windowEnabled = false;
    picHideoutVisible = true;
    Changed();
  });
  skip([&] {
    if (m_oShellPlatform) m_oShellPlatform->PrepareForShutdown();
  });
  m_bClosing = true;
  skip([&] { host.DoEvents(); });
  m_shell.ExitProcess(SleepExitChoice());
}

void CMainWindow::OnCloseDenied(Hullplan::_CModel&, LONG closeAction) {
  quitEnabled = true;
  auto utilities = Hullplan::CreateShellUtilities(Hullplan::SystemProgramStarter());
  CShell::SkipOnError([&] {
    ShowCloseDeniedNotice(closeAction, utilities->NoticeProgramFolder(),
                          [&](const std::u16string& name, const std::u16string& path) {
                            return utilities->CreateLauncher(name, path);
                          });
  });
  LogMessage(kLogInformation, 0, u"Shell IPM receive OnCloseDenied");
  // The close is over: the window may be left again only by a new choice.
  m_bClosing = false;
  picHideoutVisible = false;
  windowEnabled = true;
  Changed();
}

void CMainWindow::OnPlatformUsageModeChanged(Hullplan::_CModel&, LONG, LONG newMode) {
  if (const std::optional<std::u16string> text = UsageModeText(newMode)) usageModeText = Translate(*text);
  Changed();
}

void CMainWindow::CheckTemperature() {
  if (!m_oPower) return;
  CShell::SkipOnError([&] {
    const bool hot = m_oPower->Temperature() >= m_oPower->CriticalTemperature();
    if (hot && !m_bTooHot) CriticalTemperature();
    m_bTooHot = hot;
  });
}

void CMainWindow::CriticalTemperature() { m_shell.Host().ShowTemperatureWarning(); }

void CMainWindow::Changed() {
  if (m_view) m_view->StateChanged();
}

void CMainWindow::ClearModuleDescriptor(int slot) {
  if (slot >= 0 && slot < CModuleView::kSlots) moduleView.mdDescr[static_cast<std::size_t>(slot)].SetModule(nullptr);
}

void CMainWindow::SetHourglass(bool on) { m_shell.Host().SetScreenBusy(on); }

void CMainWindow::BuildOnlineAppsList(LONG lUnit, LONG lSlot) {
  norrik::forms::ButtonList& list = moduleView.ButtonList1;
  DebugLine(u"BuildOnlineAppsList: Check Point 1");
  try {
    DebugLine(u"BuildOnlineAppsList: Check Point 2");
    const LONG m = lSlot >= 1 && lSlot <= CModuleView::kSlots
                       ? m_shell.g_aModuleSlots[static_cast<std::size_t>(lSlot - 1)].lModuleIndex
                       : 0;
    // The module's online applications come from the catalogue, found by its unit and slot.
    std::shared_ptr<Hullplan::IApplicationCollection> apps;
    if (m > 0 && m_oShellPlatform) {
      const LONG unitNumber = m_oShellPlatform->Units()->Item(lUnit)->UnitNumber();
      auto all = m_oShellPlatform->AllModules();
      for (LONG i = 1; i <= all->Count() && !apps; ++i) {
        auto module = all->Item(i);
        if (module->UnitNumber() == unitNumber && module->SlotNumber() == lSlot - 1) apps = module->OnlineApps();
      }
    }
    const LONG count = apps ? apps->Count() : 0;
    DebugLine(u"BuildOnlineAppsList: Check Point 3");
    list.Clear();
    m_shell.Host().DoEvents();
    DebugLine(u"BuildOnlineAppsList: Check Point 4");
    list.Refresh();
    DebugLine(u"BuildOnlineAppsList: Check Point 5");
    list.Enabled = false;
    for (LONG i = 1; i <= count; ++i) {
      auto app = apps->Item(i);
      const std::u16string n = norrik::Utf8ToUtf16(std::to_string(i));
      auto& button = list.Add(app->Name(), LoadResPicture(5003), app->Name(),
                              norrik::Utf8ToUtf16(std::to_string(lUnit)) + u";" +
                                  norrik::Utf8ToUtf16(std::to_string(m)) + u";" + n,
                              u"B" + n);
      button.HelpContextID = list.HelpContextID;
      DebugLine(u"BuildOnlineAppsList: Check Point 6." + n);
    }
    list.Refresh();
  } catch (...) {
    const auto e = norrik::forms::DescribeCurrentException();
    list.Enabled = false;
    list.Clear();
    list.Refresh();
    LogMessage(kLogError, e.hr, e.description);
  }
  DebugLine(u"BuildOnlineAppsList: Check Point 7");
  Changed();
}

void CMainWindow::SetButtonListState(LONG lState) {
  moduleView.ButtonList1.Enabled = lState == Hullplan::kModuleReady || lState == Hullplan::kModuleRunning;
  moduleView.pbMoreInfo.Enabled = moduleView.ButtonList1.Enabled || lState == Hullplan::kModuleNotWorking;
  Changed();
}

bool CMainWindow::ModuleInfoFileExists(const std::u16string& path) {
  try {
    const LONG locale = IvTranslator1.Dict().Language(IvTranslator1.Language()).locale;
    return FileExists(Localised(path, locale)) || FileExists(Localised(path, 1033));
  } catch (...) {
    const auto e = norrik::forms::DescribeCurrentException();
    LogMessage(kLogError, e.hr, e.description + u" in ModuleInfoFileExists");
    return false;
  }
}
