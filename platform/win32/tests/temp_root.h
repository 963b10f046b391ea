// A fresh platform root for one test: a temporary folder named by NORRIK_ROOT while it lives.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace norrik::testing {

class TempRoot {
 public:
  TempRoot() {
    char pattern[] = "/tmp/norrik-win32-XXXXXX";
    path_ = mkdtemp(pattern);
    setenv("NORRIK_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    unsetenv("NORRIK_ROOT");
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }

  // Writes `content` to the file at `relative` below the root, making its folders.
  void Write(const std::string& relative, const std::string& content) const {
    std::string full = path_ + "/" + relative;
    for (std::size_t pos = path_.size() + 1; (pos = full.find('/', pos)) != std::string::npos; ++pos)
      mkdir(full.substr(0, pos).c_str(), 0755);
    std::ofstream(full, std::ios::binary) << content;
  }
  void MakeFolder(const std::string& relative) const { Write(relative + "/.keep", ""); }
  // The content of the file at `relative` below the root; "<missing>" when it cannot be read.
  std::string Read(const std::string& relative) const {
    std::ifstream in(path_ + "/" + relative, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

}  // namespace norrik::testing
