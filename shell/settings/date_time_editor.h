// The date and time fields of the settings dialogs: three date fields with their "+" and "-"
// buttons, the hour and minute fields with theirs, and whether the user changed any of them
// since they were loaded or last applied (only then does Apply set the clock).
#pragma once

#include <string>

#include "platform/hullplan/settings_objects.h"

class CDateTimeEditor {
 public:
  // The instrument's year stops at 2099 going up; a PC's has no upper limit.
  explicit CDateTimeEditor(bool instrument) : m_instrument(instrument) {}

  // All five fields from `now`; nothing counts as changed afterwards.
  void Load(const Hullplan::LocalTime& now);
  // The clock's tick: the hour and minute fields only.
  void RefreshTime(const Hullplan::LocalTime& now);

  // Hour and minute buttons (+1 or -1, wrapping).
  void StepHour(int direction);
  void StepMinute(int direction);
  // Date buttons by index (0 year, 1 month, 2 day). False when nothing changed (year "+" at
  // 2099 on the instrument).
  bool DateUp(int index);
  bool DateDown(int index);

  // The texts shown: hour "0", minutes "00", year "0000", month and day plain.
  std::u16string HourText() const;
  std::u16string MinuteText() const;
  std::u16string DateText(int index) const;
  bool YearDownEnabled() const { return m_yearDownEnabled; }

  // Whether a field was changed by its buttons since Load or MarkApplied.
  bool Changed() const { return m_changed; }
  void MarkApplied() { m_changed = false; }
  // The fields as one date and time, seconds 0.
  Hullplan::LocalTime Value() const { return {m_year, m_month, m_day, m_hour, m_minute, 0}; }

 private:
  void KeepDayInMonth();
  bool m_instrument;
  LONG m_year = 2000, m_month = 1, m_day = 1, m_hour = 0, m_minute = 0;
  bool m_yearDownEnabled = true;
  bool m_changed = false;
};
