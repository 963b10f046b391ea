#include "modelserver/apps/program_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/paths.h"
#include "platform/win32/text.h"

namespace norrik::model {

namespace {

thread_local ProgramCheckScope* t_open = nullptr;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Whether no component of `text` is "." or "..": the folder's descriptor then stands for the
// same folder the whole path's mapping reaches.
bool HasNoDotComponent(std::u16string_view text) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsSeparator(text[i])) continue;
    const std::u16string_view component = text.substr(begin, i - begin);
    if (component == u"." || component == u"..") return false;
    begin = i + 1;
  }
  return true;
}

}  // namespace

ProgramCheckScope::ProgramCheckScope(Test test) : test_(std::move(test)) {
  if (t_open) {
    joined_ = true;
    return;
  }
  t_open = this;
}

ProgramCheckScope::~ProgramCheckScope() {
  if (folderFd_ >= 0) close(folderFd_);
  if (!joined_) t_open = nullptr;
}

bool ProgramCheckScope::OpensInFolder(std::u16string_view path) {
  // Anything but a plain name after a folder, and any miss, takes the whole path's test, which
  // also finds a name spelt in another case.
  const std::size_t cut = path.find_last_of(u"\\/");
  if (cut == std::u16string_view::npos || cut == 0 || cut + 1 == path.size() || !HasNoDotComponent(path))
    return norrik::FileCanBeOpenedForReading(path);
  const std::u16string_view folder = path.substr(0, cut + 1);
  if (!folderTried_ || folder != folder_) {
    if (folderFd_ >= 0) close(folderFd_);
    folderFd_ = -1;
    folder_ = folder;
    folderTried_ = true;
    const std::string mapped = norrik::MapPath(folder);
    do {
      folderFd_ = open(mapped.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (folderFd_ < 0 && errno == EINTR);
  }
  if (folderFd_ < 0) return norrik::FileCanBeOpenedForReading(path);
  const std::string name = norrik::Utf16ToUtf8(path.substr(cut + 1));
  int fd;
  do {
    fd = openat(folderFd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return norrik::FileCanBeOpenedForReading(path);
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular || norrik::FileCanBeOpenedForReading(path);
}

bool ProgramCheckScope::ProgramExists(std::u16string_view path) {
  ProgramCheckScope* scope = t_open;
  if (!scope) return norrik::FileCanBeOpenedForReading(path);
  const auto [at, added] = scope->answers_.try_emplace(std::u16string(path), false);
  if (added) at->second = scope->test_ ? scope->test_(path) : scope->OpensInFolder(path);
  return at->second;
}

}  // namespace norrik::model
