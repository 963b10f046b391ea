// loomtrace: prints the trace lines that programs of this platform root send it.
//
//   loomtrace                  serves until ended (SIGTERM, SIGINT)
//   loomtrace --quiet-ms MS    as started by a program: also ends once no session has been
//                              open for MS milliseconds
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/loomtrace/loomtrace.h"
#include "platform/loomtrace/loomtrace_viewer.h"

namespace {
// Lock-free, so the signal handler may set it.
std::atomic<bool> g_stop{false};
void OnStopSignal(int) { g_stop = true; }

void Usage() { std::fprintf(stderr, "usage: loomtrace [--quiet-ms MILLISECONDS]\n"); }
}  // namespace

int main(int argc, char** argv) {
  std::optional<std::chrono::milliseconds> quiet;
  if (argc == 3 && std::strcmp(argv[1], "--quiet-ms") == 0) {
    char* end = nullptr;
    long ms = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || ms < 0) {
      Usage();
      return 2;
    }
    quiet = std::chrono::milliseconds(ms);
  } else if (argc != 1) {
    Usage();
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  norrik::LoomtraceViewer viewer;
  switch (viewer.Open()) {
    case norrik::LoomtraceViewer::OpenResult::kAnotherViewerRuns:
      // A program that started this one is served by the viewer that runs: nothing to say.
      if (!quiet) std::fprintf(stderr, "loomtrace: another viewer already serves this platform root\n");
      return 0;
    case norrik::LoomtraceViewer::OpenResult::kFailed:
      if (viewer.OpenError() == ERROR_FILENAME_EXCED_RANGE)
        std::fprintf(stderr, "loomtrace: cannot open the endpoint: the platform root's path is too long for its "
                             "socket (error %lu)\n",
                     static_cast<unsigned long>(viewer.OpenError()));
      else
        std::fprintf(stderr, "loomtrace: cannot open the endpoint (error %lu)\n",
                     static_cast<unsigned long>(viewer.OpenError()));
      return 1;
    case norrik::LoomtraceViewer::OpenResult::kOpened:
      break;
  }
  // Started by a program, the viewer prints to the root's trace log: it is kept within its cap.
  struct stat printed {}, log {};
  const std::string logPath = norrik::LoomtraceLogPath();
  if (fstat(STDOUT_FILENO, &printed) == 0 && S_ISREG(printed.st_mode) && stat(logPath.c_str(), &log) == 0 &&
      log.st_ino == printed.st_ino && log.st_dev == printed.st_dev)
    viewer.RotateLogAt(logPath, norrik::kLoomtraceLogCap);
  return viewer.Run(stdout, g_stop, quiet);
}
