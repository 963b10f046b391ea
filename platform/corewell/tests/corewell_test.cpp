/*
 * Runs the readers and the event socket against description files written into a temporary root.
 * Most tests write an ini text, read it through the public calls and compare the result; where
 * entries are left out, the captured debugger output is counted too. The root is declared first in
 * these tests, because the paths of the files and of the socket are worked out from it.
 */
#include <gtest/gtest.h>

#include "platform/corewell/corewell.h"
#include "platform/win32/debug.h"
#include "testing/temp_root.h"

using namespace norrik::corewell;
using norrik::testing::TempRoot;

// In Unit1 the first module covers slots 0 and 1, so the one at slot 1 overlaps; a width of 2 at
// slot 3 would need slot 4, which a unit of 4 lacks; slot 2 is free. Unit2 has too many slots, and
// Unit3 keeps its place although its only module lies outside it.
TEST(CorewellUnits, BadEntriesAreLeftOutAndNoted) {
  TempRoot root;
  root.Write("hardware/units.ini",
             "[Unit1]\nTypeId=5100\nSlots=4\nName=Main\n"
             "[Unit1.Slot0]\nModuleId=-2\nName=OTDR\nWidth=2\nState=3\nColour=blue\n"
             "[Unit1.Slot1]\nModuleId=7\nName=Overlap\n"
             "[Unit1.Slot3]\nModuleId=8\nName=Wide\nWidth=2\n"
             "[Unit1.Slot2]\nModuleId=x\nName=Fine\n"
             "[Unit2]\nTypeId=5104\nSlots=9\n"
             "[Unit3]\nTypeId=5104\nSlots=1\n"
             "[Unit3.Slot4]\nModuleId=1\n");
  // Has to exist before the read, since the notes are written while ReadUnits runs.
  norrik::DebugOutputCapture capture;
  auto units = ReadUnits();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].Number, 1);
  EXPECT_EQ(units[0].Info.nbSlots, 4);
  ASSERT_EQ(units[0].Modules.size(), 2u);
  EXPECT_EQ(units[0].Modules[0].ModuleId, -2);
  EXPECT_EQ(units[0].Modules[0].State, 3);
  // Stands after Slot3 in the text and directly after Slot0 in the result, as modules are ordered
  // by slot.
  EXPECT_EQ(units[0].Modules[1].Name, u"Fine");
  EXPECT_EQ(units[0].Modules[1].ModuleId, 0);  // no number: the default
  // A read draws no pictures: they are drawn for the unit shown, when asked.
  ASSERT_EQ(units[0].Info.modules.size(), 2u);
  EXPECT_TRUE(units[0].Info.modules[0].smallImage.Empty());
  EXPECT_TRUE(units[0].Info.modules[0].largeImage.Empty());
  EXPECT_EQ(units[1].Number, 3);
  EXPECT_TRUE(units[1].Modules.empty());
  // The unknown key "Colour" and the ModuleId that is no number add no message.
  EXPECT_EQ(capture.Texts().size(), 4u);  // overlap, outside (wide), unit of 9, outside (slot 4)
}

// The shell takes what it shows: four batteries, units up to 255; the rest is told once however
// often the description is read.
TEST(CorewellUnits, WhatTheShellDoesNotShowIsLeftOutAndToldOnce) {
  TempRoot root;
  std::string power = "[Power]\nACLineIn=1\n";
  // Each battery's charge equals its number, so the values read show which batteries were kept.
  for (int n = 1; n <= 20; ++n) power += "[Battery" + std::to_string(n) + "]\nCapacity=" + std::to_string(n) + "\n";
  root.Write("hardware/power.ini", power);
  root.Write("hardware/units.ini", "[Unit1]\nSlots=1\n[Unit255]\nSlots=1\n[Unit300]\nSlots=1\n[Unit300.Slot0]\nModuleId=5\n");
  norrik::DebugOutputCapture capture;
  Corewell hw;
  // Three reads give the same data each time, but only the first may write notes.
  for (int read = 0; read < 3; ++read) {
    auto powerInfo = hw.Power();
    ASSERT_TRUE(powerInfo.has_value());
    EXPECT_EQ(powerInfo->capacities, (std::vector<LONG>{1, 2, 3, 4}));
    auto units = ReadUnits();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1].Number, 255);
  }
  EXPECT_EQ(capture.Texts().size(), 2u);  // the batteries, the units
}

// "Unit1" and "Unit01" both stand for number 1. Reading both would list the unit twice.
TEST(CorewellUnits, AUnitNamedTwiceIsReadOnce) {
  TempRoot root;
  root.Write("hardware/units.ini",
             "[Unit1]\nTypeId=5100\nSlots=2\n[Unit01]\nTypeId=5100\nSlots=2\n"
             "[Unit1.Slot0]\nModuleId=7\nName=Only\n");
  auto units = ReadUnits();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].Number, 1);
  ASSERT_EQ(units[0].Modules.size(), 1u);
  EXPECT_EQ(units[0].Modules[0].Name, u"Only");
}

TEST(CorewellPower, BatteriesAndModesComeFromTheirFiles) {
  TempRoot root;
  // Built before any file is written: the same object must pick up the files that appear later.
  Corewell hw;
  EXPECT_TRUE(hw.InstrumentMode());  // nothing written: an instrument
  EXPECT_EQ(hw.Power(), std::nullopt);
  root.Write("hardware/platform.ini", "[Platform]\nPCMode=1\nCanExit=0\n");
  root.Write("hardware/power.ini",
             "[Power]\nACLineIn=0\nTemperature=61\n[Battery1]\nCapacity=140\n[Battery2]\nCapacity=35\n");
  EXPECT_FALSE(hw.InstrumentMode());
  EXPECT_FALSE(hw.CanExit());
  auto power = hw.Power();
  ASSERT_TRUE(power.has_value());
  // 140 is brought down to 100, while 35 stays.
  EXPECT_EQ(power->capacities, (std::vector<LONG>{100, 35}));
  EXPECT_FALSE(power->acLineIn);
  EXPECT_EQ(power->temperature, 61);
  EXPECT_FALSE(Corewell::IsPoweredOff());
  hw.TurnOffUnit();
  EXPECT_NE(root.Read("hardware/platform.ini").find("PoweredOff=1"), std::string::npos);
  EXPECT_TRUE(Corewell::IsPoweredOff());  // until something switches it on again
  Corewell::SwitchOn();
  EXPECT_FALSE(Corewell::IsPoweredOff());
  // A unit that is on is left as it is: its description is not rewritten.
  root.Write("hardware/platform.ini", "[Platform]\nCanExit=1\n");
  Corewell::SwitchOn();
  // The whole text is compared, so even an added "PoweredOff=0" would fail the test.
  EXPECT_EQ(root.Read("hardware/platform.ini"), "[Platform]\nCanExit=1\n");
}

// The rows cover a valid event for each number of arguments, then a missing argument, one that is
// no number, an extra one, wrong case, an unknown name and no words at all.
TEST(CorewellEvents, ParsedStrictly) {
  const struct {
    std::vector<std::string> words;
    bool valid;
    Hullplan::HardwareEvent::Kind kind;
    LONG a1, a2;
  } cases[] = {
      {{"Sleep"}, true, Hullplan::HardwareEvent::Sleep, 0, 0},
      {{"WaitForCloseProcess", "40"}, true, Hullplan::HardwareEvent::WaitForCloseProcess, 40, 0},
      {{"PlatformUsageModeChanged", "1", "2"}, true, Hullplan::HardwareEvent::PlatformUsageModeChanged, 1, 2},
      {{"WaitForCloseProcess"}, false, {}, 0, 0},
      {{"WaitForCloseProcess", "x"}, false, {}, 0, 0},
      {{"Sleep", "1"}, false, {}, 0, 0},
      {{"sleep"}, false, {}, 0, 0},
      {{"Explode"}, false, {}, 0, 0},
      {{}, false, {}, 0, 0},
  };
  for (const auto& c : cases) {
    auto e = ParseEvent(c.words);
    // Fatal on a mismatch, so the fields below are read only from an event that should exist; the
    // first word tells which row failed.
    ASSERT_EQ(e.has_value(), c.valid) << (c.words.empty() ? "" : c.words[0]);
    if (!e) continue;
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->arg1, c.a1);
    EXPECT_EQ(e->arg2, c.a2);
  }
}

TEST(CorewellEvents, ReachTheRunningShellAndFailWithoutOne) {
  TempRoot root;
  EXPECT_FALSE(RaiseEvent({Hullplan::HardwareEvent::WakeUp, 0, 0}));
  {
    // The inner scope ends the shell's life before the last check.
    Corewell hw;
    ASSERT_GE(hw.EventHandle(), 0);
    // Returns at once although nothing has been sent, as the socket does not block.
    EXPECT_TRUE(hw.TakeEvents().empty());
    EXPECT_TRUE(RaiseEvent({Hullplan::HardwareEvent::WaitForCloseProcess, 55, 0}));
    EXPECT_TRUE(RaiseEvent({Hullplan::HardwareEvent::Sleep, 0, 0}));
    // Both datagrams wait in the socket until this one call, which returns them in sending order.
    auto events = hw.TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Hullplan::HardwareEvent::WaitForCloseProcess);
    EXPECT_EQ(events[0].arg1, 55);
    EXPECT_EQ(events[1].kind, Hullplan::HardwareEvent::Sleep);
  }
  // The destructor has removed the socket file, so sending fails again as it did at the start.
  EXPECT_FALSE(RaiseEvent({Hullplan::HardwareEvent::WakeUp, 0, 0}));
}
