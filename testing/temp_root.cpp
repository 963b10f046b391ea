/*
 * Ties a temporary folder to NORRIK_ROOT and keeps the variable's earlier value to put back later.
 * Programs that inherit the variable can be found by it, which is how the destructor ends them
 * before it removes the folder. Write does not report a failed write; it shows when Read gives
 * "<missing>".
 */
#include "testing/temp_root.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/folder_reaper.h"
#include "testing/root_processes.h"

namespace norrik::testing {

TempRoot::TempRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norrik-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary platform root");
  path_ = pattern;
  if (const char* before = getenv("NORRIK_ROOT")) {
    // Copied before setenv below, which may invalidate the pointer getenv gave.
    previous_ = before;
    hadPrevious_ = true;
  }
  setenv("NORRIK_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  if (hadPrevious_)
    setenv("NORRIK_ROOT", previous_.c_str(), 1);
  else
    unsetenv("NORRIK_ROOT");
  EndProcessesForRoot(path_);
  // remove_all removes links themselves, never what they point to.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempRoot::ExitRemoving(int code) {
  // The object is gone after this call; _Exit keeps its destructor from running a second time. As
  // _Exit need not flush stdio buffers, fflush comes before it.
  this->~TempRoot();
  std::fflush(nullptr);
  std::_Exit(code);
}

bool TempRoot::RemoveWhenProcessEnds() const { return RemoveFolderWhenProcessEnds(path_); }

std::string TempRoot::Write(const std::string& relative, const std::string& content) const {
  const std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::error_code ec;
  std::filesystem::create_directories(full.parent_path(), ec);
  std::ofstream(full, std::ios::binary) << content;
  return full.string();
}

void TempRoot::MakeFolder(const std::string& relative) const { Write(relative + "/.keep", ""); }

std::string TempRoot::MakeDeepFolder(std::size_t length) const {
  constexpr std::size_t kLongestName = 200;
  // The shortest addition is a slash and one letter, hence 2.
  if (length < path_.size() + 2) throw std::runtime_error("a deep folder must lie below the root");
  std::string path = path_;
  while (path.size() < length) {
    // Each name is "/" and up to kLongestName letters; a last name of one letter is never left.
    std::size_t name = std::min(kLongestName, length - path.size() - 1);
    // With 202 bytes to go, a slash and 200 letters would leave 1 byte, enough for a slash but no
    // letter. Taking 199 letters leaves 2, and the next round adds "/d".
    if (length - path.size() - 1 - name == 1) --name;
    path += "/" + std::string(name, 'd');
  }
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw std::runtime_error("cannot make a deep folder: " + ec.message());
  return path;
}

std::string TempRoot::Read(const std::string& relative) const {
  std::ifstream in(path_ + "/" + relative, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace norrik::testing
