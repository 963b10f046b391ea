// norrik-call PROGID EXPR: calls an automation object by name and prints the result.
#include <cstdio>
#include <string>

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/com/messages.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/text.h"
#include "tools/norrik-call/client.h"
#include "tools/norrik-call/expression.h"

namespace {

int Usage() {
  std::fputs(
      "usage: norrik-call PROGID|{CLSID} EXPR\n"
      "  EXPR  a chain of members: Item(2).Name, Convert(1.5, 80003, 80000), Items[*].Name,\n"
      "        @IName.Member (or @{IID}), Name = \"value\"; values are integers, reals,\n"
      "        \"strings\", True, False, bytes(01 4A 00 FF), and ? for an out argument\n",
      stderr);
  return 1;
}

int Fail(const norrik::call::CallFailure& f) {
  std::fprintf(stderr, "%s\n", norrik::call::FormatFailure(f).c_str());
  return 1;
}

int Call(const std::u16string& progId, const norrik::call::Expression& expr) {
  norrik::call::CallFailure failure;
  CLSID clsid{};
  HRESULT hr = !progId.empty() && progId[0] == u'{' ? CLSIDFromString(progId.c_str(), &clsid)
                                                     : CLSIDFromProgID(progId.c_str(), &clsid);
  if (FAILED(hr)) {
    failure.hr = hr;
    failure.description = u"No class is registered as " + progId + u".";
    return Fail(failure);
  }
  CComPtr<IDispatch> root;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&root));
  if (FAILED(hr)) {
    failure.hr = hr;
    failure.description = norrik::SystemMessageText(hr);
    return Fail(failure);
  }
  std::string out;
  hr = norrik::call::Run(root, expr, out, failure);
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  if (FAILED(hr)) return Fail(failure);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  // The expression may arrive in several words when the shell split it.
  std::string text = argv[2];
  for (int i = 3; i < argc; ++i) text += std::string(" ") + argv[i];
  norrik::call::Expression expr;
  norrik::call::ParseError error;
  if (!norrik::call::ParseExpression(text, expr, error)) {
    std::fprintf(stderr, "norrik-call: syntax error at column %zu: %s\n", error.column,
                 error.message.c_str());
    return 1;
  }
  if (!norrik::PlatformRootReadyForTool("norrik-call", false)) return 1;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::fputs("norrik-call: cannot join an apartment\n", stderr);
    return 1;
  }
  int rc = Call(norrik::Utf8ToUtf16(argv[1]), expr);
  CoUninitialize();
  return rc;
}
