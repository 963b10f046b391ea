// Wrenchbay6: the instrument's desktop shell.
//
// SIGTERM and SIGINT end the session as the window system's log-off would: they reach the shell
// through a pipe watched by the event loop, never inside the signal handler.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/com/combase.h"
#include "platform/corewell/corewell.h"
#include "platform/forms/qt/termination_signals.h"
#include "platform/forms/untrapped_error.h"
#include "platform/hardware/hardware.h"
#include "platform/hullplan/real_model.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/root_watch.h"
#include "platform/win32/text.h"
#include "shell/app/qt_shell_host.h"
#include "shell/startup/log_message.h"

namespace {

std::u16string CommandLine(int argc, char** argv) {
  std::u16string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += u' ';
    const QString arg = QString::fromLocal8Bit(argv[i]);
    line += std::u16string(reinterpret_cast<const char16_t*>(arg.utf16()), arg.size());
  }
  return line;
}

constexpr int kHardwareLookMs = 500;

}  // namespace

int main(int argc, char** argv) {
  // The shell's start may make its root; a root removed while it runs ends the session below.
  norrik::MakePlatformRoot();
  const norrik::RootPresence root;
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  auto corewell = std::make_shared<norrik::corewell::Corewell>();
  QtShellHost host;
  CShell shell(host, [corewell] { return Hullplan::CreateModel(corewell); });
  host.SetShell(&shell);
  host.SetPlatformClasses(Hullplan::CreatePlatformClasses(corewell));
  host.SetPagesMaker(host.MainPagesMaker());

  // With the main window open the session's end takes the window's road (its place kept).
  auto endSession = [&] {
    if (CMainWindow* main = host.Main()) main->Form_QueryUnload(true);
    else shell.EndSession();
  };
  norrik::forms::TerminationSignalNotifier signals(endSession);

  std::unique_ptr<QSocketNotifier> events;
  if (corewell->EventHandle() >= 0) {
    events = std::make_unique<QSocketNotifier>(corewell->EventHandle(), QSocketNotifier::Read);
    QObject::connect(events.get(), &QSocketNotifier::activated, &app, [&] {
      norrik::forms::RunGuarded([&] {
        // The handlers may replace the shell's model: keep this one until its round ends.
        if (std::shared_ptr<Hullplan::_CModel> model = shell.g_oModel) model->DispatchEvents();
        else corewell->TakeEvents();  // nobody to tell: drop them
      });
    });
  }

  // The battery part follows the hardware description as norrik-hw changes it; a root that has
  // gone ends the session as a termination signal does, and nothing is written there any more.
  norrik::hardware::ChangeWatch watch;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &app, [&] {
    if (!root.Present()) {
      look.stop();
      norrik::forms::RunGuarded([&] { shell.EndSession(); });
      return;
    }
    if (!watch.Changed()) return;
    // The unit going off (the exit dialog's "Turn off", or norrik-hw) is a power cut for what
    // runs on it: the session ends as on a termination signal.
    if (norrik::corewell::Corewell::IsPoweredOff()) {
      look.stop();
      norrik::forms::RunGuarded([&] {
        LogMessage(kLogInformation, 0, u"The unit has been turned off.");
        endSession();
      });
      return;
    }
    norrik::forms::RunGuarded([&] {
      if (CMainWindow* main = host.Main(); main && main->m_oPower) {
        main->SetBatteryInfo();
        main->CheckTemperature();
      }
      // The module view follows its modules as the description changes.
      if (CMainWindow* main = host.Main()) main->moduleView.HardwareChanged();
    });
  });
  look.start(kHardwareLookMs);

  bool started = false;
  norrik::forms::RunGuarded([&] { started = shell.Main(CommandLine(argc, argv)); });
  if (!started) return 0;
  // The one shell's start is the simulated unit's: a unit its last session left off comes on.
  try {
    norrik::corewell::Corewell::SwitchOn();
  } catch (const _com_error& e) {
    // Its description cannot be written: the unit stays off, and the watch above ends the
    // session at the description's next change. The log says why before that does.
    LogMessage(kLogError, static_cast<LONG>(e.Error()),
               e.Description().empty() ? norrik::Utf8ToUtf16(e.ErrorMessage()) : e.Description());
  }
  return app.exec();
}
