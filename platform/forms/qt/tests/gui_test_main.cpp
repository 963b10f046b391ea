// The main of every GUI test program: one QApplication for the whole run, made before the
// first test and gone after the last. Listing the tests (as the build does to register them)
// needs no application, and so no display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "testing/environment.h"

namespace {

// Without XDG_RUNTIME_DIR Qt makes "runtime-<user>" in the temporary folder and leaves it there:
// the run gets a runtime folder of its own (mode 0700, as Qt wants it), removed at its end.
class RunRuntimeFolder {
 public:
  RunRuntimeFolder() {
    const char* given = getenv("XDG_RUNTIME_DIR");
    if (given && given[0]) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "norrik-gui-runtime-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    path_ = pattern;
    variable_.emplace("XDG_RUNTIME_DIR", path_.c_str());
  }
  ~RunRuntimeFolder() {
    if (path_.empty()) return;
    variable_.reset();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  RunRuntimeFolder(const RunRuntimeFolder&) = delete;
  RunRuntimeFolder& operator=(const RunRuntimeFolder&) = delete;

 private:
  std::string path_;
  std::optional<norrik::testing::ScopedEnvironment> variable_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  RunRuntimeFolder runtime;
  auto application = std::make_unique<QApplication>(argc, argv);
  const int result = RUN_ALL_TESTS();
  application.reset();
  return result;
}
