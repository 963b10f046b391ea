/*
 * Gives each stored setting a typed factory value and reads or writes settings through the virtual
 * ReadSetting and WriteSetting that the derived class supplies. ReadLong and ReadText sit under
 * nearly every getter: they ask the store first and fall back to the factory tables when the value
 * is missing or of the other kind. Tab lists are parsed from comma-separated text at each call,
 * and passwords pass through a hash on the way in. Nothing is cached, so a changed store shows at
 * the next read.
 */
#include "platform/hullplan/shell_config.h"

#include <array>

#include "platform/com/comdef.h"
#include "platform/hullplan/password_hash.h"
#include "platform/win32/text.h"

namespace Hullplan {

namespace {

// The alternative held in `value` also fixes the setting's kind, which ReadLong and ReadText rely
// on. `name` is only a view, so it must refer to a literal or other static text.
struct Factory {
  std::u16string_view name;
  SettingValue value;
};

const std::array<Factory, 15>& Factories() {
  // The array size must equal the number of rows: with fewer rows, the spare entries would have an
  // empty name and the number 0, and FactorySetting would find them for "".
  static const std::array<Factory, 15> table{{
      {u"ApplyPasswordControl", LONG{0}},
      {u"UseOnScreenKeyboard", LONG{1}},
      {u"Keyboard", LONG{1}},
      {u"Locale", LONG{1033}},
      {u"DictionaryFile", std::u16string(u"C:\\Lumetra\\Wrenchbay6\\Wrenchbay6.xml")},
      {u"HelpFile", std::u16string(u"C:\\Lumetra\\Wrenchbay6\\Help\\Wrenchbay6.chm")},
      {u"ComponentListFolder1", std::u16string(u"C:\\Lumetra\\Wrenchbay6\\")},
      {u"ComponentListFolder2", std::u16string(u"C:\\Program Files\\Lumetra\\")},
      {u"StandardMayExitToDesktop", LONG{0}},
      {u"AdminPassword", std::u16string()},
      {u"StandardPassword", std::u16string()},
      {u"InstrumentControlProgram", std::u16string()},
      {u"StandardMayRunSetup", LONG{0}},
      {u"StandardMayExitApplication", LONG{1}},
      {u"StandardMayChangeSettings", LONG{1}},
  }};
  return table;
}

// The settings dialogs' own settings, which the factory reset gives back with the user's
// language and keyboard.
const std::array<Factory, 6>& DialogFactories() {
  static const std::array<Factory, 6> table{{
      {u"ThemeColor", LONG{0}},
      {u"VisibleSettingsTabs", std::u16string(u"0,1,10")},
      {u"TouchscreenBeep", LONG{1}},
      {u"BootupMode", LONG{0}},
      {u"FrontButtonsEnabled", LONG{1}},
      {u"LedsEnabled", LONG{1}},
  }};
  return table;
}

// Each name here needs a row in a factory table, because RestoreUserSettings dereferences the
// lookup unchecked. VisibleSettingsTabs is not listed, so a restore leaves it as stored.
constexpr std::u16string_view kUserSettings[] = {
    u"Keyboard",        u"Locale",      u"UseOnScreenKeyboard", u"ThemeColor",
    u"TouchscreenBeep", u"BootupMode", u"FrontButtonsEnabled", u"LedsEnabled"};

// The main window's own settings.
const std::array<Factory, 9>& MainWindowFactories() {
  // At 15 twips a pixel, left 1200 and top 900 put the window at pixel 80, 60.
  static const std::array<Factory, 9> table{{
      {u"KeepModuleSelection", LONG{0}},
      {u"ModuleSelections", std::u16string()},
      {u"VisibleTabs", std::u16string(u"0,1,2,3,5")},
      // 800 x 600 pixels at 15 twips a pixel, near the top left.
      {u"WindowLeft", LONG{1200}},
      {u"WindowTop", LONG{900}},
      {u"WindowWidth", LONG{12000}},
      {u"WindowHeight", LONG{9000}},
      {u"WindowState", LONG{0}},
      {u"AppSwitcherFolder", std::u16string(u"C:\\Lumetra\\Wrenchbay6\\")},
  }};
  return table;
}

// The decimal numbers of a list kept as "1,2,3"; texts that are no number are left out, or
// read as `garbage` when one is given.
std::vector<LONG> NumberList(const std::u16string& text, std::optional<LONG> garbage = std::nullopt) {
  std::vector<LONG> ids;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u',', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string item = text.substr(start, end - start);
    while (!item.empty() && item.front() == u' ') item.erase(item.begin());
    while (!item.empty() && item.back() == u' ') item.pop_back();
    std::size_t used = 0;
    const LONG id = norrik::WcsToLong(item, &used);
    // The whole item must be consumed to count as a number. "1, x,,3" gives 1, 3 without `garbage`
    // and 1, -1, 3 with -1: blank items are dropped either way.
    if (!item.empty() && used == item.size()) ids.push_back(id);
    else if (garbage && !item.empty()) ids.push_back(*garbage);
    start = end + 1;
  }
  return ids;
}

}  // namespace

// The first match wins, so a name may stand in one table only. The comparison is case-sensitive.
std::optional<SettingValue> FactorySetting(std::u16string_view name) {
  for (const Factory& f : Factories())
    if (f.name == name) return f.value;
  for (const Factory& f : DialogFactories())
    if (f.name == name) return f.value;
  for (const Factory& f : MainWindowFactories())
    if (f.name == name) return f.value;
  return std::nullopt;
}

std::vector<LONG> CShellConfig::VisibleSettingsTabs() { return NumberList(ReadText(u"VisibleSettingsTabs")); }

std::vector<LONG> CShellConfig::VisibleTabs() {
  // Unreadable items become -1 and keep their place, so "abc" gives one entry, while a stored text
  // of only blanks and commas gives none and raises the error.
  std::vector<LONG> ids = NumberList(ReadText(u"VisibleTabs"), -1);
  if (ids.empty()) RaiseError(E_UNEXPECTED, u"The list of visible tabs is empty.");
  return ids;
}

void CShellConfig::RestoreUserSettings() {
  for (std::u16string_view name : kUserSettings) WriteSetting(name, *FactorySetting(name));
}

// `name` must have a numeric factory value. A text "5" stored under Keyboard is not converted: it
// reads as the factory value 1.
LONG CShellConfig::ReadLong(std::u16string_view name) {
  std::optional<SettingValue> stored = ReadSetting(name);
  if (stored && std::holds_alternative<LONG>(*stored)) return std::get<LONG>(*stored);
  return std::get<LONG>(*FactorySetting(name));
}

std::u16string CShellConfig::ReadText(std::u16string_view name) {
  std::optional<SettingValue> stored = ReadSetting(name);
  if (stored && std::holds_alternative<std::u16string>(*stored))
    return std::get<std::u16string>(*stored);
  return std::get<std::u16string>(*FactorySetting(name));
}

// Takes the plain password, whereas the getter returns the stored hash; passing the getter's
// result back in would hash it a second time.
void CShellConfig::put_AdministratorPassword(const std::u16string& password) {
  WriteSetting(u"AdminPassword", HashPassword(password));
}

void CShellConfig::put_StandardPassword(const std::u16string& password) {
  WriteSetting(u"StandardPassword", HashPassword(password));
}

std::optional<LONG> CShellConfig::CheckPassword(const std::u16string& password) {
  // Leaves before any stored password is read, so an empty entry gives the guest level even if an
  // empty password was set.
  if (password.empty()) return kUserLevelGuest;
  // Both checks run whatever the first one answers.
  const bool admin = PasswordMatches(password, AdministratorPassword());
  const bool standard = PasswordMatches(password, StandardPassword());
  // When both accounts share a password, the higher level is given.
  if (admin) return kUserLevelAdministrator;
  if (standard) return kUserLevelStandard;
  return std::nullopt;
}

void RaiseError(HRESULT hr, const std::u16string& description) {
  norrik::ThrowComError(hr, IID_IModel, u"Hullplan", description);
}

}  // namespace Hullplan
