// The demo's platform root (examples/demo-root) as the demo runs on it.
#pragma once

#include <string>

namespace norrik::testing {

// Copies the demo root into the platform root at `root` (which NORRIK_ROOT names), over what is
// there, and installs its programs as the demo does, with the build's programs: the script
// scripts/demo-install, run by bash. Whether both succeeded.
bool CopyDemoRoot(const std::string& root);

}  // namespace norrik::testing
