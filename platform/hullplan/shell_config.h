// The settings half of IShellConfig, shared by the model's faces: every stored setting is a
// named value (a number or a text) with a factory value, kept by the face's own store. Values
// of the wrong kind read as the factory value, as a missing one does.
#pragma once

#include <optional>
#include <variant>

#include "platform/hullplan/hullplan.h"

namespace Hullplan {

using SettingValue = std::variant<LONG, std::u16string>;

// The factory value of a stored setting; nullopt for a name that is no setting.
NORRIK_API std::optional<SettingValue> FactorySetting(std::u16string_view name);

class NORRIK_API CShellConfig : public IShellConfig {
 public:
  bool ApplyPasswordControl() override { return ReadLong(u"ApplyPasswordControl") != 0; }
  void put_ApplyPasswordControl(bool v) override { WriteSetting(u"ApplyPasswordControl", LONG{v}); }
  bool UseOnScreenKeyboard() override { return ReadLong(u"UseOnScreenKeyboard") != 0; }
  void put_UseOnScreenKeyboard(bool v) override { WriteSetting(u"UseOnScreenKeyboard", LONG{v}); }
  LONG Keyboard() override { return ReadLong(u"Keyboard"); }
  void put_Keyboard(LONG v) override { WriteSetting(u"Keyboard", v); }
  LONG Locale() override { return ReadLong(u"Locale"); }
  void put_Locale(LONG v) override { WriteSetting(u"Locale", v); }
  std::u16string DictionaryFile() override { return ReadText(u"DictionaryFile"); }
  void put_DictionaryFile(const std::u16string& v) override { WriteSetting(u"DictionaryFile", v); }
  std::u16string HelpFile() override { return ReadText(u"HelpFile"); }
  void put_HelpFile(const std::u16string& v) override { WriteSetting(u"HelpFile", v); }
  std::u16string ComponentListFolder1() override { return ReadText(u"ComponentListFolder1"); }
  void put_ComponentListFolder1(const std::u16string& v) override {
    WriteSetting(u"ComponentListFolder1", v);
  }
  std::u16string ComponentListFolder2() override { return ReadText(u"ComponentListFolder2"); }
  void put_ComponentListFolder2(const std::u16string& v) override {
    WriteSetting(u"ComponentListFolder2", v);
  }
  bool StandardMayExitToDesktop() override { return ReadLong(u"StandardMayExitToDesktop") != 0; }
  void put_StandardMayExitToDesktop(bool v) override {
    WriteSetting(u"StandardMayExitToDesktop", LONG{v});
  }
  bool KeepModuleSelection() override { return ReadLong(u"KeepModuleSelection") != 0; }
  void put_KeepModuleSelection(bool v) override { WriteSetting(u"KeepModuleSelection", LONG{v}); }
  // The stored module selections (ModuleSelectionsToText), kept as the setting
  // "ModuleSelections".
  std::u16string ModuleSelectionsText() { return ReadText(u"ModuleSelections"); }
  void put_ModuleSelectionsText(const std::u16string& v) { WriteSetting(u"ModuleSelections", v); }
  // Stored under "AdminPassword", the name the settings have always had.
  std::u16string AdministratorPassword() override { return ReadText(u"AdminPassword"); }
  void put_AdministratorPassword(const std::u16string& password) override;
  std::u16string StandardPassword() override { return ReadText(u"StandardPassword"); }
  void put_StandardPassword(const std::u16string& password) override;
  bool StandardMayRunSetup() override { return ReadLong(u"StandardMayRunSetup") != 0; }
  void put_StandardMayRunSetup(bool v) override { WriteSetting(u"StandardMayRunSetup", LONG{v}); }
  bool StandardMayExitApplication() override { return ReadLong(u"StandardMayExitApplication") != 0; }
  void put_StandardMayExitApplication(bool v) override {
    WriteSetting(u"StandardMayExitApplication", LONG{v});
  }
  bool StandardMayChangeSettings() override { return ReadLong(u"StandardMayChangeSettings") != 0; }
  void put_StandardMayChangeSettings(bool v) override {
    WriteSetting(u"StandardMayChangeSettings", LONG{v});
  }

  // The level a password gives: 0 for "", 2 when it is the administrator's, else 1 when it is
  // the standard user's; nullopt when it is neither. Every stored password is checked, so a
  // refusal takes as long as an acceptance.
  std::optional<LONG> CheckPassword(const std::u16string& password);

  // ---- what the settings dialogs keep ----
  LONG ThemeColor() override { return ReadLong(u"ThemeColor"); }
  void put_ThemeColor(LONG v) override { WriteSetting(u"ThemeColor", v); }
  std::vector<LONG> VisibleSettingsTabs() override;
  bool TouchscreenBeep() override { return ReadLong(u"TouchscreenBeep") != 0; }
  void put_TouchscreenBeep(bool v) override { WriteSetting(u"TouchscreenBeep", LONG{v}); }
  LONG GetBootupMode(bool) override { return ReadLong(u"BootupMode"); }
  void SetBootupMode(bool, LONG mode) override { WriteSetting(u"BootupMode", mode); }
  // ---- what the main window keeps ----
  std::vector<LONG> VisibleTabs() override;
  LONG WindowLeft() override { return ReadLong(u"WindowLeft"); }
  void put_WindowLeft(LONG v) override { WriteSetting(u"WindowLeft", v); }
  LONG WindowTop() override { return ReadLong(u"WindowTop"); }
  void put_WindowTop(LONG v) override { WriteSetting(u"WindowTop", v); }
  LONG WindowWidth() override { return ReadLong(u"WindowWidth"); }
  void put_WindowWidth(LONG v) override { WriteSetting(u"WindowWidth", v); }
  LONG WindowHeight() override { return ReadLong(u"WindowHeight"); }
  void put_WindowHeight(LONG v) override { WriteSetting(u"WindowHeight", v); }
  LONG WindowState() override { return ReadLong(u"WindowState"); }
  void put_WindowState(LONG v) override { WriteSetting(u"WindowState", v); }
  std::u16string AppSwitcherFolder() override { return ReadText(u"AppSwitcherFolder"); }
  // The platform's stored numbers ("FrontButtonsEnabled", "LedsEnabled").
  LONG ReadNumber(std::u16string_view name) { return ReadLong(name); }
  void WriteNumber(std::u16string_view name, LONG value) { WriteSetting(name, value); }
  // Writes the factory value of every user setting (RestoreToFactorySettings).
  void RestoreUserSettings();

 protected:
  // The stored value of `name`, or nullopt when none is stored. Throws on a store failure.
  virtual std::optional<SettingValue> ReadSetting(std::u16string_view name) = 0;
  virtual void WriteSetting(std::u16string_view name, const SettingValue& value) = 0;

 private:
  LONG ReadLong(std::u16string_view name);
  std::u16string ReadText(std::u16string_view name);
};

// The module selections stored in `config`, and storing them back.
NORRIK_API std::shared_ptr<IModuleSelectionStore> LoadModuleSelections(CShellConfig& config);
NORRIK_API void SaveModuleSelections(CShellConfig& config, IModuleSelectionStore& store);

}  // namespace Hullplan
