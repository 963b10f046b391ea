#include <gtest/gtest.h>

#include "platform/hullplan/fake_model.h"

using namespace Hullplan;

TEST(FakeModel, PlannedFailureThrowsWithDescriptionAndSource) {
  auto model = std::make_shared<FakeModel>();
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
  model->State().failures.clear();
  EXPECT_NO_THROW(platform->StartInstrumentControl());
  EXPECT_EQ(std::count(model->State().calls.begin(), model->State().calls.end(),
                       "StartInstrumentControl"),
            2);
}

TEST(FakeModel, ModelGoesWithItsLastHolder) {
  const int before = FakeModel::LiveCount();
  std::shared_ptr<_CModel> shell = std::make_shared<FakeModel>();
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
  model->Advise(&first);
  model->Advise(&second);
  model->RaiseWaitForCloseProcess(40);
  EXPECT_EQ(first.seen, (std::vector<std::string>{"40"}));
  EXPECT_EQ(second.seen, (std::vector<std::string>{"40"}));

  // The first sink disconnects the second and drops the last holder inside the round.
  first.unadviseOther = &second;
  auto holder = model;
  first.dropOnSleep = &holder;
  FakeModel* raw = model.get();
  model.reset();
  raw->RaiseSleep();
  EXPECT_EQ(first.seen.back(), "Sleep");
  EXPECT_EQ(second.seen.size(), 1u);
}
