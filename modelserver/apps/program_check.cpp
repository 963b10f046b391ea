#include "modelserver/apps/program_check.h"

#include <dirent.h>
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

// A folder of more entries than this is not listed: its programs take the status of what opened
// (listing a large system folder for a few programs would cost more than it saves).
constexpr std::size_t kMostListed = 4096;

// The names `fd`'s folder lists as regular files, into `regular`; left empty when the folder
// does not list or lists more than kMostListed entries.
void ListRegular(int fd, std::unordered_set<std::string>& regular) {
  regular.clear();
  alignas(dirent64) char buffer[32768];
  std::size_t entries = 0;
  for (;;) {
    const ssize_t n = getdents64(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) regular.clear();
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (++entries > kMostListed) {
        regular.clear();
        return;
      }
      if (entry->d_type == DT_REG) regular.emplace(entry->d_name);
    }
  }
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
    regular_.clear();
    const std::string mapped = norrik::MapPath(folder);
    do {
      folderFd_ = open(mapped.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (folderFd_ < 0 && errno == EINTR);
    if (folderFd_ >= 0) {
      ListRegular(folderFd_, regular_);
    } else {
      // A folder that may be searched but not listed still opens its programs by name.
      do {
        folderFd_ = open(mapped.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      } while (folderFd_ < 0 && errno == EINTR);
    }
  }
  if (folderFd_ < 0) return norrik::FileCanBeOpenedForReading(path);
  const std::string name = norrik::Utf16ToUtf8(path.substr(cut + 1));
  int fd;
  do {
    fd = openat(folderFd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return norrik::FileCanBeOpenedForReading(path);
  struct stat st;
  const bool regular = regular_.count(name) != 0 || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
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
