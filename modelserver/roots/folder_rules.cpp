/*
 * Completes folder texts with a trailing separator and cuts file paths down to their folder,
 * working on the text alone without asking the file system.
 */
#include "modelserver/roots/folder_rules.h"

namespace {
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
}  // namespace

std::u16string WithFolderSeparator(std::u16string_view text) {
  std::u16string folder(text);
  if (folder.empty() || IsSeparator(folder.back())) return folder;
  const std::size_t last = folder.find_last_of(u"\\/");
  // So "C:/a" becomes "C:/a/", and "a" becomes "a\".
  folder += last == std::u16string::npos ? u'\\' : folder[last];
  return folder;
}

std::u16string FolderOfPath(std::u16string_view text) {
  const std::size_t last = text.find_last_of(u"\\/");
  if (last == std::u16string_view::npos) return u".\\";
  return std::u16string(text.substr(0, last + 1));
}
