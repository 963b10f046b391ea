/*
 * Runs the dialog's test as a chain of timed steps and turns each outcome into control states,
 * texts and report lines. OnStartTest resets the display and enters RunStep, which performs one
 * step, schedules the next and at the end either frees the Start Test button or leaves the working
 * device in place. Messages from the device arrive on another thread and reach the view through
 * ShowFromAnyThread. Scheduled and posted work shares the m_alive flag with the destructor, so
 * late calls do nothing once the dialog is gone.
 */
#include "gpibtool/gpib_test_dlg.h"

#include <new>

#include "gpibtool/ni_binding.h"
#include "gpibtool/registry_search.h"
#include "platform/nidevice/install.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace {

// The number 12 is also written out in the device-exists sentence and in the success text below,
// so a change here must be made there too.
constexpr BYTE kPrimaryAddress = 12;
constexpr BYTE kNoSecondaryAddress = 255;

const char kSoftwareLabel[] = "NI-488.2 Software Presence Verified";
const char kSoftwareMissingLabel[] = "NI-488.2 Software Presence NOT Verified";
const char kHardwareLabel[] = "GPIB Hardware Presence Verified";
const char kHardwareMissingLabel[] = "GPIB Hardware Presence NOT Verified";
const char kDeviceLabel[] = "Test your GPIB card";
// The line break puts the sentence from FailureText on a line of its own.
const char kDeviceFailed[] = "Simple Device is NOT ok!\n";

// What a user can make of a status the device could not be made with, and what to do about it.
const char* FailureSentence(LONG status) {
  switch (status) {
    case kNiStatusHardwareNotFound:
      return "No GPIB board was found: check that it is installed, then press Start Test again.";
    case kNiStatusHardwareDisabled:
      return "The GPIB board is disabled: enable it, then press Start Test again.";
    case kNiStatusHardwareInitializationFault:
      return "The GPIB board could not be started: check it and its driver, then press Start Test again.";
    case kNiStatusDeviceAlreadyExists:
      return "Another device already answers at primary address 12: end the program that runs it, then press "
             "Start Test again.";
    case kNiStatusInsufficientMemory:
      return "There is not enough memory: close other programs, then press Start Test again.";
    // Statuses without a sentence of their own end here; the name or number that FailureText
    // appends still tells them apart.
    default:
      return "The GPIB driver could not make the device: press Start Test to try again.";
  }
}

// The sentence, with the status's name (or its number when it has none) for whoever helps.
std::string FailureText(LONG status) {
  char name[80];
  StatusToText(status, name, sizeof name);
  // The comparison relies on the exact text StatusToText gives for an unknown code. If that text
  // changes, the result shows it in place of the number; today an unknown -7 reads "status -7".
  const std::string code = std::string(name) == "Unknown Status Code" ? "status " + std::to_string(status) : name;
  return std::string(FailureSentence(status)) + " (" + code + ")";
}

// A library that could not be bound, said as the device's own failures are: what to do, and
// the loader's name for what went wrong.
std::string FailureText(const CNiBindError& error) {
  const char* sentence =
      error.WhyNot() == CNiBindError::kLibraryNotFound
          ? "NiDMngr.dll can not be found: install the NI-488.2 software, then press Start Test again."
          : "NiDMngr.dll is not the library Busprobe needs: install the NI-488.2 software again, then press Start "
            "Test again.";
  return std::string(sentence) + " (" + error.StatusName() + ")";
}

}  // namespace

// Leaves four members empty. RunStep and Report test sequenceEnded and report before use, but
// schedule and postToUi are called untested, so they must be set before the dialog starts.
GpibTestServices DefaultGpibTestServices() {
  GpibTestServices services;
  services.fileExists = [](const std::u16string& path) { return norrik::FileCanBeOpenedForReading(path); };
  services.createDevice = [](CMessageDisplays* displays) {
    return std::unique_ptr<CSimpleDevice>(new CSimpleDevice(kPrimaryAddress, kNoSecondaryAddress, 0, displays));
  };
  return services;
}

CGpibTestDlg::CGpibTestDlg(IGpibTestView* view, GpibTestServices services)
    : m_pView(view), m_services(std::move(services)) {}

CGpibTestDlg::~CGpibTestDlg() {
  *m_alive = false;
  // The device goes here and not with the members: m_alive is declared after m_pDevice and would
  // be destroyed first, while the event thread may still call ShowFromAnyThread until the device
  // is gone. Updates posted in that time find the flag already false.
  m_pDevice.reset();
}

void CGpibTestDlg::OnInitDialog() {
  for (int id : {IDC_SOFTWARE_OK, IDC_SOFTWARE_MISSING, IDC_HARDWARE_OK, IDC_HARDWARE_MISSING, IDC_DEVICE_OK,
                 IDC_DEVICE_FAILED, IDC_RESULT})
    m_pView->ShowControl(id, false);
  for (int id : {IDC_SOFTWARE_LABEL, IDC_HARDWARE_LABEL, IDC_DEVICE_LABEL, IDC_INSTRUCTIONS, IDC_IN_CAPTION, IDC_IN,
                 IDC_OUT_CAPTION, IDC_OUT})
    m_pView->EnableControl(id, false);
  m_pView->EnableControl(IDC_START_TEST, true);
  m_pView->EnableControl(IDC_EXIT, true);
}

void CGpibTestDlg::OnStartTest() {
  // The flag stays set after a successful run and is cleared by RunStep after a failed one, so a
  // second click cannot start an overlapping chain.
  if (m_bStarted) return;
  m_bStarted = true;
  m_bSequenceEnded = false;
  m_bDeviceCreated = false;
  // A device that failed at an earlier start goes first: it may hold what the new one needs.
  m_pDevice.reset();
  m_pView->EnableControl(IDC_START_TEST, false);
  for (int id : {IDC_SOFTWARE_OK, IDC_SOFTWARE_MISSING, IDC_HARDWARE_OK, IDC_HARDWARE_MISSING, IDC_DEVICE_OK,
                 IDC_DEVICE_FAILED, IDC_RESULT})
    m_pView->ShowControl(id, false);
  m_pView->ShowControl(IDC_SOFTWARE_LABEL, true);
  // A check that failed at an earlier start is unknown again until it has run.
  m_pView->SetControlText(IDC_SOFTWARE_LABEL, kSoftwareLabel);
  m_pView->SetControlText(IDC_HARDWARE_LABEL, kHardwareLabel);
  for (int id : {IDC_SOFTWARE_LABEL, IDC_HARDWARE_LABEL, IDC_DEVICE_LABEL, IDC_INSTRUCTIONS, IDC_IN_CAPTION,
                 IDC_OUT_CAPTION, IDC_IN, IDC_OUT})
    m_pView->EnableControl(id, false);
  // Step 0 runs inside this call, so the software check is finished when OnStartTest returns; the
  // later steps come from the timer.
  RunStep(0);
}

// The sequence: each check, then 1000 ms and 500 ms (the window paints meanwhile), and after a
// created device the instructions, 800 ms, and the IN and OUT area.
void CGpibTestDlg::RunStep(int step) {
  // The timer may fire after the dialog is deleted, so the lambda holds a weak pointer and touches
  // `this` only once the flag is found alive and true.
  auto next = [this](unsigned ms, int following) {
    std::weak_ptr<bool> alive = m_alive;
    m_services.schedule(ms, [this, alive, following] {
      if (auto still = alive.lock(); still && *still) RunStep(following);
    });
  };
  // A case that returns through next() skips the closing code, which is reached by `break` alone.
  // The pauses add up to 3000 ms before the device is made (1000 + 500 + 1000 + 500), 4500 ms
  // before step 6 and 5300 ms before step 7. The results of both presence checks are ignored here,
  // so a missing driver or board does not stop the sequence.
  switch (step) {
    case 0: CheckSoftwarePresence(); return next(1000, 1);
    case 1: return next(500, 2);
    case 2: CheckHardwarePresence(); return next(1000, 3);
    case 3: return next(500, 4);
    case 4: m_bDeviceCreated = CreateSimpleDevice(); return next(1000, 5);
    case 5: return next(500, 6);
    case 6:
      // Without a device the instructions stay disabled and the sequence ends here, without step
      // 7.
      if (m_bDeviceCreated) {
        m_pView->EnableControl(IDC_INSTRUCTIONS, true);
        return next(800, 7);
      }
      break;
    case 7:
      for (int id : {IDC_IN_CAPTION, IDC_OUT_CAPTION, IDC_IN, IDC_OUT}) m_pView->EnableControl(id, true);
      break;
  }
  // Without a device the user can try again (after mending what the checks showed); a device
  // that works keeps serving until the dialog goes.
  if (!m_bDeviceCreated) {
    m_bStarted = false;
    m_pView->EnableControl(IDC_START_TEST, true);
  }
  // Set before the callback, so that a listener asking SequenceEnded() already gets true.
  m_bSequenceEnded = true;
  if (m_services.sequenceEnded) m_services.sequenceEnded();
}

void CGpibTestDlg::Report(const std::string& label, bool ok) {
  if (m_services.report) m_services.report(label + (ok ? ": ok" : ": NOT ok"));
}

bool CGpibTestDlg::CheckSoftwarePresence() {
  bool present = true;
  // The look-up stands left of `&&`, so each file is still asked for after an earlier one was
  // missing; one miss keeps `present` false to the end.
  for (const char16_t* file : {norrik::nidevice::kDriverPath, norrik::nidevice::kLibraryPath, norrik::nidevice::kInfPath})
    present = m_services.fileExists(file) && present;
  present = norrik::RegKeyExists(HKEY_LOCAL_MACHINE, norrik::nidevice::kVendorKey) && present;
  m_pView->ShowControl(present ? IDC_SOFTWARE_OK : IDC_SOFTWARE_MISSING, true);
  m_pView->SetControlText(IDC_SOFTWARE_LABEL, present ? kSoftwareLabel : kSoftwareMissingLabel);
  m_pView->EnableControl(IDC_SOFTWARE_LABEL, true);
  Report(present ? kSoftwareLabel : kSoftwareMissingLabel, present);
  return present;
}

bool CGpibTestDlg::CheckHardwarePresence() {
  // This asks the registry alone. What the driver itself makes of the board shows when the device
  // is created in step 4.
  bool found = FindInRegistry(HKEY_LOCAL_MACHINE, "SYSTEM\\ControlSet001\\Enum", "GPIB");
  m_pView->ShowControl(found ? IDC_HARDWARE_OK : IDC_HARDWARE_MISSING, true);
  m_pView->SetControlText(IDC_HARDWARE_LABEL, found ? kHardwareLabel : kHardwareMissingLabel);
  m_pView->EnableControl(IDC_HARDWARE_LABEL, true);
  Report(found ? kHardwareLabel : kHardwareMissingLabel, found);
  return found;
}

// Gathers the ways creation can fail (no object, an object that is not working, no memory, no
// usable library) into one result text, so the view is updated in a single place. Other exceptions
// pass through to the caller.
bool CGpibTestDlg::CreateSimpleDevice() {
  std::string result;
  bool ok = false;
  try {
    // If createDevice throws, the assignment does not happen and m_pDevice stays null, as
    // OnStartTest left it.
    m_pDevice = m_services.createDevice(this);
    if (!m_pDevice) {
      result = kDeviceFailed + FailureText(kNiStatusInsufficientMemory);
    } else {
      LONG status = 0;
      bool working = false;
      // An existing object does not prove success, so the device is asked. One that is not working
      // stays in m_pDevice until the next start or the end of the dialog.
      m_pDevice->GetStatus(&status, &working);
      if (!working) {
        result = kDeviceFailed + FailureText(status);
      } else {
        result = "Simple Device created successfully at primary address 12.";
        ok = true;
      }
    }
  } catch (const std::bad_alloc&) {
    result = kDeviceFailed + FailureText(kNiStatusInsufficientMemory);
  } catch (const CNiBindError& error) {
    result = kDeviceFailed + FailureText(error);
  }
  m_pView->ShowControl(ok ? IDC_DEVICE_OK : IDC_DEVICE_FAILED, true);
  m_pView->SetControlText(IDC_RESULT, result);
  m_pView->ShowControl(IDC_RESULT, true);
  m_pView->EnableControl(IDC_DEVICE_LABEL, true);
  Report(kDeviceLabel, ok);
  // The result text follows the outcome line, so a failure is reported with its reason.
  if (m_services.report) m_services.report(result);
  return ok;
}

void CGpibTestDlg::ShowFromAnyThread(int id, const std::string& text) {
  std::weak_ptr<bool> alive = m_alive;
  // The text is captured by value because the caller's string may be gone when the work runs.
  // postToUi must not wait: the UI thread may be deleting the device, which stops the very thread
  // that is calling here.
  m_services.postToUi([this, alive, id, text] {
    if (auto still = alive.lock(); !still || !*still) return;
    // The text is set before the control is shown, so a hidden control never appears with its old
    // content.
    m_pView->SetControlText(id, text);
    m_pView->ShowControl(id, true);
  });
}

// A null text becomes an empty one, since a std::string must not be built from a null pointer.
void CGpibTestDlg::ShowInMessage(const char* text) { ShowFromAnyThread(IDC_IN, text ? text : ""); }

void CGpibTestDlg::ShowOutMessage(const char* text) { ShowFromAnyThread(IDC_OUT, text ? text : ""); }

void CGpibTestDlg::OnExit() {
  // The device is deleted before EndDialog, which ends the program; the destructor's later reset
  // then finds nothing to do.
  m_pDevice.reset();
  m_pView->EndDialog(0);
}

// The device goes with the dialog however it ends, so the bus is left clean.
void CGpibTestDlg::OnClose() { OnExit(); }
