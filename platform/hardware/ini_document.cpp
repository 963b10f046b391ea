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
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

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
  if (digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' ') return fallback;
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(digits.c_str(), &end, base);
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
  document.Reindex(headers);
  Section* current = nullptr;
  bool currentIsDuplicate = false;
  // One pass: each section is looked up and indexed at once.
  ReadIniText(text, {[&](std::string_view name) {
                       const std::uint32_t hash = NameHash(name);
                       const std::size_t at = document.IndexOf(name, hash);
                       // A repeated section is ignored whole, as the first of a name is the one that counts.
                       currentIsDuplicate = at != kNoSection;
                       if (currentIsDuplicate) {
                         current = &document.sections_[at];
                         return;
                       }
                       document.sections_.push_back({std::string(name), {}});
                       document.Enter(document.sections_.size() - 1, hash);
                       current = &document.sections_.back();
                     },
                     [&](std::string_view key, bool, std::string_view value) {
                       if (currentIsDuplicate) return;
                       for (const auto& entry : current->entries)
                         if (SameName(entry.first, key)) return;
                       // Sections hold a few keys: room for two at once spares the first growth.
                       if (current->entries.empty()) current->entries.reserve(2);
                       current->entries.emplace_back(std::string(key), std::string(value));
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

bool IniDocument::Save(const std::string& path) const { return ReplaceFileContent(path, Text()); }

std::size_t IniDocument::IndexOf(std::string_view section, std::uint32_t hash) const {
  if (index_.empty()) return kNoSection;
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = index_[at];
    if (slot.position == 0) return kNoSection;
    if (slot.hash == hash && SameName(sections_[slot.position - 1].name, section)) return slot.position - 1;
  }
}

void IniDocument::Enter(std::size_t at, std::uint32_t hash) {
  if (sections_.size() * 2 > index_.size()) {
    Reindex(sections_.size());  // enters every section, this one too
    return;
  }
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = hash & mask;
  while (index_[slot].position != 0) slot = (slot + 1) & mask;
  index_[slot] = {static_cast<std::uint32_t>(at + 1), hash};
}

void IniDocument::Reindex(std::size_t sections) {
  std::size_t size = 16;
  while (size < sections * 2) size *= 2;
  index_.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (std::size_t at = 0; at < sections_.size(); ++at) {
    const std::uint32_t hash = NameHash(sections_[at].name);
    std::size_t slot = hash & mask;
    while (index_[slot].position != 0) slot = (slot + 1) & mask;
    index_[slot] = {static_cast<std::uint32_t>(at + 1), hash};
  }
}

IniDocument::Section* IniDocument::Find(std::string_view section) {
  const std::size_t at = IndexOf(section, NameHash(section));
  return at == kNoSection ? nullptr : &sections_[at];
}

const IniDocument::Section* IniDocument::Find(std::string_view section) const {
  const std::size_t at = IndexOf(section, NameHash(section));
  return at == kNoSection ? nullptr : &sections_[at];
}

IniDocument::Section& IniDocument::Add(std::string_view section) {
  sections_.push_back({std::string(section), {}});
  Enter(sections_.size() - 1, NameHash(section));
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

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  if (const Section* found = Find(section))
    for (const auto& entry : found->entries)
      if (SameName(entry.first, key)) return entry.second;
  return std::nullopt;
}

long long IniDocument::GetInt(std::string_view section, std::string_view key, long long fallback) const {
  const auto value = Get(section, key);
  if (!value || value->empty()) return fallback;
  return ParseInteger(*value, fallback);
}

void IniDocument::AddSection(std::string_view section) {
  if (!Find(section)) Add(section);
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  Section* found = Find(section);
  if (!found) found = &Add(section);
  for (auto& entry : found->entries)
    if (SameName(entry.first, key)) {
      entry.second = value;
      return;
    }
  found->entries.emplace_back(std::string(key), std::string(value));
}

bool IniDocument::RemoveKey(std::string_view section, std::string_view key) {
  Section* found = Find(section);
  if (!found) return false;
  for (auto it = found->entries.begin(); it != found->entries.end(); ++it)
    if (SameName(it->first, key)) {
      found->entries.erase(it);
      return true;
    }
  return false;
}

bool IniDocument::RemoveSection(std::string_view section) {
  const std::size_t removed = IndexOf(section, NameHash(section));
  if (removed == kNoSection) return false;
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(removed));
  // The sections after it moved down one place.
  Reindex(sections_.size());
  return true;
}

}  // namespace norrik::hardware
