// Cadastre, the model server: registration with /RegServer and /UnregServer, else the serving
// run until the last client has gone.
#include <cstdio>
#include <string>

#include "modelserver/frame/exception_log.h"
#include "modelserver/frame/process_statics.h"
#include "modelserver/frame/server_command_line.h"
#include "modelserver/frame/server_module.h"
#include "modelserver/cadastre/server_registration.h"
#include "modelserver/cadastre/server_run.h"
#include "modelserver/roots/installed_product_collection.h"
#include "modelserver/roots/server_lock.h"
#include "modelserver/roots/unit_type_collection.h"
#include "platform/win32/platform_root.h"

CComModule _Module;

namespace {

// The whole command line, program path included, as the process was given it.
std::string CommandLineOf(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    line += argv[i];
  }
  return line;
}

int CadastreWinMain(const char* pszCommandLine) {
  _Module.Init(NorrikThisModule(), &LIBID_CadastreLib);
  int nExitCode = 0;
  switch (ParseServerCommandLine(pszCommandLine)) {
    case ServerAction::kUnregister:
      nExitCode = RegistrationExitCode(UpdateServerRegistry(NorrikThisModule(), false), false,
                                       stderr);
      break;
    case ServerAction::kRegister:
      nExitCode = RegistrationExitCode(UpdateServerRegistry(NorrikThisModule(), true), true,
                                       stderr);
      break;
    case ServerAction::kRun: {
      ServerModule module;
      SetServerLockModule(&module);
      nExitCode = RunServer<CInstalledProductCollection, CUnitTypeCollection>(
          module, IsEmbeddingCommandLine(pszCommandLine));
      SetServerLockModule(nullptr);
      break;
    }
  }
  _Module.Term();
  return nExitCode;
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = CommandLineOf(argc, argv);
  // Registering writes the root's registry: the one start that makes a missing root.
  if (ParseServerCommandLine(line.c_str()) == ServerAction::kRegister) norrik::MakePlatformRoot();
  // Built first and destroyed last: the apartment, the error handlers, the trace session and
  // the event-log connection exist for the whole run, in this order.
  ProcessStatics statics(LumetraError::ConfiguredViewerPath());
  return CadastreWinMain(line.c_str());
}
