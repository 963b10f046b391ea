// What a model server's command line asks for: register, unregister or serve, and whether COM
// started the server on a client's behalf. Command lines are "ANSI" text, one byte a character.
#pragma once

// The position just after the first '-' or '/' in `p1` (characters of `p2`), or null when there
// is none or `p1` is null.
const char* FindSwitchToken(const char* p1, const char* p2);

enum class ServerAction { kRun, kRegister, kUnregister };

// What a whole command line (program path included) asks for: the rest of the line after a
// switch character that equals "UnregServer" or "RegServer", ignoring case, registers or
// unregisters; anything else (an empty line, "-Embedding", unknown switches) runs the server.
ServerAction ParseServerCommandLine(const char* pszCommandLine);

// Whether a whole command line carries the switch that COM adds when it starts the server on a
// client's behalf: the rest of the line after a switch character equals "Embedding", ignoring
// case (the scan of ParseServerCommandLine).
bool IsEmbeddingCommandLine(const char* pszCommandLine);
