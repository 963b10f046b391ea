/*
 * Keeps the main window as plain state (captions, places in twips, colours, visible pages) and
 * calls Changed so that an attached view redraws it. DisplayMainForm fills that state in a fixed
 * order and sets m_bDisplayed last; until then a language change does not retranslate and no
 * window place is stored. The model is attached through put_HullplanObj, and its events arrive in
 * the On... methods. Leaving goes from cmdQuit_Click through QuitShell to the shell's ExitProcess,
 * with m_bClosing telling Form_QueryUnload whether a close is already under way. GetHelpPath keeps
 * the shared help file path that the tabs, the status bar and the module buttons copy.
 */
#include "shell/mainwindow/frm_main.h"

#include <algorithm>
#include <cstdint>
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
#include "shell/mainwindow/startup_apps.h"
#include "shell/mainwindow/system_info.h"
#include "shell/startup/log_message.h"

namespace {

bool FileExists(const std::u16string& path) { return norrik::FileCanBeOpenedForReading(path); }

// "dir\base.ext" with "_" and the locale as four digits before the extension.
std::u16string Localised(const std::u16string& file, LONG locale) {
  char digits[16];
  // Pads to four digits: 7 gives "_0007", 1033 gives "_1033". The longest int takes 11 characters
  // with its sign, so with the underscore and the terminator 13 of the 16 are used.
  std::snprintf(digits, sizeof(digits), "_%04d", static_cast<int>(locale));
  const std::size_t sep = file.find_last_of(u"\\/");
  const std::size_t dot = file.rfind(u'.');
  // A dot before the last separator belongs to a folder, not to an extension: "C:\v1.2\help"
  // becomes "C:\v1.2\help_1033", while "C:\v1.2\help.chm" becomes "C:\v1.2\help_1033.chm".
  const std::size_t at = (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep))
                             ? file.size()
                             : dot;
  return file.substr(0, at) + norrik::Utf8ToUtf16(digits) + file.substr(at);
}

}  // namespace

namespace {

// Indexed by tab, like kTabCaption: the order of both tables must match the tab constants and the
// page order. The Monitors tab has no help context.
constexpr LONG kTabHelp[CMainWindow::kTabs] = {10003010, 10004010, 10005010, 10006010, 0, 10007010};
// These English texts are the keys for translation. Captions are looked up from here again at each
// language change, so a changed text also needs its dictionary entry.
constexpr const char16_t* kTabCaption[CMainWindow::kTabs] = {u"Current Modules", u"Integrated Applications",
                                                             u"Work on Results", u"Utilities", u"Monitors",
                                                             u"System Information"};
constexpr LONG kTwips = norrik::forms::kTwipsPerPixel;
// The design's sizes, in twips.
constexpr LONG kSidePanelWidth = 2490, kStatusBarHeight = 420, kHeaderHeight = 300;
constexpr LONG kButtonWidth = 990, kButtonHeight = 1005;
constexpr int kMinWidth = 800, kMinHeight = 600;

norrik::forms::FontDesc TahomaBold() {
  norrik::forms::FontDesc f;
  f.name = u"Tahoma";
  f.bold = true;
  f.weight = 700;
  return f;
}

}  // namespace

CMainWindow::CMainWindow(CShell& shell) : m_shell(shell), m_starter(&Hullplan::SystemProgramStarter()) {
  // A language set while the window is being filled waits for the translation that ends it.
  IvTranslator1.OnRetranslate([this] {
    if (m_bDisplayed) OnAfterTranslate();
  });
  NorrikStatusBar1.StatusText = u"Ready";
  NorrikStatusBar1.Height = kStatusBarHeight;
  NorrikStatusBar1.HelpContextID = 10002050;
  frame.Caption = u"Wrenchbay 6";
  for (int i = 0; i < kTabs; ++i) {
    auto& tab = ectSideTab[static_cast<std::size_t>(i)];
    tab.Caption = kTabCaption[i];
    tab.Left = 0;
    tab.Top = kFirstTabTop + i * kTabPitch;
    tab.Width = 2400;
    tab.Height = 1110;
    tab.Font = TahomaBold();
    tab.ForeColor = i == 0 ? norrik::forms::vbYellow : norrik::forms::vbWhite;
    tab.TabColor = picSideButtonsBackColor;
    // `i` is captured by value, as the handler runs long after the loop has ended.
    tab.Click = [this, i] { SideTab_Click(i); };
    tab.MouseDown = [] { DebugLine(u"Mouse Down on a tab"); };
    tab.MouseUp = [] { DebugLine(u"Mouse Up on a tab"); };
  }
  // The tag marks this tab's caption as composed: SetupTabs and HeaderCaption test for a non-empty
  // tag, and TabCaptionFromTag builds the second part from it.
  ectSideTab[kOfflineTab].Tag = u"(Offline)";
  VertTabFrame1.Left = 0;
  VertTabFrame1.Top = 75;
  VertTabFrame1.Width = 180;
  VertTabFrame1.Height = 8025;
  // Gives each part a place at the least window size, so that the layout is valid before the first
  // real resize.
  Form_Resize(kMinWidth, kMinHeight);
}

CMainWindow::~CMainWindow() { Form_Terminate(); }

void CMainWindow::Form_Terminate() {
  // The destructor calls this too; the flag keeps a second call from detaching again.
  if (m_bTerminated) return;
  m_bTerminated = true;
  if (m_oShell) m_oShell->Unadvise(this);
}

void CMainWindow::put_HullplanObj(std::shared_ptr<Hullplan::_CModel> model) {
  m_shell.FatalGuard(u"Hullplan (Set) | ", [&] {
    // The old model is detached before the pointer is replaced, since afterwards nothing here
    // could reach it to stop its events. A null model just detaches.
    if (m_oShell) m_oShell->Unadvise(this);
    m_oShell = model;
    m_oHullplan = model;
    if (m_oShell) m_oShell->Advise(this);
  });
}

void CMainWindow::DisplayMainForm(IProgressForm& splash) {
  m_shell.FatalGuard(u"", [&] {
    IShellHost& host = m_shell.Host();
    host.SetScreenBusy(true);
    for (auto& descriptor : moduleView.mdDescr) descriptor.SetModule(nullptr);
    IvTranslator1.Dict().Load(m_shell.DictionaryPath);
    // On the first display this fires the retranslate callback while m_bDisplayed is still false,
    // so nothing is translated here; the OnAfterTranslate call near the end does it once the lists
    // exist.
    IvTranslator1.SetLanguage(m_shell.CurrentLanguage);
    m_bGoingToSleep = false;
    m_bClosing = false;
    StepStartupProgress(splash);
    const bool instrument = m_oShellConfig->InstrumentMode();
    // Instrument mode takes away the title bar and the task bar and does not use the stored place;
    // otherwise the window goes where it was last left.
    ShowTitleBar(frame, !instrument);
    instrumentGeometry = instrument;
    if (instrument) {
      host.SetTaskBarVisible(false);
    } else {
      PlaceWindow();
    }
    // The colours come before SetupTabs, because selecting the first tab there colours the tabs
    // from the panel colour.
    SetMotifColors(m_oShellConfig->ThemeColor());
    SetupTabs();
    StepStartupProgress(splash);
    StepStartupProgress(splash);
    for (auto& descriptor : moduleView.mdDescr) {
      descriptor.SetDictionary(IvTranslator1.Dict());
      descriptor.SetLanguage(m_shell.CurrentLanguage);
      descriptor.SetEnabled(false);
      descriptor.SetStatusIcon(LoadResPicture(5005));
    }
    StepStartupProgress(splash);
    NorrikStatusBar1.UsageModeText = Translate(u"Local");
    NorrikStatusBar1.StatusText = Translate(u"Ready");
    StepStartupProgress(splash);
    if (m_pages) m_pages->BuildUtilitiesList();
    StepStartupProgress(splash);
    if (m_pages) m_pages->BuildOfflineAppsList();
    StepStartupProgress(splash);
    if (m_pages) m_pages->BuildIntegratedAppsList(Translate(ectSideTab[kIntegratedTab].Caption));
    StepStartupProgress(splash);
    moduleView.UpdateModuleList();
    moduleView.SetSystemViewDisplay();
    // The list lets pending events run: a sleep or an exit may have left the window meanwhile.
    if (!m_oShellConfig || m_bGoingToSleep) {
      host.SetScreenBusy(false);
      // Leaves before m_bDisplayed is set, so on a first display SaveWindowPlacement will not
      // store the place of a window that was never completed.
      return;
    }
    StepStartupProgress(splash);
    if (m_pages) m_pages->ShowVersionInfo();
    StepStartupProgress(splash);
    GetHelpPath();
    SetHelpContextIDs();
    // Has to run before the kept message is shown below, as it sets the status text back to
    // "Ready".
    OnAfterTranslate();
    if (HasStartupApps(*m_oHullplan)) {
      m_shell.g_bStartupAppsLaunched = true;
      LaunchStartupApps(*m_oHullplan, *m_starter);
    }
    GetHelpPath();
    // A message given while no window was there shows now.
    if (std::u16string kept = m_shell.TakeKeptStatusbarMessage(); !kept.empty()) DisplayStatusbarMessage(kept);
    host.SetScreenBusy(false);
    // From here on a language change translates the window at once, and its place may be stored.
    m_bDisplayed = true;
    Changed();
  }, u"::DisplayMainForm");
}

void CMainWindow::PlaceWindow() {
  windowPlace.Left = m_oShellConfig->WindowLeft();
  windowPlace.Top = m_oShellConfig->WindowTop();
  windowPlace.Width = m_oShellConfig->WindowWidth();
  windowPlace.Height = m_oShellConfig->WindowHeight();
  const LONG state = m_oShellConfig->WindowState();
  windowState = state == 1 ? 0 : state;
  // A size below the window's least is raised to it, as a resize would; one beyond the screen (a
  // wild stored value) is cut to the screen.
  const auto [screenWidth, screenHeight] = m_view ? m_view->ScreenSize() : std::pair<int, int>{1024, 768};
  const LONG sw = static_cast<LONG>(screenWidth) * kTwips, sh = static_cast<LONG>(screenHeight) * kTwips;
  // The upper bound is never below the lower one, which std::clamp requires. On a screen 640
  // pixels wide both are 800 pixels, so the window gets 800.
  windowPlace.Width = std::clamp<LONG>(windowPlace.Width, kMinWidth * kTwips, std::max<LONG>(kMinWidth * kTwips, sw));
  windowPlace.Height =
      std::clamp<LONG>(windowPlace.Height, kMinHeight * kTwips, std::max<LONG>(kMinHeight * kTwips, sh));
  // A place wholly off the screen (another screen's, or a wild value) comes back onto it, its
  // size kept.
  const std::int64_t right = std::int64_t{windowPlace.Left} + windowPlace.Width;
  // Summed in 64 bits, since a wild stored position plus the size could overflow a LONG.
  const std::int64_t bottom = std::int64_t{windowPlace.Top} + windowPlace.Height;
  // Only a window with no part on the screen is moved. On a screen 1920 pixels wide, a window 800
  // wide with its left edge at 2500 goes to 1120; at -900 its right edge is -100, so it goes to 0.
  // At -700 it still shows 100 pixels and stays.
  const bool offScreen = windowPlace.Left >= sw || windowPlace.Top >= sh || right <= 0 || bottom <= 0;
  if (offScreen) {
    LogMessage(kLogInformation, 0, u"The stored window place lies off the screen: the window is moved onto it.");
    windowPlace.Left = std::clamp<LONG>(windowPlace.Left, 0, std::max<LONG>(0, sw - windowPlace.Width));
    windowPlace.Top = std::clamp<LONG>(windowPlace.Top, 0, std::max<LONG>(0, sh - windowPlace.Height));
  }
}

void CMainWindow::SaveWindowPlacement() {
  // Only a window that was filled and placed has a place worth keeping.
  if (!m_view || !m_oShellConfig || !m_bDisplayed) return;
  // The view reports pixels and the settings hold twips, the unit PlaceWindow reads back. Both
  // sides must keep the same conversion, or the window would change size from one run to the next.
  const WindowPlacement now = m_view->Placement();
  m_oShellConfig->put_WindowState(now.state);
  windowState = 0;
  m_oShellConfig->put_WindowLeft(now.left * kTwips);
  m_oShellConfig->put_WindowTop(now.top * kTwips);
  m_oShellConfig->put_WindowWidth(now.width * kTwips);
  m_oShellConfig->put_WindowHeight(now.height * kTwips);
}

void CMainWindow::SetupTabs() {
  m_abVisibleTabs.fill(false);
  if (!m_oShellConfig) return;
  try {
    bool garbage = false;
    // A list of 0, 2, 4 and 9 shows tabs 0 and 2, skips 4 silently and logs one message because of
    // 9. If reading the list fails, no tab is visible and the rest of the setup still runs.
    for (LONG id : m_oShellConfig->VisibleTabs()) {
      if ((id >= 0 && id <= 3) || id == 5) m_abVisibleTabs[static_cast<std::size_t>(id)] = true;
      else if (id != 4) garbage = true;  // tab 4 is never shown, and is no fault
    }
    if (garbage)
      LogMessage(kLogError, 0, u"The list of visible tabs holds entries that are no tab; they are left out in SetupTabs");
  } catch (...) {
    const auto e = norrik::forms::DescribeCurrentException();
    LogMessage(kLogError, e.hr,
               norrik::Utf8ToUtf16(std::to_string(e.hr)) + u" " + e.description + u" in SetupTabs | " + e.source);
  }
  GetHelpPath();
  LONG top = kFirstTabTop;
  for (auto& tab : ectSideTab) {
    // The tabs lie in one contiguous array, so the distance from its start is the tab's index.
    const std::size_t i = static_cast<std::size_t>(&tab - ectSideTab.data());
    tab.Visible = m_abVisibleTabs[i];
    tab.HelpFile = m_shell.g_sHelpFile;
    if (!tab.Tag.empty()) TabCaptionFromTag(tab);
    tab.Top = top;
    // A hidden tab takes no room: with tabs 0, 2 and 5 visible, their tops are kFirstTabTop plus
    // zero, one and two times kTabPitch. A hidden tab gets the place of the next visible one.
    if (tab.Visible) top += kTabPitch;
  }
  for (int i = 0; i < kTabs; ++i)
    if (m_abVisibleTabs[static_cast<std::size_t>(i)]) {
      // Selects the first visible tab together with its page and header. With no visible tab, the
      // earlier selection and page stay as they were.
      SideTab_Click(i);
      break;
    }
  Changed();
}

void CMainWindow::TabCaptionFromTag(norrik::forms::ColorTab& tab) {
  // The two parts are joined by a carriage return here, while HeaderCaption joins the same texts
  // with a space. Both start from the tag, which stays untranslated.
  tab.Caption = Translate(u"Work on Results") + u"\r" + Translate(tab.Tag);
}

void CMainWindow::SetHelpContextIDs() {
  for (int i = 0; i < kTabs; ++i) ectSideTab[static_cast<std::size_t>(i)].HelpContextID = kTabHelp[i];
  NorrikStatusBar1.HelpFile = m_shell.g_sHelpFile;
  moduleView.ButtonList1.HelpFile = m_shell.g_sHelpFile;
}

std::u16string CMainWindow::HeaderCaption(int index) {
  // From the English texts, like the tabs: a caption already translated is never looked up again.
  const auto& tab = ectSideTab[static_cast<std::size_t>(index)];
  if (tab.Tag.empty()) return Translate(kTabCaption[index]);
  return Translate(u"Work on Results") + u" " + Translate(tab.Tag);
}

void CMainWindow::SideTab_Click(int index) {
  m_shell.FatalGuard(u"SideTab_Click ", [&] {
    DebugLine(u"SideTab Check Point 1");
    for (int i = 0; i < kTabs; ++i) {
      // The selection must be complete before ApplyTabColours runs, as the colours are derived
      // from it.
      ectSideTab[static_cast<std::size_t>(i)].Selected = i == index;
      DebugLine(u"SideTab Check Point 2." + norrik::Utf8ToUtf16(std::to_string(i + 1)));
    }
    ApplyTabColours();
    HorzHeader1.Caption = HeaderCaption(index);
    DebugLine(u"SideTab Check Point 3");
    DebugLine(u"SideTab Check Point 4");
    pageVisible.fill(false);
    // Monitors has no page, so selecting it leaves all pages hidden.
    if (index != kMonitorsTab) pageVisible[static_cast<std::size_t>(index)] = true;
    DebugLine(u"SideTab Check Point 5");
    Changed();
  });
}

void CMainWindow::ApplyTabColours() {
  // Depends on both the selection and the panel colour, so it has to run again after a change to
  // either, as SideTab_Click and SetMotifColors do.
  for (auto& tab : ectSideTab) tab.TabColor = tab.Selected ? norrik::forms::vbWhite : picSideButtonsBackColor;
}

void CMainWindow::Form_Resize(int innerWidth, int innerHeight) {
  m_shell.FatalGuard(u"frmMain.Form_Resize ", [&] {
    // Sizes come in as pixels and are laid out in twips. Anything smaller is laid out at the least
    // size: 500 by 700 is treated as 800 by 700.
    const LONG w = std::max(innerWidth, kMinWidth) * kTwips, h = std::max(innerHeight, kMinHeight) * kTwips;
    // The side panel sits at the right edge and ends above the status bar, which takes the full
    // width. The main frame gets what is left, less a margin of 5 pixels.
    picSideButtons = {w - kSidePanelWidth, 0, kSidePanelWidth, h - kStatusBarHeight};
    NorrikStatusBar1.Left = 0;
    NorrikStatusBar1.Top = h - kStatusBarHeight;
    NorrikStatusBar1.Width = w;
    NorrikStatusBar1.Height = kStatusBarHeight;
    picMainFrame = {5 * kTwips, 5 * kTwips, w - kSidePanelWidth - 5 * kTwips, h - 10 * kTwips - kStatusBarHeight};
    // The side panel: Help and Exit 5 pixels above its bottom, the tab edge beside the pages.
    const LONG buttonsTop = picSideButtons.Height - kButtonHeight - 5 * kTwips;
    cmdHelp = {255, buttonsTop, kButtonWidth, kButtonHeight};
    cmdHelp.Enabled = true;
    // The assignment below replaces the whole button including Enabled, so the state is taken from
    // quitEnabled and put back. Without this a resize during an exit could free the button.
    const bool quitWasEnabled = quitEnabled;
    cmdQuit = {1410, buttonsTop, kButtonWidth, kButtonHeight};
    cmdQuit.Enabled = quitWasEnabled;
    VertTabFrame1.Top = picMainFrame.Top;
    VertTabFrame1.Height = picMainFrame.Height;
    // The frame: the header over its width, each page below it.
    const LONG innerFrameWidth = picMainFrame.Width - 2 * kTwips, innerFrameHeight = picMainFrame.Height - 2 * kTwips;
    HorzHeaderPlace = {0, 0, innerFrameWidth, kHeaderHeight};
    // Header and page places are relative to the main frame, hence the zero origin. The page's
    // height is the frame's inner height less the header.
    pagePlace = {0, kHeaderHeight, innerFrameWidth, innerFrameHeight - kHeaderHeight};
  });
}

bool CMainWindow::Form_KeyDown(int keyCode, int shift) {
  constexpr int kF1 = 112, kF3 = 114, kShift = 1, kAlt = 4;
  // The shift state must match exactly: Alt+F3 gives 4 and is taken, Alt+Shift+F3 gives 5 and is
  // not.
  if (keyCode == kF3 && shift == kAlt) {
    ShowAppSwitcher();
    return true;
  }
  if (keyCode == kF1 && shift == kShift) {
    cmdHelp_Click();
    return true;
  }
  return false;
}

void CMainWindow::cmdHelp_Click() {
  // Looks the file up first, because the language may have changed since and ShowControlHelp opens
  // whatever g_sHelpFile holds.
  GetHelpPath();
  if (m_view) m_view->EnterWhatsThisMode();
}

void CMainWindow::ShowControlHelp(LONG contextId) {
  ShowHtmlHelp(m_shell.Host(), m_shell.g_sHelpFile, contextId, HH_HELP_CONTEXT);
}

void CMainWindow::ShowAppSwitcher() {
  CShell::SkipOnError([&] {
    if (!m_oShellConfig) return;
    std::u16string folder = m_oShellConfig->AppSwitcherFolder();
    // The empty test comes first, as back() on an empty string is undefined. "D:\tools" and
    // "D:\tools\" both lead to "D:\tools\Taskdial.exe".
    if (folder.empty() || folder.back() != u'\\') folder += u'\\';
    std::u16string why;
    const std::optional<Hullplan::ProgramCall> call = Hullplan::ResolveProgram(folder + u"Taskdial.exe", &why);
    if (call) m_starter->Start(*call, &why);
  });
}

bool CMainWindow::OnRestrictProperty(const std::u16string& objectName, const std::u16string& property) {
  return !(objectName == u"frmMain" && property == u"Caption");
}

void CMainWindow::OnAfterTranslate() {
  m_shell.FatalGuard(u"Line :0 IvTranslator1_OnAfterTranslate ", [&] {
    // The tabs show their captions in the user's language, always from the English text, so
    // that a second language never looks up the first one's words.
    for (int i = 0; i < kTabs; ++i)
      if (i != kOfflineTab) ectSideTab[static_cast<std::size_t>(i)].Caption = Translate(kTabCaption[i]);
    // The offline tab is left out of the loop above because its caption has two parts and comes
    // from its tag.
    TabCaptionFromTag(ectSideTab[kOfflineTab]);
    if (m_pages) m_pages->AfterTranslate(Translate(kTabCaption[kIntegratedTab]));
    for (auto& descriptor : moduleView.mdDescr) descriptor.SetLanguage(m_shell.CurrentLanguage);
    // The module page's captions, the unit selector's composed one too, in the new language.
    CShell::SkipOnError([&] { moduleView.picSystemView_Resize(); });
    NorrikStatusBar1.UsageModeText = Translate(u"Local");
    NorrikStatusBar1.StatusText = Translate(u"Ready");
    // The battery part names the power line in the new language too.
    if (m_oPower) CShell::SkipOnError([&] { SetBatteryInfo(); });
    NorrikStatusBar1.Refresh();
    // The header names the selected tab in the new language too.
    for (int tab = 0; tab < kTabs; ++tab)
      if (ectSideTab[static_cast<std::size_t>(tab)].Selected) {
        HorzHeader1.Caption = HeaderCaption(tab);
        break;
      }
    Changed();
  });
}

void CMainWindow::UpdateModuleList() { moduleView.UpdateModuleList(); }

void CMainWindow::LaunchUtilityApp(LONG index, LONG tabIndex, const std::u16string& appName) {
  IShellHost& host = m_shell.Host();
  // The two built-in utilities are recognised only under tab index 1; other calls go to the pages.
  // _com_error does not derive from std::exception, so each needs its own handler.
  try {
    host.SetScreenBusy(true);
    if (tabIndex == 1 && appName == u"UTIL6001") {
      ShowSettings();
    } else if (tabIndex == 1 && appName == u"UTIL6002") {
      ShowPasswords();
    } else if (m_pages) {
      m_pages->LaunchUtilityApp(index, tabIndex, appName);
    }
    host.SetScreenBusy(false);
  } catch (const _com_error&) {
    // A failure under tab index 1 or lower is only logged; a higher one also tells the user in the
    // status bar. LogLaunchFailure has to be called inside the handler, as it describes the
    // current exception.
    if (tabIndex > 1) DisplayStatusbarMessage(Translate(u"An error occurred while launching the") + u" " + appName);
    LogLaunchFailure();
  } catch (const std::exception&) {
    if (tabIndex > 1) DisplayStatusbarMessage(Translate(u"An error occurred while launching the") + u" " + appName);
    LogLaunchFailure();
  }
}

void CMainWindow::ShowSettings() {
  // LaunchUtilityApp has set the busy pointer, which would otherwise stay on while the user works
  // in the settings.
  m_shell.Host().SetScreenBusy(false);
  if (m_settingsHost && m_oShellConfig && m_oShellPlatform) LaunchSettingsUtility(m_shell, *this, *m_settingsHost);
}

void CMainWindow::GetHelpPath() {
  // Cleared first, so that without settings, after an error or with no matching file the path is
  // empty rather than that of an earlier language.
  m_shell.g_sHelpFile.clear();
  if (!m_oShellConfig) return;
  CShell::SkipOnError([&] {
    const std::u16string help = m_oShellConfig->HelpFile();
    const LONG locale = IvTranslator1.Dict().Language(IvTranslator1.Language()).locale;
    // The current language is tried first, then US English. For "shell.chm" and locale 1031 that
    // is "shell_1031.chm", then "shell_1033.chm"; the first one that can be opened wins.
    for (LONG candidate : {locale, LONG{1033}}) {
      const std::u16string file = Localised(help, candidate);
      if (FileExists(file)) {
        m_shell.g_sHelpFile = file;
        return;
      }
    }
  });
}

void CMainWindow::SetMotifColors(LONG lColor) {
  // A theme outside the seven leaves the panel's colour, the logo and the schemes as they are.
  if (lColor >= 0 && lColor <= 6) {
    themeColor = lColor;
    picSideButtonsBackColor = norrik::forms::ThemeColor(lColor);
    // The logo's resource number follows the theme: theme 3 gives 10003. Raising the upper limit
    // of the range test therefore also needs a logo for each new number.
    imgLogo = 10000 + lColor;
    HorzHeader1.SetColorIndex(lColor);
    VertTabFrame1.ColorScheme = lColor;
    for (auto& tab : ectSideTab) tab.ColorScheme = lColor;
  } else {
    LogMessage(kLogError, 0, u"Theme " + norrik::Utf8ToUtf16(std::to_string(lColor)) + u" is no theme: the colours stay.");
  }
  BackColor = picSideButtonsBackColor;
  ApplyTabColours();
  Changed();
}

void CMainWindow::SetQuitEnabled(bool enabled) {
  // quitEnabled is the lasting copy from which Form_Resize restores the button, so the two must be
  // changed together.
  quitEnabled = enabled;
  cmdQuit.Enabled = enabled;
  Changed();
}

void CMainWindow::Show() {
  if (m_view) m_view->Show();
}

void CMainWindow::BringToFront() {
  if (m_view) m_view->BringToFront();
}

void CMainWindow::DisplayStatusbarMessage(const std::u16string& text) {
  NorrikStatusBar1.StatusText = Translate(text.empty() ? u"Ready" : text);
  NorrikStatusBar1.Refresh();
  Changed();
}

void CMainWindow::SetBatteryInfo() {
  // With the first battery at 85, the text is "85 %", followed by the translated "AC Line" while
  // mains power is connected. Without a power source object or without a battery the part is
  // hidden.
  if (m_oPower && m_oPower->BatteryCount() >= 1) {
    NorrikStatusBar1.BatteryVisible = true;
    // The power line's name is the battery dialog's status word, so both say the same.
    NorrikStatusBar1.BatteryText = norrik::Utf8ToUtf16(std::to_string(m_oPower->BatteryCapacity(1))) + u" %" +
                                   (m_oPower->ACLineIn() ? u" " + Translate(u"AC Line") : u"");
  } else {
    NorrikStatusBar1.BatteryVisible = false;
  }
  Changed();
}

void CMainWindow::HideBatteryPart() {
  NorrikStatusBar1.BatteryVisible = false;
  Changed();
}

void CMainWindow::HidePicHideout() {
  picHideoutVisible = false;
  Changed();
}

void CMainWindow::cmdQuit_Click() {
  // Disabled before QuitShell starts, so that a second click cannot begin another exit while the
  // first one waits in its dialog. RestoreAfterExit or OnCloseDenied enables it again.
  quitEnabled = false;
  cmdQuit.Enabled = false;
  Changed();
  QuitShell();
}

void CMainWindow::QuitShell() {
  m_shell.FatalGuard(u"0 QuitShell | ", [&] {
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
      // Cancelling uncovers the window and enables Exit again; nothing has been stored or closed
      // yet.
      if (dialog.CancelClose) {
        RestoreAfterExit();
        return;
      }
      choice = dialog.CloseChoice;
    }
    // Stored before ExitProcess, after which the window may be gone.
    SaveWindowPlacement();
    // Has to be set before ExitProcess: a close request arriving during the exit would otherwise
    // be taken by Form_QueryUnload as a new click on Exit.
    m_bClosing = true;
    m_shell.ExitProcess(choice);
    // If the host now has another main window or none, this object must not be touched any more;
    // the test only compares its address.
    if (host.MainWindow() != this) return;
    // Still here: the model refused the exit to the desktop (usable again at once), or the
    // unit is being turned off (covered until the model tells otherwise). Either way the
    // window is no longer being left, so its close box asks again.
    if (choice == 1) {
      RestoreAfterExit();
      // The user asked and nothing happened: say why.
      host.ShowExclamation(Translate(u"The exit to the desktop is locked."));
    } else {
      m_bClosing = false;
    }
  });
}

void CMainWindow::RestoreAfterExit() {
  m_bClosing = false;
  picHideoutVisible = false;
  quitEnabled = true;
  cmdQuit.Enabled = true;
  Changed();
}

void CMainWindow::ShowPasswords() {
  IShellHost& host = m_shell.Host();
  CPasswordDialog dialog(m_shell, *this);
  const bool allowed = dialog.Form_Load();
  // The pointer is released after the check and before either box opens, since both wait for the
  // user.
  host.SetScreenBusy(false);
  if (allowed)
    host.ShowPasswordDialog(dialog);
  else
    host.ShowExclamation(dialog.IvTranslator1.Translate(CPasswordDialog::kRefusal));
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
  // The result tells whether the window may close. At the session's end it does so without the
  // exit dialog, and a failure to store the place does not hold up EndSession.
  if (sessionEnds) {
    // The session's end: dialogs closed, the exit to the desktop tried, the shell ended.
    if (m_settingsHost) m_settingsHost->CloseSettingsDialog();
    CShell::SkipOnError([&] { SaveWindowPlacement(); });
    try {
      m_shell.EndSession();
    } catch (const _com_error&) {
      const auto e = norrik::forms::DescribeCurrentException();
      LogMessage(kLogError, e.hr, u"Form_QueryUnload | " + e.description);
    }
    return true;
  }
  if (!m_bClosing) {
    // The close box acts like the Exit button, and this request is refused. Once QuitShell has set
    // m_bClosing, the next close request goes through.
    cmdQuit_Click();
    return false;
  }
  return true;
}

void CMainWindow::OnBeforeSleep(Hullplan::_CModel&) {
  // A burst of requests is carried out once.
  if (m_bGoingToSleep) return;
  // DisplayMainForm checks this flag after building the module list and stops there if it is set;
  // it clears it at its own start.
  m_bGoingToSleep = true;
  IShellHost& host = m_shell.Host();
  // Each step is guarded on its own, so a failure in one does not keep the later ones, or the
  // ExitProcess at the end, from running.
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
  // Set before pending events run, because one of them may close the window and must not start a
  // new exit through cmdQuit_Click.
  m_bClosing = true;
  skip([&] { host.DoEvents(); });
  m_shell.ExitProcess(SleepExitChoice());
}

void CMainWindow::OnCloseDenied(Hullplan::_CModel&, LONG closeAction) {
  quitEnabled = true;
  cmdQuit.Enabled = true;
  auto utilities = Hullplan::CreateShellUtilities(Hullplan::SystemProgramStarter());
  // The notice is guarded so that the window is uncovered and enabled below even if it cannot be
  // shown.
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
  // Undoes what OnBeforeSleep did to the window; QuitShell leaves only the cover in place when a
  // choice other than the desktop returns.
  windowEnabled = true;
  Changed();
}

void CMainWindow::OnPlatformUsageModeChanged(Hullplan::_CModel&, LONG, LONG newMode) {
  // A mode without a text of its own leaves the earlier text in the status bar.
  if (const std::optional<std::u16string> text = UsageModeText(newMode)) NorrikStatusBar1.UsageModeText = Translate(*text);
  Changed();
}

void CMainWindow::CheckTemperature() {
  if (!m_oPower) return;
  CShell::SkipOnError([&] {
    const bool hot = m_oPower->Temperature() >= m_oPower->CriticalTemperature();
    // Warns on crossing the limit, not on each reading: with a limit of 80, the readings 70, 80,
    // 82, 75 and 81 warn at 80 and at 81. If a reading fails, m_bTooHot keeps its last value.
    if (hot && !m_bTooHot) CriticalTemperature();
    m_bTooHot = hot;
  });
}

void CMainWindow::CriticalTemperature() { m_shell.Host().ShowTemperatureWarning(); }

void CMainWindow::Changed() {
  if (m_view) m_view->StateChanged();
}

void CMainWindow::ClearModuleDescriptor(int slot) {
  // `slot` counts from 0 here, unlike lSlot in BuildOnlineAppsList, which counts from 1. A slot
  // outside the range is ignored.
  if (slot >= 0 && slot < CModuleView::kSlots) moduleView.mdDescr[static_cast<std::size_t>(slot)].SetModule(nullptr);
}

void CMainWindow::SetHourglass(bool on) { m_shell.Host().SetScreenBusy(on); }

void CMainWindow::BuildOnlineAppsList(LONG lUnit, LONG lSlot) {
  norrik::forms::ButtonList& list = moduleView.ButtonList1;
  DebugLine(u"BuildOnlineAppsList: Check Point 1");
  try {
    DebugLine(u"BuildOnlineAppsList: Check Point 2");
    // lSlot counts from 1, while the array and the modules' SlotNumber count from 0: slot 3 reads
    // element 2 and matches SlotNumber 2. An lSlot out of range gives 0, which leads to an empty
    // list.
    const LONG m = lSlot >= 1 && lSlot <= CModuleView::kSlots
                       ? m_shell.g_aModuleSlots[static_cast<std::size_t>(lSlot - 1)].lModuleIndex
                       : 0;
    // The module's online applications come from the catalogue, found by its unit and slot.
    std::shared_ptr<Hullplan::IApplicationCollection> apps;
    if (m > 0 && m_oShellPlatform) {
      // lUnit is a position in the unit collection, not a unit number, so it is turned into one
      // before modules are compared.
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
    // The new buttons cannot be used until SetButtonListState finds the module ready or running.
    list.Enabled = false;
    for (LONG i = 1; i <= count; ++i) {
      auto app = apps->Item(i);
      const std::u16string n = norrik::Utf8ToUtf16(std::to_string(i));
      // The application's icon; one it lacks gets the running mark as before.
      norrik::forms::Bitmap picture;
      // Guarded separately, so that an icon that cannot be read costs only the picture and not the
      // whole list.
      try {
        if (auto icon = app->Icon()) picture = icon->Picture();
      } catch (const _com_error&) {
      }
      // The fourth argument joins unit, module index and application number: unit 1, module 7 and
      // the second application give "1;7;2", with "B2" as the last argument. Code that takes this
      // text apart relies on that order.
      auto& button = list.Add(app->Name(), picture.Empty() ? LoadResPicture(5003) : picture, app->Name(),
                              norrik::Utf8ToUtf16(std::to_string(lUnit)) + u";" +
                                  norrik::Utf8ToUtf16(std::to_string(m)) + u";" + n,
                              u"B" + n);
      button.HelpContextID = list.HelpContextID;
      DebugLine(u"BuildOnlineAppsList: Check Point 6." + n);
    }
    list.Refresh();
  } catch (...) {
    const auto e = norrik::forms::DescribeCurrentException();
    // After an error the list is emptied, so that no half-filled set of buttons stays behind.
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
  // Reads the value set just above: more information is offered wherever the buttons are, and also
  // for a module that is not working.
  moduleView.pbMoreInfo.Enabled = moduleView.ButtonList1.Enabled || lState == Hullplan::kModuleNotWorking;
  Changed();
}

bool CMainWindow::ModuleInfoFileExists(const std::u16string& path) {
  try {
    const LONG locale = IvTranslator1.Dict().Language(IvTranslator1.Language()).locale;
    // The leading :: reaches the free function; without it the name would find this member, which
    // takes one argument. Any error is logged and counts as "no file".
    return ::ModuleInfoFileExists(path, locale);
  } catch (...) {
    const auto e = norrik::forms::DescribeCurrentException();
    LogMessage(kLogError, e.hr, e.description + u" in ModuleInfoFileExists");
    return false;
  }
}
