#include "modelserver/frame/server_command_line.h"

#include <cctype>
#include <cstring>

const char* FindSwitchToken(const char* p1, const char* p2) {
  if (!p1 || !p2) return nullptr;
  // The "ANSI" code page is single-byte: every byte is one character.
  for (; *p1; ++p1)
    if (std::strchr(p2, *p1)) return p1 + 1;
  return nullptr;
}

namespace {

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

}  // namespace

ServerAction ParseServerCommandLine(const char* pszCommandLine) {
  const char* lpszToken = FindSwitchToken(pszCommandLine, "-/");
  while (lpszToken != nullptr) {
    if (EqualsIgnoringCase(lpszToken, "UnregServer")) return ServerAction::kUnregister;
    if (EqualsIgnoringCase(lpszToken, "RegServer")) return ServerAction::kRegister;
    lpszToken = FindSwitchToken(lpszToken, "-/");
  }
  return ServerAction::kRun;
}

bool IsEmbeddingCommandLine(const char* pszCommandLine) {
  for (const char* lpszToken = FindSwitchToken(pszCommandLine, "-/"); lpszToken != nullptr;
       lpszToken = FindSwitchToken(lpszToken, "-/"))
    if (EqualsIgnoringCase(lpszToken, "Embedding")) return true;
  return false;
}
