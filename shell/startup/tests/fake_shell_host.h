// A host and a main window that record what the shell asks of them, for the start-up's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/hullplan/fake_model.h"
#include "platform/win32/text.h"
#include "shell/startup/frm_exit.h"
#include "shell/startup/frm_sleep.h"
#include "shell/startup/mod_main.h"
#include "shell/startup/splash.h"

// Thrown by the host where the program would end.
struct ProgramEnded {
  // The type derives from neither std::exception nor _com_error, so FatalGuard and SkipOnError let
  // it pass up to the test. The value is 0 after a clean exit and 1 after the fatal road.
  int status;
};

// Carries the references a binding sets and writes down calls made on it. It shares the host's
// record, so the entries of window and host stand in one order; that record must therefore outlive
// the window.
class FakeMainWindow : public IMainWindow {
 public:
  explicit FakeMainWindow(std::vector<std::string>& record) : m_record(record) {}
  void put_HullplanObj(std::shared_ptr<Hullplan::_CModel> model) override {
    m_record.push_back("main.HullplanObj");
    m_oShell = model;
    m_oHullplan = model;
  }
  void DisplayMainForm(IProgressForm& splash) override {
    m_record.push_back("main.DisplayMainForm");
    // More steps than are left: the bar runs to 10 and stands at 3 after the binding, and
    // StepStartupProgress stops at Max, so the last three do nothing.
    for (int i = 0; i < 10; ++i) StepStartupProgress(splash);
  }
  void SetQuitEnabled(bool enabled) override { quitEnabled = enabled; }
  void Show() override { m_record.push_back("main.Show"); }
  void BringToFront() override { m_record.push_back("main.BringToFront"); }
  void DisplayStatusbarMessage(const std::u16string& text) override {
    // Kept apart from the record, so status texts do not shift the positions the tests look up.
    status.push_back(norrik::Utf16ToUtf8(text));
  }
  void SetBatteryInfo() override { m_record.push_back("main.SetBatteryInfo"); }
  void HideBatteryPart() override { m_record.push_back("main.HideBatteryPart"); }
  void ClearModuleDescriptor(int slot) override {
    m_record.push_back("main.ClearModuleDescriptor " + std::to_string(slot));
  }
  void HidePicHideout() override { m_record.push_back("main.HidePicHideout"); }
  std::u16string Translate(const std::u16string& text) override { return text; }

  bool quitEnabled = true;
  std::vector<std::string> status;

 private:
  std::vector<std::string>& m_record;
};

// Stands in for the window system: most calls leave an entry in `record`, and the hooks let a test
// act at the points where the real host would pump or wait for the user. Unloaded windows move to
// a list and are destroyed with the host, since the unload may be asked for by a handler of that
// very window.
class FakeShellHost : public IShellHost {
 public:
  std::vector<std::string> record;
  // Set by ShellFixture, as the shell is built after the host; LoadSplash and LoadSleepWindow need
  // it.
  CShell* shell = nullptr;
  std::unique_ptr<FakeMainWindow> main;
  std::vector<std::unique_ptr<FakeMainWindow>> unloadedMains;  // kept: a handler may still run
  std::unique_ptr<CSplash> splash;
  std::vector<std::unique_ptr<CSplash>> unloadedSplashes;  // kept: a handler may still run
  std::u16string keyboardAnswer;
  std::vector<KeyboardRequest> keyboardRequests;
  // Runs inside the pump, so a test can make a request in the middle of a start-up or an exit;
  // DoEvents itself is not recorded.
  std::function<void()> onDoEvents;
  std::function<void()> onErrorTrap;
  std::function<void(CExitDialog&)> onExitDialog;          // answers the exit dialog
  std::function<void(CPasswordDialog&)> onPasswordDialog;  // works the password dialog
  std::unique_ptr<CSleepWindow> sleep;
  std::vector<std::unique_ptr<CSleepWindow>> unloadedSleeps;  // kept: a handler may still run

  void SetScreenBusy(bool busy) override { record.push_back(busy ? "busy" : "normal"); }
  void DoEvents() override {
    if (onDoEvents) onDoEvents();
  }
  void Beep() override { record.push_back("beep"); }
  void SetTaskBarVisible(bool visible) override {
    record.push_back(visible ? "taskbar shown" : "taskbar hidden");
  }
  void ShowExclamation(const std::u16string& text) override {
    record.push_back("exclamation " + norrik::Utf16ToUtf8(text));
  }
  void ShowInformation(const std::u16string& text) override {
    record.push_back("information " + norrik::Utf16ToUtf8(text));
  }
  void ShowErrorTrap(const std::u16string& description, const std::u16string& source) override {
    record.push_back("errortrap " + norrik::Utf16ToUtf8(description) + " | " +
                     norrik::Utf16ToUtf8(source));
    if (onErrorTrap) onErrorTrap();
  }
  void ShowHideWindows() override { record.push_back("hidewindows shown"); }
  void UnloadHideWindows() override { record.push_back("hidewindows unloaded"); }
  CSplash& LoadSplash() override {
    record.push_back("splash loaded");
    if (splash) unloadedSplashes.push_back(std::move(splash));
    splash = std::make_unique<CSplash>(*shell);
    splash->Form_Load();
    return *splash;
  }
  void UnloadSplash() override {
    record.push_back("splash unloaded");
    if (!splash) return;
    // Releases the model's references at once, so a kept screen does not keep an old model alive.
    splash->Form_Unload();
    unloadedSplashes.push_back(std::move(splash));
  }
  IMainWindow* MainWindow() override { return main.get(); }
  IMainWindow& LoadMainWindow() override {
    if (!main) {
      record.push_back("main loaded");
      main = std::make_unique<FakeMainWindow>(record);
    }
    return *main;
  }
  void UnloadMainWindow() override {
    record.push_back("main unloaded");
    if (!main) return;
    // What the real window lets go of when it is destroyed, later.
    main->m_oShell.reset();
    main->m_oHullplan.reset();
    // Moving it out leaves `main` null, which is how MainWindow tells the start-up that its window
    // has gone.
    unloadedMains.push_back(std::move(main));
  }
  std::u16string OnScreenKeyboard(const KeyboardRequest& request) override {
    keyboardRequests.push_back(request);
    return keyboardAnswer;
  }
  void ShowHelpPage(const std::u16string& page) override {
    record.push_back("help " + norrik::Utf16ToUtf8(page));
  }
  void ShowHelpMissing() override { record.push_back("help missing"); }
  void CloseHelp() override { record.push_back("help closed"); }
  void ShowExitDialog(CExitDialog& dialog) override {
    record.push_back("exit dialog shown");
    if (onExitDialog) onExitDialog(dialog);
  }
  void ShowPasswordDialog(CPasswordDialog& dialog) override {
    record.push_back("password dialog shown");
    if (onPasswordDialog) onPasswordDialog(dialog);
  }
  void CloseDialogs() override { record.push_back("dialogs closed"); }
  void DismissErrorTrap() override { record.push_back("errortrap dismissed"); }
  CSleepWindow& LoadSleepWindow() override {
    record.push_back("sleep loaded");
    if (sleep) unloadedSleeps.push_back(std::move(sleep));
    sleep = std::make_unique<CSleepWindow>(*shell);
    return *sleep;
  }
  void UnloadSleepWindow() override {
    record.push_back("sleep unloaded");
    if (!sleep) return;
    sleep->KillShellLink();
    unloadedSleeps.push_back(std::move(sleep));
  }
  [[noreturn]] void EndProgram(int status) override {
    // The entry goes in before the throw, so a test can still read the status from the record; the
    // throw also keeps the promise not to return.
    record.push_back("end " + std::to_string(status));
    throw ProgramEnded{status};
  }

  bool Saw(const std::string& entry) const {
    return std::find(record.begin(), record.end(), entry) != record.end();
  }
  // Position of `entry` in the record; -1 when missing.
  int IndexOf(const std::string& entry) const {
    auto it = std::find(record.begin(), record.end(), entry);
    return it == record.end() ? -1 : static_cast<int>(it - record.begin());
  }
};

// A shell over a fake host whose start-ups create FakeModels prepared by `prepare`.
struct ShellFixture {
  FakeShellHost host;
  std::function<void(Hullplan::FakeState&)> prepare;
  // One entry for each model created, in order, so Model(1) is the one made after a logout. They
  // are weak so that the fixture does not keep a dropped model alive; Model then returns null.
  std::vector<std::weak_ptr<Hullplan::FakeModel>> models;
  CShell shell{host, [this] {
                 auto m = std::make_shared<Hullplan::FakeModel>();
                 // Read at each creation, so a test may set it after the fixture is built but
                 // before the tick that runs Startup.
                 if (prepare) prepare(m->State());
                 models.push_back(m);
                 return m;
               }};
  ShellFixture() { host.shell = &shell; }
  std::shared_ptr<Hullplan::FakeModel> Model(std::size_t i = 0) { return models.at(i).lock(); }
};

// A shell started and bound, as the direct branch leaves it (password control off unless
// `prepare` turns it on), its record cleared.
struct RunningShell : ShellFixture {
  explicit RunningShell(std::function<void(Hullplan::FakeState&)> p = {}) {
    prepare = std::move(p);
    EXPECT_TRUE(shell.Main(u"Wrenchbay6"));
    // The armed timer has no event loop here, so its tick is made by hand; it creates the model,
    // binds it and shows the main window.
    host.splash->tmrStart_Timer();
    EXPECT_NE(host.main, nullptr);
    host.record.clear();
  }
};

