#include <gtest/gtest.h>
#include <time.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/win32/systime.h"
#include "testing/environment.h"

namespace {

using norrik::FixedTimeSource;
using norrik::SetTimeSource;

// 2024-03-31 00:30:15.250 UTC, a Sunday.
constexpr std::int64_t kSundayMs = 1711845015250;

class FixedClock : public ::testing::Test {
 protected:
  void TearDown() override { SetTimeSource(nullptr); }
};

TEST_F(FixedClock, LocalTimeAppliesTheBiasInForceWithMillisecondsAndWeekday) {
  // One hour east of UTC, with one more hour in summer.
  auto source = std::make_shared<FixedTimeSource>(kSundayMs, -60, -60, true);
  SetTimeSource(source);
  SYSTEMTIME st;
  GetSystemTime(&st);
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 31);
  EXPECT_EQ(st.wDayOfWeek, 0);
  EXPECT_EQ(st.wHour, 0);
  EXPECT_EQ(st.wMinute, 30);
  EXPECT_EQ(st.wSecond, 15);
  EXPECT_EQ(st.wMilliseconds, 250);
  GetLocalTime(&st);
  EXPECT_EQ(st.wHour, 1);
  source->SetInDaylight(true);
  GetLocalTime(&st);
  EXPECT_EQ(st.wHour, 2);
  // West of UTC the local day is the day before.
  source->SetBias(300);
  source->SetInDaylight(false);
  GetLocalTime(&st);
  EXPECT_EQ(st.wDay, 30);
  EXPECT_EQ(st.wDayOfWeek, 6);
  EXPECT_EQ(st.wHour, 19);
  EXPECT_EQ(norrik::UnixTimeNow(), kSundayMs / 1000);
}

TEST_F(FixedClock, TimeZoneRecordAndStateComeFromTheSource) {
  auto source = std::make_shared<FixedTimeSource>(kSundayMs, 300, -60, true);
  SetTimeSource(source);
  TIME_ZONE_INFORMATION tzi;
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_STANDARD);
  EXPECT_EQ(tzi.Bias, 300);
  EXPECT_EQ(tzi.DaylightBias, -60);
  source->SetInDaylight(true);
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_DAYLIGHT);
  SetTimeSource(std::make_shared<FixedTimeSource>(kSundayMs, 0, 0, false));
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
}

TEST(CalendarFields, DatesAcrossLeapYearsAndBefore1970) {
  struct Case {
    std::int64_t ms;
    WORD year, month, day, dayOfWeek;
  } cases[] = {
      {0, 1970, 1, 1, 4},
      {951782400000, 2000, 2, 29, 2},
      {4107542400000, 2100, 3, 1, 1},  // 2100 is no leap year,
      {-86400000, 1969, 12, 31, 3},
  };
  for (const auto& c : cases) {
    SYSTEMTIME st = norrik::SystemTimeFromUnixMs(c.ms);
    EXPECT_EQ(st.wYear, c.year) << c.ms;
    EXPECT_EQ(st.wMonth, c.month) << c.ms;
    EXPECT_EQ(st.wDay, c.day) << c.ms;
    EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek) << c.ms;
  }
}

class SystemZone : public ::testing::Test {
 protected:
  void TearDown() override {
    zone_.reset();  // TZ as it was, and the C library told so
    tzset();
  }
  void Use(const char* tz) {
    zone_.reset();
    zone_.emplace("TZ", tz);
    tzset();
  }
  std::optional<norrik::testing::ScopedEnvironment> zone_;
};

TEST_F(SystemZone, ZoneWithDaylightSavingGivesBiasesAndTransitionDates) {
  // Central European rules: +1 h, +2 h from the last Sunday of March 02:00 to the last Sunday of
  // October 03:00.
  Use("CET-1CEST,M3.5.0,M10.5.0/3");
  TIME_ZONE_INFORMATION tzi;
  DWORD state = GetTimeZoneInformation(&tzi);
  EXPECT_TRUE(state == TIME_ZONE_ID_STANDARD || state == TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(tzi.Bias, -60);
  EXPECT_EQ(tzi.StandardBias, 0);
  EXPECT_EQ(tzi.DaylightBias, -60);
  EXPECT_EQ(std::u16string(tzi.StandardName), u"CET");
  EXPECT_EQ(std::u16string(tzi.DaylightName), u"CEST");
  EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
  EXPECT_EQ(tzi.DaylightDate.wDayOfWeek, 0);
  EXPECT_EQ(tzi.DaylightDate.wDay, 5);
  EXPECT_EQ(tzi.DaylightDate.wHour, 2);
  EXPECT_EQ(tzi.StandardDate.wMonth, 10);
  EXPECT_EQ(tzi.StandardDate.wDay, 5);
  EXPECT_EQ(tzi.StandardDate.wHour, 3);

  // Local time agrees with the C library's.
  SYSTEMTIME st;
  GetLocalTime(&st);
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  EXPECT_EQ(st.wYear, local.tm_year + 1900);
  EXPECT_EQ(st.wDayOfWeek, local.tm_wday);
}

TEST_F(SystemZone, ZoneWithoutDaylightSavingSaysSo) {
  Use("UTC0");
  TIME_ZONE_INFORMATION tzi;
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(tzi.Bias, 0);
  Use("EST5");
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(tzi.Bias, 300);
}

TEST(ComputerName, IsShortUpperCaseAndReportsTheSizeItNeeds) {
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_EQ(size, std::string(name).size());
  EXPECT_LE(size, static_cast<DWORD>(MAX_COMPUTERNAME_LENGTH));
  for (char c : std::string(name)) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)));

  char16_t tiny[1];
  DWORD tinySize = 1;
  if (size > 0) {
    EXPECT_FALSE(GetComputerNameW(tiny, &tinySize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(tinySize, size + 1);
  }
  char16_t wide[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD wideSize = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(wide, &wideSize));
  EXPECT_EQ(wideSize, size);
}

}  // namespace
