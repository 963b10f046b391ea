/*
 * Answers the shell's questions about utilities, kits and folders either from the registry or from
 * values a test keeps in memory. The registry class stores no answers and reads afresh at each
 * query, so a changed value shows at the next call. The in-memory class sends each call through
 * Enter, which records it and may throw before a value is returned. Both open the file explorer
 * through their own GetUtilityCommand and pass the starter on to the launchers they create.
 */
#include "platform/hullplan/shell_utilities.h"

#include <algorithm>

#include "platform/hullplan/hullplan.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace Hullplan {
namespace {

// Cuts the text at the commas and keeps the parts that are a number followed at most by blanks or
// tabs; order and duplicates stay. "3,x,5 " gives 3 and 5, while "3 4" is dropped because a 4
// follows the parsed 3.
std::vector<LONG> ParseIds(const std::u16string& text) {
  std::vector<LONG> ids;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u',', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string part = text.substr(start, end - start);
    std::size_t used = 0;
    const LONG id = norrik::WcsToLong(part, &used);
    if (used > 0 && part.find_first_not_of(u" \t", used) == std::u16string::npos) ids.push_back(id);
    // After the last part end is text.size(), so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return ids;
}

std::u16string Decimal(LONG n) { return norrik::Utf8ToUtf16(std::to_string(n)); }

class CRegistryUtilities : public IShellUtilities {
 public:
  explicit CRegistryUtilities(IProgramStarter& starter) : m_starter(starter) {}

  std::vector<LONG> VisibleUtilities() override {
    const std::optional<std::u16string> text = norrik::RegReadText(HKEY_LOCAL_MACHINE, kUtilitiesKey, u"Visible");
    // Used when no text could be read; a text that was read but holds no number gives an empty
    // list instead.
    if (!text) return {0, 1, 3, 4, 5, 6, 7, 8, 9, 12, 14};
    return ParseIds(*text);
  }
  std::u16string GetUtilityCommand(LONG id) override {
    const std::u16string value = u"Command" + Decimal(id);
    return norrik::RegReadText(HKEY_LOCAL_MACHINE, kUtilitiesKey, value.c_str()).value_or(u"");
  }
  LONG ConfigurationAccess() override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUtilitiesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 2;
    DWORD type = 0, value = 0, size = sizeof(value);
    const LSTATUS rc =
        RegQueryValueExW(key, u"ConfigurationAccess", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // Another type, or data too long for the four bytes, counts as missing; a stored 0 stays 0.
    return rc == ERROR_SUCCESS && type == REG_DWORD ? static_cast<LONG>(value) : 2;
  }
  std::vector<KitRecord> InstalledKits() override {
    std::vector<std::pair<LONG, KitRecord>> kits;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKitsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    for (DWORD i = 0;; ++i) {
      char16_t name[256];
      // RegEnumKeyExW overwrites length with the name's length, so the full capacity is set again
      // on each pass.
      DWORD length = 256;
      if (RegEnumKeyExW(key, i, reinterpret_cast<LPWSTR>(name), &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      const std::u16string sub(name, length);
      std::size_t used = 0;
      const LONG number = norrik::WcsToLong(sub, &used);
      // The whole name has to be the number: "2b" stops after one character of two and is skipped.
      if (used == 0 || used != sub.size()) continue;
      const std::u16string path = std::u16string(kKitsKey) + u"\\" + sub;
      auto read = [&](const char16_t* value) {
        return norrik::RegReadText(HKEY_LOCAL_MACHINE, path, value).value_or(u"");
      };
      kits.push_back({number, {read(u"Name"), read(u"Version"), read(u"ServicePack")}});
    }
    RegCloseKey(key);
    // Sorts by value, since as text "10" would come before "2"; "2" and "02" are equal and keep
    // their enumeration order.
    std::stable_sort(kits.begin(), kits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<KitRecord> out;
    for (auto& kit : kits) out.push_back(std::move(kit.second));
    return out;
  }
  std::u16string NoticeProgramFolder() override {
    return norrik::RegReadText(HKEY_LOCAL_MACHINE, kUtilitiesKey, u"NoticeProgramFolder")
        .value_or(u"C:\\Program Files\\Lumetra\\Noticecast\\");
  }
  std::u16string ReportFolder() override {
    return norrik::RegReadText(HKEY_LOCAL_MACHINE, kUtilitiesKey, u"ReportFolder").value_or(u"C:\\Lumetra\\Reports\\");
  }
  std::shared_ptr<ILauncher> CreateLauncher(const std::u16string& name, const std::u16string& path) override {
    return Hullplan::CreateLauncher(name, path, m_starter);
  }
  void OpenFileExplorer() override { RunCommandLine(m_starter, GetUtilityCommand(3)); }

 private:
  IProgramStarter& m_starter;
};

}  // namespace

std::shared_ptr<IShellUtilities> CreateShellUtilities(IProgramStarter& starter) {
  return std::make_shared<CRegistryUtilities>(starter);
}

void FakeShellUtilities::Enter(const std::string& member) {
  calls.push_back(member);
  // The call is already recorded, so a failing one shows in calls too. The entry stays in
  // failures, so later calls fail as well until the test removes it.
  const auto it = failures.find(member);
  if (it != failures.end()) RaiseError(it->second, norrik::Utf8ToUtf16(member + " failed"));
}

std::vector<LONG> FakeShellUtilities::VisibleUtilities() {
  Enter("VisibleUtilities");
  return visible;
}
std::u16string FakeShellUtilities::GetUtilityCommand(LONG id) {
  Enter("GetUtilityCommand");
  const auto it = commands.find(id);
  return it == commands.end() ? std::u16string() : it->second;
}
LONG FakeShellUtilities::ConfigurationAccess() {
  Enter("ConfigurationAccess");
  return configurationAccess;
}
std::vector<KitRecord> FakeShellUtilities::InstalledKits() {
  Enter("InstalledKits");
  return kits;
}
std::u16string FakeShellUtilities::NoticeProgramFolder() {
  Enter("NoticeProgramFolder");
  return noticeFolder;
}
std::u16string FakeShellUtilities::ReportFolder() {
  Enter("ReportFolder");
  return reportFolder;
}
std::shared_ptr<ILauncher> FakeShellUtilities::CreateLauncher(const std::u16string& name, const std::u16string& path) {
  Enter("CreateLauncher");
  return Hullplan::CreateLauncher(name, path, m_starter);
}
void FakeShellUtilities::OpenFileExplorer() {
  Enter("OpenFileExplorer");
  // GetUtilityCommand enters too: calls gains "OpenFileExplorer", then "GetUtilityCommand", and a
  // failure planned for either prevents the start.
  RunCommandLine(m_starter, GetUtilityCommand(3));
}

}  // namespace Hullplan
