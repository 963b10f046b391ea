// A program's file version, where the platform's version reader finds it: the text
// "FileVersion=" and the version (digits and dots) in a note section of its own, which the
// linker places among the first bytes of the file.
#pragma once

// Records `text` (a string literal such as "6.0.0.1") as the version of the program it is
// compiled into. Use once per program, at namespace scope.
#define NORRIK_FILE_VERSION(text)                                                                 \
  __attribute__((section(".note.norrik.version"), used)) static const char kNorrikFileVersion[] = \
      "FileVersion=" text
