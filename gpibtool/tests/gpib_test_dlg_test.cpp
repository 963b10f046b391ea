// The test dialog's presenter with a recording view, immediate timers and the library stand-in.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <thread>

#include "gpibtool/gpib_test_dlg.h"
#include "gpibtool/ni_binding.h"
#include "gpibtool/tests/library_fixture.h"
#include "platform/nidevice/bus.h"

namespace {

using busprobe::testing::TempRootWithBoard;

// An id the presenter never touched is in neither set of a pair, so Shown() and Enabled() are
// false for it. Each call moves the id to one set and out of the other, so the latest call wins.
class RecordingView : public IGpibTestView {
 public:
  void ShowControl(int id, bool visible) override {
    (visible ? shown : hidden).insert(id);
    (visible ? hidden : shown).erase(id);
  }
  void EnableControl(int id, bool enabled) override {
    (enabled ? enabledIds : disabledIds).insert(id);
    (enabled ? disabledIds : enabledIds).erase(id);
  }
  void SetControlText(int id, const std::string& text) override { texts[id] = text; }
  void EndDialog(int code) override { ended = code; }
  bool Shown(int id) const { return shown.count(id) > 0; }
  bool Enabled(int id) const { return enabledIds.count(id) > 0; }
  std::set<int> shown, hidden, enabledIds, disabledIds;
  // Reading through texts[id] adds an empty entry, so a test that asks whether a text was ever set
  // has to use count().
  std::map<int, std::string> texts;
  // -1 means that EndDialog has not been called; both ways out of the dialog pass 0.
  int ended = -1;
};

// A presenter whose timers and UI queue run when the test says.
class Dialog {
 public:
  // `create`, when given, makes the device instead of the library.
  explicit Dialog(bool linkedLibrary, std::function<std::unique_ptr<CSimpleDevice>(CMessageDisplays*)> create = {}) {
    // Static, so the address handed over stays valid after this constructor returns. A null
    // binding makes the tool load the library from its file instead.
    static const NiDeviceBinding linked{CreateNiDeviceInterfaceObj, DeleteNiDeviceInterfaceObj};
    SetNiDeviceBindingForTesting(linkedLibrary ? &linked : nullptr);
    GpibTestServices services = DefaultGpibTestServices();
    // No time passes: the pause is only noted and the step is kept until RunSequence() takes it,
    // so a test can check the pauses without waiting for them.
    services.schedule = [this](unsigned ms, std::function<void()> step) {
      pauses.push_back(ms);
      steps.push_back(std::move(step));
    };
    services.postToUi = [this](std::function<void()> work) {
      // The lock lets another thread post while the test takes the queue. Nothing posted runs
      // before RunPosted(), which plays the part of the UI thread.
      std::lock_guard<std::mutex> hold(lock);
      posted.push_back(std::move(work));
    };
    // The default factory has to be filled in before the wrapper below is built: the wrapper
    // copies `create`, and a copy of an empty function would throw when called.
    if (!create) create = services.createDevice;
    services.createDevice = [this, create](CMessageDisplays* displays) {
      // Counted before the call, so attempts that throw or return null count as well.
      ++creations;
      return create(displays);
    };
    services.report = [this](const std::string& line) { reports.push_back(line); };
    presenter = std::make_unique<CGpibTestDlg>(&view, std::move(services));
    presenter->OnInitDialog();
  }
  // Presses Start and runs steps until none is left, including those that steps schedule
  // themselves. They run in the order they were scheduled, whatever their pauses. If OnStartTest
  // schedules nothing, this does nothing more.
  void RunSequence() {
    presenter->OnStartTest();
    while (!steps.empty()) {
      // The step is moved out and popped before it runs, so whatever it schedules joins a queue
      // that no longer holds it.
      auto step = std::move(steps.front());
      steps.pop_front();
      step();
    }
  }
  // The queue is swapped out under the lock and run without it. Work that posts again would
  // otherwise lock the same mutex twice on one thread; such work waits for the next RunPosted().
  void RunPosted() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> hold(lock);
      work.swap(posted);
    }
    for (auto& w : work) w();
  }
  RecordingView view;
  std::unique_ptr<CGpibTestDlg> presenter;
  std::vector<unsigned> pauses;
  std::deque<std::function<void()>> steps;
  std::mutex lock;
  std::deque<std::function<void()>> posted;
  std::vector<std::string> reports;
  int creations = 0;
};

std::string LibraryFile() { return norrik::PlatformProgramPath("libnorrik-nidevice.so"); }

TEST(GpibTestDialog, StartsWithOnlyStartAndExitUsable) {
  TempRootWithBoard root;
  Dialog dialog(true);
  // This loop and the next also pass for controls the presenter never touched, since the view
  // counts those as neither shown nor enabled.
  for (int id : {IDC_SOFTWARE_OK, IDC_SOFTWARE_MISSING, IDC_HARDWARE_OK, IDC_HARDWARE_MISSING, IDC_DEVICE_OK,
                 IDC_DEVICE_FAILED, IDC_RESULT})
    EXPECT_FALSE(dialog.view.Shown(id)) << id;
  for (int id : {IDC_SOFTWARE_LABEL, IDC_HARDWARE_LABEL, IDC_DEVICE_LABEL, IDC_INSTRUCTIONS, IDC_IN, IDC_OUT})
    EXPECT_FALSE(dialog.view.Enabled(id)) << id;
  EXPECT_TRUE(dialog.view.Enabled(IDC_START_TEST));
  EXPECT_TRUE(dialog.view.Enabled(IDC_EXIT));
}

TEST(GpibTestDialog, AMissingLibraryGivesCrossesAndTheNotFoundText) {
  TempRootWithBoard root;
  Dialog dialog(false);  // bound from the file, which is not there
  // The sequence doesn't stop at the first failure: with the software missing, the hardware and
  // device checks still run and get their own crosses.
  dialog.RunSequence();
  EXPECT_TRUE(dialog.view.Shown(IDC_SOFTWARE_MISSING));
  EXPECT_FALSE(dialog.view.Shown(IDC_SOFTWARE_OK));
  EXPECT_TRUE(dialog.view.Shown(IDC_HARDWARE_MISSING));
  EXPECT_TRUE(dialog.view.Shown(IDC_DEVICE_FAILED));
  EXPECT_EQ(dialog.view.texts[IDC_RESULT],
            "Simple Device is NOT ok!\nNiDMngr.dll can not be found: install the NI-488.2 software, then press Start "
            "Test again. (ERROR_MOD_NOT_FOUND)");
  EXPECT_TRUE(dialog.view.Shown(IDC_RESULT));
  // A failed check reads as failed beside its cross.
  EXPECT_EQ(dialog.view.texts[IDC_SOFTWARE_LABEL], "NI-488.2 Software Presence NOT Verified");
  EXPECT_EQ(dialog.view.texts[IDC_HARDWARE_LABEL], "GPIB Hardware Presence NOT Verified");
  // One report for each check, made of its label and verdict, then the result text as the last
  // line. The first two labels change their wording on failure, while the card label stays the
  // same and only its verdict differs.
  EXPECT_EQ(dialog.reports, (std::vector<std::string>{"NI-488.2 Software Presence NOT Verified: NOT ok",
                                                      "GPIB Hardware Presence NOT Verified: NOT ok",
                                                      "Test your GPIB card: NOT ok", dialog.view.texts[IDC_RESULT]}));
  // The three check labels become enabled even when their checks fail; the In and Out area is
  // enabled only by a working device.
  for (int id : {IDC_SOFTWARE_LABEL, IDC_HARDWARE_LABEL, IDC_DEVICE_LABEL}) EXPECT_TRUE(dialog.view.Enabled(id));
  for (int id : {IDC_INSTRUCTIONS, IDC_IN_CAPTION, IDC_OUT_CAPTION, IDC_IN, IDC_OUT})
    EXPECT_FALSE(dialog.view.Enabled(id)) << id;
  EXPECT_TRUE(dialog.presenter->SequenceEnded());
  // Three checks, each pausing 1000 and then 500. A working device adds a seventh pause of 800,
  // which must not appear here.
  EXPECT_EQ(dialog.pauses, (std::vector<unsigned>{1000, 500, 1000, 500, 1000, 500}));
}

// A failed start says what went wrong in words, with the status's name for whoever helps, and
// leaves Start Test usable: once the board is there, the next start makes a working device.
TEST(GpibTestDialog, NoBoardIsSaidInWordsAndStartTestTriesAgain) {
  TempRootWithBoard root;
  // The last argument says whether a board comes with the software; an empty string means that the
  // installation succeeded.
  ASSERT_EQ(norrik::nidevice::InstallSimulatedSoftware(LibraryFile(), false), "");
  Dialog dialog(false);  // the installed file
  dialog.RunSequence();
  // The software check stands on its own: it passes here although the device can't be made.
  EXPECT_TRUE(dialog.view.Shown(IDC_SOFTWARE_OK));
  EXPECT_TRUE(dialog.view.Shown(IDC_HARDWARE_MISSING));
  EXPECT_EQ(dialog.view.texts[IDC_SOFTWARE_LABEL], "NI-488.2 Software Presence Verified");
  EXPECT_EQ(dialog.view.texts[IDC_HARDWARE_LABEL], "GPIB Hardware Presence NOT Verified");
  EXPECT_TRUE(dialog.view.Shown(IDC_DEVICE_FAILED));
  EXPECT_EQ(dialog.view.texts[IDC_RESULT],
            "Simple Device is NOT ok!\nNo GPIB board was found: check that it is installed, then press Start Test "
            "again. (NIDEVICE_STATUS_HARDWARE_NOT_FOUND)");
  EXPECT_FALSE(dialog.view.Enabled(IDC_IN));
  EXPECT_TRUE(dialog.presenter->SequenceEnded());
  EXPECT_TRUE(dialog.view.Enabled(IDC_START_TEST));
  // A device whose set-up failed is kept until the dialog goes or the next start.
  EXPECT_NE(dialog.presenter->Device(), nullptr);

  // The board is added under the same root while the dialog stays open, so the second start has to
  // look again and not reuse what the first one found.
  ASSERT_EQ(norrik::nidevice::InstallSimulatedSoftware(LibraryFile(), true), "");
  // Emptied so that the comparison at the end covers the second run alone. The view is not reset,
  // which lets the checks below prove that the old crosses are taken away.
  dialog.reports.clear();
  dialog.RunSequence();
  // The device kept from the failed start is not reused: the second start makes a new one.
  EXPECT_EQ(dialog.creations, 2);
  EXPECT_TRUE(dialog.view.Shown(IDC_HARDWARE_OK));
  EXPECT_FALSE(dialog.view.Shown(IDC_HARDWARE_MISSING));
  EXPECT_EQ(dialog.view.texts[IDC_HARDWARE_LABEL], "GPIB Hardware Presence Verified");
  EXPECT_TRUE(dialog.view.Shown(IDC_DEVICE_OK));
  EXPECT_FALSE(dialog.view.Shown(IDC_DEVICE_FAILED));
  EXPECT_EQ(dialog.view.texts[IDC_RESULT], "Simple Device created successfully at primary address 12.");
  EXPECT_TRUE(dialog.view.Enabled(IDC_IN));
  EXPECT_FALSE(dialog.view.Enabled(IDC_START_TEST));
  EXPECT_TRUE(norrik::nidevice::DeviceServes(12));
  EXPECT_EQ(dialog.reports, (std::vector<std::string>{"NI-488.2 Software Presence Verified: ok",
                                                      "GPIB Hardware Presence Verified: ok", "Test your GPIB card: ok",
                                                      "Simple Device created successfully at primary address 12."}));
}

// Each way the library can refuse the device gets its sentence and the status's name, and
// every one of them leaves Start Test usable.
TEST(GpibTestDialog, EachRefusalOfTheLibraryIsSaidInWords) {
  // `entry` is the library call that fails and `result` what it returns. The rows cover making the
  // object, enabling it and posting the first input buffer, so a failure after the object exists
  // is reported like an early one. The last row gets the general sentence, which names no cause.
  struct Case {
    int entry;
    std::int32_t result;
    const char* text;
  } cases[] = {
      {norrik::nidevice::kCallCreate, kNiResultHardwareNotFound,
       "No GPIB board was found: check that it is installed, then press Start Test again. "
       "(NIDEVICE_STATUS_HARDWARE_NOT_FOUND)"},
      {norrik::nidevice::kCallCreate, kNiResultInsufficientMemory,
       "There is not enough memory: close other programs, then press Start Test again. "
       "(NIDEVICE_STATUS_INSUFFICIENT_MEMORY)"},
      {kNiEntryEnable, kNiResultDeviceAlreadyExists,
       "Another device already answers at primary address 12: end the program that runs it, then press Start Test "
       "again. (NIDEVICE_STATUS_DEVICE_ALREADY_EXISTS)"},
      {kNiEntryEnable, kNiResultHardwareDisabled,
       "The GPIB board is disabled: enable it, then press Start Test again. (NIDEVICE_STATUS_HARDWARE_DISABLED)"},
      {kNiEntryEnable, kNiResultHardwareInitializationFault,
       "The GPIB board could not be started: check it and its driver, then press Start Test again. "
       "(NIDEVICE_STATUS_HARDWARE_INITIALIZATION_FAULT)"},
      {kNiEntryPostInput, kNiResultEventMsgLoopEnabled,
       "The GPIB driver could not make the device: press Start Test to try again. "
       "(NIDEVICE_STATUS_EVENT_MSG_LOOP_ENABLED)"},
  };
  for (const Case& c : cases) {
    TempRootWithBoard root;
    Dialog dialog(true);
    norrik::nidevice::TestController bus;
    // Injecting after the dialog is built is early enough, because the device is made only by a
    // step of the sequence. It has to come before RunSequence(), or the create would succeed.
    bus.InjectResult(c.entry, c.result);
    dialog.RunSequence();
    EXPECT_EQ(dialog.view.texts[IDC_RESULT], std::string("Simple Device is NOT ok!\n") + c.text) << c.result;
    EXPECT_TRUE(dialog.view.Shown(IDC_DEVICE_FAILED)) << c.result;
    EXPECT_TRUE(dialog.view.Enabled(IDC_START_TEST)) << c.result;
  }
}

// Every way the device can fail to be made says its sentence and, in brackets, the name of
// what went wrong, as the library's refusals do; each leaves Start Test usable.
TEST(GpibTestDialog, EveryFailureToMakeTheDeviceNamesItsStatus) {
  using Create = std::function<std::unique_ptr<CSimpleDevice>(CMessageDisplays*)>;
  struct Case {
    const char* name;
    Create create;
    const char* text;
  };
  // A null device and a thrown bad_alloc must read the same to the user. The two CNiBindError rows
  // differ only in their reason, which picks both the sentence and the name in brackets.
  const Case cases[] = {
      {"no device object", [](CMessageDisplays*) { return std::unique_ptr<CSimpleDevice>(); },
       "There is not enough memory: close other programs, then press Start Test again. "
       "(NIDEVICE_STATUS_INSUFFICIENT_MEMORY)"},
      {"allocation fails",
       [](CMessageDisplays*) -> std::unique_ptr<CSimpleDevice> { throw std::bad_alloc(); },
       "There is not enough memory: close other programs, then press Start Test again. "
       "(NIDEVICE_STATUS_INSUFFICIENT_MEMORY)"},
      {"library missing",
       [](CMessageDisplays*) -> std::unique_ptr<CSimpleDevice> {
         throw CNiBindError(CNiBindError::kLibraryNotFound, "missing");
       },
       "NiDMngr.dll can not be found: install the NI-488.2 software, then press Start Test again. "
       "(ERROR_MOD_NOT_FOUND)"},
      {"export missing",
       [](CMessageDisplays*) -> std::unique_ptr<CSimpleDevice> {
         throw CNiBindError(CNiBindError::kExportNotFound, "no export");
       },
       "NiDMngr.dll is not the library Busprobe needs: install the NI-488.2 software again, then press Start Test "
       "again. (ERROR_PROC_NOT_FOUND)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRootWithBoard root;
    // `c.create` alone decides the outcome here. What it throws has to be caught inside the
    // presenter's step; otherwise it would leave RunSequence() and end the test.
    Dialog dialog(true, c.create);
    dialog.RunSequence();
    EXPECT_EQ(dialog.view.texts[IDC_RESULT], std::string("Simple Device is NOT ok!\n") + c.text);
    EXPECT_TRUE(dialog.view.Shown(IDC_DEVICE_FAILED));
    EXPECT_FALSE(dialog.view.Shown(IDC_DEVICE_OK));
    EXPECT_FALSE(dialog.view.Enabled(IDC_IN));
    EXPECT_TRUE(dialog.view.Enabled(IDC_START_TEST));
    // An assertion and not an expectation, since back() on an empty vector is undefined.
    ASSERT_FALSE(dialog.reports.empty());
    EXPECT_EQ(dialog.reports.back(), dialog.view.texts[IDC_RESULT]);
  }
}

TEST(GpibTestDialog, InstalledSoftwareAndBoardGiveAWorkingDeviceAndTheInOutArea) {
  TempRootWithBoard root;
  ASSERT_EQ(norrik::nidevice::InstallSimulatedSoftware(LibraryFile(), true), "");
  Dialog dialog(false);
  dialog.RunSequence();
  for (int id : {IDC_SOFTWARE_OK, IDC_HARDWARE_OK, IDC_DEVICE_OK, IDC_RESULT}) EXPECT_TRUE(dialog.view.Shown(id)) << id;
  for (int id : {IDC_SOFTWARE_MISSING, IDC_HARDWARE_MISSING, IDC_DEVICE_FAILED}) EXPECT_FALSE(dialog.view.Shown(id));
  EXPECT_EQ(dialog.view.texts[IDC_RESULT], "Simple Device created successfully at primary address 12.");
  for (int id : {IDC_INSTRUCTIONS, IDC_IN_CAPTION, IDC_OUT_CAPTION, IDC_IN, IDC_OUT})
    EXPECT_TRUE(dialog.view.Enabled(id)) << id;
  // The six pauses of the three checks plus a last one of 800, which a failed device doesn't get.
  EXPECT_EQ(dialog.pauses, (std::vector<unsigned>{1000, 500, 1000, 500, 1000, 500, 800}));
  EXPECT_EQ(dialog.reports, (std::vector<std::string>{"NI-488.2 Software Presence Verified: ok",
                                                      "GPIB Hardware Presence Verified: ok", "Test your GPIB card: ok",
                                                      "Simple Device created successfully at primary address 12."}));

  // The displays follow the bus, on the UI thread only.
  auto reply = norrik::nidevice::SendBusRequest(12, {norrik::nidevice::BusOp::Write, {'*', 'I', 'D', 'N', '?'}});
  ASSERT_EQ(reply.status, 0);
  // The write has already been answered, yet the display is untouched: the device only posts the
  // update, and the text appears once RunPosted() runs it. count() is used so that this check
  // doesn't create the entry.
  EXPECT_EQ(dialog.view.texts.count(IDC_IN), 0u);
  dialog.RunPosted();
  EXPECT_EQ(dialog.view.texts[IDC_IN], "*IDN?");
  EXPECT_EQ(dialog.view.texts[IDC_OUT], "");
  // Collects the answer to the *IDN? written above. The Out display follows in the same way, after
  // another RunPosted().
  reply = norrik::nidevice::SendBusRequest(12, {norrik::nidevice::BusOp::Read, {}});
  EXPECT_EQ(std::string(reply.data.begin(), reply.data.end()), CSimpleDevice::kIdentification);
  dialog.RunPosted();
  EXPECT_EQ(dialog.view.texts[IDC_OUT], CSimpleDevice::kIdentification);
}

TEST(GpibTestDialog, StartTestRunsOnceWhenTheDeviceWorks) {
  TempRootWithBoard root;
  Dialog dialog(true);
  dialog.RunSequence();
  EXPECT_FALSE(dialog.view.Enabled(IDC_START_TEST));
  std::size_t pauses = dialog.pauses.size();
  // OnStartTest is called directly here, so the disabled button can't be what stops it: the
  // presenter itself must ignore a start while its device works. No new pause and no second
  // creation show that it scheduled nothing.
  dialog.RunSequence();
  EXPECT_EQ(dialog.creations, 1);
  EXPECT_EQ(dialog.pauses.size(), pauses);
}

TEST(GpibTestDialog, EveryWayOutDeletesTheDevice) {
  // Each round has its own root and dialog, so the second way out is tried on a device of its own.
  for (bool viaExit : {true, false}) {
    TempRootWithBoard root;
    Dialog dialog(true);
    dialog.RunSequence();
    ASSERT_TRUE(norrik::nidevice::DeviceServes(12));
    if (viaExit)
      dialog.presenter->OnExit();
    else
      dialog.presenter->OnClose();
    EXPECT_EQ(dialog.view.ended, 0);
    // Checked while the presenter still exists: the device is deleted on the way out, not left to
    // the presenter's destructor, and address 12 is free again at once.
    EXPECT_EQ(dialog.presenter->Device(), nullptr);
    EXPECT_FALSE(norrik::nidevice::DeviceServes(12));
  }
}

TEST(GpibTestDialog, StepsAndDisplayUpdatesAfterTheDialogWentDoNothing) {
  TempRootWithBoard root;
  Dialog dialog(true);
  // Called without RunSequence(), so the first step stays pending, as if the dialog closed during
  // a pause. ShowInMessage adds a display update that is pending too.
  dialog.presenter->OnStartTest();
  dialog.presenter->ShowInMessage("late");
  // The steps are moved to a local queue so that one which schedules another would not change the
  // container being looped over.
  auto steps = std::move(dialog.steps);
  dialog.presenter.reset();
  // The callbacks outlive the presenter they were made for, so each must find out that it is gone
  // before touching it or the view. No text and no creation show that they did nothing.
  for (auto& step : steps) step();
  dialog.RunPosted();
  EXPECT_EQ(dialog.view.texts.count(IDC_IN), 0u);
  EXPECT_EQ(dialog.creations, 0);
}

}  // namespace
