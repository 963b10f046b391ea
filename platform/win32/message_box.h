// Message boxes. There is no desktop to show a box on: a box is written to the standard error
// stream (the journal of a service) as one block, "caption: text", and answers at once with its
// default button, so a program that shows one never waits for a person. Tests install a hook
// that sees each box and chooses the answer.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/message_queue.h"
#include "platform/win32/wintypes.h"

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNO 0x00000004L
#define MB_ICONERROR 0x00000010L
#define MB_ICONSTOP MB_ICONERROR
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define MB_SERVICE_NOTIFICATION 0x00200000L

#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

extern "C" {

// Writes the box (a null caption is "Error", a null text empty) and answers the default button:
// IDOK for MB_OK and MB_OKCANCEL, IDYES for MB_YESNO. With a hook installed, the hook writes
// nothing and its answer is returned. The owner window is not used.
NORRIK_API int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

}  // extern "C"

namespace norrik {

// Sees every box of the process (text, caption, type) and answers it; an empty function puts
// the standard error stream back. Any thread may show a box while the hook is installed.
using MessageBoxHook = std::function<int(const std::string& text, const std::string& caption, UINT type)>;
NORRIK_API void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace norrik
