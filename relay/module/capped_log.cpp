/*
 * Converts the text first, so the cap is measured in the bytes really written ("a\n" counts as 3),
 * and moves a file that would outgrow it aside before appending.
 */
#include "relay/module/capped_log.h"

#include <stdio.h>
#include <sys/stat.h>

#include "platform/win32/platform_file.h"
bool AppendCappedLog(const std::string& path, const std::string& text, DWORD limitBytes) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && status.st_size > 0 &&
      static_cast<unsigned long long>(status.st_size) + lines.size() > limitBytes)
    rename(path.c_str(), (path + ".old").c_str());
  return norrik::AppendPlatformFile(path, lines, nullptr, 0644);
}
