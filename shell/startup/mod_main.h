// The shell-wide state and procedures of the start-up, the binding and the exits (modMain).
//
// One CShell per program, on the user-interface thread; its host gives it windows and the end
// of the program. Every procedure traps its own failures as the shell's handler kinds say: the
// fatal ones end the program through ShowFatalError, which does not return.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/forms/untrapped_error.h"
#include "platform/forms/bitmap.h"
#include "platform/hullplan/hullplan.h"
#include "platform/win32/sync.h"
#include "shell/startup/main_window.h"
#include "shell/startup/shell_host.h"

struct ModuleSlotInfo {
  SHORT bPresent = 0;  // VARIANT_BOOL
  std::u16string sModuleName;
  std::u16string sPosition;
  std::shared_ptr<const norrik::forms::Bitmap> oPicture;  // none: null
  LONG lWidthInSlots = 0;
  LONG lAnchorOffset = 0;
  SHORT bCovered = 0;
  LONG lState = 0;
  LONG lModuleIndex = 0;
  LONG lPaintTop = 0;
  LONG lPaintHeight = 0;
  LONG lOwnerSlot = 0;
};

// The slot count of the unit shown.
class CProperties {
 public:
  LONG NbSlots = 0;
};

// Creates the model of each start-up.
using ModelFactory = std::function<std::shared_ptr<Hullplan::_CModel>()>;

class CShell {
 public:
  // Points the process's untrapped-error hook at ShowFatalError until destroyed.
  CShell(IShellHost& host, ModelFactory createModel);
  ~CShell();
  CShell(const CShell&) = delete;
  CShell& operator=(const CShell&) = delete;

  IShellHost& Host() { return m_host; }

  // ---- shared state ----
  std::shared_ptr<Hullplan::_CModel> g_oModel;
  HANDLE g_hShellMutex = nullptr;
  std::u16string g_sCommandLine;
  bool g_bStartupAppsLaunched = false;
  std::array<ModuleSlotInfo, 8> g_aModuleSlots;
  std::shared_ptr<CProperties> g_oProperties;
  std::u16string g_sHelpFile;
  LONG CurrentLanguage = 0;
  std::u16string DictionaryPath;
  LONG g_lExitCount = 0;
  LONG g_lLastExitChoice = 0;
  // The settings' start-up tree has told (once) that modules share an identifier.
  bool m_bSharedModuleIdTold = false;

  // ---- start-up ----
  // The program's entry: instance rules, cover window, start-up screen. Returns false when
  // this copy must end at once (another shell runs, or the desk manager does).
  bool Main(const std::u16string& commandLine);
  // Creates the model and hands it to `splash`.
  void Startup(CSplash& splash);

  // ---- binding ----
  void StartMainWindow(IProgressForm& splash);
  void GetHardwareHandles();
  void ReleaseHardwareHandles();

  // ---- exits ----
  bool BeforeExit();
  void BackToSplash();
  // The exit dispatcher: 0 log out, 1 exit to the desktop, 2 turn the unit off, 3 close
  // through the model, 4 idle mode (a choice 4 after a 1 is carried out as 3). A request made
  // while another one runs (from its pump) waits until that one has returned; a choice 4 with
  // no main window left (already idle or logged out) does nothing; while the fatal road runs,
  // nothing at all.
  void ExitProcess(LONG choice);
  // The session ends (a termination signal, or the window system logging off): the open
  // dialogs are closed and the exit to the desktop runs; the program ends with status 0 even
  // when the hardware refuses that exit. While the fatal road runs, its own end wins: the error
  // dialog is closed and the fatal road goes on.
  void EndSession();
  // Whether the fatal road has begun.
  bool InFatalError() const { return m_bFatal; }

  // ---- failures ----
  // The fatal road: the error dialog, one error entry (description " | " source), the task
  // bar shown again, the end of the program with status 1. Does not return.
  [[noreturn]] void ShowFatalError(LONG number, const std::u16string& description,
                                   const std::u16string& source);
  // ShowFatalError with the exception being handled, its source behind `tag`. Call only in
  // a catch block.
  [[noreturn]] void FatalFromCurrent(const std::u16string& tag, const std::u16string& after = u"");
  // Runs `body` under a fatal handler: a failure ends the program with `tag` before the
  // error's source. Only errors are trapped: the end of the program (which a test's host
  // throws) passes through.
  // `after` follows the source ("::DisplayMainForm").
  template <class F>
  void FatalGuard(const std::u16string& tag, F&& body, const std::u16string& after = u"") {
    try {
      body();
    } catch (const _com_error&) {
      FatalFromCurrent(tag, after);
    } catch (const std::exception&) {
      FatalFromCurrent(tag, after);
    }
  }
  // Runs `body` as a step that is passed over when it fails.
  template <class F>
  static void SkipOnError(F&& body) {
    try {
      body();
    } catch (const _com_error&) {
    } catch (const std::exception&) {
    }
  }

  // ---- shared procedures ----
  // The status text of the main window when one is loaded; else the text is kept for the next
  // one (never does this load a window).
  void DisplayStatusbarMessage(const std::u16string& text);
  // The kept text, emptied.
  std::u16string TakeKeptStatusbarMessage() { return std::exchange(m_keptStatus, std::u16string()); }
  std::u16string GetValueFromAlpha(Hullplan::IShellConfig& config, const std::u16string& text,
                                   LONG optionA, SHORT optionB, const std::u16string& mask,
                                   const std::u16string& title, bool force);

 private:
  void RunExit(LONG choice);
  void GoIdle();
  [[noreturn]] void EndCleanly();

  IShellHost& m_host;
  ModelFactory m_createModel;
  norrik::forms::UntrappedErrorHook m_previousHook;
  bool m_bInExit = false;
  bool m_bFatal = false;
  std::deque<LONG> m_deferredExits;
  std::u16string m_keptStatus;
};

// Adds one step to `form`'s bar while its Value is below its Max.
void StepStartupProgress(IProgressForm& form);
// The days of `month` in `year`; 0 for a month outside 1 to 12.
SHORT DaysInMonth(LONG year, LONG month);
// The first when it is not smaller than the second, else the second.
inline LONG Max(LONG a, LONG b) { return a >= b ? a : b; }
