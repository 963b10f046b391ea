// Recording faces of what the main window's presenters ask of the window around them, and the
// event log they write to.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/hullplan/hullplan.h"
#include "platform/win32/text.h"
#include "shell/mainwindow/system_info.h"
#include "shell/startup/tests/event_log_root.h"

// Whether an entry of the central event log holds `text` ("type:number:text" entries; type 1
// error, 4 information).
inline bool LogHas(const EventLogRoot& root, const std::string& text) {
  // The text may stand anywhere in an entry, so a short one can match more than was meant;
  // including the type and number narrows it down.
  for (const std::string& entry : root.Entries())
    if (entry.find(text) != std::string::npos) return true;
  return false;
}

// The calls go to one list in the order they arrive, so a test can check, for example, that busy
// comes before a status text and normal after it.
struct RecordingSystemInfoHost : ISystemInfoHost {
  void ShowInformation(const std::u16string& text) override { calls.push_back("info:" + norrik::Utf16ToUtf8(text)); }
  void SetStatus(const std::u16string& text) override { calls.push_back("status:" + norrik::Utf16ToUtf8(text)); }
  void SetBusy(bool busy) override { calls.push_back(busy ? "busy" : "normal"); }
  void DoEvents() override { calls.push_back("events"); }
  // Recorded before the answer is given, so an attempt made to fail through openWorks still shows.
  bool OpenLink(const std::u16string& address) override {
    calls.push_back("open:" + norrik::Utf16ToUtf8(address));
    return openWorks;
  }
  void ShowHelpPage(const std::u16string& page) override { calls.push_back("page:" + norrik::Utf16ToUtf8(page)); }
  void ShowHelpMissing() override { calls.push_back("help missing"); }
  std::vector<std::string> calls;
  bool openWorks = true;
};

#include "shell/mainwindow/launch_pads.h"

struct RecordingStarter : Hullplan::IProgramStarter {
  // Starts no program: the call is kept, success is reported, and the second argument is left
  // untouched.
  bool Start(const Hullplan::ProgramCall& call, std::u16string*) override {
    calls.push_back(call);
    return true;
  }
  std::vector<Hullplan::ProgramCall> calls;
};

struct RecordingLaunchHost : ILaunchHost {
  void SetStatus(const std::u16string& text) override { calls.push_back("status:" + norrik::Utf16ToUtf8(text)); }
  void SetBusy(bool busy) override { calls.push_back(busy ? "busy" : "normal"); }
  void ShowWarning(const std::u16string& text) override { calls.push_back("box:" + norrik::Utf16ToUtf8(text)); }
  void ShowSettings(bool instrument) override { calls.push_back(instrument ? "frmSettings" : "frmPCSettings"); }
  void ShowPasswords() override { calls.push_back("frmPassword"); }
  // onSelect runs after the record and before cancelSelection is read, so the callback can act in
  // the middle of a selection and still decide its outcome.
  bool SelectModules(LONG position) override {
    calls.push_back("select:" + std::to_string(position));
    if (onSelect) onSelect();
    return !cancelSelection;
  }
  // A question and not an action, so it leaves no entry; a window exists when its exact title is
  // in windows.
  bool WindowExists(const std::u16string& title) override {
    return std::find(windows.begin(), windows.end(), title) != windows.end();
  }
  bool BringWindowForward(const std::u16string& title) override {
    calls.push_back("forward:" + norrik::Utf16ToUtf8(title));
    return true;
  }
  Hullplan::IProgramStarter& Starter() override { return starter; }

  std::vector<std::string> calls;
  std::vector<std::u16string> windows;
  bool cancelSelection = false;
  std::function<void()> onSelect;
  RecordingStarter starter;
};

// The pads' model in memory: what each list holds, any member made to fail by name, launches
// recorded.
struct FakeLaunchModel : ILaunchModel {
  // The starter is kept by reference and has to outlive the model. In starter(starter) the outer
  // name is the member and the inner one the parameter.
  explicit FakeLaunchModel(Hullplan::IProgramStarter& starter) : starter(starter) {}
  // A member that can be made to fail calls this first with its own name. A name found in failures
  // raises its HRESULT with a text such as "UserLevel failed"; other names pass through.
  void Enter(const std::string& member) {
    const auto it = failures.find(member);
    if (it != failures.end()) Hullplan::RaiseError(it->second, norrik::Utf8ToUtf16(member + " failed"));
  }
  std::vector<LONG> VisibleUtilities() override { Enter("VisibleUtilities"); return visible; }
  LONG ConfigurationAccess() override { Enter("ConfigurationAccess"); return access; }
  LONG UserLevel() override { Enter("UserLevel"); return level; }
  bool StandardMayRunSetup() override { Enter("StandardMayRunSetup"); return mayRunSetup; }
  bool InstrumentMode() override { return instrument; }
  std::u16string GetUtilityCommand(LONG id) override {
    Enter("GetUtilityCommand");
    // Indexing a map adds a missing key, so an id without a command answers with an empty string.
    return commands[id];
  }
  void OpenFileExplorer() override { launches.push_back("explorer"); }
  // The launcher is given the starter, so look for its program calls there and not in launches.
  std::shared_ptr<Hullplan::ILauncher> CreateLauncher(const std::u16string& name, const std::u16string& path) override {
    return Hullplan::CreateLauncher(name, path, starter);
  }
  std::vector<PadApp> UtilityApps() override { Enter("UtilityApps"); return utilityApps; }
  void LaunchUtilityApp(LONG position) override { launches.push_back("utility:" + std::to_string(position)); }
  std::vector<PadApp> IntegratedApps() override { return integratedApps; }
  // A single position has module requirements, two of them; by default it is position 0.
  LONG ModuleSpecCount(LONG position) override { return position == specsAt ? 2 : 0; }
  void LaunchIntegratedApp(LONG position) override {
    // Checked before the launch is recorded, so one made to fail leaves nothing in launches.
    Enter("LaunchIntegratedApp");
    launches.push_back("integrated:" + std::to_string(position));
  }
  std::vector<Family> OfflineFamilies() override { return families; }
  void LaunchOfflineApp(LONG family, LONG position) override {
    Enter("LaunchOfflineApp");
    launches.push_back("offline:" + std::to_string(family) + ":" + std::to_string(position));
  }

  Hullplan::IProgramStarter& starter;
  std::map<std::string, HRESULT> failures;
  std::vector<LONG> visible = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  LONG access = 2;
  LONG level = Hullplan::kUserLevelAdministrator;
  bool mayRunSetup = false;
  bool instrument = true;
  std::map<LONG, std::u16string> commands;
  std::vector<PadApp> utilityApps;
  std::vector<PadApp> integratedApps;
  LONG specsAt = 0;
  std::vector<Family> families;
  std::vector<std::string> launches;
};
