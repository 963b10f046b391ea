#include "testing/demo_root.h"

#include <filesystem>
#include <system_error>

#include "testing/program_runner.h"

namespace norrik::testing {

bool CopyDemoRoot(const std::string& root) {
  std::error_code ec;
  std::filesystem::copy(NORRIK_SOURCE_DIR "/examples/demo-root", root,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                        ec);
  if (ec) return false;
  const std::string bin = std::filesystem::path(BinPath("LumetraDemoApp")).parent_path().string();
  // The script starts a dozen programs of the build: on a loaded machine that takes far longer
  // than a single program's bound, so the wait only bounds a hang.
  constexpr DWORD kInstallBoundMs = 300000;
  return RunProgram("/bin/bash", {NORRIK_SOURCE_DIR "/scripts/demo-install", bin}, kInstallBoundMs) == 0;
}

}  // namespace norrik::testing
