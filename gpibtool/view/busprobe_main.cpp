// Busprobe: checks the GPIB software and board and makes the board answer as a simple device.
//
//   Busprobe                    the dialog
//   Busprobe --start            presses "Start Test" at once and prints each check's outcome and
//                               the result text; a device that could not be made ends the
//                               program with 1 once the sequence has ended
//   Busprobe --screenshot FILE  runs the sequence, writes the dialog to FILE (PNG) and ends
//
// One copy runs per platform root: a second start asks the first to come to the front and ends
// with 0. SIGTERM and SIGINT end the program as the close box does (the device is deleted), and
// so does the removal of its platform root.
#include <QApplication>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "gpibtool/view/gpib_test_view.h"
#include "platform/forms/qt/render.h"
#include "platform/forms/qt/termination_signals.h"
#include "platform/forms/qt/toolkit_threads.h"
#include "platform/win32/endpoint.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/root_watch.h"
#include "platform/win32/text.h"

namespace {

constexpr DWORD kRaiseMessage = 1;
constexpr DWORD kRaiseTimeoutMs = 2000;

int Usage() {
  std::cerr << "usage: Busprobe [--start] [--screenshot FILE]\n";
  return 2;
}

}  // namespace

// The program, with its application object: gone when this returns.
static int RunBusprobe(int argc, char** argv) {
  QApplication application(argc, argv);
  bool start = false;
  QString screenshot;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--start") {
      start = true;
    } else if (arg == "--screenshot" && i + 1 < argc) {
      screenshot = QString::fromLocal8Bit(argv[++i]);
      start = true;
    } else {
      return Usage();
    }
  }

  const std::u16string caption = norrik::Utf8ToUtf16(CGpibTestDlg::kCaption);
  DWORD error = 0;
  std::unique_ptr<norrik::Endpoint> endpoint = norrik::Endpoint::Create(caption, &error);
  if (!endpoint && error == ERROR_ALREADY_EXISTS) {
    norrik::SendToEndpoint(caption, kRaiseMessage, nullptr, 0, kRaiseTimeoutMs);
    return 0;
  }
  if (!endpoint) std::cerr << "Busprobe: cannot announce itself (error " << error << "); a second copy may start\n";

  CGpibTestView* dialog = nullptr;
  int exitCode = 0;
  GpibTestServices services = DefaultGpibTestServices();
  services.report = [start](const std::string& line) {
    if (start) std::cout << line << std::endl;
  };
  services.sequenceEnded = [&] {
    if (!screenshot.isEmpty()) {
      exitCode = norrik::forms::RenderToPng(*dialog, screenshot) ? 0 : 1;
      if (exitCode) std::cerr << "Busprobe: cannot write " << screenshot.toStdString() << "\n";
      dialog->Presenter().OnExit();
      return;
    }
    bool working = false;
    if (CSimpleDevice* device = dialog->Presenter().Device()) device->GetStatus(nullptr, &working);
    if (start && !working) {
      exitCode = 1;
      dialog->Presenter().OnExit();
    }
  };
  CGpibTestView view(std::move(services));
  dialog = &view;
  view.show();

  norrik::forms::TerminationSignalNotifier signals([&view] { view.Presenter().OnClose(); });
  // A root removed under the program (or missing at its start) ends it as the close box does,
  // so that it writes nothing there any more.
  norrik::RootWatch rootWatch([&view, root = norrik::PlatformRoot()] {
    std::cerr << "Busprobe: the platform root " << root << " is gone; ending\n";
    QMetaObject::invokeMethod(&view, [&view] { view.Presenter().OnClose(); }, Qt::QueuedConnection);
  });

  std::atomic<bool> stop{false};
  std::thread listener;
  if (endpoint) {
    listener = std::thread([&] {
      while (!stop) {
        endpoint->ReceiveOne(
            [&view](const norrik::EndpointMessage& message) -> LONG {
              if (message.code != kRaiseMessage) return 0;
              QMetaObject::invokeMethod(&view, [&view] { view.RaiseAndRestore(); }, Qt::QueuedConnection);
              return 1;
            },
            200);
      }
    });
  }

  if (start) QTimer::singleShot(0, &view, [&view] { view.Presenter().OnStartTest(); });
  int loopCode = application.exec();
  stop = true;
  if (listener.joinable()) listener.join();
  return exitCode ? exitCode : loopCode;
}

// How long the end waits for the toolkit's threads: 5 s, or NORRIK_TOOLKIT_EXIT_WAIT_MS (tests
// make it long, so that a wait that should not happen shows past any slowness of a loaded machine).
int ToolkitExitWaitMs() {
  const char* text = std::getenv("NORRIK_TOOLKIT_EXIT_WAIT_MS");
  if (!text || !*text) return 5000;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return *end == '\0' && ms > 0 && ms <= 600000 ? static_cast<int>(ms) : 5000;
}

int main(int argc, char** argv) {
  const int exitWaitMs = ToolkitExitWaitMs();
  norrik::forms::AwaitToolkitThreadsAtExit(exitWaitMs);
  const int code = RunBusprobe(argc, argv);
  // The toolkit's workers finish leaving before the process ends (bounded: a worker that stays
  // only costs the wait). The device is closed and every thread of the program joined by now;
  // a toolkit thread that lives to the process's end is not waited for.
  norrik::forms::AwaitToolkitWorkersEnded(exitWaitMs);
  return code;
}
