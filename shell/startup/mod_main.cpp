#include "shell/startup/mod_main.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/forms/untrapped_error.h"
#include "platform/win32/errors.h"
#include "platform/win32/named_mutex.h"
#include "platform/win32/text.h"
#include "shell/startup/frm_sleep.h"
#include "shell/startup/log_message.h"
#include "shell/startup/splash.h"

namespace {

std::u16string Decimal(LONG n) { return norrik::Utf8ToUtf16(std::to_string(n)); }

constexpr char16_t kShellMutexName[] = u"PellionWrenchbay";
constexpr char16_t kTarvoMutexName[] = u"PellionTarvoManager";

}  // namespace

CShell::CShell(IShellHost& host, ModelFactory createModel)
    : m_host(host), m_createModel(std::move(createModel)) {
  // An error no procedure traps takes the fatal road too, so the task bar comes back.
  m_previousHook = norrik::forms::SetUntrappedErrorHook(
      [this](const norrik::forms::UntrappedError& e) { ShowFatalError(e.hr, e.description, e.source); });
}

CShell::~CShell() {
  norrik::forms::SetUntrappedErrorHook(std::move(m_previousHook));
  if (g_hShellMutex) {
    ReleaseMutex(g_hShellMutex);
    CloseHandle(g_hShellMutex);
  }
}

bool CShell::Main(const std::u16string& commandLine) {
  bool goOn = true;
  FatalGuard(u"Main - ", [&] {
    LogMessage(kLogInformation, 0, u"Launching Wrenchbay 6 Shell.");
    DebugLine(u"Wrenchbay 6 is launched.");
    // The shell's own mutex is created, owned, before anything else looks: of two shells
    // started together exactly one finds it missing. A failure to create it leaves the shell
    // unguarded but running.
    HANDLE mine = CreateMutexW(nullptr, TRUE, kShellMutexName);
    if (mine && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mine);
      goOn = false;
      return;
    }
    if (HANDLE tarvo = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kTarvoMutexName)) {
      CloseHandle(tarvo);
      if (mine) {
        ReleaseMutex(mine);
        CloseHandle(mine);
      }
      m_host.ShowExclamation(
          u"Tarvo Manager is actually running.\nYou are not allowed to start Wrenchbay while "
          u"Tarvo Manager is running.");
      goOn = false;
      return;
    }
    g_hShellMutex = mine;
  });
  if (!goOn) return false;
  // From here on a failing step is passed over.
  SkipOnError([&] { g_sCommandLine = commandLine; });
  SkipOnError([&] { m_host.ShowHideWindows(); });
  SkipOnError([&] { m_host.LoadSplash().StartSplashScreen(); });
  return true;
}

void CShell::Startup(CSplash& splash) {
  // The failing step's number ends the source; FatalGuard reads `at` when a step fails.
  std::u16string at = u" at 10";
  FatalGuard(u"Startup - ", [&] {
    m_host.SetScreenBusy(true);
    DebugLine(u"Creating Hullplan...");
    at = u" at 20";
    g_oModel.reset();
    g_oModel = m_createModel();
    DebugLine(u"Hullplan created.");
    at = u" at 30";
    splash.put_HullplanObj(g_oModel);
    at = u" at 40";
    StepStartupProgress(splash);
    at = u" at 50";
    m_host.UnloadHideWindows();
    at = u" at 60";
    m_host.SetScreenBusy(false);
  }, at);
}

void CShell::StartMainWindow(IProgressForm& splash) {
  FatalGuard(u"StartMainWindow - ", [&] {
    IMainWindow& main = m_host.LoadMainWindow();
    StepStartupProgress(splash);
    DebugLine(u"Main windows loaded.");
    main.put_HullplanObj(g_oModel);
    GetHardwareHandles();
    DebugLine(std::u16string(u"Shell Type, as seen by Hullplan, is ") +
              (main.m_oShellConfig->IsPortableShell() ? u"Wrenchbay" : u"Tarvo Manager"));
    StepStartupProgress(splash);
  });
}

void CShell::GetHardwareHandles() {
  FatalGuard(u"GetHardwareHandles - ", [&] {
    IMainWindow& main = m_host.LoadMainWindow();
    main.m_oShellConfig = main.m_oHullplan->Config();
    main.m_oShellPlatform = main.m_oHullplan->Platform();
    main.m_oShellPlatform->SetCommandLine(g_sCommandLine);
    if (!g_oProperties) g_oProperties = std::make_shared<CProperties>();

    std::shared_ptr<Hullplan::IUnits> units = main.m_oShellPlatform->Units();
    const LONG count = units->Count();
    if (count == 0) {
      g_oProperties->NbSlots = 0;
      main.m_lSelectedUnit = 0;
    } else {
      // With several units an expansion unit is never the one shown; when all of them are,
      // the first one is.
      LONG chosen = 1;
      if (count > 1) {
        for (LONG i = 1; i <= count; ++i) {
          if (units->Item(i)->TypeId() != Hullplan::kExpansionUnitTypeId) {
            chosen = i;
            break;
          }
        }
      }
      g_oProperties->NbSlots = units->Item(chosen)->NbSlots();
      main.m_lSelectedUnit = chosen;
    }

    if (!main.m_oShellConfig->InstrumentMode()) main.m_oShellConfig->put_UseOnScreenKeyboard(false);

    main.m_oPower = main.m_oShellPlatform->PowerManager();
    if (!main.m_oPower)
      main.HideBatteryPart();
    else
      main.SetBatteryInfo();
  });
}

void CShell::ReleaseHardwareHandles() {
  FatalGuard(u"ReleaseHardwareHandles - ", [&] {
    IMainWindow* main = m_host.MainWindow();
    for (int slot = 0; slot < 8; ++slot) {
      g_aModuleSlots[slot] = ModuleSlotInfo{};
      if (main) main->ClearModuleDescriptor(slot);
      m_host.DoEvents();
    }
    main = m_host.MainWindow();  // the pump may have changed it
    if (!main) return;
    if (main->m_oShellPlatform) main->m_oShellPlatform->ReleaseHardware();
    main->m_oPower.reset();
    main->m_oShellPlatform.reset();
    main->m_oShellConfig.reset();
  });
}

bool CShell::BeforeExit() {
  bool allowed = false;
  FatalGuard(u"BeforeExit - ", [&] {
    IMainWindow& main = m_host.LoadMainWindow();
    if (!main.m_oHullplan->CanExit()) return;
    DisplayStatusbarMessage(u"Please wait...");
    main.m_oShellPlatform->PrepareForShutdown();
    ReleaseHardwareHandles();
    if (g_hShellMutex) {
      ReleaseMutex(g_hShellMutex);
      CloseHandle(g_hShellMutex);
      g_hShellMutex = nullptr;
    }
    main.m_oHullplan.reset();
    g_oProperties.reset();
    allowed = true;
  });
  return allowed;
}

void CShell::DisplayStatusbarMessage(const std::u16string& text) {
  if (IMainWindow* main = m_host.MainWindow()) main->DisplayStatusbarMessage(text);
  else m_keptStatus = text;
}

void CShell::BackToSplash() {
  FatalGuard(u"BackToSplash - ", [&] {
    ReleaseHardwareHandles();
    if (IMainWindow* main = m_host.MainWindow()) main->HidePicHideout();
    m_host.UnloadMainWindow();
    m_host.LoadSplash().StartSplashScreen();
  });
}

void CShell::ExitProcess(LONG choice) {
  if (m_bFatal) return;  // the fatal road ends the program its own way
  if (m_bInExit) {
    m_deferredExits.push_back(choice);
    return;
  }
  m_bInExit = true;
  FatalGuard(u"ExitProcess - ", [&] {
    LogMessage(kLogInformation, 0,
               u"Cpt:" + Decimal(g_lExitCount) + u"  Choice:" + Decimal(choice) +
                   u" Old Choice:" + Decimal(g_lLastExitChoice));
    LONG carried = choice;
    if (g_lExitCount > 0 && choice == 4 && g_lLastExitChoice == 1) carried = 3;
    ++g_lExitCount;
    g_lLastExitChoice = carried;
    RunExit(carried);
  });
  m_bInExit = false;
  while (!m_deferredExits.empty()) {
    const LONG next = m_deferredExits.front();
    m_deferredExits.pop_front();
    ExitProcess(next);
  }
}

void CShell::RunExit(LONG choice) {
  IMainWindow* main = m_host.MainWindow();
  const bool bound = main && main->m_oHullplan && main->m_oShellConfig;
  switch (choice) {
    case 0:
      BackToSplash();
      break;
    case 1:
      // Before a login nothing is bound: there is nothing to ask or give back.
      if (!bound) EndCleanly();
      if (BeforeExit()) {
        m_host.UnloadMainWindow();
        g_oModel.reset();
        m_host.SetTaskBarVisible(true);
        LogMessage(kLogInformation, 0, u"Exit Wrenchbay 6 Shell.");
        m_host.EndProgram(0);
      }
      LogMessage(kLogInformation, 0, u"Wrenchbay 6 Shell not exit: Exit Denied.");
      break;
    case 2:
      if (!main || !main->m_oHullplan) Hullplan::RaiseError(E_POINTER, u"No model is bound.");
      main->m_oHullplan->TurnOffUnit();
      break;
    case 4:
      GoIdle();
      break;
    case 3: {
      if (!bound) EndCleanly();
      ReleaseHardwareHandles();
      main = m_host.MainWindow();
      if (main && main->m_oHullplan) main->m_oHullplan->NotifyShellExit();
      m_host.UnloadMainWindow();
      g_oModel.reset();
      LogMessage(kLogInformation, 0, u"Exit Wrenchbay 6 Shell.");
      m_host.EndProgram(0);
    }
    default:
      break;
  }
}

void CShell::GoIdle() {
  // Only a main window can be put to sleep: a request that comes once the shell is idle or
  // logged out already (from a burst of events) has nothing left to do.
  if (!m_host.MainWindow()) return;
  m_host.DoEvents();
  ReleaseHardwareHandles();
  if (IMainWindow* main = m_host.MainWindow()) main->HidePicHideout();
  m_host.ShowHideWindows();
  m_host.UnloadMainWindow();
  CSleepWindow& sleep = m_host.LoadSleepWindow();
  sleep.Form_Load();
  sleep.put_HullplanObj(g_oModel);
  sleep.Show();
  LogMessage(kLogInformation, 0, u"Hibernate...");
}

void CShell::EndCleanly() {
  if (g_hShellMutex) {
    ReleaseMutex(g_hShellMutex);
    CloseHandle(g_hShellMutex);
    g_hShellMutex = nullptr;
  }
  m_host.SetTaskBarVisible(true);
  LogMessage(kLogInformation, 0, u"Exit Wrenchbay 6 Shell.");
  m_host.EndProgram(0);
  std::abort();  // a host whose end returns breaks its contract
}

void CShell::EndSession() {
  if (m_bFatal) {
    SkipOnError([&] { m_host.DismissErrorTrap(); });
    return;
  }
  SkipOnError([&] { m_host.CloseHelp(); });
  SkipOnError([&] { m_host.CloseDialogs(); });
  if (IMainWindow* main = m_host.MainWindow()) main->m_bClosing = true;
  ExitProcess(1);
  // The exit was refused (or waits behind a running one): the session's end is no request
  // the hardware may turn down. Give back what is held and end.
  SkipOnError([&] {
    if (IMainWindow* main = m_host.MainWindow(); main && main->m_oShellConfig) ReleaseHardwareHandles();
  });
  SkipOnError([&] { m_host.UnloadMainWindow(); });
  g_oModel.reset();
  EndCleanly();
}

void CShell::ShowFatalError(LONG number, const std::u16string& description,
                            const std::u16string& source) {
  m_bFatal = true;
  // CErrorTracer: the dialog first, then the entry.
  SkipOnError([&] { m_host.ShowErrorTrap(description, source); });
  WriteEventLogEntry(kLogError, number, description + u" | " + source);
  SkipOnError([&] { m_host.SetTaskBarVisible(true); });
  m_host.EndProgram(1);
  std::abort();  // a host whose end returns breaks its contract
}

void CShell::FatalFromCurrent(const std::u16string& tag, const std::u16string& after) {
  const norrik::forms::UntrappedError e = norrik::forms::DescribeCurrentException();
  ShowFatalError(e.hr, e.description, tag + e.source + after);
}

std::u16string CShell::GetValueFromAlpha(Hullplan::IShellConfig& config, const std::u16string& text,
                                         LONG optionA, SHORT optionB, const std::u16string& mask,
                                         const std::u16string& title, bool force) {
  std::u16string result = text;
  FatalGuard(u"GetValueFromAlpha - ", [&] {
    if (!force && !config.UseOnScreenKeyboard()) return;
    KeyboardRequest request;
    // The layout is the whole setting; a number no layout can have gives the default one.
    const LONG keyboard = config.Keyboard();
    request.layout = keyboard >= 0 ? keyboard : 0;
    request.text = text;
    request.optionA = optionA;
    request.optionB = optionB;
    request.mask = mask;
    request.title = title;
    result = m_host.OnScreenKeyboard(request);
  });
  return result;
}

void StepStartupProgress(IProgressForm& form) {
  FlatProgressBar& bar = form.pbarStartup();
  if (bar.Value() < bar.Max()) {
    bar.SetValue(bar.Value() + 1);
    form.ProgressChanged();
  }
}

SHORT DaysInMonth(LONG year, LONG month) {
  switch (month) {
    case 4: case 6: case 9: case 11:
      return 30;
    case 2: {
      const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      return leap ? 29 : 28;
    }
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    default:
      return 0;
  }
}
