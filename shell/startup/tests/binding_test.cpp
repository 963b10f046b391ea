/*
 * Checks how the shell binds a model to the main window and lets it go again. The tests prepare a
 * FakeModel, send it through Startup and StartMainWindow with Bind, then read the main window, the
 * shell's shared state and the two records, the host's and the model's. The release test carries
 * on from there with ReleaseHardwareHandles, and the last one makes the binding fail.
 */
#include <gtest/gtest.h>

#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/tests/fake_shell_host.h"

using Hullplan::FakeUnitSpec;

namespace {

// Binds a fresh model of `f` to its main window, as the start-up does.
void Bind(ShellFixture& f) {
  CSplash& splash = f.host.LoadSplash();
  // The shell's own reference goes first, so the model bound is the one this Startup creates.
  f.shell.g_oModel = nullptr;
  f.shell.Startup(splash);
  f.shell.StartMainWindow(splash);
}

}  // namespace

TEST(Binding, ChoosesTheUnitShownAndItsSlotCount) {
  EventLogRoot root(false);
  // The second field of a unit is its slot count, and `selected` counts units from 1, with 0 for
  // none. A unit that is not a 5104 goes before one that is: {5104, 1}, {5100, 8} gives unit 2
  // with 8 slots, while two 5104 units give the first, with its 1 slot.
  const struct {
    const char* name;
    std::vector<FakeUnitSpec> units;
    LONG nbSlots;
    LONG selected;
  } cases[] = {
      {"none", {}, 0, 0},
      {"one expansion unit", {{5104, 1, u"E"}}, 1, 1},
      {"expansion first", {{5104, 1, u"E"}, {5100, 8, u"M"}}, 8, 2},
      {"main first", {{5100, 4, u"M"}, {5104, 1, u"E"}}, 4, 1},
      {"all expansion", {{5104, 1, u"E1"}, {5104, 2, u"E2"}}, 1, 1},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    f.prepare = [&](Hullplan::FakeState& s) { s.units = c.units; };
    // A slot count left by an earlier binding must not survive into this one.
    f.shell.g_oProperties = std::make_shared<CProperties>();
    f.shell.g_oProperties->NbSlots = 6;
    Bind(f);
    ASSERT_NE(f.host.main, nullptr);
    EXPECT_EQ(f.shell.g_oProperties->NbSlots, c.nbSlots) << c.name;
    EXPECT_EQ(f.host.main->m_lSelectedUnit, c.selected) << c.name;
  }
}

TEST(Binding, TakesTheReferencesAndHandsTheCommandLineOn) {
  EventLogRoot root(false);
  ShellFixture f;
  f.prepare = [](Hullplan::FakeState& s) {
    s.instrumentMode = false;
    s.settings[u"UseOnScreenKeyboard"] = LONG{1};
  };
  f.shell.g_sCommandLine = u"Wrenchbay6 /demo";
  Bind(f);
  auto model = f.Model();
  IMainWindow& main = *f.host.main;
  EXPECT_EQ(main.m_oHullplan, model);
  EXPECT_NE(main.m_oShellConfig, nullptr);
  EXPECT_NE(main.m_oShellPlatform, nullptr);
  EXPECT_EQ(main.m_oPower, nullptr);
  EXPECT_TRUE(f.host.Saw("main.HideBatteryPart"));
  EXPECT_EQ(model->State().commandLine, u"Wrenchbay6 /demo");
  // On a PC the on-screen keyboard is switched off at every binding.
  EXPECT_FALSE(main.m_oShellConfig->UseOnScreenKeyboard());
  // Startup steps the bar once and the binding twice.
  EXPECT_EQ(f.host.splash->bar.Value(), 3);
}

TEST(Binding, ReleaseClearsTheSlotsThenGivesTheReferencesBack) {
  EventLogRoot root(false);
  ShellFixture f;
  f.prepare = [](Hullplan::FakeState& s) { s.power = std::make_unique<Hullplan::FakePowerSpec>(); };
  Bind(f);
  EXPECT_TRUE(f.host.Saw("main.SetBatteryInfo"));
  // Slots 3 and 7 are filled so that the clearing has something to undo, 7 being the last of the
  // eight.
  f.shell.g_aModuleSlots[3].bPresent = -1;
  f.shell.g_aModuleSlots[3].sModuleName = u"OTDR";
  f.shell.g_aModuleSlots[7].lModuleIndex = 2;
  int pumps = 0;
  f.host.onDoEvents = [&] { ++pumps; };
  // Only calls recorded after this point belong to the release; the binding has left its own
  // before it.
  const std::size_t before = f.Model()->State().calls.size();
  f.host.record.clear();
  f.shell.ReleaseHardwareHandles();

  for (int slot = 0; slot < 8; ++slot)
    EXPECT_EQ(f.host.record.at(slot), "main.ClearModuleDescriptor " + std::to_string(slot));
  EXPECT_EQ(pumps, 8);
  EXPECT_EQ(f.shell.g_aModuleSlots[3].sModuleName, u"");
  EXPECT_EQ(f.shell.g_aModuleSlots[3].bPresent, 0);
  EXPECT_EQ(f.shell.g_aModuleSlots[7].lModuleIndex, 0);
  auto& calls = f.Model()->State().calls;
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
            (std::vector<std::string>{"ReleaseHardware"}));
  IMainWindow& main = *f.host.main;
  EXPECT_EQ(main.m_oPower, nullptr);
  EXPECT_EQ(main.m_oShellPlatform, nullptr);
  EXPECT_EQ(main.m_oShellConfig, nullptr);
  // The model itself stays until the next binding or the exit.
  EXPECT_NE(main.m_oHullplan, nullptr);
  EXPECT_NE(f.shell.g_oProperties, nullptr);
}

TEST(Binding, AFailingUnitListEndsTheProgramNamingTheProcedure) {
  EventLogRoot root(false);
  ShellFixture f;
  f.prepare = [](Hullplan::FakeState& s) { s.failures["Units"] = E_FAIL; };
  // The fake host throws ProgramEnded in place of ending, and FatalGuard lets that through because
  // it traps errors only. The text is the description, a bar, then the procedure's tag before the
  // error's source.
  EXPECT_THROW(Bind(f), ProgramEnded);
  EXPECT_TRUE(f.host.Saw("errortrap Units failed | GetHardwareHandles - Hullplan"));
}
