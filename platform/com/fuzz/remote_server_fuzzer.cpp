// Feeds arbitrary streams of frames to one server connection of the local-server transport. A
// calculator class is published for the frames to create, query, call and release, so that the
// handlers, the dispatch and the type information behind them are reached, not only the decoder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/com.h"
#include "platform/com/remote.h"
#include "platform/com/tests/calc_interfaces.h"
#include "testing/folder_reaper.h"

namespace {

// Its wire form is the bytes 00 01 02 ... 0F, easy to write into a seed.
constexpr CLSID kFuzzClsid = MakeGuid("{03020100-0504-0706-0809-0A0B0C0D0E0F}");

std::string g_root;

bool Publish() {
  char pattern[] = "/tmp/norrik-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) return false;
  g_root = pattern;
  setenv("NORRIK_ROOT", g_root.c_str(), 1);
  // A job of a forked run ends with _Exit or is stopped, running no exit handler: the root is
  // removed by a watcher once the process has ended, however it ended.
  if (!norrik::testing::RemoveFolderWhenProcessEnds(g_root)) return false;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  static CalcFactory factory;
  DWORD cookie = 0;
  return SUCCEEDED(CoRegisterClassObject(kFuzzClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool published = Publish();
  if (!published) __builtin_trap();
  norrik::remote::HandleFramesForFuzzing(data, size);
  return 0;
}
