// A fresh platform root for one test or benchmark.
#pragma once

#include <cstddef>
#include <string>

namespace norrik::testing {

// A new, empty folder under the system's temporary folder that NORRIK_ROOT names while the object
// lives. The destructor gives NORRIK_ROOT back the value it had before (or unsets it when it had
// none), ends the programs still running for the root (EndProcessesForRoot: a server or viewer
// that ends after the folder went would make its run/ files again) and then removes the folder
// with everything in it, without following links. Roots nest: the innermost one is in effect. Not for use from several threads at once (it changes the process's
// environment). Construction throws std::runtime_error when no folder can be made.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // The absolute path of the root, without a trailing separator.
  const std::string& path() const { return path_; }

  // Writes `content` (bytes, as given) to the file at `relative` below the root, making its
  // folders, and returns the file's full path.
  std::string Write(const std::string& relative, const std::string& content) const;
  // Makes the folder `relative` below the root (and the folders above it), holding a ".keep" file.
  void MakeFolder(const std::string& relative) const;
  // The content of the file at `relative` below the root; "<missing>" when it cannot be read.
  std::string Read(const std::string& relative) const;
  // Makes a folder below the root whose absolute path is `length` bytes long (folders of at most
  // 200 bytes a name, as deep as that takes) and returns its path: a platform root near the
  // system's limit on a path. Throws std::runtime_error when `length` leaves no room below the root.
  std::string MakeDeepFolder(std::size_t length) const;

  // Does what the destructor does, then ends this process with std::_Exit(code): for a process
  // that ends without running destructors, as the child of a death test does.
  [[noreturn]] void ExitRemoving(int code);

  // For a root that lives as long as its process, which may end without running destructors or
  // exit handlers (a fuzzing job ends with _Exit, or is killed): the folder is removed once the
  // process has ended, however it ended (RemoveFolderWhenProcessEnds, folder_reaper.h). False
  // when the watcher could not be started.
  bool RemoveWhenProcessEnds() const;

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace norrik::testing
