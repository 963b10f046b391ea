// An ini file held in memory, to be read, changed and written back whole.
//
// The lines are read by the profile functions' reader (ReadIniText, platform/win32/ini.h):
// "[section]" lines followed by "key=value" lines, ';' comment lines, section and key names
// compared without regard to case, names and values trimmed of blanks, a value in matching quotes
// losing them; the first section and the first key of a name count. Files are UTF-8, kept as
// their bytes (a byte that is not UTF-8 stays as it is). Writing keeps the order of
// sections and keys as read, puts new ones at the end, drops comments and writes values as they
// are (a value with leading or trailing blanks or quotes would not read back the same: callers
// that store arbitrary text encode it, see EscapeText in hardware.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/platform_file.h"
#include "platform/win32/wintypes.h"

namespace norrik::hardware {

class NORRIK_API IniDocument {
 public:
  using Entry = std::pair<std::string, std::string>;

  IniDocument() = default;

  // Reads the file at `path` (a Linux path; see platform_file.h for how). A missing file gives
  // an empty document; so does one that cannot be read (a folder, a named pipe, a device, over
  // the hardware files' cap, ...), which also sets `error` when given.
  static IniDocument Load(const std::string& path, FileError* error = nullptr);
  // Parses ini text.
  static IniDocument Parse(std::string_view text);

  // Writes the document to `path` through a temporary file in the same folder that is renamed
  // over it, so that a reader sees the old file or the new one, never a part, and the new file's
  // modification time is later than the old one's (see ReplaceFileContent). False when the
  // file could not be written (the old file is then untouched), with `error` saying why.
  bool Save(const std::string& path, FileError* error = nullptr) const;
  // The text Save writes.
  std::string Text() const;

  bool HasSection(std::string_view section) const;
  // The section names in file order, as first spelt.
  std::vector<std::string> Sections() const;
  // The entries of a section in file order; empty for a missing section.
  std::vector<Entry> Entries(std::string_view section) const;

  // The value of a key; nothing when the section or the key is missing.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // The value as a decimal or "0x" hexadecimal integer with an optional sign; `fallback` when
  // missing, empty or not a number.
  long long GetInt(std::string_view section, std::string_view key, long long fallback) const;

  // Sets a key, adding the section and the key when missing. A name keeps its first spelling.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Makes an empty section exist (no change when it does).
  void AddSection(std::string_view section);
  // Removes a key or a whole section; false when it was not there.
  bool RemoveKey(std::string_view section, std::string_view key);
  bool RemoveSection(std::string_view section);

 private:
  // Where each name of a list (the sections, or the keys of a large section) lies in it, by a
  // hash of the name folded to lower case: an open table of (position + 1, hash) pairs, 0 for a
  // free slot, never more than half full. Names are compared in place, so neither reading nor
  // looking up copies or allocates a name: both stay linear in the file however many names it
  // holds.
  class NameIndex {
   public:
    bool empty() const { return slots_.empty(); }
    // The position of `name` (with that hash), or npos; nameAt(i) is the list's i-th name.
    template <class NameAt>
    std::size_t Find(std::string_view name, std::uint32_t hash, const NameAt& nameAt) const;
    // Enters the list's last name (at `position`), known to be missing; the table grows to stay
    // half empty.
    void Insert(std::size_t position, std::uint32_t hash);
    // Drops the name at `position`; the names after it moved down one place in the list.
    void Erase(std::size_t position);
    // Room for `names` names without growing.
    void Reserve(std::size_t names);

   private:
    struct Slot {
      std::uint32_t position = 0;
      std::uint32_t hash = 0;
    };
    void Rebuild(std::size_t size, std::size_t erased);
    std::vector<Slot> slots_;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    // Its keys' index in keyIndexes_ plus one, made once the section holds more keys than a
    // scan finds quickly; 0 until then.
    std::uint32_t keys = 0;
  };
  Section* Find(std::string_view section);
  const Section* Find(std::string_view section) const;
  // Where a section lies in sections_; npos when missing.
  std::size_t SectionIndex(std::string_view section, std::uint32_t hash) const;
  // Adds a section known to be missing.
  Section& Add(std::string_view section, std::uint32_t hash);
  // Where a key lies in a section's entries; npos when missing.
  std::size_t KeyIndex(const Section& section, std::string_view key) const;
  // Adds a key known to be missing.
  void AddKey(Section& section, std::string_view key, std::string_view value);

  std::vector<Section> sections_;
  NameIndex index_;
  // The key indexes of the large sections (kept apart, so that the many small ones stay small).
  std::vector<NameIndex> keyIndexes_;
};

// A decimal or "0x" hexadecimal integer with an optional sign, blanks around it allowed;
// `fallback` for anything else.
NORRIK_API long long ParseInteger(std::string_view text, long long fallback);

// Case-blind comparison of ASCII names, as section and key names compare.
NORRIK_API bool SameName(std::string_view a, std::string_view b);

}  // namespace norrik::hardware
