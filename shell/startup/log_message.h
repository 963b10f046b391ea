// The shell's event-log entries and debugger lines.
//
// Each LogMessage call creates its own EventLog object (switched to the central log) and lets
// it go when its entries are written. When the event log cannot be created or an entry cannot
// be written, the entry's text goes to the debugger output instead: logging never fails to its
// caller, so a missing event log can never take a procedure's failure road.
#pragma once

#include <string>

#include "platform/win32/wintypes.h"

inline constexpr LONG kLogError = 1;
inline constexpr LONG kLogWarning = 2;
inline constexpr LONG kLogInformation = 3;

// Level 1 writes five error entries (a line of 53 "*", "E R R O R  !", the star line, three
// blanks and the text, the star line); level 2 five warning entries ("   #",
// "  # #    W A R N I N G  !", " # ! #", "#######", nine blanks and the text); level 3 one
// information entry, the text; any other level nothing. Every entry carries `number`.
void LogMessage(LONG level, LONG number, const std::u16string& text) noexcept;

// One entry of the level (error, warning or information) holding just `text`.
void WriteEventLogEntry(LONG level, LONG number, const std::u16string& text) noexcept;

// One debugger line: "{Wrenchbay6} " and the message.
void DebugLine(const std::u16string& message) noexcept;
