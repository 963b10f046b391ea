// The control without a window: the click rule per picture, option groups, the SelectedList
// put, the saved properties, the forwarded properties, the events its host receives and the
// node pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/atlcom.h"
#include "platform/forms/forms_errors.h"
#include "platform/forms/untrapped_error.h"
#include "platform/win32/text.h"
#include "selector/branchpicker.h"
#include "selector/tree_pictures.h"
#include "selector/tests/recording_sink.h"

// ATL's object templates count their live objects in a global of this name, so a program that
// creates the control directly has to define it.
CComModule _Module;

namespace {

using branchpicker::testing::RecordingSink;
using norrik::forms::PropertyBag;

// Takes the length from the BSTR, so embedded NULs survive into the comparison and null reads as
// empty.
std::u16string Str(BSTR b) { return std::u16string(b ? b : u"", SysStringLen(b)); }

// The fixture is the control's site as well: property changes land in `changed`, and the ambient
// font is whatever a test has put in ambientFont.
class BranchpickerTest : public ::testing::Test, protected norrik::forms::ControlSite {
 protected:
  void SetUp() override {
    CComObject<CBranchpicker>* made = nullptr;
    ASSERT_EQ(CComObject<CBranchpicker>::CreateInstance(&made), S_OK);
    // CreateInstance hands back an object with no reference counted yet; this assignment takes the
    // first one and makes the fixture its owner.
    control = made;
    // The site is set before InitProperties so that the control can ask it for the ambient font
    // while it takes its defaults.
    control->SetSite(this);
    ASSERT_EQ(control->InitProperties(), S_OK);
    control->Advise(&sink);
    ASSERT_EQ(control->get_Nodes(&nodes), S_OK);
  }
  void TearDown() override {
    // Members are destroyed in reverse order, so sink and changed go before control. Both links
    // are cut here so that the control holds no pointer to either the sink or the fixture while it
    // is being released.
    control->Advise(nullptr);
    control->SetSite(nullptr);
  }

  void OnPropertyChanged(std::u16string_view name) override { changed.emplace_back(name); }
  HRESULT GetAmbientFont(IFontDisp** ppFont) override {
    return ambientFont.CopyTo(ppFont);
  }

  // Adds a node below `parent` (top level when null); its text is its key unless given.
  void Add(const char16_t* parent, const char16_t* key, const char16_t* image,
           const char16_t* text = nullptr) {
    CComPtr<Node> node;
    CComVariant relative, relationship;
    if (parent) {
      relative = parent;
      relationship = LONG{tvwChild};
    }
    // A failed ASSERT leaves just this helper, not the test that called it; the test goes on and
    // fails again at its own checks.
    ASSERT_EQ(nodes->Add(relative, relationship, CComVariant(key), CComVariant(text ? text : key),
                         CComVariant(image), &node),
              S_OK);
  }

  std::u16string List() {
    CComBSTR list;
    EXPECT_EQ(control->get_SelectedList(&list), S_OK);
    return Str(list);
  }
  // Passes the length along, so that a text with a NUL in it reaches the control whole.
  HRESULT PutList(std::u16string_view text) {
    CComBSTR b(static_cast<UINT>(text.size()), text.data());
    return control->put_SelectedList(b);
  }

  norrik::forms::CNode* NodeOf(const char16_t* key) { return control->TreeView1().FindKey(key); }
  // Takes the tree's path for a click by a person, so the control's click rule runs and NodeClick
  // is raised. Setting Checked on the node does neither.
  void Click(const char16_t* key) { control->TreeView1().UserClickNode(NodeOf(key)); }

  // "key:Picture" for every node, with a "+" before the picture of a checked node.
  std::string State() {
    // Nodes come in collection order, separated by one blank. A ticked check A followed by a group
    // M gives "A:+CheckTrue M:Node". The flag and the picture are shown apart because they can
    // disagree, and an image that is not a string shows as "-".
    std::string out;
    for (std::size_t i = 0; i < control->TreeView1().NodeCount(); ++i) {
      const norrik::forms::CNode* n = control->TreeView1().NodeAt(i);
      const VARIANT& image = n->ImageValue();
      out += (out.empty() ? "" : " ") + norrik::Utf16ToUtf8(n->KeyText()) + ":" +
             (n->IsChecked() ? "+" : "") +
             (image.vt == VT_BSTR ? norrik::Utf16ToUtf8(Str(image.bstrVal)) : "-");
    }
    return out;
  }

  CComPtr<CComObject<CBranchpicker>> control;
  CComPtr<Nodes> nodes;
  RecordingSink sink{nullptr};
  std::vector<std::u16string> changed;
  CComPtr<IFontDisp> ambientFont;
};

// Gives the sink the control, so that each event can record in listThen what SelectedList was at
// that moment. The base fixture's sink is made with null in its place.
class BranchpickerClickTest : public BranchpickerTest {
 protected:
  void SetUp() override {
    BranchpickerTest::SetUp();
    sink = RecordingSink(control);
    control->Advise(&sink);
  }
};

// Each case puts one node of a given picture into a given state, clicks it once and checks the
// picture, the flag, the list and the single event.
TEST_F(BranchpickerClickTest, ClickRulePerPicture) {
  struct Case {
    const char16_t* image;
    bool checkedBefore;
    const char* after;  // State() of the clicked node
    const char16_t* list;
  };
  const Case cases[] = {
      {u"CheckFalse", false, "N:+CheckTrue", u"N"},
      {u"CheckTrue", true, "N:CheckFalse", u""},
      {u"OptionFalse", false, "N:+OptionTrue", u"N"},
      {u"OptionTrue", true, "N:OptionFalse", u""},
      // Group nodes keep their picture and flag; the rebuilt list picks up the flag.
      {u"Theme1", true, "N:+Theme1", u"N"},
      {u"Theme4", false, "N:Theme4", u""},
      {u"Node", true, "N:+Node", u"N"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(nodes->Clear(), S_OK);
    Add(nullptr, u"N", c.image);
    // Sets the flag directly, since the picture given to Add does not set it. Check and option
    // cases start with flag and picture in agreement.
    NodeOf(u"N")->put_Checked(c.checkedBefore ? VARIANT_TRUE : VARIANT_FALSE);
    sink.events.clear();
    Click(u"N");
    const std::string what = norrik::Utf16ToUtf8(c.image);
    EXPECT_EQ(State(), c.after) << what;
    EXPECT_EQ(List(), c.list) << what;
    ASSERT_EQ(sink.events.size(), 1u) << what;
    EXPECT_EQ(sink.events[0].what, "NodeClick N") << what;
    // A host may read SelectedList from inside its handler and must find the new state there, so
    // the order of rebuild and event matters.
    EXPECT_EQ(sink.events[0].listThen, c.list) << what << ": the list is rebuilt before NodeClick";
  }
}

// The nodes are added as G, B, A and clicked as A, B. The list follows the first order.
TEST_F(BranchpickerClickTest, ClickListsKeysInCollectionOrder) {
  Add(nullptr, u"G", u"Theme1");
  Add(u"G", u"B", u"CheckFalse");
  Add(nullptr, u"A", u"CheckFalse");
  Click(u"A");
  Click(u"B");
  EXPECT_EQ(List(), u"B;A") << "B was added before A";
}

// The four siblings share one text, so a rule that told them apart by text would fail. Other is an
// option too but stands at the top level, outside M, and has to keep its tick.
TEST_F(BranchpickerClickTest, SelectingAnOptionClearsEverySiblingWhateverItsPictureOrText) {
  Add(nullptr, u"M", u"Node");
  Add(u"M", u"M-1", u"OptionFalse", u"Same");
  Add(u"M", u"M-2", u"CheckTrue", u"Same");
  Add(u"M", u"M-3", u"OptionTrue", u"Same");
  Add(u"M", u"M-4", u"Theme2", u"Same");
  NodeOf(u"M-2")->put_Checked(VARIANT_TRUE);
  NodeOf(u"M-3")->put_Checked(VARIANT_TRUE);
  Add(nullptr, u"Other", u"OptionTrue");
  NodeOf(u"Other")->put_Checked(VARIANT_TRUE);

  // M-1 becomes the one ticked child. M-2 had a check picture and M-4 a group picture, and both
  // end as OptionFalse just as M-3 does.
  Click(u"M-1");
  EXPECT_EQ(State(),
            "M:Node M-1:+OptionTrue M-2:OptionFalse M-3:OptionFalse M-4:OptionFalse Other:+OptionTrue");
  EXPECT_EQ(List(), u"M-1;Other");

  // An option toggles like a check, so a group of options can end with nothing selected.
  Click(u"M-1");
  EXPECT_EQ(State(),
            "M:Node M-1:OptionFalse M-2:OptionFalse M-3:OptionFalse M-4:OptionFalse Other:+OptionTrue")
      << "clicking the selected option selects none in its place";
}

// Offers two checks and a group of two options, with A and O1 already ticked by clicks and those
// events thrown away.
class SelectedListPutTest : public BranchpickerClickTest {
 protected:
  void SetUp() override {
    BranchpickerClickTest::SetUp();
    Add(nullptr, u"A", u"CheckFalse");
    Add(nullptr, u"B", u"CheckFalse");
    Add(nullptr, u"M", u"Node");
    Add(u"M", u"O1", u"OptionFalse");
    Add(u"M", u"O2", u"OptionFalse");
    // Ticked before the put, to show the reset pass.
    Click(u"A");
    Click(u"O1");
    sink.events.clear();
  }
};

// A put first clears the ticks, then clicks each matching key. Every such click rebuilds the list
// from the tree, so the text that was put survives just when nothing matched: X;Y reads back as
// X;Y, but Z;B;; reads back as B. A;A clicks A on and off again, which leaves an empty list.
// Blanks belong to the key, so " A" does not match A.
TEST_F(SelectedListPutTest, PutCases) {
  struct Case {
    const char* what;
    std::u16string put;
    std::vector<std::string> events;
    std::u16string readBack;
    std::string state;
  };
  const Case cases[] = {
      {"empty text", u"", {}, u"", "A:CheckFalse B:CheckFalse M:Node O1:OptionFalse O2:OptionFalse"},
      {"unknown keys", u"X;Y", {}, u"X;Y",
       "A:CheckFalse B:CheckFalse M:Node O1:OptionFalse O2:OptionFalse"},
      {"B;A in collection order", u"B;A", {"NodeClick A", "NodeClick B"}, u"A;B",
       "A:+CheckTrue B:+CheckTrue M:Node O1:OptionFalse O2:OptionFalse"},
      {"a key twice", u"A;A", {"NodeClick A", "NodeClick A"}, u"",
       "A:CheckFalse B:CheckFalse M:Node O1:OptionFalse O2:OptionFalse"},
      {"two option siblings", u"O2;O1", {"NodeClick O1", "NodeClick O2"}, u"O2",
       "A:CheckFalse B:CheckFalse M:Node O1:OptionFalse O2:+OptionTrue"},
      {"a leading blank", u" A;B", {"NodeClick B"}, u"B",
       "A:CheckFalse B:+CheckTrue M:Node O1:OptionFalse O2:OptionFalse"},
      {"a trailing blank", u"A ;Z", {}, u"A ;Z",
       "A:CheckFalse B:CheckFalse M:Node O1:OptionFalse O2:OptionFalse"},
      {"unknown keys dropped", u"Z;B;;", {"NodeClick B"}, u"B",
       "A:CheckFalse B:+CheckTrue M:Node O1:OptionFalse O2:OptionFalse"},
  };
  for (const Case& c : cases) {
    // Start each case from the same ticks.
    ASSERT_EQ(PutList(u"A;O1"), S_OK);
    // The put that sets up the case raises events and a change notice of its own, which must not
    // count.
    sink.events.clear();
    changed.clear();
    EXPECT_EQ(PutList(c.put), S_OK) << c.what;
    EXPECT_EQ(sink.Names(), c.events) << c.what;
    EXPECT_EQ(List(), c.readBack) << c.what;
    EXPECT_EQ(State(), c.state) << c.what;
    // The site hears of one change for each put, however many nodes were clicked and even if none
    // was.
    EXPECT_EQ(changed, std::vector<std::u16string>{u"SelectedList"}) << c.what;
  }
}

// The text is kept as it was put, but it is no standing request: a node added later under a listed
// key stays unticked, and the list stays as it is.
TEST_F(BranchpickerClickTest, PutBeforeAnyNodeTicksNothingAndKeepsTheText) {
  EXPECT_EQ(PutList(u"K0-12-1;K2-1"), S_OK);
  EXPECT_EQ(List(), u"K0-12-1;K2-1");
  EXPECT_TRUE(sink.events.empty());
  Add(nullptr, u"K2-1", u"CheckFalse");
  EXPECT_EQ(State(), "K2-1:CheckFalse") << "adding nodes ticks nothing";
  EXPECT_EQ(List(), u"K0-12-1;K2-1");
}

TEST_F(BranchpickerClickTest, AnySelectedListTextIsHandled) {
  Add(nullptr, u"A", u"CheckFalse");
  Add(nullptr, std::u16string(u"N\0L", 3).c_str(), u"CheckFalse");  // key cut at the NUL: "N"
  std::u16string many;
  // Even steps add an empty entry and odd steps add A, so 100000 steps hold A 50000 times. Empty
  // entries raise no click, and an even number of clicks leaves A unticked.
  for (int i = 0; i < 100000; ++i) many += (i % 2 ? u"A;" : u";");
  EXPECT_EQ(PutList(many), S_OK);
  EXPECT_EQ(sink.events.size(), 50000u);
  EXPECT_EQ(State(), "A:CheckFalse N:CheckFalse") << "an even number of clicks";

  sink.events.clear();
  // The first entry is three characters long, A, NUL and B. It must not be cut at the NUL, as it
  // would then match A and raise a click for it.
  const std::u16string withNul(u"A\0B;N", 5);
  EXPECT_EQ(PutList(withNul), S_OK);
  EXPECT_EQ(sink.Names(), std::vector<std::string>{"NodeClick N"});
  EXPECT_EQ(List(), u"N");
  // Blank and empty entries match nothing, so the text is kept; the N ticked by the put before is
  // cleared all the same.
  EXPECT_EQ(PutList(u" ; ;;"), S_OK);
  EXPECT_EQ(List(), u" ; ;;");
}

// The list is a stored text, not a view of the tree. Ticking A directly leaves it empty, a click
// on the group G rebuilds it and finds A, and removing A leaves its key in the text until
// something rebuilds it again.
TEST_F(BranchpickerClickTest, DirectChangesWaitForTheNextClick) {
  Add(nullptr, u"A", u"CheckFalse");
  Add(nullptr, u"G", u"Theme1");
  NodeOf(u"A")->put_Checked(VARIANT_TRUE);
  EXPECT_EQ(List(), u"");
  Click(u"G");
  EXPECT_EQ(List(), u"A");
  ASSERT_EQ(nodes->Remove(CComVariant(u"A")), S_OK);
  EXPECT_EQ(List(), u"A");
}

TEST_F(BranchpickerClickTest, ANodesPutLeavesTheTreeAlone) {
  Add(nullptr, u"A", u"CheckFalse");
  // A local tree, so its collection must be let go by the control before this function ends; the
  // put of null on the last line sees to that.
  norrik::forms::TreeView other;
  ASSERT_EQ(control->put_Nodes(other.GetNodes()), S_OK);
  CComPtr<Nodes> got;
  ASSERT_EQ(control->get_Nodes(&got), S_OK);
  // The property gives back the very object that was put, although the control goes on working
  // with its own tree.
  EXPECT_EQ(got.p, other.GetNodes());
  EXPECT_EQ(PutList(u"A"), S_OK);
  EXPECT_EQ(State(), "A:+CheckTrue") << "the control's own tree is ticked";
  EXPECT_EQ(changed.front(), u"Nodes");
  // A font is an object but not a node collection, so the put is refused by type.
  EXPECT_EQ(control->put_Nodes(control->TreeView1().Font()), norrik::forms::CTL_E_TYPEMISMATCH);
  ASSERT_EQ(control->put_Nodes(nullptr), S_OK);
}

// The tree's own boxes change a node's flag without going through the click rule.
TEST_F(BranchpickerClickTest, TheTreesOwnCheckBoxesRaiseNodeCheckOnly) {
  ASSERT_EQ(control->put_Checkboxes(VARIANT_TRUE), S_OK);
  Add(nullptr, u"A", u"CheckFalse");
  // X matches no node, so it stays as the text of the list. Any rebuild would replace it, which
  // makes it a marker for the last check.
  ASSERT_EQ(PutList(u"X"), S_OK);
  sink.events.clear();
  control->TreeView1().UserSetChecked(NodeOf(u"A"), true);
  EXPECT_EQ(sink.Names(), std::vector<std::string>{"NodeCheck A"});
  EXPECT_EQ(State(), "A:+CheckFalse") << "the picture stays";
  EXPECT_EQ(List(), u"X");
}

// These calls stand for a person's actions on the tree. Click and DblClick carry no node and are
// raised here without a NodeClick.
TEST_F(BranchpickerClickTest, TreeEventsReachTheHost) {
  Add(nullptr, u"A", u"Node");
  norrik::forms::TreeView& tree = control->TreeView1();
  tree.UserSetExpanded(NodeOf(u"A"), true);
  tree.UserSetExpanded(NodeOf(u"A"), false);
  tree.UserClick();
  tree.UserDblClick();
  EXPECT_EQ(sink.Names(), (std::vector<std::string>{"Expand A", "Collapse A", "Click", "DblClick"}));
}

TEST_F(BranchpickerClickTest, AnExceptionInTheHostsHandlerGoesToTheHook) {
  // The hook writes to the local vector, so the previous hook has to be put back before the test
  // ends.
  std::vector<norrik::forms::UntrappedError> reported;
  const auto previous = norrik::forms::SetUntrappedErrorHook(
      [&](const norrik::forms::UntrappedError& e) { reported.push_back(e); });
  Add(nullptr, u"A", u"CheckFalse");
  Add(nullptr, u"B", u"CheckFalse");
  sink.throwOnNodeClick = true;
  EXPECT_EQ(PutList(u"A;B"), S_OK) << "the put goes on past the host's failure";
  Click(u"A");
  norrik::forms::SetUntrappedErrorHook(previous);
  // Two reports come from the put, for A and B, and one from the click on A. The ticks were made
  // before the handler threw: the put ticked both nodes and the click cleared A again.
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0].description, u"the host's handler failed");
  EXPECT_EQ(State(), "A:CheckFalse B:+CheckTrue");
}

TEST_F(BranchpickerTest, NewInstanceStartsWithTheSavedDefaults) {
  LONG l = -1;
  VARIANT_BOOL b = 0;
  float f = 0;
  CComBSTR text;
  // The comma expressions call the getter first and then read the variable. Each expected value
  // differs from the one before it in the same variable (-1, 1, 7, 1), so a getter that wrote
  // nothing would be noticed.
  EXPECT_EQ((control->get_Appearance(&l), l), 1);
  EXPECT_EQ((control->get_Style(&l), l), 7);
  EXPECT_EQ((control->get_LabelEdit(&l), l), 1);
  EXPECT_EQ((control->get_HideSelection(&b), b), VARIANT_TRUE);
  EXPECT_EQ((control->get_Checkboxes(&b), b), VARIANT_FALSE);
  EXPECT_EQ((control->get_Indentation(&f), f), 349.7953f);
  control->get_PathSeparator(&text);
  EXPECT_EQ(Str(text), u"\\");
  CComPtr<IPictureDisp> icon;
  EXPECT_EQ(control->get_MouseIcon(&icon), S_OK);
  EXPECT_FALSE(icon);
  EXPECT_EQ(control->ImageList().Count(), 9);
  // The image list counts from 1 and the key table from 0, hence i - 1.
  for (LONG i = 1; i <= 9; ++i) EXPECT_EQ(*control->ImageList().Key(i), kTreeImageKeys[i - 1]);
}

TEST_F(BranchpickerTest, TheTreeFillsTheControlInTwips) {
  // Moves the tree away from its place first, so that the zero position below is shown to be set
  // by SetExtent and not left from the start.
  control->TreeView1().Move(300, 300, 15, 15);
  // The extent is in pixels at 15 twips each: 100 gives 1500 and 40 gives 600.
  control->SetExtent(100, 40);
  const norrik::forms::TreeView& tree = control->TreeView1();
  EXPECT_EQ(tree.Left(), 0);
  EXPECT_EQ(tree.Top(), 0);
  EXPECT_EQ(tree.Width(), 1500);
  EXPECT_EQ(tree.Height(), 600);
}

// Four puts are made and two are refused: 9 is no valid style, and a node collection is no font.
// The site must hear of the two that took effect, in order, and the refused style must leave 7 in
// place.
TEST_F(BranchpickerTest, ForwardedPutsTellTheSiteUnlessRefused) {
  EXPECT_EQ(control->put_Sorted(VARIANT_TRUE), S_OK);
  EXPECT_EQ(control->put_Style(9), norrik::forms::CTL_E_INVALIDPROPERTYVALUE);
  EXPECT_EQ(control->put_Indentation(200.5f), S_OK);
  EXPECT_EQ(control->putref_Font(nodes), norrik::forms::CTL_E_TYPEMISMATCH);
  EXPECT_EQ(changed, (std::vector<std::u16string>{u"Sorted", u"Indentation"}));
  LONG style = 0;
  control->get_Style(&style);
  EXPECT_EQ(style, 7);
  EXPECT_TRUE(control->TreeView1().Properties().sorted);
}

TEST_F(BranchpickerTest, WritePropertiesLeavesDefaultsOut) {
  // An ambient font has to exist for the control to compare with. The tree starts with a font
  // object of its own, which counts as different.
  ASSERT_EQ(norrik::forms::CreateStdFont({}, &ambientFont), S_OK);
  PropertyBag bag;
  ASSERT_EQ(control->WriteProperties(bag), S_OK);
  // Indentation is a single against a double default, and the tree's font is its own object.
  EXPECT_EQ(bag.Count(), 2u) << bag.ToText();
  EXPECT_TRUE(bag.Contains(u"Indentation"));
  EXPECT_TRUE(bag.Contains(u"Font"));

  // Fonts are compared by identity, so handing the tree the ambient object itself makes Font a
  // default that is left out.
  ASSERT_EQ(control->putref_Font(ambientFont), S_OK);
  ASSERT_EQ(control->put_Sorted(VARIANT_TRUE), S_OK);
  ASSERT_EQ(control->put_Style(3), S_OK);
  // No node exists here, so the text is kept as put and differs from the empty default.
  ASSERT_EQ(PutList(u"A;B"), S_OK);
  PropertyBag second;
  ASSERT_EQ(control->WriteProperties(second), S_OK);
  EXPECT_FALSE(second.Contains(u"Font")) << "the ambient font itself is the default";
  EXPECT_TRUE(second.Contains(u"Sorted"));
  EXPECT_TRUE(second.Contains(u"SelectedList"));
  CComVariant style;
  ASSERT_EQ(second.ReadProperty(u"Style", CComVariant(), &style), S_OK);
  EXPECT_EQ(style.vt, VT_I4) << "enumerations are stored as 32-bit integers";
  EXPECT_EQ(style.lVal, 3);
}

// Restoring a saved list sets its text alone. Node A exists and is named in the saved list, yet it
// must stay unticked and raise no event.
TEST_F(BranchpickerTest, ReadPropertiesRestoresWithoutTickingAnything) {
  Add(nullptr, u"A", u"CheckFalse");
  PropertyBag saved;
  {
    CComObject<CBranchpicker>* made = nullptr;
    ASSERT_EQ(CComObject<CBranchpicker>::CreateInstance(&made), S_OK);
    // This first control has neither a site nor InitProperties behind it; its puts and
    // WriteProperties have to work without them. It is gone before the bag is read.
    CComPtr<CComObject<CBranchpicker>> first(made);
    first->put_Sorted(VARIANT_TRUE);
    first->put_MousePointer(99);
    first->put_PathSeparator(CComBSTR(u"/"));
    CComBSTR list(u"A");
    first->put_SelectedList(list);
    ASSERT_EQ(first->WriteProperties(saved), S_OK);
  }
  PropertyBag reloaded;
  // The round trip through text shows that each saved value can be written out and parsed again,
  // not just kept in memory.
  ASSERT_EQ(PropertyBag::FromText(saved.ToText(), &reloaded), S_OK);
  // A new value in the same object, so the Advise made in SetUp still points to it; now it knows
  // the control as well.
  sink = RecordingSink(control);
  changed.clear();
  ASSERT_EQ(control->ReadProperties(reloaded), S_OK);
  EXPECT_EQ(List(), u"A");
  EXPECT_EQ(State(), "A:CheckFalse");
  EXPECT_TRUE(sink.events.empty());
  EXPECT_TRUE(control->TreeView1().Properties().sorted);
  EXPECT_EQ(control->TreeView1().Properties().mousePointer, 99);
  EXPECT_EQ(control->TreeView1().Properties().pathSeparator, u"/");
  EXPECT_EQ(changed, std::vector<std::u16string>{u"MouseIcon"}) << "only the icon goes through its put";
}

TEST_F(BranchpickerTest, BadSavedValuesFallBackToTheDefaults) {
  // Style and Checkboxes are moved off their defaults first, so that a fallback can be told from a
  // value that was merely left alone.
  ASSERT_EQ(control->put_Style(3), S_OK);
  ASSERT_EQ(control->put_Checkboxes(VARIANT_TRUE), S_OK);
  PropertyBag bag;
  // A mix of bad entries: texts that are no numbers, a style out of range, a number for the font,
  // a font for the icon and an unknown name. LineStyle and SelectedList have the wrong type but
  // can be converted, so they are taken as 1 and "5".
  ASSERT_EQ(PropertyBag::FromText("Appearance=String:flat\n"
                                  "Style=I4:99\n"
                                  "Indentation=String:wide\n"
                                  "Font=I4:12\n"
                                  "MouseIcon=Font:8,400,0,0,0,0,0,Arial\n"
                                  "Unknown=I4:1\n"
                                  "LineStyle=String:1\n"
                                  "SelectedList=I4:5\n",
                                  &bag),
            S_OK);
  ASSERT_EQ(control->ReadProperties(bag), S_OK);
  const auto& p = control->TreeView1().Properties();
  EXPECT_EQ(p.appearance, 1);
  EXPECT_EQ(p.style, 7);
  EXPECT_EQ(p.indentation, 349.7953f);
  EXPECT_FALSE(p.checkboxes) << "an absent value is its default";
  EXPECT_EQ(p.lineStyle, 1) << "a text that converts is taken";
  EXPECT_FALSE(control->TreeView1().MouseIcon());
  EXPECT_TRUE(control->TreeView1().Font());
  EXPECT_EQ(List(), u"5");
}

}  // namespace

// The group pictures sit quietly beside the ticks: small (at most a third of the picture's area)
// and of muted colour (no channel far from the pixel's grey), unlike a bright ball or triangle.
TEST(TreePictures, GroupPicturesAreSmallAndMuted) {
  for (const char16_t* key : {u"Theme1", u"Theme2", u"Theme3", u"Theme4", u"Node"}) {
    // Narrows the key character by character, which is enough for these plain ASCII names.
    SCOPED_TRACE(std::string(key, key + std::char_traits<char16_t>::length(key)));
    const norrik::forms::Bitmap picture = branchpicker::DrawTreePicture(key);
    ASSERT_EQ(picture.width, 24);
    ASSERT_EQ(picture.height, 24);
    int drawn = 0, loud = 0;
    for (std::uint32_t argb : picture.pixels) {
      // The top byte is alpha; pixels with none are invisible and count neither as drawn nor as
      // loud.
      if ((argb >> 24) == 0) continue;
      ++drawn;
      const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
      // The gap between the strongest and the weakest channel measures colour: 120, 100, 90 has a
      // gap of 30 and passes, while 200, 60, 60 has 140 and counts as loud.
      if (std::max({r, g, b}) - std::min({r, g, b}) > 60) ++loud;
    }
    // Without this, an empty picture would meet both of the other limits. The upper one is 24 * 24
    // / 3 = 192 pixels.
    EXPECT_GT(drawn, 0);
    EXPECT_LE(drawn, 24 * 24 / 3);
    EXPECT_EQ(loud, 0);
  }
}
