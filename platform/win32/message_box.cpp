#include "platform/win32/message_box.h"

#include <unistd.h>

#include <mutex>

namespace {

std::mutex g_hookLock;
norrik::MessageBoxHook g_hook;

}  // namespace

namespace norrik {

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_hook = std::move(hook);
}

}  // namespace norrik

extern "C" int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  const std::string text = lpText ? lpText : "";
  const std::string caption = lpCaption ? lpCaption : "Error";
  {
    std::lock_guard<std::mutex> lock(g_hookLock);
    if (g_hook) return g_hook(text, caption, uType);
  }
  // One write, so that lines of other threads cannot come between its lines.
  std::string block = caption + ": " + text + "\n";
  for (std::size_t done = 0; done < block.size();) {
    ssize_t n = write(STDERR_FILENO, block.data() + done, block.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return (uType & 0xF) == MB_YESNO ? IDYES : IDOK;
}
