/*
 * Turns dates into day numbers, checks local times, and supplies a clock that reads the host's
 * time but refuses to set it.
 */
#include "platform/hullplan/hullplan.h"
#include "platform/win32/systime.h"

namespace Hullplan {

long long DaysFromCivil(LONG year, LONG month, LONG day) {
  // January and February count with the year before, which puts the leap day last. For 1 March
  // 2000, era is 5 and doe is 0, so 730485 - 719468 gives 11017.
  const long long y = static_cast<long long>(year) - (month <= 2 ? 1 : 0);
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long mp = (month + 9) % 12;
  const long long doy = (153 * mp + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CheckLocalTime(const LocalTime& t) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  // The month is tested before it indexes kDays.
  const bool valid = t.year >= kFirstClockYear && t.year <= kLastClockYear && t.month >= 1 && t.month <= 12 &&
                     t.day >= 1 && t.day <= kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0) &&
                     t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
                     t.second >= 0 && t.second <= 59;
  if (!valid) RaiseError(E_INVALIDARG, u"The parameter is incorrect.");
}

namespace {

class Host : public IUnitClock {
 public:
  LocalTime Now() override {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  }
  void SetLocalTime(const LocalTime& time) override {
    // Checking first gives a bad date E_INVALIDARG; a valid one is denied access.
    CheckLocalTime(time);
    RaiseError(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
               u"Access is denied.");
  }
};

}  // namespace

std::shared_ptr<IUnitClock> HostClock() { return std::make_shared<Host>(); }

}  // namespace Hullplan
