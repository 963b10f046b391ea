/*
 * Lists the .exe, .dll and .ocx files below two configured folders, with version, type text and
 * folder for each. ListAllComponents starts one walk at the parent of the first folder and one at
 * the second folder itself, both appending to the same rows, then sorts by type. Two spellings of
 * each path travel down together: the Linux one opens files, the shown one goes into rows and log
 * messages.
 */
#include "shell/startup/component_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/win32/paths.h"
#include "platform/win32/text.h"
#include "shell/startup/log_message.h"
#include "shell/startup/mod_main.h"

namespace {

// Bare names without their folder; the walk joins them to both spellings of the path.
struct Listing {
  std::vector<std::string> folders;
  std::vector<std::string> files;
};

// The entries of `path` by kind, in byte order; nullopt when the folder cannot be read.
std::optional<Listing> ReadFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  Listing listing;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Following these two would walk the same folder, or its parent, without end.
    if (name == "." || name == "..") continue;
    // The entry's own kind (lstat when the file system does not say): a link is neither walked
    // nor listed, so no loop can form.
    unsigned char kind = entry->d_type;
    if (kind == DT_UNKNOWN) {
      struct stat st {};
      // An entry that can't be examined, such as one deleted meanwhile, is skipped and the rest
      // are still read.
      if (::lstat((path + "/" + name).c_str(), &st) != 0) continue;
      kind = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (kind == DT_DIR) listing.folders.push_back(name);
    else if (kind == DT_REG) listing.files.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the rows repeatable.
  std::sort(listing.folders.begin(), listing.folders.end());
  std::sort(listing.files.begin(), listing.files.end());
  return listing;
}

std::u16string TypeText(const std::u16string& name) {
  // Shorter names would make size() - 4 wrap around. An empty result means the file is not a
  // component.
  if (name.size() < 4) return {};
  const std::u16string ext = name.substr(name.size() - 4);
  if (norrik::EqualsNoCase(ext, u".exe")) return u"Application";
  if (norrik::EqualsNoCase(ext, u".dll")) return u"Application Extension";
  if (norrik::EqualsNoCase(ext, u".ocx")) return u"ActiveX Control";
  return {};
}

// `shown` + separator + `name`, with the separator the text already uses.
std::u16string JoinShown(const std::u16string& shown, const std::string& name) {
  // A forward slash is used only when the text has one and no backslash: "/opt/x" gives
  // "/opt/x/bin", "C:\W" gives "C:\W\bin", and "D:" also gets a backslash.
  const char16_t sep = shown.find(u'/') != std::u16string::npos && shown.find(u'\\') == std::u16string::npos
                           ? u'/'
                           : u'\\';
  std::u16string out = shown;
  if (out.empty() || (out.back() != u'\\' && out.back() != u'/')) out += sep;
  return out + norrik::Utf8ToUtf16(name);
}

class Walk {
 public:
  Walk(CShell& shell, std::vector<ComponentRow>& rows) : m_shell(shell), m_rows(rows) {}

  // Walks the folders below `path`, each one's subfolders before its own files; the files of
  // `path` itself are listed only when `listFiles` (not for a starting folder).
  void BuildSubFolderList(const std::string& path, const std::u16string& shown, bool listFiles) {
    // The folder is read whole and closed before descending, so deep trees don't hold a descriptor
    // per level.
    std::optional<Listing> listing = ReadFolder(path);
    if (!listing) {
      LogMessage(kLogError, 0, u"BuildSubFolderList - cannot read " + shown + u": " +
                                   norrik::Utf8ToUtf16(std::strerror(errno)));
      return;
    }
    for (const std::string& name : listing->folders) {
      const std::u16string upper = norrik::Utf8ToUtf16(name);
      // Skips the whole subtree at any depth and in any case; the starting folder's own name is
      // not tested.
      if (norrik::EqualsNoCase(upper, u"CONFIG") || norrik::EqualsNoCase(upper, u"USERFILE")) continue;
      BuildSubFolderList(path + "/" + name, JoinShown(shown, name), true);
    }
    if (!listFiles) return;
    for (const std::string& file : listing->files) {
      const std::u16string fileName = norrik::Utf8ToUtf16(file);
      const std::u16string type = TypeText(fileName);
      // Tested before the version is read, so files of other types are never opened.
      if (type.empty()) continue;
      m_rows.push_back({fileName, ComponentVersion(path + "/" + file), type, shown});
      // Called after each row, giving the host a turn during a long walk.
      m_shell.Host().DoEvents();
    }
  }

 private:
  CShell& m_shell;
  std::vector<ComponentRow>& m_rows;
};

// The folder above `folder` (a trailing separator is no level of its own).
std::u16string ParentFolder(std::u16string folder) {
  while (folder.size() > 1 && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  // "C:\App\Bin\" loses its trailing separator and gives "C:\App"; "/opt" and a name without
  // separators give an empty string.
  const std::size_t cut = folder.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : folder.substr(0, cut);
}

}  // namespace

// Searches only the first 4096 bytes for the marker. A file that can't be opened or has no marker
// gives an empty version, and its row is still listed.
std::u16string ComponentVersion(const std::string& linuxPath) {
  // O_NONBLOCK keeps the open from waiting on a pipe, and O_NOFOLLOW refuses a link that took the
  // file's place after the listing.
  const int fd = ::open(linuxPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t got = 0;
  for (;;) {
    // A read may return less than asked, so it repeats until the buffer is full, the file ends or
    // an error occurs; bytes already read are still searched.
    const ssize_t n = ::read(fd, buffer + got, sizeof(buffer) - static_cast<std::size_t>(got));
    if (n <= 0) break;
    got += n;
    if (got == static_cast<ssize_t>(sizeof(buffer))) break;
  }
  ::close(fd);
  static constexpr char kMarker[] = "FileVersion=";
  const std::string_view data(buffer, static_cast<std::size_t>(got));
  const std::size_t at = data.find(kMarker);
  if (at == std::string_view::npos) return {};
  std::string version;
  // sizeof counts the marker's closing zero, hence the - 1. "FileVersion=4.10.2;x" gives "4.10.2":
  // the first character that is neither digit nor dot ends it, as does a length of 23.
  for (std::size_t i = at + sizeof(kMarker) - 1; i < data.size() && version.size() < 23; ++i) {
    const char c = data[i];
    if ((c < '0' || c > '9') && c != '.') break;
    version += c;
  }
  return norrik::Utf8ToUtf16(version);
}

std::vector<ComponentRow> ListAllComponents(CShell& shell, Hullplan::IShellConfig& config) {
  std::vector<ComponentRow> rows;
  shell.FatalGuard(u"ListAllComponents - ", [&] {
    Walk walk(shell, rows);
    for (const std::u16string& start : {ParentFolder(config.ComponentListFolder1()),
                                        config.ComponentListFolder2()}) {
      // Empty when the setting is, or when the first folder has no parent.
      if (start.empty()) continue;
      shell.FatalGuard(u"BuildSubFolderList - ", [&] { walk.BuildSubFolderList(norrik::MapPath(start), start, false); });
    }
    // Orders "ActiveX Control", "Application", "Application Extension"; the stable sort keeps walk
    // order within a type.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ComponentRow& a, const ComponentRow& b) { return a.type < b.type; });
  });
  return rows;
}
