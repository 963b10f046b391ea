/*
 * Checks the in-memory model that other code can be run against: planned failures, lifetime, event
 * delivery and plugged modules. Each test sets the model up through State() and then looks at the
 * result through the interfaces reached from Platform(). The module tests follow one object
 * through two collections, the modules of a unit and AllModules(), so a change made through
 * State() has to appear in both.
 */
#include <gtest/gtest.h>

#include "platform/hullplan/fake_model.h"

using namespace Hullplan;

TEST(FakeModel, PlannedFailureThrowsWithDescriptionAndSource) {
  auto model = std::make_shared<FakeModel>();
  // The key is the method's name; the entry makes that call throw the given HRESULT until it is
  // removed.
  model->State().failures["StartInstrumentControl"] = E_ACCESSDENIED;
  auto platform = model->Platform();
  try {
    platform->StartInstrumentControl();
    FAIL() << "no failure";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_ACCESSDENIED);
    EXPECT_EQ(e.Description(), u"StartInstrumentControl failed");
    EXPECT_EQ(e.Source(), u"Hullplan");
  }
  // Only the plan is emptied. The call log stays, and it counts the call that threw as well as the
  // one that succeeded, which gives 2.
  model->State().failures.clear();
  EXPECT_NO_THROW(platform->StartInstrumentControl());
  EXPECT_EQ(std::count(model->State().calls.begin(), model->State().calls.end(),
                       "StartInstrumentControl"),
            2);
}

TEST(FakeModel, ModelGoesWithItsLastHolder) {
  // The count covers the whole process, so the test compares against a baseline rather than zero.
  const int before = FakeModel::LiveCount();
  std::shared_ptr<_CModel> shell = std::make_shared<FakeModel>();
  // The converted pointer shares ownership with the first, so resetting shell must leave the model
  // alive.
  std::shared_ptr<IModel> asModel = shell;
  shell.reset();
  EXPECT_EQ(FakeModel::LiveCount(), before + 1);
  asModel.reset();
  EXPECT_EQ(FakeModel::LiveCount(), before);
}

namespace {
struct Sink : IModelEvents {
  std::vector<std::string> seen;
  std::shared_ptr<FakeModel>* dropOnSleep = nullptr;
  IModelEvents* unadviseOther = nullptr;
  void OnSleep(_CModel& sender) override {
    seen.push_back("Sleep");
    // Unadvise comes before the reset below, because sender may be gone once its last holder is
    // dropped.
    if (unadviseOther) sender.Unadvise(unadviseOther);
    if (dropOnSleep) dropOnSleep->reset();
  }
  void OnWaitForCloseProcess(_CModel&, LONG p) override { seen.push_back(std::to_string(p)); }
};
}  // namespace

TEST(FakeModel, EventsReachConnectedSinksEvenWhenAHandlerDropsTheModel) {
  auto model = std::make_shared<FakeModel>();
  Sink first, second;
  model->Advise(&first);
  // Connecting the same sink twice still gives one call per event: first.seen holds a single "40".
  model->Advise(&first);
  model->Advise(&second);
  model->RaiseWaitForCloseProcess(40);
  EXPECT_EQ(first.seen, (std::vector<std::string>{"40"}));
  EXPECT_EQ(second.seen, (std::vector<std::string>{"40"}));

  // The first sink disconnects the second and drops the last holder inside the round.
  first.unadviseOther = &second;
  // After model.reset(), holder is the only owner left, and the sink resets it in the middle of
  // RaiseSleep. The raise therefore has to keep the model alive until its round ends.
  auto holder = model;
  first.dropOnSleep = &holder;
  FakeModel* raw = model.get();
  model.reset();
  raw->RaiseSleep();
  EXPECT_EQ(first.seen.back(), "Sleep");
  // The one entry is the earlier "40"; a sink disconnected during the round is not called later in
  // it.
  EXPECT_EQ(second.seen.size(), 1u);
}

namespace {

// Casts across from one interface to the other on the same object, and gives null if the object
// lacks the second.
IModuleEx* ViewOf(IModule& module) { return dynamic_cast<IModuleEx*>(&module); }

struct StateSink : IModuleEvents {
  int changes = 0;
  void StateChanged(IModuleEx&) override { ++changes; }
};

}  // namespace

TEST(FakeModelModules, BothFacesOfAPluggedModuleAreOneObjectThroughAStateChange) {
  auto model = std::make_shared<FakeModel>();
  // Plugged out of slot order into a unit the state did not have yet.
  FakeModuleObject& otdr = model->State().Plug({1, 4, 528, u"OTDR", u"1-4", u"S-2", {}, {{u"Trace", u"C:\\trace.exe"}}});
  model->State().Plug({1, 2, 2210, u"Meter", u"1-2", u"S-1"});
  auto platform = model->Platform();
  ASSERT_EQ(platform->Units()->Count(), 1);
  EXPECT_EQ(platform->Units()->Item(1)->UnitNumber(), 1);
  // Items count from 1 in slot order, so the module in slot 4 is item 2 although it was plugged
  // first.
  auto view = platform->Units()->Item(1)->Modules()->Item(2);
  auto module = platform->AllModules()->ItemById(528);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ViewOf(*module), view.get());
  EXPECT_EQ(view.get(), &otdr);
  EXPECT_EQ(module->IdentityText(), u"S-2");
  EXPECT_EQ(module->SlotNumber(), 4);
  EXPECT_EQ(view->Position()->SlotIndex(), 4);
  EXPECT_EQ(module->OnlineApps()->Item(1)->Name(), u"Trace");
  EXPECT_EQ(ViewOf(*platform->AllModules()->Item(1)), platform->Units()->Item(1)->Modules()->Item(1).get());

  // What changes on the module shows through both faces, on the same objects next time.
  StateSink sink;
  view->Advise(&sink);
  otdr.RaiseState(kModuleRunning);
  otdr.location = u"1-4b";
  // Planned on the module itself, not on the model, so Name() throws through either face.
  otdr.failures["Name"] = E_FAIL;
  EXPECT_EQ(sink.changes, 1);
  EXPECT_EQ(platform->Units()->Item(1)->Modules()->Item(2), view);
  EXPECT_EQ(view->State(), kModuleRunning);
  auto again = model->Platform()->AllModules()->Item(2);
  EXPECT_EQ(ViewOf(*again), view.get());
  EXPECT_EQ(again->Location(), u"1-4b");
  EXPECT_THROW(again->Name(), _com_error);
  EXPECT_THROW(view->Name(), _com_error);
}

TEST(FakeModelModules, AModulePluggedAgainIsANewObjectInBothFaces) {
  auto model = std::make_shared<FakeModel>();
  model->State().units.push_back({7, 7, u"Main", 0});
  FakeModuleObject& plugged = model->State().Plug({1, 2, 2210, u"OTDR", u"1-2", u"S-1", {}, {{u"Trace", u"C:\\trace.exe"}}});
  plugged.state = kModuleLocked;
  // State and planned failure are both set before the replug to show that the first carries over
  // and the second does not.
  plugged.failures["State2"] = E_FAIL;
  auto platform = model->Platform();
  auto before = platform->Units()->Item(1)->Modules()->Item(1);
  StateSink sink;
  before->Advise(&sink);

  FakeModuleObject& again = model->State().Replug(plugged);
  auto after = platform->Units()->Item(1)->Modules()->Item(1);
  // Holding before keeps the old object alive, so the new one cannot reuse its address and the
  // comparison means something.
  EXPECT_NE(after, before);
  EXPECT_EQ(after.get(), &again);
  auto module = platform->AllModules()->Item(1);
  EXPECT_EQ(ViewOf(*module), after.get());
  // The same module's description, without the old object's connections and planned failures.
  EXPECT_EQ(module->IdentityText(), u"S-1");
  EXPECT_EQ(module->OnlineApps()->Count(), 1);
  EXPECT_EQ(after->State(), kModuleLocked);
  EXPECT_NO_THROW(after->State2());
  again.RaiseState(kModuleReady);
  // The sink was advised on the old object, so a state raised on the new one does not reach it.
  EXPECT_EQ(sink.changes, 0);
  EXPECT_EQ(before->State(), kModuleLocked);  // the old object is left as it was

  // A module that is not plugged cannot be plugged again.
  FakeModuleObject loose;
  EXPECT_THROW(model->State().Replug(loose), std::out_of_range);
}
