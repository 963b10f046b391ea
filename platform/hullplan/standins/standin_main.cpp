// The small programs the shell model's platform starts and the demo's applications: each one
// writes its argument vector to the central event log, so that every start shows there, and
// does its own small job:
//   Noticecast      the notice shown when the model refuses a close ("/q" quit, "/s" shutdown);
//   control         "control PRINTERS" starts the printer tool configured in the registry
//                   (HKLM\SOFTWARE\Lumetra\Hullplan\Control, value PRINTERS), as an argument
//                   vector, never through a shell;
//   LumetraDemoApp  a demo application: nothing more.
// NORRIK_STANDIN names the program; each is built from this one source.
#include <string>
#include <vector>

#include "platform/com/comdef.h"
#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/hullplan/launcher.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/file_version.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

NORRIK_FILE_VERSION("6.0.0.1");

namespace {

constexpr char16_t kProgram[] = NORRIK_STANDIN;

// One information (or error) entry of the central event log; false when it could not be written.
bool Log(const std::u16string& text, bool error = false) {
  CComPtr<ILog> log;
  if (FAILED(CoCreateInstance(TallyrecLib::CLSID_EventLog, nullptr, CLSCTX_INPROC_SERVER, IID_ILog,
                              reinterpret_cast<void**>(&log))))
    return false;
  CComPtr<ICentralizedEventLog> central;
  CComPtr<IEventLogTarget> target;
  log->QueryInterface(IID_ICentralizedEventLog, reinterpret_cast<void**>(&central));
  log->QueryInterface(IID_IEventLogTarget, reinterpret_cast<void**>(&target));
  if (!central || !target) return false;
  central->put_UseCentralizedLog(TRUE);
  CComBSTR bstr(text.c_str());
  return SUCCEEDED(error ? log->LogError(0, bstr) : log->LogInformation(0, bstr));
}

// "control PRINTERS": the configured printer tool. 0 started, 1 not.
int StartPrinterTool() {
  const std::optional<std::u16string> tool =
      norrik::RegReadText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Lumetra\\Hullplan\\Control", u"PRINTERS");
  if (!tool || tool->empty()) {
    Log(u"control: no printer tool is configured.", true);
    return 1;
  }
  try {
    Hullplan::RunCommandLine(Hullplan::SystemProgramStarter(), *tool);
    return 0;
  } catch (const _com_error& e) {
    Log(u"control: " + e.Description(), true);
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::u16string line = std::u16string(kProgram) + u" started:";
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(norrik::Utf8ToUtf16(argv[i]));
    line += u" [" + args.back() + u"]";
  }
  const bool logged = Log(line);
  int status = logged ? 0 : 2;
  if (std::u16string(kProgram) == u"control" && !args.empty() && norrik::EqualsNoCase(args[0], u"PRINTERS"))
    status = StartPrinterTool();
  CoUninitialize();
  return status;
}
