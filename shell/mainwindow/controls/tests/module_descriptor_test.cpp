/*
 * Drives a module descriptor against a fake module and checks what it shows, logs, draws and
 * stores. Binding a module only connects its events; the state text, name and icon are fetched by
 * an update, which an event, a new message, a language change or a direct call sets off. Redraw
 * counts tell a completed update from a failed one, and draw plans are compared operation by
 * operation.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/hullplan/fake_module.h"
#include "platform/win32/debug.h"
#include "shell/mainwindow/controls/module_descriptor.h"
#include "shell/mainwindow/controls/resources.h"
#include "testing/temp_root.h"

using norrik::forms::DrawOp;
using norrik::forms::TextExtent;

namespace {

// Label texts 7 pixels a character and 13 high: "Module:" 49 wide, "Status:" 49 wide.
TextExtent FixedMeasure(const norrik::forms::FontDesc&, const std::u16string& text) {
  // Fixed figures keep the expected text positions independent of the fonts on the machine.
  return {static_cast<double>(text.size()) * 7.0, 13.0};
}

// A descriptor already bound to a named fake module. The descriptor is declared last and so
// destroyed first, while `module` still holds the fake; tests make a new pair for each case, so
// redraw counts start at 0.
struct Bound {
  std::shared_ptr<Hullplan::FakeModuleObject> module = std::make_shared<Hullplan::FakeModuleObject>();
  ModuleDescriptor descriptor;
  Bound() {
    module->name = u"Norrik-2200";
    descriptor.SetModule(module);
  }
};

}  // namespace

TEST(ModuleDescriptor, UpdateShowsStateTextNameAndIcon) {
  const struct {
    LONG state;
    std::u16string message, status, messageAfter;
    bool icon;
  } cases[] = {
      {0, u"old", u"Ready", u"", true},  // Ready clears a message left from before
      {3, u"Measuring", u"Running - Measuring", u"Measuring", true},
      {3, u"", u"Running", u"", true},
      // Locked has no icon: the line shows none, and the update still redraws.
      {4, u"", u"Locked - Launching...", u"Launching...", false},
      {1, u"", u"Not in working order. Please contact Lumetra.", u"", true},
  };
  for (const auto& c : cases) {
    Bound b;
    b.module->state = c.state;
    // Setting the message is what runs the update here; no case calls UpdateModuleInfo itself. The
    // update may replace the message: Ready empties it, and Locked with an empty one stores
    // "Launching...".
    b.descriptor.SetAppTextMessage(c.message);
    EXPECT_EQ(b.descriptor.ModuleStatus(), c.status) << c.state;
    EXPECT_EQ(b.descriptor.AppTextMessage(), c.messageAfter) << c.state;
    EXPECT_EQ(b.descriptor.ModuleName(), u"Norrik-2200");
    EXPECT_EQ(b.descriptor.StatusIcon() != nullptr, c.icon) << c.state;
    // The guard is needed because LoadResPicture throws for 5004, the number that state 4 would
    // give.
    if (c.icon) {
      EXPECT_EQ(*b.descriptor.StatusIcon(), LoadResPicture(5000 + c.state));
    }
    // Exactly one redraw for each message set, even where there is no icon to show.
    EXPECT_EQ(b.descriptor.Redraws(), 1) << c.state;
  }
}

TEST(ModuleDescriptor, BindingDrawsNothingUntilAnUpdateOrAnEvent) {
  Bound b;
  EXPECT_EQ(b.descriptor.Redraws(), 0);
  EXPECT_EQ(b.descriptor.ModuleName(), u"");
  int stateChanges = 0;
  // Checks the status inside the callback, because a look after RaiseState returns could not tell
  // whether the display was updated before or after the event was raised.
  b.descriptor.StateChanged = [&] {
    ++stateChanges;
    EXPECT_EQ(b.descriptor.ModuleStatus(), u"Running");  // raised after the display follows
  };
  b.module->RaiseState(3);
  EXPECT_EQ(stateChanges, 1);
  b.module->RaiseAppTextMessage(u"Sweep 2 of 5");
  EXPECT_EQ(b.descriptor.ModuleStatus(), u"Running - Sweep 2 of 5");
  EXPECT_EQ(stateChanges, 1);  // a message is no state change
}

TEST(ModuleDescriptor, UnbindingStopsTheModulesEvents) {
  Bound b;
  b.descriptor.SetModule(nullptr);
  // The test still owns the module, so it can look for leftover sinks and raise an event after the
  // descriptor has let go.
  EXPECT_TRUE(b.module->sinks.empty());
  b.module->RaiseState(3);
  EXPECT_EQ(b.descriptor.Redraws(), 0);
  {
    auto other = std::make_shared<Hullplan::FakeModuleObject>();
    // Declared after `other`, so it is destroyed at the brace below while `other` still holds the
    // module.
    ModuleDescriptor d;
    d.SetModule(other);
    ASSERT_EQ(other->sinks.size(), 1u);
  }  // a descriptor that goes leaves no sink behind
}

TEST(ModuleDescriptor, AFailingUpdateLogsKeepsWhatWasSetAndDoesNotRedraw) {
  norrik::testing::TempRoot root;
  const struct {
    const char* failing;
    LONG state;
    std::u16string status;  // after the failure
    std::string logged;
  } cases[] = {
      {"Name", 3, u"Running", " at line 4 in ModuleDescriptor::UpdateModuleInfo "},
      {"", 9, u"", "Module state 9 is out of range at line 2 in ModuleDescriptor::UpdateModuleInfo "},
      {"State", 0, u"", "State failed at line 2 in ModuleDescriptor::UpdateModuleInfo "},
  };
  for (const auto& c : cases) {
    // A new capture for each case, opened before the descriptor exists, so that the count of five
    // texts below covers this case alone.
    norrik::DebugOutputCapture capture;
    Bound b;
    b.module->state = c.state;
    // The row with state 9 injects no failure; the out-of-range number alone has to make the
    // update fail.
    if (*c.failing) b.module->failures[c.failing] = E_FAIL;
    // The error has to be handled and logged inside the call: an exception leaving it would fail
    // the test.
    b.descriptor.UpdateModuleInfo();
    EXPECT_EQ(b.descriptor.ModuleStatus(), c.status) << c.failing;
    EXPECT_EQ(b.descriptor.Redraws(), 0) << c.failing;
    const auto texts = capture.Texts();
    ASSERT_EQ(texts.size(), 5u) << c.failing;  // the error banner, to the debugger without a log
    EXPECT_NE(texts[3].find(c.logged), std::string::npos) << texts[3];
    // Repairs the module and updates the same descriptor again, which shows that one failure does
    // not block later updates.
    b.module->failures.clear();
    b.module->state = 0;
    b.descriptor.UpdateModuleInfo();  // the running mark was cleared
    EXPECT_EQ(b.descriptor.ModuleStatus(), u"Ready") << c.failing;
  }
}

TEST(ModuleDescriptor, ALanguageChangeTranslatesEveryStateText) {
  norrik::testing::TempRoot root;
  const std::string path = root.path() + "/dict.xml";
  // The unnamed stream is closed at the end of this statement, so the file is complete before Load
  // reads it. The texts of an entry stand in the order of the languages above: index 0 is English,
  // index 1 French.
  std::ofstream(path) << "<Dictionary><Language><Name>English</Name><Locale>1033</Locale></Language>"
                         "<Language><Name>French</Name><Locale>1036</Locale></Language>"
                         "<Entry><Text>Empty</Text><Text>Vide</Text></Entry>"
                         "<Entry><Text>Undefined</Text><Text>Indéfini</Text></Entry>"
                         "<Entry><Text>Running</Text><Text>En cours</Text></Entry>"
                         "<Entry><Text>Status:</Text><Text>État :</Text></Entry></Dictionary>";
  norrik::forms::Dictionary dictionary;
  dictionary.Load(norrik::Utf8ToUtf16(path));
  Bound b;
  b.descriptor.SetDictionary(dictionary);
  // Set directly, without raising an event, so the French status below can only come from the
  // update that SetLanguage runs.
  b.module->state = 3;
  b.descriptor.SetLanguage(1);
  EXPECT_EQ(b.descriptor.StateText(5), u"Vide");
  EXPECT_EQ(b.descriptor.StateText(6), u"Indéfini");
  EXPECT_EQ(b.descriptor.StatusLabel(), u"État :");
  EXPECT_EQ(b.descriptor.ModuleStatus(), u"En cours");  // a bound module is updated
}

TEST(ModuleDescriptor, DrawPlanPlacesBorderIconSeparatorAndTexts) {
  Bound b;
  b.module->state = 0;
  b.descriptor.UpdateModuleInfo();
  auto plan = b.descriptor.Draw(388, 45, FixedMeasure);
  const std::vector<DrawOp> expected = {
      {DrawOp::NoClip},
      {DrawOp::Clear, 0, 0, 0, 0, norrik::forms::vbButtonFace},
      {DrawOp::Line, 0, 0, 388, 0, norrik::forms::vbButtonShadow},  // sunken
      {DrawOp::Line, 0, 0, 0, 44, norrik::forms::vbButtonShadow},
      {DrawOp::Line, 0, 44, 388, 44, norrik::forms::vb3DHighlight},
      {DrawOp::Line, 387, 0, 387, 45, norrik::forms::vb3DHighlight},
      {DrawOp::Clip, 1, 1, 387, 44},
      {DrawOp::Picture, 4, 4},
      {DrawOp::Line, 39, 0, 39, 45, norrik::forms::vbButtonShadow},
      {DrawOp::Line, 40, 0, 40, 45, norrik::forms::vb3DHighlight},
      {DrawOp::Text, 45, 2, 0, 0, norrik::forms::vbButtonText, u"Module:"},
      {DrawOp::Text, 45, 21, 0, 0, norrik::forms::vbButtonText, u"Status:"},
      {DrawOp::Text, 103, 2, 0, 0, norrik::forms::vbButtonText, u"Norrik-2200"},  // 49 + 54
      {DrawOp::Text, 103, 21, 0, 0, norrik::forms::vbButtonText, u"Ready"},
      {DrawOp::NoClip},
  };
  EXPECT_EQ(plan, expected);

  // Disabled: labels and name in button shadow, the status keeps ForeColor; no border at 0.
  b.descriptor.SetEnabled(false);
  // Red differs from the button shadow of the disabled labels, so the check on `plan[9]` shows
  // which colour the status text takes.
  b.descriptor.SetForeColor(norrik::forms::vbRed);
  b.descriptor.SetBorderStyle(0);
  plan = b.descriptor.Draw(388, 45, FixedMeasure);
  // Without the four border lines the 15 operations become 11 and later indexes drop by 4: the
  // name moves from 12 to 8 and the status from 13 to 9.
  ASSERT_EQ(plan.size(), 11u);
  // The clip stays one pixel inside the edge even when no border is drawn.
  EXPECT_EQ(plan[2], (DrawOp{DrawOp::Clip, 1, 1, 387, 44}));
  EXPECT_EQ(plan[6].color, norrik::forms::vbButtonShadow);
  EXPECT_EQ(plan[8].color, norrik::forms::vbButtonShadow);
  EXPECT_EQ(plan[9].color, norrik::forms::vbRed);
}

TEST(ModuleDescriptor, PersistedPropertiesRoundTripAndTellTheHost) {
  // A host that records the names of changed properties in order and answers the font request with
  // success but no font.
  struct Site : norrik::forms::ControlSite {
    std::vector<std::u16string> changed;
    void OnPropertyChanged(std::u16string_view name) override { changed.emplace_back(name); }
    HRESULT GetAmbientFont(IFontDisp** font) override { return *font = nullptr, S_OK; }
  } site;
  ModuleDescriptor d;
  // Attached before the setters run, since only then can the site hear of their changes.
  d.SetSite(&site);
  d.SetActiveModule(true);
  d.SetBorderStyle(3);
  d.SetModuleName(u"Norrik-2710");
  d.SetStatusIcon(LoadResPicture(5003));
  EXPECT_EQ(site.changed, (std::vector<std::u16string>{u"ActiveModule", u"BorderStyle", u"ModuleName", u"StatusIcon"}));
  EXPECT_EQ(d.Redraws(), 3);  // ActiveModule is stored only
  norrik::forms::PropertyBag bag;
  ASSERT_EQ(d.WriteProperties(bag), S_OK);
  // Has no module bound, so the name and icon checked below can come only from the bag.
  ModuleDescriptor read;
  ASSERT_EQ(read.ReadProperties(bag), S_OK);
  EXPECT_TRUE(read.ActiveModule());
  EXPECT_EQ(read.BorderStyle(), 3);
  EXPECT_EQ(read.ModuleName(), u"Norrik-2710");
  // Ends the test on a null icon before the next line dereferences it.
  ASSERT_NE(read.StatusIcon(), nullptr);
  EXPECT_EQ(*read.StatusIcon(), LoadResPicture(5003));
  // Detaches the local site, so the descriptor no longer refers to it when the two go out of
  // scope.
  d.SetSite(nullptr);
}
