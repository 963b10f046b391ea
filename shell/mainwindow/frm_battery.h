// frmBattery, the battery dialog: four rows (number panel, charge gauge, "Empty" placeholder)
// and the selected battery's properties. Opened by the battery part of the main window's status
// bar; one instance while it is shown.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/wintypes.h"

// One battery as the power manager reports it.
struct BatteryInfo {
  LONG index = 0;  // its row, 0 to 3
  bool present = true;
  LONG capacity = 0;
  std::u16string manufacturer;
  std::u16string model;
  std::u16string type;
  LONG status = 0;
};

// What the dialog reads of the power manager. Members may throw the model's error.
class IBatterySource {
 public:
  virtual ~IBatterySource() = default;
  virtual bool ACLineIn() = 0;
  // In the collection's order.
  virtual std::vector<BatteryInfo> Batteries() = 0;
};

// The "Status" row's text for a battery status (untranslated; empty for unknown values).
std::u16string BatteryStatusText(LONG status);

class CBatteryDialog {
 public:
  static constexpr int kRows = 4;
  static constexpr LONG kHelpContextId = 10002060;
  static constexpr std::uint32_t kHighlight = 0x80000014;   // 3-D highlight
  static constexpr std::uint32_t kButtonFace = 0x8000000F;

  struct Row {
    bool shown = false;            // number panel shown
    bool panelEnabled = false;
    bool gaugeShown = false;
    bool placeholderShown = false;  // "Empty"
    LONG capacity = 0;
    bool acLine = false;
    std::uint32_t backColor = kButtonFace;
  };

  explicit CBatteryDialog(std::function<std::u16string(const std::u16string&)> translate);

  // ---- state the view draws ----
  std::u16string caption = u"Battery Information";
  std::array<Row, kRows> rows;
  // The property list: names and values of "Manufacturer", "Model", "Type", "Status".
  std::array<std::u16string, 4> names;
  std::array<std::u16string, 4> values;
  int shownRow = -1;  // the row whose properties are listed

  // Set by the main window before SetupDisplay; null: the dialog shows nothing.
  std::shared_ptr<IBatterySource> oPowerManager;
  // Opens the shell's help at a context id (the shell's help call, which tells a missing topic).
  std::function<void(LONG contextId)> ShowHelp;

  void Form_Load();
  void SetupDisplay();
  // The rows again, then the row last chosen on a gauge selected (on activation and on a device
  // change).
  void UpdateBatteryDisplay();
  // A click on the number panel of row `i` (selects it; the remembered selection stays) and on
  // the gauge of row `i` (selects it and remembers it).
  void epPower_Click(int i);
  void ebPower_Click(int i);
  // "?": the dialog's help topic.
  void pbHelp_Click();
  // The power manager's events.
  void ACLineStatusChange(bool acLineIn);
  void CurrentCapacityChange();
  void DeviceChange() { UpdateBatteryDisplay(); }

  int SelectedBattery() const { return m_nSelectedBattery; }
  // `text` in the user's language, for the dialog's fixed texts.
  std::u16string Translate(const std::u16string& text) const { return m_translate ? m_translate(text) : text; }

 private:
  // The batteries with a row of their own (index 0 to 3, the first of an index, four at most);
  // the rest are logged.
  std::vector<BatteryInfo> RowBatteries();
  void ShowRows(const std::vector<BatteryInfo>& batteries);
  void InitBatteryInfoList();
  void SelectRow(int i);
  void ShowBatteryInfo(int i);

  std::function<std::u16string(const std::u16string&)> m_translate;
  int m_nSelectedBattery = -1;
};
