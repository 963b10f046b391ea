#include "relay/module/capped_log.h"

#include <stdio.h>
#include <sys/stat.h>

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
  FILE* file = fopen(path.c_str(), "ab");
  if (!file) return false;
  const bool written = fwrite(lines.data(), 1, lines.size(), file) == lines.size();
  return fclose(file) == 0 && written;
}
