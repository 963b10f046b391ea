// CGpibTestDlg: the behaviour of Busprobe's dialog, without widgets. "Start Test" runs the
// check sequence (software, hardware, device) on timers with its pauses; the checks show a
// check or a cross; a created device writes the IN and OUT displays.
//
// The presenter runs on the user interface thread. The device's display calls come from the
// library's event thread and are handed to the UI thread through GpibTestServices::postToUi.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gpibtool/simple_device.h"

// The dialog's controls, by their ids.
enum GpibTestControl : int {
  IDC_START_TEST = 1008,
  IDC_SOFTWARE_OK = 1030,
  IDC_SOFTWARE_MISSING = 1023,
  IDC_SOFTWARE_LABEL = 1003,
  IDC_HARDWARE_OK = 1018,
  IDC_HARDWARE_MISSING = 1021,
  IDC_HARDWARE_LABEL = 1006,
  IDC_DEVICE_OK = 1019,
  IDC_DEVICE_FAILED = 1022,
  IDC_DEVICE_LABEL = 1007,
  IDC_RESULT = 1025,
  IDC_INSTRUCTIONS = 1027,
  IDC_IN_CAPTION = 1031,
  IDC_IN = 1026,
  IDC_OUT_CAPTION = 1032,
  IDC_OUT = 1028,
  IDC_EXIT = 1005,
};

// What the presenter asks of the widgets.
class IGpibTestView {
 public:
  virtual ~IGpibTestView() = default;
  virtual void ShowControl(int id, bool visible) = 0;
  virtual void EnableControl(int id, bool enabled) = 0;
  // `text` is Windows-1252 with "\n" for a line break.
  virtual void SetControlText(int id, const std::string& text) = 0;
  // Ends the dialog and the program with `exitCode`.
  virtual void EndDialog(int exitCode) = 0;
};

struct GpibTestServices {
  // Runs `step` on the UI thread after `ms` milliseconds (the event loop keeps painting).
  std::function<void(unsigned ms, std::function<void()> step)> schedule;
  // Runs `work` on the UI thread soon; callable from any thread, never waits.
  std::function<void(std::function<void()> work)> postToUi;
  // Whether a file exists, by its Windows path.
  std::function<bool(const std::u16string& path)> fileExists;
  // Makes the device; may throw CNiBindError. Default: CSimpleDevice(12, 255, 0, displays).
  std::function<std::unique_ptr<CSimpleDevice>(CMessageDisplays* displays)> createDevice;
  // Told each check's outcome ("label: ok" or "label: NOT ok") and then the result text.
  std::function<void(const std::string& line)> report;
  // Told once the sequence has ended.
  std::function<void()> sequenceEnded;
};

// The services of the real program: the platform's file look-up and the real device; the
// caller sets schedule and postToUi (they need the UI toolkit).
GpibTestServices DefaultGpibTestServices();

class CGpibTestDlg : public CMessageDisplays {
 public:
  static constexpr const char* kCaption = "Lumetra - Busprobe Driver";
  static constexpr const char* kAboutItem = "&About Busprobe...";

  CGpibTestDlg(IGpibTestView* view, GpibTestServices services);
  // Deletes the device, whichever way the dialog goes.
  ~CGpibTestDlg() override;
  CGpibTestDlg(const CGpibTestDlg&) = delete;
  CGpibTestDlg& operator=(const CGpibTestDlg&) = delete;

  // Puts the controls into their initial states.
  void OnInitDialog();
  // Starts the sequence; does nothing while it runs or once it has made a working device. A
  // sequence that could not make the device enables Start Test again, and the next start
  // deletes the failed device before it runs the checks anew.
  void OnStartTest();
  // "Exit": deletes the device and ends with 0.
  void OnExit();
  // Esc, Enter or the close box: the same way out as Exit.
  void OnClose();

  bool CheckSoftwarePresence();
  bool CheckHardwarePresence();
  bool CreateSimpleDevice();

  // CMessageDisplays, from the library's event thread.
  void ShowInMessage(const char* text) override;
  void ShowOutMessage(const char* text) override;

  bool SequenceEnded() const { return m_bSequenceEnded; }
  CSimpleDevice* Device() const { return m_pDevice.get(); }

 private:
  void RunStep(int step);
  void Report(const std::string& label, bool ok);
  void ShowFromAnyThread(int id, const std::string& text);

  IGpibTestView* m_pView;
  GpibTestServices m_services;
  std::unique_ptr<CSimpleDevice> m_pDevice;
  bool m_bStarted = false;
  bool m_bDeviceCreated = false;
  bool m_bSequenceEnded = false;
  // Cleared when the dialog goes, so that a scheduled step or posted display update does
  // nothing afterwards.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
