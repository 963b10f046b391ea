/*
 * Keeps an ini file as ordered lists of sections and entries, with hash tables beside them that
 * give a name's position in its list. Parse fills both in one pass through callbacks from
 * ReadIniText. The tables store positions, not names, so an edit that adds or removes a name must
 * change the list and its table together. Small sections have no key table and are scanned. Load
 * and Save connect this to the disk, and Text builds what is saved from the lists alone.
 */
#include "platform/hardware/ini_document.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/win32/file_replace.h"
#include "platform/win32/ini.h"

namespace norrik::hardware {

namespace {

// A hash of a name with ASCII letters in lower case, as names compare (FNV-1a).
std::uint32_t NameHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : name) {
    // Folds the same letters as SameName. If the two differed, equal names could get different
    // hashes and a table would miss them.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Also tells Rebuild that no name is to be dropped.
constexpr std::size_t kMissing = static_cast<std::size_t>(-1);

// Up to this many keys a section is scanned; beyond, its keys are indexed.
constexpr std::size_t kScannedKeys = 8;

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

// The sign and the "0x" are taken off by hand before strtoll: "-0x10" leaves "10" in base 16 and
// returns -16. Without the prefix the base is 10, so "010" is ten, not octal.
long long ParseInteger(std::string_view text, long long fallback) {
  std::string digits(Trim(text));
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.erase(0, 2);
  }
  // strtoll would accept a further sign or blank here, and "--5" would pass as a number.
  if (digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' ') return fallback;
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(digits.c_str(), &end, base);
  // A number too large for long long sets errno, and "12ab" stops `end` early; both give the
  // fallback. errno is cleared above because strtoll does not reset it on success.
  if (errno != 0 || *end != '\0') return fallback;
  return negative ? -number : number;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

IniDocument IniDocument::Load(const std::string& path, FileError* error) {
  std::string text;
  FileError failure;
  if (!ReadPlatformFile(path, PlatformFileKind::kHardware, text, &failure)) {
    if (error && failure.fault != FileFault::kMissing) *error = std::move(failure);
    return {};
  }
  try {
    return Parse(text);
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported like a failed read, so that ModifyFile does not save an
    // empty document over the file.
    if (error) *error = FileError{FileFault::kOutOfMemory, ENOMEM, 0, path};
    return {};
  }
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument document;
  // Read as bytes, not decoded: the profile functions would take a file with one byte that is
  // not UTF-8 for Windows-1252 throughout, and writing it back would change every other text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Room for every line that opens with '[' (at most one section each), so that neither the
  // sections nor the index grow while reading.
  std::size_t headers = !text.empty() && text.front() == '[';
  for (std::size_t at = text.find("\n["); at != std::string_view::npos; at = text.find("\n[", at + 2)) ++headers;
  document.sections_.reserve(headers);
  document.index_.Reserve(headers);
  // Points into sections_, whose elements move when it grows. It stays valid because the one call
  // that adds a section while reading also sets it anew.
  Section* current = nullptr;
  bool currentIsDuplicate = false;
  // One pass: each section is looked up and indexed at once.
  ReadIniText(text, {[&](std::string_view name) {
                       const std::uint32_t hash = NameHash(name);
                       const std::size_t at = document.SectionIndex(name, hash);
                       // A repeated section is ignored whole, as the first of a name is the one that counts.
                       currentIsDuplicate = at != kMissing;
                       current = currentIsDuplicate ? &document.sections_[at] : &document.Add(name, hash);
                     },
                     [&](std::string_view key, bool, std::string_view value) {
                       if (currentIsDuplicate) return;
                       // A section with a key table is asked through it; the first of two equal
                       // keys stays.
                       if (current->keys != 0) {
                         if (document.KeyIndex(*current, key) == kMissing) document.AddKey(*current, key, value);
                         return;
                       }
                       // Most sections hold a few keys, scanned here; room for two at once
                       // spares the first growth.
                       for (const auto& entry : current->entries)
                         if (SameName(entry.first, key)) return;
                       if (current->entries.empty()) current->entries.reserve(2);
                       document.AddKey(*current, key, value);
                     }});
  return document;
}

std::string IniDocument::Text() const {
  std::string text;
  for (const auto& section : sections_) {
    if (!text.empty()) text += '\n';
    text += '[' + section.name + "]\n";
    for (const auto& [key, value] : section.entries) text += key + '=' + value + '\n';
  }
  return text;
}

bool IniDocument::Save(const std::string& path, FileError* error) const {
  return ReplaceFileContent(path, Text(), nullptr, error);
}

// Starts at the slot the low hash bits pick and walks on, wrapping at the end. The size is a power
// of two, so the mask works as a remainder, and at least half the slots are free, so the walk ends
// even for a missing name.
template <class NameAt>
std::size_t IniDocument::NameIndex::Find(std::string_view name, std::uint32_t hash, const NameAt& nameAt) const {
  if (slots_.empty()) return kMissing;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.position == 0) return kMissing;
    if (slot.hash == hash && SameName(nameAt(slot.position - 1), name)) return slot.position - 1;
  }
}

// Positions have to arrive in order, as the size test takes `position` for the count so far. With
// 16 slots, position 7 makes 8 names and fits; position 8 would need 18 and doubles the table to
// 32.
void IniDocument::NameIndex::Insert(std::size_t position, std::uint32_t hash) {
  // The names before it are all entered: with it, the list holds position + 1.
  if ((position + 1) * 2 > slots_.size()) Rebuild(slots_.size() < 16 ? 16 : slots_.size() * 2, kMissing);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].position != 0) at = (at + 1) & mask;
  slots_[at] = {static_cast<std::uint32_t>(position + 1), hash};
}

// Freeing the slot alone would cut the walk to names entered beyond it and leave later positions
// one too high, so the whole table is built again at the same size.
void IniDocument::NameIndex::Erase(std::size_t position) { Rebuild(slots_.size(), position); }

// Doubles from 16 until at most half would be used: 20 names need 40 slots and get 64. A table
// never shrinks here.
void IniDocument::NameIndex::Reserve(std::size_t names) {
  std::size_t size = 16;
  while (size < names * 2) size *= 2;
  if (size > slots_.size()) Rebuild(size, kMissing);
}

// Enters the names again into a table of `size` slots (the hashes are kept: no name is read),
// leaving out the one at `erased` and moving those after it down one place.
void IniDocument::NameIndex::Rebuild(std::size_t size, std::size_t erased) {
  std::vector<Slot> old(size);
  old.swap(slots_);
  const std::size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (slot.position == 0 || slot.position - 1 == erased) continue;
    // With `erased` 2, an entry stored as 4 (position 3) becomes 3, while one stored as 2 stays.
    const std::uint32_t position = erased != kMissing && slot.position - 1 > erased ? slot.position - 1 : slot.position;
    std::size_t at = slot.hash & mask;
    while (slots_[at].position != 0) at = (at + 1) & mask;
    slots_[at] = {position, slot.hash};
  }
}

std::size_t IniDocument::KeyIndex(const Section& section, std::string_view key) const {
  if (section.keys == 0) {
    for (std::size_t at = 0; at < section.entries.size(); ++at)
      if (SameName(section.entries[at].first, key)) return at;
    return kMissing;
  }
  return keyIndexes_[section.keys - 1].Find(key, NameHash(key),
                           [&](std::size_t at) -> std::string_view { return section.entries[at].first; });
}

// The entry goes in first, so its position is the last one. The ninth key takes a section past the
// scan limit: a table is made from all nine and its number kept in `keys`. Later keys are entered
// in that table as well.
void IniDocument::AddKey(Section& section, std::string_view key, std::string_view value) {
  section.entries.emplace_back(std::string(key), std::string(value));
  if (section.keys != 0) {
    keyIndexes_[section.keys - 1].Insert(section.entries.size() - 1, NameHash(key));
  } else if (section.entries.size() > kScannedKeys) {
    NameIndex keys;
    keys.Reserve(section.entries.size());
    for (std::size_t at = 0; at < section.entries.size(); ++at) keys.Insert(at, NameHash(section.entries[at].first));
    keyIndexes_.push_back(std::move(keys));
    section.keys = static_cast<std::uint32_t>(keyIndexes_.size());
  }
}

std::size_t IniDocument::SectionIndex(std::string_view section, std::uint32_t hash) const {
  return index_.Find(section, hash, [this](std::size_t at) -> std::string_view { return sections_[at].name; });
}

IniDocument::Section* IniDocument::Find(std::string_view section) {
  const std::size_t at = SectionIndex(section, NameHash(section));
  return at == kMissing ? nullptr : &sections_[at];
}

const IniDocument::Section* IniDocument::Find(std::string_view section) const {
  const std::size_t at = SectionIndex(section, NameHash(section));
  return at == kMissing ? nullptr : &sections_[at];
}

// The reference holds until sections_ next grows or loses an element.
IniDocument::Section& IniDocument::Add(std::string_view section, std::uint32_t hash) {
  sections_.push_back({std::string(section), {}, {}});
  index_.Insert(sections_.size() - 1, hash);
  return sections_.back();
}

bool IniDocument::HasSection(std::string_view section) const { return Find(section) != nullptr; }

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> names;
  for (const auto& section : sections_) names.push_back(section.name);
  return names;
}

std::vector<IniDocument::Entry> IniDocument::Entries(std::string_view section) const {
  const Section* found = Find(section);
  return found ? found->entries : std::vector<Entry>{};
}

// A key with an empty value gives an empty string, not nullopt; GetInt treats the two alike.
std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  if (const Section* found = Find(section))
    if (const std::size_t at = KeyIndex(*found, key); at != kMissing) return found->entries[at].second;
  return std::nullopt;
}

long long IniDocument::GetInt(std::string_view section, std::string_view key, long long fallback) const {
  const auto value = Get(section, key);
  if (!value || value->empty()) return fallback;
  return ParseInteger(*value, fallback);
}

void IniDocument::AddSection(std::string_view section) {
  const std::uint32_t hash = NameHash(section);
  if (SectionIndex(section, hash) == kMissing) Add(section, hash);
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  const std::uint32_t hash = NameHash(section);
  std::size_t at = SectionIndex(section, hash);
  // The reference stays valid through AddKey, which can grow keyIndexes_ but not sections_.
  Section& found = at == kMissing ? Add(section, hash) : sections_[at];
  if (const std::size_t entry = KeyIndex(found, key); entry != kMissing)
    found.entries[entry].second = value;
  else
    AddKey(found, key, value);
}

bool IniDocument::RemoveKey(std::string_view section, std::string_view key) {
  Section* found = Find(section);
  if (!found) return false;
  const std::size_t at = KeyIndex(*found, key);
  if (at == kMissing) return false;
  found->entries.erase(found->entries.begin() + static_cast<std::ptrdiff_t>(at));
  // Renumbers the keys behind the erased one. A section that falls back to eight keys or fewer
  // keeps its table.
  if (found->keys != 0) keyIndexes_[found->keys - 1].Erase(at);
  return true;
}

bool IniDocument::RemoveSection(std::string_view section) {
  const std::size_t removed = SectionIndex(section, NameHash(section));
  if (removed == kMissing) return false;
  // Emptied, not erased from keyIndexes_: other sections hold their tables' numbers, which would
  // shift. This has to happen while the section is still there to give its own number.
  if (const std::uint32_t keys = sections_[removed].keys; keys != 0) keyIndexes_[keys - 1] = NameIndex();  // unused now
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(removed));
  // The sections behind the removed one have moved down one place, and the table has to follow
  // before the next lookup.
  index_.Erase(removed);
  return true;
}

}  // namespace norrik::hardware
