// A product's module collection read from its module description file, and the merge of the
// products' collections.
#include <gtest/gtest.h>

#include "modelserver/frame/class_object.h"
#include "modelserver/modules/tests/module_fixture.h"
#include "modelserver/roots/installed_product_collection.h"

namespace {

using InstalledModuleCollectionTest = ModuleTest;

// `id` is a whole element and not just its text, so a test can leave the ID out or give it blanks
// and prefixes. NameShort is there because a module without it logs an entry.
std::string ModuleXml(const std::string& id, const std::string& longName) {
  return "<Module>" + id + "<NameLong>" + longName + "</NameLong><NameShort>S</NameShort></Module>";
}

// These texts must equal the logged ones character for character, since the tests count and
// compare whole entries.
constexpr char kLoadFailed[] = "CInstalledModuleCollection::Initialize(), CDR: Error loading module XML file !";
constexpr char kModuleFailed[] = "CInstalledModuleCollection::Initialize(), CDR: InstalledModule initialization failed !";
constexpr char kProductFailed[] =
    "CInstalledProduct::get_InstalledModuleCollection(), CDR: InstalledModuleCollection::Initialize() failed !";

// The identifiers of the definitions added to the registry after `pOlder` (newest first).
std::vector<LONG> AddedSince(const EEPROMDefinition* pOlder) {
  // The registry is shared by the whole process, so it may hold definitions of earlier tests;
  // stopping at the one that was newest before leaves just the new ones. A null `pOlder` takes the
  // walk to the end of the list.
  std::vector<LONG> ids;
  for (const EEPROMDefinition* p = EepromRegistry::Instance().First(); p && p != pOlder; p = EepromRegistry::Next(p))
    ids.push_back(p->m_identifier);
  return ids;
}

// The first Modules element lies two levels deep and is still found, while the second one gives
// neither module nor definition. Other elements between the children are passed over. The
// definitions come back in reverse of the document, since the newest stands first.
TEST_F(InstalledModuleCollectionTest, TheFirstModulesElementAnywhereIsReadAndItsDefinitionsRegistered) {
  const EEPROMDefinition* before = EepromRegistry::Instance().First();
  AddProductWithModules("P", "<Catalogue><Group><Modules>" + ModuleXml("<ID>0x5A01</ID>", "One") + "<Other/>" +
                                 ModuleXml("<ID> 5a02</ID>", "Two") + EepromDefXml("5A01", 1, "") + "<Instrument/>" +
                                 EepromDefXml("5A02", 1, "") + "</Modules></Group>" + "<Modules>" +
                                 ModuleXml("<ID>5A03</ID>", "Ignored") + EepromDefXml("5A03", 1, "") +
                                 "</Modules></Catalogue>");
  auto product = LoadedProduct();
  auto modules = Modules(product);
  EXPECT_EQ(LongNames(modules), (std::vector<std::u16string>{u"One", u"Two"}));
  CComPtr<IERInstalledModule> second;
  modules->get_Item(2, &second);
  LONG id = 0;
  second->get_Identifier(&id);
  EXPECT_EQ(id, 0x5A02);
  EXPECT_EQ(AddedSince(before), (std::vector<LONG>{0x5A02, 0x5A01}));
  EXPECT_TRUE(EventTexts().empty());
}

// One row per way Initialize can end. Modules that were read end in S_FALSE, an element without
// modules in S_OK. Definitions may stand before the modules, but at least one must be a direct
// child of Modules: one inside Other does not count and gives E_POINTER. A broken file and a
// missing pair both give S_FALSE and the load message. 23299 in the third row is 0x5B03 in
// decimal.
TEST_F(InstalledModuleCollectionTest, InitializeGivesTheResultOfItsFileAndItsElements) {
  struct Case {
    std::string file;  // empty: no ModuleData pair
    HRESULT expected;
    std::vector<std::u16string> modules;
    std::vector<std::string> texts;
  } cases[] = {
      {"<Modules>" + ModuleXml("<ID>5B01</ID>", "A") + EepromDefXml("5B01", 1, "") + "</Modules>", S_FALSE, {u"A"}, {}},
      {"<Modules>" + EepromDefXml("5B01", 1, "") + "</Modules>", S_OK, {}, {}},
      {"<Modules><Module><ID>5B03</ID></Module>" + EepromDefXml("5B03", 1, "") + "</Modules>", S_FALSE, {u""},
       {"Code=1l for XML file C:\\Lumetra\\PModules.xml, moduleId=23299 : NameShort not found"}},
      {"<Modules>" + EepromDefXml("5B01", 1, "") + ModuleXml("<ID>5B01</ID>", "A") + ModuleXml("<ID>5B02</ID>", "B") +
           "</Modules>",
       S_FALSE, {u"A", u"B"}, {}},
      {"<Modules>" + ModuleXml("<ID>5B01</ID>", "A") + "</Modules>", E_POINTER, {u"A"}, {}},
      {"<Modules>" + ModuleXml("<ID>5B01</ID>", "A") + "<Other><EEPromDef/></Other></Modules>", E_POINTER, {u"A"}, {}},
      {"<NoModules/>", E_POINTER, {}, {}},
      {"<Modules><Broken>", S_FALSE, {}, {kLoadFailed}},
      {"", S_FALSE, {}, {kLoadFailed}},
  };
  for (const Case& c : cases) {
    // Drops the product of the previous row, so that FirstProductNode gives the one added for this
    // row.
    store_.Node(kProductEntry).children.clear();
    if (c.file.empty())
      AddNamedProduct("P");
    else
      AddProductWithModules("P", c.file);
    auto product = LoadedProduct();
    // A collection made by the test shows the result code directly; the product's own, asked for
    // below, shows it just through the log.
    auto coll = CreateModelObject<CInstalledModuleCollection>();
    record_.entries.clear();
    EXPECT_EQ(coll->Initialize(product, FirstProductNode()), c.expected) << c.file;
    EXPECT_EQ(LongNames(coll), c.modules) << c.file;
    if (!c.texts.empty()) {
      // The last entry alone is compared, so entries made earlier during the call do not matter.
      EXPECT_EQ(EventTexts().back(), c.texts.back()) << c.file;
    } else {
      EXPECT_EQ(CountEvent(kLoadFailed), 0) << c.file;
    }
    // The product keeps its collection whatever the result and logs a failure code.
    record_.entries.clear();
    EXPECT_EQ(LongNames(Modules(product)), c.modules) << c.file;
    // S_FALSE is a success code, so a file that does not load leaves no message of the product,
    // while E_POINTER does.
    EXPECT_EQ(CountEvent(kProductFailed), FAILED(c.expected) ? 1 : 0) << c.file;
  }
  auto coll = CreateModelObject<CInstalledModuleCollection>();
  auto product = LoadedProduct();
  EXPECT_EQ(coll->Initialize(nullptr, FirstProductNode()), E_INVALIDARG);
  EXPECT_EQ(coll->Initialize(product, nullptr), E_INVALIDARG);
}

// Texts that read as 0 are refused whatever their form: empty, signed, a bare prefix or ten
// thousand zeros. A module without an ID element logs three entries, the missing ID, the zero with
// an empty text and the refusal, while one whose ID reads as 0 logs the last two. Wide gives -1,
// which is not 0, and is kept.
TEST_F(InstalledModuleCollectionTest, MissingAndZeroIdentifiersAreLoggedInOrderAndTheirModulesRefused) {
  const std::string longId(10000, '0');
  AddProductWithModules("P", "<Modules>" + ModuleXml("", "NoId") + ModuleXml("<ID></ID>", "Empty") +
                                 ModuleXml("<ID>-1</ID>", "Signed") + ModuleXml("<ID>0x</ID>", "Prefix") +
                                 ModuleXml("<ID>" + longId + "</ID>", "Long") +
                                 ModuleXml("<ID>FFFFFFFFF</ID>", "Wide") + "<Module/>" +
                                 EepromDefXml("5D01", 1, "") + "</Modules>");
  auto product = LoadedProduct();
  // Taken after the product is loaded and before its modules are read, so the difference below
  // holds the uses of the collection and its contents alone.
  const LONG before = EventLogClientCount();
  auto modules = Modules(product);
  std::string file;
  {
    // The messages carry the name that GetFileName gives, so the test asks a reader for it instead
    // of assuming that it equals the path passed in.
    CXmlAccess reader;
    reader.LoadDocument(CComBSTR(u"C:\\Lumetra\\PModules.xml"));
    reader.GetFileName(file);
  }
  const std::string missing = "Identifier not found in 'module' section of file " + file;
  auto zero = [&](const std::string& text) { return "Error : Module ID (" + text + ") equals 0 in file " + file; };
  // The order matters as much as the texts: the entries of a module stand together, in document
  // order, with the identifier's messages ahead of the refusal.
  EXPECT_EQ(EventTexts(), (std::vector<std::string>{missing, zero(""), kModuleFailed, zero(""), kModuleFailed,
                                                    zero("-1"), kModuleFailed, zero("0x"), kModuleFailed,
                                                    zero(longId), kModuleFailed, missing, zero(""), kModuleFailed}));
  EXPECT_EQ(LongNames(modules), (std::vector<std::u16string>{u"Wide"}));
  CComPtr<IERInstalledModule> wide;
  modules->get_Item(1, &wide);
  LONG id = 0;
  wide->get_Identifier(&id);
  EXPECT_EQ(id, -1) << "the low 32 bits of FFFFFFFFF";
  // The collection and the one kept module (with its components) hold uses; refused modules
  // gave theirs back.
  EXPECT_EQ(EventLogClientCount(), before + 3);
}

TEST_F(InstalledModuleCollectionTest, LongTextsAreKeptWhole) {
  const std::string longName(10000, 'n');
  AddProductWithModules("P", "<Modules>" + ModuleXml("<ID>5E01</ID>", longName) +
                                 EepromDefXml("5E01", 1, EepromComponentXml(20, "", "C", "<B1>" + longName + "</B1>")) +
                                 "</Modules>");
  auto product = LoadedProduct();
  EXPECT_EQ(LongNames(Modules(product)), (std::vector<std::u16string>{std::u16string(10000, u'n')}));
  // The newest definition stands first, so this is the one just read. The check is fatal because
  // the next line would otherwise look into some other definition.
  ASSERT_EQ(EepromRegistry::Instance().First()->m_identifier, 0x5E01);
  EXPECT_EQ(EepromRegistry::Instance().First()->m_components.at(0).m_labels.at(0), longName);
}

// Module 3 goes because a null name equals the null name of 2, 4 because Meter is held already,
// and 6 as another null. Module 5 stays, since its name is empty and not null. That leaves 1, 2, 5
// and 7.
TEST_F(InstalledModuleCollectionTest, MergeKeepsTheFirstOfEachLongNameWithAbsentAndEmptyNamesApart) {
  auto first = CreateModelObject<CInstalledModuleCollection>();
  auto second = CreateModelObject<CInstalledModuleCollection>();
  std::vector<CComPtr<CModelObject<CTestModule>>> held;
  auto add = [&](CInstalledModuleCollection* coll, LONG id, const char16_t* name) {
    held.push_back(MakeTestModule(id, name));
    // Append compares nothing, so `first` really holds two modules without a name;
    // AppendCollection is what drops the second.
    coll->Append(held.back());
  };
  add(first, 1, u"Meter");
  add(first, 2, nullptr);
  add(first, 3, nullptr);
  add(second, 4, u"Meter");
  add(second, 5, u"");
  add(second, 6, nullptr);
  add(second, 7, u"Tester");
  auto merged = CreateModelObject<CInstalledModuleCollection>();
  // The target is empty at this point, yet duplicates inside the source are dropped too, because
  // the comparison includes modules appended earlier in the same call.
  EXPECT_EQ(merged->AppendCollection(first), S_OK);
  EXPECT_EQ(merged->AppendCollection(second), S_OK);
  std::vector<LONG> ids;
  for (const auto& module : merged->Items()) {
    LONG id = 0;
    module->get_Identifier(&id);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<LONG>{1, 2, 5, 7}));
  EXPECT_EQ(merged->AppendCollection(CreateModelObject<CInstalledModuleCollection>()), S_OK);
  EXPECT_EQ(merged->Items().size(), 4u);
  EXPECT_EQ(merged->AppendCollection(nullptr), E_INVALIDARG);
}

// Both products have an "Optical Power Meter", with the identifiers 0210 and 0211. The merge goes
// by name and ignores the identifier, so the module of the product added first is kept. Both files
// carry a definition although the test does not look at it: without one, reading the modules gives
// E_POINTER, which the product logs, and the log would not be empty at the end.
TEST_F(InstalledModuleCollectionTest, TheRootMergesItsProductsModulesByLongName) {
  AddProductWithModules("Light", "<Modules>" + ModuleXml("<ID>0210</ID>", "Optical Power Meter") +
                                     ModuleXml("<ID>4201</ID>", "Reflectometer") + EepromDefXml("4201", 2, "") +
                                     "</Modules>");
  AddProductWithModules("Copper", "<Modules>" + ModuleXml("<ID>0320</ID>", "Copper Line Tester") +
                                      ModuleXml("<ID>0211</ID>", "Optical Power Meter") +
                                      EepromDefXml("0320", 1, "") + "</Modules>");
  ServerModule serverModule;
  CSingletonClassObject<CInstalledProductCollection> classObject(serverModule);
  ASSERT_EQ(classObject.LoadResult(), S_OK);
  CComPtr<IERInstalledModuleCollection> merged;
  ASSERT_EQ(classObject.GetRoot().get_InstalledModuleCollection(&merged), S_OK);
  EXPECT_EQ(LongNames(merged),
            (std::vector<std::u16string>{u"Optical Power Meter", u"Reflectometer", u"Copper Line Tester"}));
  CComPtr<IERInstalledModule> meter;
  // Items are counted from 1, so this is the first module of the merged list.
  merged->get_Item(1, &meter);
  LONG id = 0;
  meter->get_Identifier(&id);
  EXPECT_EQ(id, 0x210) << "the first product's module";
  EXPECT_TRUE(EventTexts().empty());
}

}  // namespace
