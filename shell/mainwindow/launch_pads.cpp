/*
 * Turns the model's application lists into pad tabs and buttons, and a click on a button back into
 * a launch. The builders store in an application's button its position in the full collection; a
 * click finds the button by its place on the pad and hands that stored position to the model.
 * Fixed utilities go by name instead, through RunFixedUtility. The three pads share one launching
 * mark, while the online list keeps its own. An error thrown by a launch is caught by Try and
 * logged by the click's method.
 */
#include "shell/mainwindow/launch_pads.h"

#include <algorithm>
#include <cstdint>

#include "platform/forms/untrapped_error.h"
#include "platform/hullplan/hullplan.h"
#include "platform/win32/text.h"
#include "shell/startup/log_message.h"

namespace {

std::u16string Decimal(long long n) { return norrik::Utf8ToUtf16(std::to_string(n)); }

// Gives 6001 the name "UTIL6001". RunFixedUtility compares against these names, so a string id
// changed in the table must be changed there too.
std::u16string AppNameOf(LONG stringId) { return u"UTIL" + Decimal(stringId); }

// Runs `step`; false (with the error described in *error) when it threw.
template <class F>
bool Try(F&& step, norrik::forms::UntrappedError* error = nullptr) {
  try {
    step();
    return true;
  } catch (...) {
    // The error has to be described here, inside the handler, because the exception is no longer
    // current once the handler is left.
    if (error) *error = norrik::forms::DescribeCurrentException();
    return false;
  }
}

// Whether the fixed utility `id` is offered; a failing query leaves it off.
bool Offered(LONG id, ILaunchModel& model) {
  // Stays false on an early return from the step below, so a utility is offered only when a case
  // says so outright.
  bool offered = false;
  const bool answered = Try([&] {
    switch (id) {
      case 0: {
        // A guest never outranks a standard user: Settings is for the administrator, and for a
        // standard user whom the setup is allowed.
        if (model.ConfigurationAccess() != 2) return;
        const LONG level = model.UserLevel();
        // Any level other than guest (0) and standard (1) is an administrator's.
        offered = level != Hullplan::kUserLevelGuest &&
                  (level != Hullplan::kUserLevelStandard || model.StandardMayRunSetup());
        return;
      }
      case 1:
        offered = model.ConfigurationAccess() == 2;
        return;
      default:
        offered = true;
    }
  });
  return answered && offered;
}

}  // namespace

// Row order is button order on the System tab. `id` is matched against the model's visible
// utilities, and stringId yields the name that picks the branch in RunFixedUtility; a new row
// without a branch there gives a button that does nothing.
const std::vector<FixedUtility>& FixedUtilities() {
  static const std::vector<FixedUtility> table = {
      {0, 6001, u"Settings", u"B1", 10006030},
      {1, 6002, u"Passwords", u"B2", 10006090},
      {7, 6008, u"Printers", u"B3", 10006140},
      {3, 6004, u"Windows Explorer", u"B5", 10006160},
      {4, 6005, u"Disk Defragmenter", u"B6", 10006170},
      {6, 6007, u"Disk Cleanup", u"B7", 10006180},
      {5, 6006, u"System Monitor", u"B8", 10006190},
      {8, 6010, u"Connect", u"B9", 10006200},
      {9, 6011, u"Touchscreen Calibration", u"B10", 10006201},
      {12, 6015, u"Instrument Control Configuration", u"B14", 0},
      {14, 6017, u"Instrument Control Monitoring", u"B16", 0},
  };
  return table;
}

LONG ObjectErrorNumber(HRESULT hr) {
  // An hr of -2147221499 becomes 5. The widening matters because a large positive hr less this
  // negative base exceeds 32 bits, which would be signed overflow.
  const std::int64_t number = static_cast<std::int64_t>(hr) - std::int64_t{-2147221504};
  return static_cast<LONG>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(number)));
}

CLaunchPads::CLaunchPads(ILaunchModel& model, ILaunchHost& host,
                         std::function<std::u16string(const std::u16string&)> translate)
    : m_model(model), m_host(host), m_translate(std::move(translate)) {}

void CLaunchPads::BuildUtilitiesList() {
  std::vector<LONG> visible;
  // When the query fails `visible` stays empty, so the System tab is still made but has no
  // buttons.
  Try([&] { visible = m_model.VisibleUtilities(); });
  PadTab system{m_translate(u"System"), u"", {}};
  for (const FixedUtility& u : FixedUtilities()) {
    if (std::find(visible.begin(), visible.end(), u.id) == visible.end() || !Offered(u.id, m_model)) continue;
    system.buttons.push_back({m_translate(u.text), AppNameOf(u.stringId), u.key, u.stringId, u.helpContextId, 0, {}});
  }
  // Replaces whatever an earlier build left, and keeps System as tab 1, which LaunchUtilityApp
  // relies on to tell fixed utilities from applications.
  utilities.assign(1, std::move(system));
  std::vector<PadApp> apps;
  Try([&] { apps = m_model.UtilityApps(); });
  // No applications, or a failed query, means no Tools tab. If applications exist but none is
  // available, the tab is added empty.
  if (apps.empty()) return;
  PadTab tools{m_translate(u"Tools"), u"UTILAPPS", {}};
  // The position counts skipped applications too: with the first of two unavailable, the second is
  // button 1 but keeps key "2" and position 2.
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (apps[i].available)
      tools.buttons.push_back(
          {apps[i].name, apps[i].name, Decimal(i + 1), 0, 0, static_cast<LONG>(i + 1), apps[i].picture});
  utilities.push_back(std::move(tools));
}

void CLaunchPads::BuildOfflineAppsList() {
  // An empty tab stands in first, so a failing query still leaves the pad with one tab.
  offline.assign(1, PadTab{});
  std::vector<ILaunchModel::Family> families;
  if (!Try([&] { families = m_model.OfflineFamilies(); })) return;
  offline.clear();
  for (std::size_t d = 0; d < families.size(); ++d) {
    // The first tab has an empty key, the second "2". A family with no available application still
    // gets its tab, because LaunchOfflineApp passes the tab number to the model as the family
    // number.
    PadTab tab{families[d].name, d == 0 ? u"" : Decimal(d + 1), {}};
    const auto& apps = families[d].apps;
    for (std::size_t i = 0; i < apps.size(); ++i)
      if (apps[i].available)
        tab.buttons.push_back({apps[i].name, apps[i].name, u"", 0, 0, static_cast<LONG>(i + 1), apps[i].picture});
    offline.push_back(std::move(tab));
  }
  if (offline.empty()) offline.assign(1, PadTab{});
}

void CLaunchPads::BuildIntegratedAppsList(const std::u16string& integratedCaption) {
  // Read before the pad is touched, so a throw here leaves the previous tab and
  // integratedAvailable as they were.
  const std::vector<PadApp> apps = m_model.IntegratedApps();  // a failure ends the shell
  integrated.assign(1, PadTab{integratedCaption, u"", {}});
  // Judged on the full list, before unavailable applications are dropped: one application that is
  // unavailable gives true and an empty pad.
  integratedAvailable = !apps.empty();
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (apps[i].available)
      integrated[0].buttons.push_back(
          {apps[i].name, apps[i].name, u"", 0, 0, static_cast<LONG>(i + 1), apps[i].picture});
}

// Both numbers count from 1. Out of range gives nullptr, which the callers treat as a click to
// ignore. The pointer is into the pad's own vector, so it holds only until that pad is rebuilt.
const PadButton* CLaunchPads::Button(const std::vector<PadTab>& pad, int tab, int index) const {
  if (tab < 1 || tab > static_cast<int>(pad.size())) return nullptr;
  const auto& buttons = pad[tab - 1].buttons;
  if (index < 1 || index > static_cast<int>(buttons.size())) return nullptr;
  return &buttons[index - 1];
}

void CLaunchPads::LaunchIntegratedApp(int index) {
  const PadButton* button = Button(integrated, 1, index);
  if (m_launching || !button) return;
  // Marked before the host or model is called, so that a click delivered during those calls, such
  // as while the module dialog is up, starts nothing.
  m_launching = true;
  m_host.SetBusy(true);
  m_host.SetStatus(m_translate(u"Launching") + u" " + button->appName + u"...");
  norrik::forms::UntrappedError error;
  const bool launched = Try([&] {
    // The dialog comes up only for an application with module requirements. Leaving it with Cancel
    // returns without an error, so the launch counts as done and the status is simply cleared.
    if (m_model.ModuleSpecCount(button->position) > 0 && !m_host.SelectModules(button->position)) return;
    m_model.LaunchIntegratedApp(button->position);
  }, &error);
  if (launched) {
    m_host.SetStatus(u"");
  } else {
    LogMessage(kLogError, error.hr, error.description + u" in LaunchIntegratedApp");
    m_host.SetStatus(m_translate(u"An error occurred while launching the") + u" " + button->appName);
  }
  m_host.SetBusy(false);
  m_launching = false;
}

void CLaunchPads::LaunchOfflineApp(int tab, int index) {
  const PadButton* button = Button(offline, tab, index);
  if (m_launching || !button) return;
  m_launching = true;
  m_host.SetBusy(true);
  m_host.SetStatus(m_translate(u"Launching") + u" " + button->appName + u"...");
  norrik::forms::UntrappedError error;
  const bool launched = Try([&] { m_model.LaunchOfflineApp(tab, button->position); }, &error);
  // The hourglass goes before the warning is shown, while m_launching stays set until after it, so
  // clicks are still ignored in the meantime.
  m_host.SetBusy(false);
  if (launched) {
    m_host.SetStatus(u"");
  } else {
    LogMessage(kLogError, error.hr, error.description + u" in LaunchOfflineApp");
    const std::u16string text = m_translate(u"An error occurred while launching the") + u" " + button->appName;
    m_host.SetStatus(text);
    m_host.ShowWarning(text);
  }
  m_launching = false;
}

void CLaunchPads::LaunchUtilityApp(int tab, int index) {
  const PadButton* button = Button(utilities, tab, index);
  if (m_launching || !button) return;
  m_launching = true;
  m_host.SetBusy(true);
  norrik::forms::UntrappedError error;
  const bool launched = Try([&] {
    // Tab 1 holds the fixed utilities, which set the status themselves; later tabs hold
    // applications started by position.
    if (tab == 1) {
      RunFixedUtility(*button);
    } else {
      m_host.SetStatus(m_translate(u"Launching") + u" " + button->appName + u"...");
      m_model.LaunchUtilityApp(button->position);
      m_host.SetStatus(u"");
    }
  }, &error);
  m_host.SetBusy(false);
  if (!launched) {
    // A failed fixed utility is only logged, and the status text is left as it was.
    if (tab > 1) m_host.SetStatus(m_translate(u"An error occurred while launching the") + u" " + button->appName);
    LogMessage(kLogError, error.hr, error.description + u" in LaunchUtilityApp");
    LogMessage(kLogError, error.hr, u"Source: " + error.source);
  }
  m_launching = false;
}

// Runs inside LaunchUtilityApp's Try, so whatever throws here ends up in the log. The ids passed
// to `command` are those of the matching rows in FixedUtilities, for instance 8 for UTIL6010. A
// name that matches no branch does nothing.
void CLaunchPads::RunFixedUtility(const PadButton& button) {
  const std::u16string& name = button.appName;
  auto command = [&](LONG id) { return m_model.GetUtilityCommand(id); };
  auto runLine = [&](const std::u16string& line) {
    m_host.SetBusy(false);
    Hullplan::RunCommandLine(m_host.Starter(), line);
    m_host.SetStatus(u"");
  };
  auto startLauncher = [&](LONG id) {
    auto launcher = m_model.CreateLauncher(button.caption, command(id));
    m_host.SetBusy(false);
    launcher->Start();
    m_host.SetStatus(u"");
  };
  // Avoids a second copy: if the window exists nothing is started, even when it fails to come
  // forward. The hourglass is left for LaunchUtilityApp to end.
  auto windowOrLauncher = [&](const std::u16string& title, LONG id) {
    if (m_host.WindowExists(title)) {
      if (!m_host.BringWindowForward(title))
        LogMessage(kLogInformation, 0, u"The window \"" + title + u"\" did not come forward.");
      return;
    }
    auto launcher = m_model.CreateLauncher(title, command(id));
    auto args = launcher->Args();
    args->Add(u"");
    launcher->StartWithArgs(*args);
    m_host.SetStatus(u"");
  };
  if (name == u"UTIL6001") {
    // The mode is read while the hourglass is still on; it is turned off before the modal dialog
    // opens.
    const bool instrument = m_model.InstrumentMode();
    m_host.SetBusy(false);
    m_host.ShowSettings(instrument);
  } else if (name == u"UTIL6002") {
    m_host.SetBusy(false);
    m_host.ShowPasswords();
  } else if (name == u"UTIL6008") {
    runLine(u"control.exe PRINTERS");
  } else if (name == u"UTIL6010") {
    runLine(command(8));
  } else if (name == u"UTIL6011") {
    runLine(command(9));
  } else if (name == u"UTIL6005") {
    startLauncher(4);
  } else if (name == u"UTIL6007") {
    startLauncher(6);
  } else if (name == u"UTIL6006") {
    startLauncher(5);
  } else if (name == u"UTIL6004") {
    m_host.SetBusy(false);
    m_model.OpenFileExplorer();
    m_host.SetStatus(u"");
  } else if (name == u"UTIL6015") {
    windowOrLauncher(kIcConfigurationTitle, 12);
  } else if (name == u"UTIL6017") {
    windowOrLauncher(kIcMonitoringTitle, 14);
  }
}

COnlineList::COnlineList(IOnlineLauncher& launcher, ILaunchHost& host,
                         std::function<std::u16string(const std::u16string&)> translate)
    : m_launcher(launcher), m_host(host), m_translate(std::move(translate)) {}

// Stores the unit and module that ButtonClick later passes to the launcher, so list and target
// change together. The list stays disabled until SetButtonListState is called.
void COnlineList::Build(LONG unitPosition, LONG modulePosition, const std::vector<PadApp>& apps) {
  unit = unitPosition;
  module = modulePosition;
  enabled = false;
  buttons.clear();
  for (std::size_t i = 0; i < apps.size(); ++i)
    buttons.push_back(
        {apps[i].name, apps[i].name, u"B" + Decimal(i + 1), 0, 0, static_cast<LONG>(i + 1), apps[i].picture});
}

void COnlineList::SetButtonListState(LONG state) {
  // States 0 and 3 enable both the list and the information button, state 1 the information button
  // alone, and other states neither.
  enabled = state == 0 || state == 3;
  moreInfoEnabled = enabled || state == 1;
}

void COnlineList::ButtonClick(int index) {
  if (m_running || index < 0 || index >= static_cast<int>(buttons.size())) return;
  m_running = true;
  const bool wasEnabled = enabled;
  enabled = false;
  m_host.SetBusy(true);
  // A copy, so the name and position stay valid even if Build refills the list while the launch
  // runs.
  const PadButton button = buttons[static_cast<std::size_t>(index)];
  m_host.SetStatus(m_translate(u"Launching") + u" " + button.appName + u"...");
  norrik::forms::UntrappedError error;
  const bool launched = Try([&] { m_launcher.Launch(unit, module, button.position); }, &error);
  m_host.SetBusy(false);
  if (launched) {
    // Success enables the list whatever wasEnabled holds; only a failure restores the earlier
    // state.
    enabled = true;
    m_host.SetStatus(u"");
  } else {
    LogMessage(kLogError, ObjectErrorNumber(error.hr), error.description + u"at ButtonList1_ButtonClick");
    const std::u16string text = m_translate(u"Error while launching the selected application.");
    m_host.SetStatus(text);
    m_host.ShowWarning(text);
    enabled = wasEnabled;
  }
  m_running = false;
}
