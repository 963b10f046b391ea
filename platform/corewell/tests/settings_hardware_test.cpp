// The settings' hardware: the display and audio in platform.ini, the plugged modules with their
// EEPROM images, and the unit's clock as an offset from the host's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/corewell/corewell.h"
#include "platform/hardware/hardware.h"
#include "platform/win32/systime.h"
#include "testing/temp_root.h"

using namespace norrik::corewell;
using norrik::testing::TempRoot;

TEST(CorewellSettings, DisplayAndAudioComeFromAndGoToTheirFiles) {
  TempRoot root;
  Corewell corewell;
  Hullplan::DisplayInfo d = corewell.Display();
  EXPECT_TRUE(d.adjustable);
  EXPECT_EQ(d.brightness, 50);
  EXPECT_EQ(corewell.Volume(), 50);
  corewell.SetDisplayValue("Brightness", 80);
  corewell.SetVolume(20);
  EXPECT_EQ(corewell.Display().brightness, 80);
  EXPECT_EQ(corewell.Volume(), 20);
  EXPECT_THROW(corewell.SetDisplayValue("Contrast", 101), _com_error);
  root.Write("hardware/platform.ini", "[Display]\nAdjustable=0\nAdjustableControls=-1\nBrightness=300\n[Audio]\nAvailable=0\n");
  d = corewell.Display();
  EXPECT_FALSE(d.adjustable);
  EXPECT_EQ(d.adjustableControls, -1);
  EXPECT_EQ(d.brightness, 100);
  EXPECT_EQ(corewell.Volume(), std::nullopt);
}

TEST(CorewellSettings, PluggedModulesCarryTheirImageWhenOneIsKept) {
  TempRoot root;
  root.Write("hardware/units.ini",
             "[Unit1]\nSlots=4\n[Unit1.Slot0]\nModuleId=16897\nName=A\nEepromImage=02 00 1f\n"
             "[Unit1.Slot1]\nModuleId=-3\nName=B\nEepromImage=zz\nLocation=Left\n");
  Corewell corewell;
  auto modules = corewell.PluggedModules();
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].image, (std::vector<BYTE>{0x02, 0x00, 0x1F}));
  EXPECT_EQ(modules[1].moduleId, -3);
  EXPECT_TRUE(modules[1].image.empty());
  EXPECT_EQ(modules[1].location, u"Left");
  EXPECT_EQ(modules[1].slot, 1);
}

// Each plugged module has a location that names its unit and slot (a "Location" key of its own
// wins), in what the catalogue and the main window read alike, so that two modules of one
// identifier are told apart.
TEST(CorewellSettings, EachPluggedModuleIsLocatedByItsUnitAndSlot) {
  TempRoot root;
  root.Write("hardware/units.ini",
             "[Unit1]\nSlots=8\n[Unit2]\nSlots=1\n"
             "[Unit1.Slot4]\nModuleId=16897\nName=R\n[Unit1.Slot5]\nModuleId=16897\nName=R\n"
             "[Unit1.Slot6]\nModuleId=2200\nLocation=\n[Unit1.Slot7]\nModuleId=2210\nLocation=Left\n"
             "[Unit2.Slot0]\nModuleId=2200\n");
  Corewell corewell;
  std::vector<std::u16string> plugged, shown;
  for (const auto& m : corewell.PluggedModules()) plugged.push_back(m.location);
  for (const auto& unit : norrik::corewell::ReadUnits())
    for (const auto& m : unit.Info.modules) shown.push_back(m.location);
  const std::vector<std::u16string> expected{u"Unit1.Slot4", u"Unit1.Slot5", u"Unit1.Slot6", u"Left", u"Unit2.Slot0"};
  EXPECT_EQ(plugged, expected);
  EXPECT_EQ(shown, expected);
}

TEST(CorewellSettings, TheUnitsClockKeepsAnOffsetFromTheHostsClock) {
  TempRoot root;
  // 2026-12-17 12:00:00 UTC, zone UTC.
  auto source = std::make_shared<norrik::FixedTimeSource>(1797508800000LL, 0, 0, false);
  norrik::SetTimeSource(source);
  auto clock = UnitClock();
  Hullplan::LocalTime now = clock->Now();
  EXPECT_EQ(now.hour, 12);
  clock->SetLocalTime({2030, 1, 2, 3, 4, 0});
  now = clock->Now();
  EXPECT_EQ(std::vector<LONG>({now.year, now.month, now.day, now.hour, now.minute, now.second}),
            std::vector<LONG>({2030, 1, 2, 3, 4, 0}));
  source->SetNowMs(1797508800000LL + 61000);  // the host's clock moves on; so does the unit's
  now = clock->Now();
  EXPECT_EQ(now.minute, 5);
  EXPECT_EQ(now.second, 1);
  EXPECT_THROW(clock->SetLocalTime({2030, 2, 30, 0, 0, 0}), _com_error);
  norrik::SetTimeSource(nullptr);
}

// An offset kept in clock.ini that would take the unit's clock outside the dates a clock can hold
// (or past what a number of seconds can hold at all) is garbage: the unit shows the host's time.
// Offsets that reach the first and the last second a clock can hold are kept.
TEST(CorewellSettings, AnOffsetBeyondTheClocksRangeIsGarbage) {
  TempRoot root;
  // 2026-12-17 12:00:00 UTC, zone UTC.
  auto source = std::make_shared<norrik::FixedTimeSource>(1797508800000LL, 0, 0, false);
  norrik::SetTimeSource(source);
  const long long host = Hullplan::DaysFromCivil(2026, 12, 17) * 86400 + 12 * 3600;
  const long long first = Hullplan::DaysFromCivil(Hullplan::kFirstClockYear, 1, 1) * 86400 - host;
  const long long last = Hullplan::DaysFromCivil(Hullplan::kLastClockYear, 12, 31) * 86400 + 86399 - host;
  const std::vector<LONG> hostTime = {2026, 12, 17, 12, 0, 0};
  struct Case {
    std::string offset;
    std::vector<LONG> shown;
  };
  const Case cases[] = {
      {"9223372036854775", hostTime},
      {"9223372036854775807", hostTime},
      {"-9223372036854775808", hostTime},
      {"922337203685", hostTime},
      {std::to_string(last + 1), hostTime},
      {std::to_string(first - 1), hostTime},
      {std::to_string(last), {Hullplan::kLastClockYear, 12, 31, 23, 59, 59}},
      {std::to_string(first), {Hullplan::kFirstClockYear, 1, 1, 0, 0, 0}},
      {"-3600", {2026, 12, 17, 11, 0, 0}},
  };
  auto clock = UnitClock();
  for (const Case& c : cases) {
    root.Write("hardware/clock.ini", "[Clock]\nOffset=" + c.offset + "\n");
    const Hullplan::LocalTime now = clock->Now();
    EXPECT_EQ(std::vector<LONG>({now.year, now.month, now.day, now.hour, now.minute, now.second}), c.shown)
        << c.offset;
  }
  norrik::SetTimeSource(nullptr);
}
