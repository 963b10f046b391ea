// frmTempWarning, the high-temperature warning: a modeless window over the main window, one per
// critical-temperature event, each independent; "Close" unloads it.
#pragma once

#include <functional>
#include <string>

class CTempWarning {
 public:
  explicit CTempWarning(std::function<std::u16string(const std::u16string&)> translate);

  std::u16string caption;
  std::u16string title;    // "High Temperature Warning."
  std::u16string text;     // "The unit's internal temperature is too high."
  std::u16string advice;   // "The unit may shut down at any moment."
  std::u16string closeCaption;
  bool loaded = true;

  void cmdClose_Click() { loaded = false; }
};
