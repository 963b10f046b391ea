/*
 * Steps the date and time fields one unit at a time and records that the user touched them. Hours,
 * minutes, months and days wrap around at their ends, while the year stops at its limits. Each
 * date step finishes by pulling the day back into the month now shown, so year, month and day stay
 * a real date.
 */
#include "shell/settings/date_time_editor.h"

#include <cstdio>

#include "platform/win32/text.h"
#include "shell/startup/mod_main.h"

namespace {

constexpr LONG kFirstYear = 1901;
constexpr LONG kLastInstrumentYear = 2099;

std::u16string Format(const char* format, LONG value) {
  char text[32];
  std::snprintf(text, sizeof(text), format, static_cast<int>(value));
  return norrik::Utf8ToUtf16(text);
}

// Goes to the opposite end instead of computing a remainder, which suits steps of one: hour 23 + 1
// = 24 gives 0, and month 1 - 1 = 0 gives 12.
LONG Wrap(LONG value, LONG low, LONG high) {
  if (value < low) return high;
  if (value > high) return low;
  return value;
}

}  // namespace

void CDateTimeEditor::Load(const Hullplan::LocalTime& now) {
  m_year = now.year;
  m_month = now.month;
  m_day = now.day;
  m_hour = now.hour;
  m_minute = now.minute;
  m_changed = false;
}

// Leaves the date and the changed mark alone, so a tick neither undoes nor fakes a user's edit.
void CDateTimeEditor::RefreshTime(const Hullplan::LocalTime& now) {
  m_hour = now.hour;
  m_minute = now.minute;
}

void CDateTimeEditor::StepHour(int direction) {
  m_hour = Wrap(m_hour + direction, 0, 23);
  m_changed = true;
}

void CDateTimeEditor::StepMinute(int direction) {
  m_minute = Wrap(m_minute + direction, 0, 59);
  m_changed = true;
}

bool CDateTimeEditor::DateDown(int index) {
  switch (index) {
    case 0:
      m_year -= 1;
      if (m_year <= kFirstYear) {
        m_year = kFirstYear;
        m_yearDownEnabled = false;
      } else {
        m_yearDownEnabled = true;
      }
      break;
    case 1: m_month = Wrap(m_month - 1, 1, 12); break;
    case 2:
      m_day -= 1;
      // From 1 March the day steps to 31, the end of the same month; the month does not move.
      if (m_day < 1) m_day = DaysInMonth(m_year, m_month);
      break;
    default: return false;
  }
  KeepDayInMonth();
  m_changed = true;
  return true;
}

bool CDateTimeEditor::DateUp(int index) {
  switch (index) {
    case 0:
      if (m_instrument && m_year == kLastInstrumentYear) return false;
      m_year += 1;
      m_yearDownEnabled = true;
      break;
    case 1: m_month = Wrap(m_month + 1, 1, 12); break;
    case 2:
      m_day += 1;
      if (m_day > DaysInMonth(m_year, m_month)) m_day = 1;
      break;
    default: return false;
  }
  KeepDayInMonth();
  m_changed = true;
  return true;
}

void CDateTimeEditor::KeepDayInMonth() {
  // 31 March with the month stepped down becomes 28 or 29 February, depending on the year.
  const LONG last = DaysInMonth(m_year, m_month);
  if (m_day > last) m_day = last;
}

std::u16string CDateTimeEditor::HourText() const { return Format("%d", m_hour); }
std::u16string CDateTimeEditor::MinuteText() const { return Format("%02d", m_minute); }

std::u16string CDateTimeEditor::DateText(int index) const {
  switch (index) {
    case 0: return Format("%04d", m_year);
    case 1: return Format("%d", m_month);
    default: return Format("%d", m_day);
  }
}
