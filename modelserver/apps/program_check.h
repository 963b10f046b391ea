// Whether an application's program (its ExecutableFile) exists, asked once per program in a load.
//
// A load asks about the same program several times: a utility application when its product reads
// it and again when the root merges it, an online application again as a multimodule one. Within
// a ProgramCheckScope each path text is tested once and the answer is kept for the scope's life;
// outside of one every question opens the file. The root opens a scope for its load only, so a
// program installed after a load is seen by the next one (and by the offline applications a
// client asks for later).
//
// A scope's default test keeps the folder of the last program it looked for open, and opens a
// program of the same folder by its name in it: the system then looks up one name per program
// rather than its whole path (a product's programs are asked about one after the other). Only
// one folder is held, however many products a load reads. The folder's entries are listed once
// when it is opened, with the kind of file each is: a program listed as a regular file is then
// known to be one by its open alone, without asking the system for its status (a load asks about
// many programs in a product's folder, and each call to the system counts). A name the listing
// shows as something else, or does not show, or a folder too large to list, takes the status of
// what opened.
//
// A scope belongs to the thread that opened it. A scope opened while another is open on the same
// thread joins it: the questions go to the outer scope, with its test and answers (a test opens
// one around a load to watch what the load asks).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace norrik::model {

class ProgramCheckScope {
 public:
  using Test = std::function<bool(std::u16string_view)>;

  // `test` answers a question the scope has no answer for (FileCanBeOpenedForReading when
  // empty); a joining scope's test is not used.
  explicit ProgramCheckScope(Test test = {});
  ~ProgramCheckScope();
  ProgramCheckScope(const ProgramCheckScope&) = delete;
  ProgramCheckScope& operator=(const ProgramCheckScope&) = delete;

  // Whether the program `path` names opens as a regular file for reading: the open scope's
  // answer, tested the first time it is asked, or a fresh test when no scope is open.
  static bool ProgramExists(std::u16string_view path);

 private:
  // The default test: FileCanBeOpenedForReading's answer, found through the folder's descriptor
  // when the path is a plain one in a folder that opens.
  bool OpensInFolder(std::u16string_view path);

  Test test_;
  std::unordered_map<std::u16string, bool> answers_;
  std::u16string folder_;  // the folder's text, its separator kept
  int folderFd_ = -1;      // its descriptor, or -1 when it did not open
  std::unordered_set<std::string> regular_;  // the names the folder lists as regular files
  bool folderTried_ = false;
  bool joined_ = false;
};

}  // namespace norrik::model
