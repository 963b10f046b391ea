#include "platform/hardware/ini_document.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/win32/file_replace.h"
#include "platform/win32/ini.h"

namespace norrik::hardware {

namespace {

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
  Section* current = nullptr;
  bool currentIsDuplicate = false;
  ReadIniText(text, {[&](std::string_view name) {
                       current = document.Find(name);
                       // A repeated section is ignored whole, as the first of a name is the one that counts.
                       currentIsDuplicate = current != nullptr;
                       if (!current) {
                         document.sections_.push_back({std::string(name), {}});
                         current = &document.sections_.back();
                       }
                     },
                     [&](std::string_view key, bool, std::string_view value) {
                       if (currentIsDuplicate) return;
                       for (const auto& entry : current->entries)
                         if (SameName(entry.first, key)) return;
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

IniDocument::Section* IniDocument::Find(std::string_view section) {
  for (auto& candidate : sections_)
    if (SameName(candidate.name, section)) return &candidate;
  return nullptr;
}

const IniDocument::Section* IniDocument::Find(std::string_view section) const {
  for (const auto& candidate : sections_)
    if (SameName(candidate.name, section)) return &candidate;
  return nullptr;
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
  if (!Find(section)) sections_.push_back({std::string(section), {}});
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  AddSection(section);
  Section* found = Find(section);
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
  for (auto it = sections_.begin(); it != sections_.end(); ++it)
    if (SameName(it->name, section)) {
      sections_.erase(it);
      return true;
    }
  return false;
}

}  // namespace norrik::hardware
