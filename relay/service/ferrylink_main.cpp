// Ferrylink: installs, removes or runs the relay service.
//
//   Ferrylink -install     registers the program as the service (automatic start)
//   Ferrylink -uninstall   removes the service
//   Ferrylink -debug       runs the service in the foreground; SIGINT, SIGTERM and SIGHUP stop it
//   Ferrylink              runs as the service, under the service manager
//
// The service stops, as on a stop request, when its platform root is removed under it, and
// fails its start (or resume) when its configuration is in error.
// The service also fails its start (or resume) when it could build no module stack: every port
// taken or not bindable, or no configured module found.
// Exit codes: 0 done (an install that finds the service installed included), 1 failed (a service
// stopped by a configuration error or with nothing to serve included), 2 a command line it does
// not know (nothing is done).
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/win32/console.h"
#include "platform/win32/errors.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/root_watch.h"
#include "relay/framework/buffer_pool.h"
#include "relay/framework/drop_counts.h"
#include "relay/service/bridge.h"
#include "relay/service/drop_report.h"
#include "relay/service/service_shell.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: Ferrylink [-install | -uninstall | -debug]\n");
  return 2;
}

int Report(const ServiceAction& action) {
  std::fprintf(action.ok ? stdout : stderr, "%s%s\n", action.ok ? "" : "Ferrylink: ", action.message.c_str());
  return action.ok ? 0 : 1;
}

// A bridge whose configuration failed serves nothing, nor does one that could build no stack:
// the start (or the resume) fails with it, as a service that runs must serve something.
std::shared_ptr<void> MakeBridge(DWORD* pExitCode) {
  try {
    auto bridge = std::make_shared<CBridge>();
    if (!bridge->IsConfigured()) {
      *pExitCode = ERROR_BAD_CONFIGURATION;
      return nullptr;
    }
    if (bridge->GetStacks().empty()) {
      ShowErrorBox(bridge->GetStackFailures() == 0
                       ? "No configured module was found: there is nothing to serve"
                       : "No communication stack could be instantiated: there is nothing to serve");
      *pExitCode = ERROR_NO_NETWORK;
      return nullptr;
    }
    return bridge;
  } catch (const std::bad_alloc&) {
    *pExitCode = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
}

int Serve(bool debug) {
  CServiceShell shell(MakeBridge);
  SetProgramServiceShell(&shell);
  // A root removed under the relay (or missing at its start) stops it as a stop request does,
  // so that it writes nothing there any more.
  norrik::RootWatch rootWatch([&shell, root = norrik::PlatformRoot()] {
    std::fprintf(stderr, "Ferrylink: the platform root %s is gone; stopping\n", root.c_str());
    shell.RequestStop();
  });
  // The drop counts in the status file while the service runs, and the ports it serves.
  auto dropReport = std::make_unique<CDropReport>(CDropReport::kPeriodMs, [] { return CBridge::PortStatusLines(); });
  int status = 0;
  if (debug) {
    SetConsoleCtrlHandler(DebugConsoleHandler, TRUE);
    ServiceMain(0, nullptr);
    SetConsoleCtrlHandler(DebugConsoleHandler, FALSE);
  } else {
    char name[sizeof kServiceName];
    std::memcpy(name, kServiceName, sizeof kServiceName);
    const SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
      std::fprintf(stderr, "Ferrylink: cannot start the service dispatcher (error %u)\n", GetLastError());
      status = 1;
    }
  }
  SetProgramServiceShell(nullptr);
  dropReport.reset();
  // What the relay dropped, beside the pool: the pool's line stays the last.
  std::fprintf(stderr, "%s\n", g_DropCounts.Summary().c_str());
  if (shell.ExitCode() != 0) status = 1;
  std::fprintf(stderr, "pool: %u of %u blocks free, status 0x%08X\n", g_BufferPool.GetFreeCount(),
               CBufferPool::kBlockCount, g_BufferPool.GetStatus());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return Serve(false);
  if (argc != 2) return Usage();
  if (std::strcmp(argv[1], "-install") == 0) return Report(InstallService());
  if (std::strcmp(argv[1], "-uninstall") == 0) return Report(UninstallService());
  if (std::strcmp(argv[1], "-debug") == 0) return Serve(true);
  return Usage();
}
