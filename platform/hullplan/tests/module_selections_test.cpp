/*
 * Checks that module selections survive a trip through text and through storage, and that units
 * and module objects report what they were built from. One test passes a store through
 * ModuleSelectionsToText and ModuleSelectionsFromText; another saves with one model and reads with
 * a second under the same root. The others work on objects in memory and need no root.
 */
#include <gtest/gtest.h>

#include "platform/hullplan/fake_model.h"
#include "platform/hullplan/module_objects.h"
#include "platform/hullplan/real_model.h"
#include "platform/hullplan/stub_hardware.h"
#include "testing/temp_root.h"

using namespace Hullplan;

TEST(ModuleSelections, TheTextFormKeepsAnyNameAndLocationAndSkipsBrokenLines) {
  auto store = NewModuleSelectionStore();
  auto a = NewModuleSelection();
  // The name and location hold semicolons, commas, a backslash and a tab, which must come back as
  // content, not as separators.
  a->Add(u"Power; Meter, 1", u"0,0\\1\t5", 0x2200, u"");
  a->Add(u"Source", u"", -7, u"");
  store->Add(u"Loss\nTest", a, u"");
  // An application with no modules must still keep its entry.
  store->Add(u"Empty", NewModuleSelection(), u"");
  const std::u16string text = ModuleSelectionsToText(*store);

  auto read = NewModuleSelectionStore();
  // Of the two lines added, the first has no tab and the second has "x" where the identifier
  // belongs. Neither may disturb the two good entries before them.
  ModuleSelectionsFromText(*read, text + u"no tab here\nApp\tx,loc,name\n");
  EXPECT_EQ(read->AppNames(), (std::vector<std::u16string>{u"Loss\nTest", u"Empty"}));
  auto modules = read->Item(u"Loss\nTest")->Selection()->Modules();
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].name, u"Power; Meter, 1");
  EXPECT_EQ(modules[0].location, u"0,0\\1\t5");
  EXPECT_EQ(modules[0].moduleId, 0x2200);
  EXPECT_EQ(modules[1].moduleId, -7);
  // Lookup takes the identifier as decimal text: 0x2200 is 8704.
  EXPECT_TRUE(read->Item(u"Loss\nTest")->Selection()->Item(u"8704").has_value());
  EXPECT_EQ(read->Item(u"App"), nullptr);  // an id that is no number spoils its line
}

TEST(ModuleSelections, StoredSelectionsOutliveTheModelThatSavedThem) {
  norrik::testing::TempRoot root;
  {
    // The inner scope destroys this model before the next is created, so the second can't borrow
    // its objects.
    auto model = CreateModel(std::make_shared<StubHardware>(), [](std::vector<CatalogueModule>) {
      return CatalogueReading{};
    });
    auto selection = NewModuleSelection();
    selection->Add(u"PM", u"1-3", 528, u"");
    model->ModuleSelections()->Add(u"Sweep", selection, u"");
    model->Config()->put_KeepModuleSelection(true);
    model->SaveModuleSelections();
  }
  auto model = CreateModel(std::make_shared<StubHardware>(), [](std::vector<CatalogueModule>) {
    return CatalogueReading{};
  });
  EXPECT_TRUE(model->Config()->KeepModuleSelection());
  auto entry = model->ModuleSelections()->Item(u"Sweep");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Selection()->Item(u"528")->location, u"1-3");
}

TEST(ModuleSelections, FakeUnitsHandOutTheirModules) {
  FakeModel model;
  model.State().units.push_back({7, 7, u"Main", 0});
  // The module names unit 1 although the unit was pushed with number 0, so the match relies on the
  // unit's position.
  model.State().Plug({1, 3, 528, u"PM"});
  auto unit = model.Platform()->Units()->Item(1);
  EXPECT_EQ(unit->UnitNumber(), 1);  // 0 stands for the unit's position
  ASSERT_EQ(unit->Modules()->Count(), 1);
  EXPECT_EQ(unit->Modules()->Item(1)->Position()->SlotIndex(), 3);
  EXPECT_EQ(unit->Modules()->Item(1)->ModuleId(), 528);
}

// A module read without pictures has them drawn from its identifier and width when asked; a
// picture it was given is handed out as it is.
TEST(ModuleObjects, PicturesAreDrawnWhenAsked) {
  ModuleData drawn;
  drawn.moduleId = 2210;
  drawn.widthInSlots = 2;
  auto module = NewModuleObject(drawn);
  const norrik::forms::Bitmap small = module->SmallImage()->Picture();
  const norrik::forms::Bitmap large = module->LargeImage()->Picture();
  const norrik::forms::Bitmap expectedSmall = ModulePicture(2210, 2, true);
  const norrik::forms::Bitmap expectedLarge = ModulePicture(2210, 2, false);
  EXPECT_EQ(small.width, expectedSmall.width);
  EXPECT_EQ(small.height, expectedSmall.height);
  EXPECT_EQ(small.pixels, expectedSmall.pixels);
  EXPECT_EQ(large.width, 50);
  EXPECT_EQ(large.height, 400);
  EXPECT_EQ(large.pixels, expectedLarge.pixels);

  // Only the small picture is supplied, and its width of 3 tells it from a drawn one.
  ModuleData given = drawn;
  given.smallImage = norrik::forms::Bitmap(3, 2);
  EXPECT_EQ(NewModuleObject(given)->SmallImage()->Picture().width, 3);
}
