#include "platform/win32/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "platform/win32/platform_file.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/text.h"

extern "C" UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  static constexpr char16_t kWindows[] = u"C:\\WINDOWS";
  constexpr UINT length = sizeof kWindows / sizeof kWindows[0] - 1;
  if (!lpBuffer || uSize <= length) return length + 1;
  for (UINT i = 0; i <= length; ++i) lpBuffer[i] = kWindows[i];
  return length;
}

namespace norrik {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` ignoring case, or empty when none does.
std::string FindIgnoringCase(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return {};
  std::u16string wanted = Utf8ToUtf16(name);
  std::string found;
  while (dirent* e = readdir(dir)) {
    // Several spellings may match (a case-sensitive file system allows it): take the first by
    // byte order, so the answer does not depend on the order the folder lists them in.
    if (EqualsNoCase(Utf8ToUtf16(e->d_name), wanted) && (found.empty() || found > e->d_name)) found = e->d_name;
  }
  closedir(dir);
  return found;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The components of `rest` (below a drive's root) with "." and ".." taken as Windows takes
// them: ".." goes up one folder and, at the drive's root, stays there, so no text names a file
// outside its drive's folder. A trailing separator stays.
std::string WithinDrive(const std::string& rest) {
  std::vector<std::string> kept;
  for (const std::string& part : Split(rest)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (const std::string& part : kept) out += (out.empty() ? "" : "/") + part;
  if (!out.empty() && !rest.empty() && rest.back() == '/') out += '/';
  return out;
}

}  // namespace

namespace {

// A path text split for mapping: the Linux folder it starts from and its components below it.
struct SplitText {
  std::string base;  // "" for the file system's root, "." for the current folder
  std::vector<std::string> parts;
};

SplitText SplitPathText(std::string_view text) {
  std::string path(text);
  // "\Bin\x.exe" is rooted on the current drive, which is always the system drive here; only
  // a text that starts with '/' is a Linux path.
  if (!path.empty() && path[0] == '\\' && (path.size() < 2 || path[1] != '\\')) path.insert(0, "C:");
  for (char& c : path)
    if (c == '\\') c = '/';
  SplitText split;
  std::string rest;
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    split.base = PlatformRoot() + "/drive_" + static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    rest = WithinDrive(path.substr(2));
  } else if (!path.empty() && path[0] == '/') {
    split.base = "";
    rest = path.substr(1);
  } else {
    split.base = ".";
    rest = path;
  }
  split.parts = Split(rest);
  return split;
}

// The mapped path with every component spelled as `resolve` gives it: it is handed the folder
// reached so far and the component, and answers the spelling to take (or empty to keep the
// component and every later one as written).
template <class Resolve>
std::string Compose(const SplitText& split, Resolve resolve) {
  std::string current = split.base;
  bool resolving = true;
  for (std::size_t i = 0; i < split.parts.size(); ++i) {
    const std::string& part = split.parts[i];
    if (part.empty()) {
      if (i + 1 == split.parts.size() && i > 0) current += "/";  // keep a trailing separator
      continue;
    }
    std::string spelling;
    if (resolving && part != "." && part != "..") {
      spelling = resolve(current, part);
      if (spelling.empty()) resolving = false;
    }
    current += "/";
    current += spelling.empty() ? part : spelling;
  }
  if (split.base == "." && current.rfind("./", 0) == 0) current.erase(0, 2);
  if (current.empty()) current = split.base.empty() ? "/" : split.base;
  return current;
}

// The path exactly as written: what the walk below gives whenever the whole of it exists.
std::string ExactPath(const SplitText& split) {
  return Compose(split, [](const std::string&, const std::string& part) { return part; });
}

// Walks the components, keeping the exact spelling where it exists and otherwise taking the
// one entry that matches ignoring case.
std::string WalkPath(const SplitText& split) {
  return Compose(split, [](const std::string& current, const std::string& part) -> std::string {
    if (Exists(current + "/" + part)) return part;
    return FindIgnoringCase(current.empty() ? "/" : current, part);
  });
}

// ExactPath of a plain drive path ("C:\Bench\P0\app.exe", "\Bin\x.exe"): a drive, then names
// with single separators between them, none of them "." or "..", no separator at the end. Such a
// text maps component for component, so its exact path is written in one pass; any other text
// gives false and goes the whole way.
bool PlainExactPath(std::string_view text, std::string& exact) {
  char drive = 'c';
  if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
    drive = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    text.remove_prefix(2);
  } else if (text.empty() || text[0] != '\\' || (text.size() >= 2 && text[1] == '\\')) {
    return false;
  }
  if (!text.empty() && (text[0] == '\\' || text[0] == '/')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\\' && text[i] != '/') continue;
    const std::string_view part = text.substr(start, i - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = i + 1;
  }
  exact = PlatformRoot();
  exact += "/drive_";
  exact += drive;
  exact += '/';
  const std::size_t at = exact.size();
  exact += text;
  for (std::size_t i = at; i < exact.size(); ++i)
    if (exact[i] == '\\') exact[i] = '/';
  return true;
}

}  // namespace

std::string MapPathUtf8(std::string_view text) {
  // Most texts name what exists with its exact spelling: every folder on the way then exists
  // too, so one look at the whole path gives what the walk would, at a fraction of the calls.
  std::string exact;
  const bool plain = PlainExactPath(text, exact);
  if (plain && Exists(exact)) return exact;
  const SplitText split = SplitPathText(text);
  if (!plain && Exists(exact = ExactPath(split))) return exact;
  return WalkPath(split);
}

std::string MapPath(std::u16string_view path) { return MapPathUtf8(Utf16ToUtf8(path)); }

bool FileCanBeOpenedForReading(std::u16string_view path) {
  if (path.empty()) return false;
  // A file that opens with its exact spelling is the file the mapping names (see MapPathUtf8):
  // one open answers; only a miss pays for the mapping's walk. Only opened and closed: left
  // non-blocking.
  const std::string text = Utf16ToUtf8(path);
  std::string exact;
  const bool plain = PlainExactPath(text, exact);
  int fd = plain ? OpenPlatformFile(exact, O_RDONLY | O_NONBLOCK) : -1;
  if (fd < 0) {
    const SplitText split = SplitPathText(text);
    if (!plain) fd = OpenPlatformFile(ExactPath(split), O_RDONLY | O_NONBLOCK);
    if (fd < 0) fd = OpenPlatformFile(WalkPath(split), O_RDONLY | O_NONBLOCK);
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool ReadMappedFile(std::u16string_view path, PlatformFileKind kind, std::string& content, FileError* error) {
  const std::string text = Utf16ToUtf8(path);
  std::string exact;
  if (!PlainExactPath(text, exact)) return ReadPlatformFile(MapPathUtf8(text), kind, content, error);
  if (ReadPlatformFile(exact, kind, content, error)) return true;
  // The mapping names the exact spelling whenever it exists (see MapPathUtf8): the read then
  // gave the mapped file's answer. Otherwise the walk finds the spelling to read.
  const std::string mapped = MapPathUtf8(text);
  if (mapped == exact) return false;
  if (error) *error = FileError{};  // the exact spelling's miss is no fault of the file read
  return ReadPlatformFile(mapped, kind, content, error);
}

}  // namespace norrik
