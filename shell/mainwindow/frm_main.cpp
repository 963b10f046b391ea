#include "shell/mainwindow/frm_main.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/win32/paths.h"
#include "platform/win32/text.h"
#include "shell/settings/frm_settings.h"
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

// Until the exit dialog comes, the Exit button leaves to the desktop (choice 1) on the
// instrument as on a PC.
void CMainWindow::QuitShell() {
  m_shell.FatalGuard(u"QuitShell - ", [&] {
    picHideoutVisible = true;
    m_bClosing = true;
    Changed();
    m_shell.ExitProcess(1);
  });
}

bool CMainWindow::Form_QueryUnload(bool sessionEnds) {
  if (sessionEnds) {
    if (m_settingsHost) m_settingsHost->CloseSettingsDialog();
    try {
      m_bClosing = true;
      m_shell.ExitProcess(1);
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
  auto skip = [](auto&& step) { CShell::SkipOnError(step); };
  if (m_settingsHost) m_settingsHost->CloseSettingsDialog();
  skip([&] { DisplayStatusbarMessage(u"Please wait..."); });
  skip([&] { picHideoutVisible = true; });
  skip([&] {
    if (m_oShellPlatform) m_oShellPlatform->PrepareForShutdown();
  });
  m_bClosing = true;
  skip([&] { m_shell.Host().DoEvents(); });
  struct stat st {};
  const bool hibernates = ::stat(norrik::MapPath(u"C:\\hiberfil.sys").c_str(), &st) == 0;
  m_shell.ExitProcess(hibernates ? 4 : 3);
}

void CMainWindow::Changed() {
  if (m_view) m_view->StateChanged();
}
