// The trace viewer Loomtrace: a program that prints the lines programs send it, and the client
// side that finds it, starts it and sends to it.
//
// The viewer serves the endpoint "Loomtrace" of the platform root (platform/win32/endpoint.h):
// one viewer per root, found by that name, reached only by the same user, whatever the length of
// the root's path. Each message is a code and its data; the viewer answers once the line is
// printed, so a sender knows it arrived. Every send is bounded: a viewer that stops answering
// costs a sender at most the bound, never a hang.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/wintypes.h"

namespace norrik {

inline constexpr char16_t kLoomtraceEndpoint[] = u"Loomtrace";

// Message codes.
inline constexpr DWORD kLoomtraceText = 0;   // one text line, data = the line and a zero byte
inline constexpr DWORD kLoomtraceOpen = 1;   // the sending process opens its session, no data
inline constexpr DWORD kLoomtraceClose = 2;  // the sending process closes its session, no data

// The viewer's answer to a message it printed; anything else means it refused the message.
inline constexpr LONG kLoomtracePrinted = 1;

// The largest data a message may carry; longer data is refused by both sides.
inline constexpr DWORD kLoomtraceMaxData = 64 * 1024;

inline constexpr DWORD kLoomtraceSendBoundMs = 1000;

// How long a viewer that a program started stays after its last session has closed:
// $NORRIK_LOOMTRACE_QUIET_MS when it holds a number of milliseconds, else 30 s.
inline constexpr DWORD kLoomtraceDefaultQuietMs = 30000;
NORRIK_API DWORD LoomtraceQuietPeriodMs();

// The log a program-started viewer prints to: "loomtrace.log" in the platform root's run folder.
NORRIK_API std::string LoomtraceLogPath();

// The viewer program of the platform: "loomtrace" in $NORRIK_BIN or beside the running program
// (PlatformProgramPath).
NORRIK_API std::string LoomtraceProgramPath();

// Sends one message to the viewer of the current platform root and waits for its answer, at most
// `timeoutMs` in all. ERROR_SUCCESS when the viewer printed it; ERROR_FILE_NOT_FOUND when no
// viewer runs; ERROR_TIMEOUT or ERROR_BROKEN_PIPE when one runs but did not answer;
// ERROR_INVALID_DATA when it refused the message; ERROR_INVALID_PARAMETER for data above
// kLoomtraceMaxData.
NORRIK_API DWORD SendToLoomtrace(DWORD dwCode, const void* pData, std::size_t cbData,
                                 DWORD timeoutMs = kLoomtraceSendBoundMs);

// True when a viewer serves the current platform root now.
NORRIK_API bool LoomtraceViewerPresent();

// Starts the viewer program at `absolutePath` for the current platform root, detached from the
// caller (its own session, output to LoomtraceLogPath()), told to end after the quiet period
// once its last session has closed. A viewer that finds another serving the root ends at once,
// so starting one while one runs is harmless. False when the path is not absolute, the program
// could not be executed, or no viewer could serve the root (EndpointCanBeServed). Never uses a
// search path.
NORRIK_API bool StartLoomtrace(const std::string& absolutePath);

}  // namespace norrik
