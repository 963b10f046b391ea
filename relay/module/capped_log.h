// The transport's text logs: appended to, CR LF line breaks, and never larger than a cap.
#pragma once

#include <string>

#include "platform/win32/wintypes.h"

// Appends `text` to the file at `path` (a Linux path), each "\n" written as CR LF. When the
// file would grow beyond `limitBytes`, it is first renamed to `path` + ".old" (replacing an
// older one), so the log and its one predecessor stay within twice the cap. False, writing
// nothing, when the file cannot be opened (a missing folder, say).
bool AppendCappedLog(const std::string& path, const std::string& text, DWORD limitBytes);
