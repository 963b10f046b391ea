/*
 * Fills the state that the battery dialog's view draws (rows, property names and values) from what
 * the power manager reports. SetupDisplay and UpdateBatteryDisplay both take the batteries that
 * have a row from RowBatteries, rebuild the rows in ShowRows and then select one, which reads the
 * batteries again for its properties. Reads of the power manager run inside Try, so an error there
 * leaves default or earlier values instead of leaving the method. Form_Load resets the remembered
 * selection, so it belongs before SetupDisplay.
 */
#include "shell/mainwindow/frm_battery.h"

#include <algorithm>

#include "platform/win32/text.h"
#include "shell/startup/log_message.h"

namespace {

template <class F>
bool Try(F&& step) {
  try {
    step();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::u16string BatteryStatusText(LONG status) {
  switch (status) {
    case 0: return u"Unknown";
    case 1: return u"AC Line";
    case 2: return u"Discharging";
    case 4:
    case 5: return u"Charging";
    case 8: return u"Critical Level";
    default: return u"";
  }
}

CBatteryDialog::CBatteryDialog(std::function<std::u16string(const std::u16string&)> translate)
    : m_translate(std::move(translate)) {}

void CBatteryDialog::Form_Load() {
  Try([&] { caption = m_translate(u"Battery Information"); });
  m_nSelectedBattery = -1;
  InitBatteryInfoList();
}

std::vector<BatteryInfo> CBatteryDialog::RowBatteries() {
  std::vector<BatteryInfo> kept;
  std::array<bool, kRows> taken{};
  for (const BatteryInfo& battery : oPowerManager->Batteries()) {
    // The range is tested before `taken` is read, as the index addresses both arrays. With indexes
    // 0, 1, 1 and 7, the first two batteries are kept and the other two are logged.
    const bool fits = battery.index >= 0 && battery.index < kRows && !taken[static_cast<std::size_t>(battery.index)];
    if (!fits) {
      LogMessage(kLogError, 0, u"A battery with the index " + norrik::Utf8ToUtf16(std::to_string(battery.index)) +
                                   u" has no row of its own and is not shown.");
      continue;
    }
    taken[static_cast<std::size_t>(battery.index)] = true;
    kept.push_back(battery);
  }
  return kept;
}

void CBatteryDialog::ShowRows(const std::vector<BatteryInfo>& batteries) {
  bool acLine = false;
  Try([&] { acLine = oPowerManager->ACLineIn(); });
  // This also resets each row's backColor, so a caller that wants a highlight has to call
  // SelectRow afterwards.
  rows = {};
  for (const BatteryInfo& battery : batteries) {
    Row& row = rows[static_cast<std::size_t>(battery.index)];
    row.shown = true;
    row.panelEnabled = true;
    row.gaugeShown = battery.present;
    row.placeholderShown = !battery.present;
    // A reported 130 becomes 100 and -5 becomes 0, so the gauge stays within its percentage.
    row.capacity = std::clamp<LONG>(battery.capacity, 0, 100);
    row.acLine = acLine;
  }
}

void CBatteryDialog::SetupDisplay() {
  if (!oPowerManager) return;
  std::vector<BatteryInfo> batteries;
  if (!Try([&] { batteries = RowBatteries(); })) {
    LogMessage(kLogError, 0, u"SetupDisplay: the batteries could not be read.");
  }
  ShowRows(batteries);
  InitBatteryInfoList();
  if (!batteries.empty() && m_nSelectedBattery < 0) {
    // The lowest index wins, whatever the collection's order: batteries 2 and 1 select row 1.
    // kRows is only a start value above every valid index.
    int first = kRows;
    for (const BatteryInfo& b : batteries) first = std::min(first, static_cast<int>(b.index));
    m_nSelectedBattery = first;
    SelectRow(first);
  }
}

void CBatteryDialog::UpdateBatteryDisplay() {
  if (!oPowerManager) return;
  std::vector<BatteryInfo> batteries;
  Try([&] { batteries = RowBatteries(); });
  ShowRows(batteries);
  // ShowRows has just cleared the highlight; this puts it back and reads the properties anew.
  if (m_nSelectedBattery >= 0) SelectRow(m_nSelectedBattery);
}

void CBatteryDialog::InitBatteryInfoList() {
  const char16_t* keys[] = {u"Manufacturer", u"Model", u"Type", u"Status"};
  for (std::size_t k = 0; k < 4; ++k) {
    names[k] = m_translate(keys[k]);
    values[k] = u"---";
  }
  shownRow = -1;
}

void CBatteryDialog::SelectRow(int i) {
  if (i < 0 || i >= kRows) return;
  for (int r = 0; r < kRows; ++r) rows[static_cast<std::size_t>(r)].backColor = r == i ? kHighlight : kButtonFace;
  ShowBatteryInfo(i);
}

void CBatteryDialog::ShowBatteryInfo(int i) {
  if (!oPowerManager) return;
  Try([&] {
    for (const BatteryInfo& b : oPowerManager->Batteries()) {
      if (b.index != i) continue;
      // An empty bay has no battery to describe: its status would be the power supply's.
      if (b.present)
        values = {m_translate(b.manufacturer), m_translate(b.model), m_translate(b.type),
                  m_translate(BatteryStatusText(b.status))};
      else
        values = {u"---", u"---", u"---", m_translate(u"Empty")};
      // Set only after the values are complete: if a text fails, shownRow still names the earlier
      // row. An index that no battery has leaves both unchanged.
      shownRow = i;
      return;
    }
  });
}

void CBatteryDialog::epPower_Click(int i) { SelectRow(i); }

void CBatteryDialog::pbHelp_Click() {
  if (ShowHelp) ShowHelp(kHelpContextId);
}

void CBatteryDialog::ebPower_Click(int i) {
  if (i < 0 || i >= kRows) return;
  SelectRow(i);
  m_nSelectedBattery = i;
}

void CBatteryDialog::ACLineStatusChange(bool acLineIn) {
  for (Row& row : rows) row.acLine = acLineIn;
}

void CBatteryDialog::CurrentCapacityChange() {
  if (!oPowerManager) return;
  Try([&] {
    for (const BatteryInfo& b : oPowerManager->Batteries())
      if (b.index >= 0 && b.index < kRows) rows[static_cast<std::size_t>(b.index)].capacity = std::clamp<LONG>(b.capacity, 0, 100);
  });
}
