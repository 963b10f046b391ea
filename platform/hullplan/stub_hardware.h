// The test face of the running model's machine: an instrument without units, batteries or events,
// whose plugged modules the test sets.
#pragma once

#include "platform/hullplan/real_model.h"

struct StubHardware : Hullplan::IHardwareSource {
  std::vector<Hullplan::CatalogueModule> plugged;
  bool InstrumentMode() override { return true; }
  bool IsPortableShell() override { return true; }
  bool CanExit() override { return true; }
  std::vector<Hullplan::UnitInfo> Units() override { return {}; }
  std::optional<Hullplan::PowerInfo> Power() override { return std::nullopt; }
  void TurnOffUnit() override {}
  int EventHandle() override { return -1; }
  std::vector<Hullplan::HardwareEvent> TakeEvents() override { return {}; }
  std::vector<Hullplan::CatalogueModule> PluggedModules() override { return plugged; }
};
