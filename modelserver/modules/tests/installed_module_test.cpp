// One installed module read from its Module element: its members, its names and its errors.
#include <gtest/gtest.h>

#include "modelserver/modules/tests/module_fixture.h"

namespace {

// Each test turns a short piece of XML into one CInstalledModule and checks what its getters then
// give. Module() loads the text into xml_, picks the Module element and hands it to Initialize
// together with the product that the constructor put in the store. Get and Value read members
// back, while EventTexts shows what initialising wrote to the event log. Logged texts carry the
// name of the document held in xml_, so Label() has to be asked while the module's own document is
// still loaded.
class InstalledModuleTest : public ModuleTest {
 protected:
  InstalledModuleTest() {
    // The folder has no closing backslash: the module adds one, so h.bmp is expected as
    // C:\Res\h.bmp. The pair must be in the store before LoadedProduct initialises the product
    // from it.
    AddNamedProduct("P").Pair(u"ResourcePath", u"C:\\Res");
    product_ = LoadedProduct();
  }
  // A module initialised from the Module element of `xml`, with `expected` as its result.
  CComPtr<CModelObject<CInstalledModule>> Module(const std::string& xml, HRESULT expected = S_OK, LONG nID = 0x4201) {
    CComPtr<IXMLDOMNode> node = Load(xml, "Module");
    auto module = CreateModelObject<CInstalledModule>();
    // Checked without stopping, so the module comes back even when the result differs, and S_FALSE
    // still leaves a module whose members can be read. `xml` is printed to tell the calls of one
    // test apart.
    EXPECT_EQ(module->Initialize(nID, product_, xml_, node), expected) << xml;
    return module;
  }
  std::string Label() {
    std::string file;
    xml_.GetFileName(file);
    // 16897 is 0x4201 in decimal, the default nID of Module(), so this label fits only modules
    // made with that default.
    return file + ", moduleId=16897";
  }
  static std::u16string Get(CInstalledModule* m, HRESULT (CInstalledModule::*get)(BSTR*)) {
    CComBSTR value;
    EXPECT_EQ((m->*get)(&value), S_OK);
    return Text(value);
  }
  template <class T>
  static T Value(CInstalledModule* m, HRESULT (CInstalledModule::*get)(T*)) {
    // Starts as zero, so a getter that fails leaves a defined value to compare.
    T value{};
    EXPECT_EQ((m->*get)(&value), S_OK);
    return value;
  }

  // A reference beside the one in products_. TearDown lets go of the product's collections first,
  // and this reference goes later, with the fixture object.
  CComPtr<CModelObject<CInstalledProduct>> product_;
};

// Both names are missing here, yet S_FALSE is a success code: the module stays usable and every
// member has a default. The two entries come in a fixed order, long name before short name.
TEST_F(InstalledModuleTest, ModuleWithoutChildrenIsKeptWithEmptyTextsAndTheProductsFolders) {
  auto m = Module("<Module/>", S_FALSE);
  // "1l" is the result S_FALSE in hexadecimal, 1, followed by a literal l that belongs to the
  // entry's format.
  EXPECT_EQ(EventTexts(), (std::vector<std::string>{"Code=1l for XML file " + Label() + " : NameLong not found",
                                                    "Code=1l for XML file " + Label() + " : NameShort not found"}));
  using M = CInstalledModule;
  for (auto get : {&M::get_LongName, &M::get_ShortName, &M::get_CmdLineUrl, &M::get_DefaultOnlineAppName,
                   &M::get_ClassId, &M::get_SimulatorClassId, &M::get_Url}) {
    CComBSTR value;
    ASSERT_EQ((m.p->*get)(&value), S_OK);
    EXPECT_TRUE(value.m_str) << "a missing element gives an empty text, not a null one";
    EXPECT_EQ(Text(value), u"");
  }
  // With no picture or help element the file name is empty, so the folder and its backslash are
  // what remains. C:\Help is not set by this class; it comes with the product the base fixture
  // provides.
  EXPECT_EQ(Get(m, &M::get_HorizontalImage), u"C:\\Res\\");
  EXPECT_EQ(Get(m, &M::get_VerticalImage), u"C:\\Res\\");
  EXPECT_EQ(Get(m, &M::get_HelpUrl), u"C:\\Help\\");
  // The element has no ID child, so the identifier can only be the nID passed to Initialize.
  EXPECT_EQ(Value(m.p, &M::get_Identifier), 0x4201);
  EXPECT_EQ(Value(m.p, &M::get_NumberOfSlot), 0);
  EXPECT_EQ(Value(m.p, &M::get_ConnectorSlot), 0);
  EXPECT_EQ(Value(m.p, &M::get_DefaultOnlineAppIdentifier), 0);
  EXPECT_EQ(Value(m.p, &M::get_InstrumentRemoteServer), 0);
  for (auto get : {&M::get_Simulable, &M::get_EchoTest, &M::get_NeedsHa2, &M::get_Lazer2a3a})
    EXPECT_EQ(Value(m.p, get), VARIANT_FALSE);
  EXPECT_EQ(Value(m.p, &M::get_HotSwapType), moduleHS);
  CComPtr<IERComponentCollection> components;
  ASSERT_EQ(m->get_ComponentCollection(&components), S_OK);
  // Starts at -1 so that a get_Count that wrote nothing could not pass for an empty collection.
  LONG count = -1;
  components->get_Count(&count);
  EXPECT_EQ(count, 0);
  CComPtr<IERInstalledProduct> product;
  ASSERT_EQ(m->get_Product(&product), S_OK);
  // The cast selects the product's IERInstalledProduct base, so that both sides are addresses of
  // the same interface of the object.
  EXPECT_EQ(product.p, static_cast<IERInstalledProduct*>(product_.p));
}

// Gives each member a value different from its default, apart from the hot swap type. The ID text
// agrees with the default nID, and both names are present, so S_OK and an empty event log are
// expected. The second NameLong and the HotSwapType inside HardwareAccessInfo are there to be
// passed over.
TEST_F(InstalledModuleTest, EveryElementGoesToItsMember) {
  auto m = Module(
      "<Module><ID>4201</ID><NameLong>Reflectometer</NameLong><NameLong>Second</NameLong><NameShort>RFL</NameShort>"
      "<CmdLineURL>r.exe /m</CmdLineURL><HelpURL>r.chm</HelpURL><DefaultOnlineAppIdentifier>12</DefaultOnlineAppIdentifier>"
      "<DefaultOnlineAppName>Refl</DefaultOnlineAppName><Simulable>TRUE</Simulable>"
      "<InstrumentRemoteServer>3</InstrumentRemoteServer>"
      "<PhysicalModel><HorizontalImage>h.bmp</HorizontalImage><VerticalImage>v.bmp</VerticalImage>"
      "<NumberOfSlot>2</NumberOfSlot><ConnectorSlot>1</ConnectorSlot></PhysicalModel>"
      "<HardwareAccessInfo><CLSID>{C}</CLSID><SimulatorCLSID>{S}</SimulatorCLSID><EchoTest>true</EchoTest>"
      "<NeedsHa2>true</NeedsHa2><Lazer2a3a>true</Lazer2a3a><HotSwapType>unitHS</HotSwapType></HardwareAccessInfo>"
      "<Components><Component>A</Component><Component>B</Component></Components></Module>");
  using M = CInstalledModule;
  EXPECT_TRUE(EventTexts().empty());
  EXPECT_EQ(Get(m, &M::get_LongName), u"Reflectometer") << "the first NameLong";
  // get_Url has no element of its own and returns the long name; CmdLineURL goes to get_CmdLineUrl
  // instead.
  EXPECT_EQ(Get(m, &M::get_Url), u"Reflectometer");
  EXPECT_EQ(Get(m, &M::get_ShortName), u"RFL");
  EXPECT_EQ(Get(m, &M::get_CmdLineUrl), u"r.exe /m");
  EXPECT_EQ(Get(m, &M::get_HelpUrl), u"C:\\Help\\r.chm");
  EXPECT_EQ(Get(m, &M::get_HorizontalImage), u"C:\\Res\\h.bmp");
  EXPECT_EQ(Get(m, &M::get_VerticalImage), u"C:\\Res\\v.bmp");
  EXPECT_EQ(Get(m, &M::get_ClassId), u"{C}");
  EXPECT_EQ(Get(m, &M::get_SimulatorClassId), u"{S}");
  EXPECT_EQ(Get(m, &M::get_DefaultOnlineAppName), u"Refl");
  EXPECT_EQ(Value(m.p, &M::get_DefaultOnlineAppIdentifier), 12);
  EXPECT_EQ(Value(m.p, &M::get_InstrumentRemoteServer), 3);
  EXPECT_EQ(Value(m.p, &M::get_NumberOfSlot), 2);
  EXPECT_EQ(Value(m.p, &M::get_ConnectorSlot), 1);
  // Simulable is written TRUE and the other three true; both spellings count as set.
  for (auto get : {&M::get_Simulable, &M::get_EchoTest, &M::get_NeedsHa2, &M::get_Lazer2a3a})
    EXPECT_EQ(Value(m.p, get), VARIANT_TRUE);
  EXPECT_EQ(Value(m.p, &M::get_HotSwapType), moduleHS) << "HotSwapType is read from Module only";
  CComPtr<IERComponentCollection> first, second;
  // Each call hands out its own reference to the one collection, and each CComPtr releases the one
  // it received.
  ASSERT_EQ(m->get_ComponentCollection(&first), S_OK);
  ASSERT_EQ(m->get_ComponentCollection(&second), S_OK);
  EXPECT_EQ(first.p, second.p) << "the module's own collection on every call";
  LONG count = 0;
  first->get_Count(&count);
  EXPECT_EQ(count, 2);
}

// Flags accept true and TRUE but not True. Hot swap names must match in case, so UnitHS and
// platformHS leave the default moduleHS. Numbers are read as decimal up to the first character
// that does not fit: 0x10 gives 0, and " 42x" gives 42 after its leading space is skipped. A
// comment ahead of the text makes a flag read as false.
TEST_F(InstalledModuleTest, TextsConvertAsTheirElementsSay) {
  struct Case {
    std::string children;
    // The getter is part of the case because the last row tests Lazer2a3a, while the others look
    // at Simulable, which is false when its element is absent.
    HRESULT (CInstalledModule::*flag)(VARIANT_BOOL*);
    VARIANT_BOOL flagValue;
    EHotSwapType hotSwap;
    LONG defaultApp;
  } cases[] = {
      {"<Simulable>True</Simulable><HotSwapType>unitHS</HotSwapType>", &CInstalledModule::get_Simulable, VARIANT_FALSE, unitHS, 0},
      {"<Simulable>true</Simulable><HotSwapType>platFormHS</HotSwapType>", &CInstalledModule::get_Simulable, VARIANT_TRUE, platFormHS, 0},
      {"<HotSwapType>UnitHS</HotSwapType><DefaultOnlineAppIdentifier>0x10</DefaultOnlineAppIdentifier>",
       &CInstalledModule::get_Simulable, VARIANT_FALSE, moduleHS, 0},
      {"<HotSwapType>platformHS</HotSwapType><DefaultOnlineAppIdentifier> 42x</DefaultOnlineAppIdentifier>",
       &CInstalledModule::get_Simulable, VARIANT_FALSE, moduleHS, 42},
      {"<HardwareAccessInfo><Lazer2a3a><!--c-->true</Lazer2a3a></HardwareAccessInfo>", &CInstalledModule::get_Lazer2a3a,
       VARIANT_FALSE, moduleHS, 0},
  };
  for (const Case& c : cases) {
    // Both names are always supplied, so Module() can expect S_OK and the rows differ only in the
    // conversions.
    auto m = Module("<Module><NameLong>L</NameLong><NameShort>S</NameShort>" + c.children + "</Module>");
    EXPECT_EQ(Value(m.p, c.flag), c.flagValue) << c.children;
    EXPECT_EQ(Value(m.p, &CInstalledModule::get_HotSwapType), c.hotSwap) << c.children;
    EXPECT_EQ(Value(m.p, &CInstalledModule::get_DefaultOnlineAppIdentifier), c.defaultApp) << c.children;
  }
}

TEST_F(InstalledModuleTest, AMissingShortNameAloneIsLoggedAndGivesSFalse) {
  // One missing name is enough for S_FALSE, and the name that is present adds no entry.
  auto m = Module("<Module><NameLong>L</NameLong></Module>", S_FALSE);
  EXPECT_EQ(EventTexts(), (std::vector<std::string>{"Code=1l for XML file " + Label() + " : NameShort not found"}));
}

TEST_F(InstalledModuleTest, RefusedArgumentsAndAReleasedModuleGiveTheirEventLogUseBack) {
  CComPtr<IXMLDOMNode> node = Load("<Module><NameLong>L</NameLong></Module>", "Module");
  // Taken after the product and document are loaded, so that any uses they hold are part of the
  // baseline and only the modules below change the count.
  const LONG before = EventLogClientCount();
  {
    auto m = CreateModelObject<CInstalledModule>();
    // An identifier of 0 is refused. The module is still alive on the next line, so its use is
    // still counted; it is given back when the block ends and the last reference goes.
    EXPECT_EQ(m->Initialize(0, product_, xml_, node), E_INVALIDARG);
    EXPECT_EQ(EventLogClientCount(), before + 1) << "the use is taken before the checks";
  }
  EXPECT_EQ(EventLogClientCount(), before);
  {
    // A null product and a null node are refused in the same way. Both modules are alive together,
    // so two uses have to come back at the end of this block.
    auto m = CreateModelObject<CInstalledModule>();
    EXPECT_EQ(m->Initialize(1, nullptr, xml_, node), E_INVALIDARG);
    auto m2 = CreateModelObject<CInstalledModule>();
    EXPECT_EQ(m2->Initialize(1, product_, xml_, nullptr), E_INVALIDARG);
  }
  {
    auto m = CreateModelObject<CInstalledModule>();
    // Identifier 1 is accepted, and the result is S_FALSE because the element has no NameShort.
    // This is the one module here that gets through initialising.
    EXPECT_EQ(m->Initialize(1, product_, xml_, node), S_FALSE);
  }
  EXPECT_EQ(EventLogClientCount(), before) << "module and component collection gave their uses back";
}

// The limit counts label plus message and leaves out the text around them. 500 + 499 = 999 gives
// one entry, 500 + 500 = 1000 gives two. In the third case 989 + 10 = 999 still gives one entry,
// although with its code and fixed words it is 1030 characters long.
TEST_F(InstalledModuleTest, LogXmlErrorWritesOneEntryBelowAThousandCharactersAndTwoFromThere) {
  struct Case {
    HRESULT code;
    std::size_t labelLength, messageLength;
    int entries;
  } cases[] = {{S_FALSE, 500, 499, 1}, {E_FAIL, 500, 500, 2}, {static_cast<HRESULT>(0x8007000E), 989, 10, 1}, {1, 0, 1000, 2}};
  for (const Case& c : cases) {
    // Entries pile up across calls, so each case starts from an empty record to count only its
    // own.
    record_.entries.clear();
    const std::string label(c.labelLength, 'l');
    const std::string message(c.messageLength, 'm');
    LogXmlError(c.code, label, message);
    const std::vector<std::string> texts = EventTexts();
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(c.entries)) << c.labelLength + c.messageLength;
    // When split, the label comes first and the message second, and the result code appears in
    // neither.
    if (c.entries == 2) {
      EXPECT_EQ(texts, (std::vector<std::string>{label, message}));
    } else {
      // Eight hexadecimal digits and the closing nul fit easily. %x needs an unsigned value, and
      // gives 8007000e in lower case for the failure code.
      char code[16];
      std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(c.code));
      EXPECT_EQ(texts[0], "Code=" + std::string(code) + "l for XML file " + label + " : " + message)
          << "written whole, " << texts[0].size() << " characters";
    }
  }
}

TEST_F(InstalledModuleTest, PutNamesStoreACopyUpToTheFirstNulSeenByEveryHolder) {
  auto m = Module("<Module><NameLong>L</NameLong><NameShort>S</NameShort></Module>");
  // A second interface on the same object stands for another holder: names put through `m` must
  // show up when read through `other`.
  CComPtr<IERInstalledModule> other;
  ASSERT_EQ(m->QueryInterface(IID_IERInstalledModule, reinterpret_cast<void**>(&other)), S_OK);
  struct Case {
    BSTR text;
    const char16_t* expected;
  };
  // The explicit length keeps the nul and the "cd" behind it in the BSTR; without it the text
  // would already end at "ab" before reaching the module.
  CComBSTR withNul(5, u"ab\0cd");
  CComBSTR empty(u"");
  for (const Case& c : {Case{withNul, u"ab"}, Case{empty, u""}, Case{nullptr, u"<null>"}}) {
    EXPECT_EQ(m->put_LongName(c.text), S_OK);
    EXPECT_EQ(m->put_ShortName(c.text), S_OK);
    // Fresh in every round, because a CComBSTR must be empty when its address is passed as an out
    // parameter. The url is read too, since it follows the long name.
    CComBSTR longName, shortName, url;
    other->get_LongName(&longName);
    other->get_ShortName(&shortName);
    m->get_Url(&url);
    EXPECT_EQ(Text(longName), c.expected);
    EXPECT_EQ(Text(shortName), c.expected);
    EXPECT_EQ(Text(url), c.expected);
  }
}

// A null out pointer gives E_INVALIDARG and an error object naming an interface. NumberOfSlot and
// HotSwapType name IERInstalledModule rather than the narrower interfaces that also offer them,
// and the three later members name IERInstalledModule2. InterfaceSupportsErrorInfo answers
// separately: IERInstalledModule2 gets S_FALSE there although errors carry its identifier.
TEST_F(InstalledModuleTest, NullOutPointersNameTheirInterfaceAndErrorInfoIsOfferedForThreeInterfaces) {
  auto m = Module("<Module><NameLong>L</NameLong><NameShort>S</NameShort></Module>");
  struct Case {
    std::function<HRESULT()> call;
    const IID* iid;
  } cases[] = {
      {[&] { return m->get_Identifier(nullptr); }, &IID_IERInstalledModule},
      {[&] { return m->get_LongName(nullptr); }, &IID_IERInstalledModule},
      {[&] { return m->get_ComponentCollection(nullptr); }, &IID_IERInstalledModule},
      {[&] { return m->get_NumberOfSlot(nullptr); }, &IID_IERInstalledModule},
      {[&] { return m->get_HotSwapType(nullptr); }, &IID_IERInstalledModule},
      {[&] { return m->get_InstrumentRemoteServer(nullptr); }, &IID_IERInstalledModule2},
      {[&] { return m->get_Lazer2a3a(nullptr); }, &IID_IERInstalledModule2},
      {[&] { return m->get_Simulable(nullptr); }, &IID_IERInstalledModule2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), E_INVALIDARG);
    CComPtr<IErrorInfo> info;
    // GetErrorInfo also clears the thread's error object, so each case sees the one its own call
    // has set.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    GUID guid{};
    info->GetGUID(&guid);
    EXPECT_EQ(guid, *c.iid);
  }
  for (const IID* iid : {&IID_IERInstalledModule, &IID_IERInstalledModulePhysicalModel, &IID_IERInstalledModuleHardwareAccess})
    EXPECT_EQ(m->InterfaceSupportsErrorInfo(*iid), S_OK);
  for (const IID* iid : {&IID_IERInstalledModule2, &IID_IERInstalledModule3, &IID_IERInstalledModuleHardwareAccess2, &IID_IDispatch})
    EXPECT_EQ(m->InterfaceSupportsErrorInfo(*iid), S_FALSE);
}

// Only the first Components element counts, and in it only children spelled exactly Component. Of
// its six children the comment and the lower-case element drop out, leaving four names, two of
// them empty and two the same.
TEST_F(InstalledModuleTest, ComponentsKeepTheirOrderTextsAndRepeats) {
  auto m = Module(
      "<Module><NameLong>L</NameLong><NameShort>S</NameShort><Components><Component>A B</Component>"
      "<!--x--><component>no</component><Component/><Component><!--only--></Component><Component>A B</Component>"
      "</Components><Components><Component>ignored</Component></Components></Module>");
  CComPtr<IERComponentCollection> components;
  ASSERT_EQ(m->get_ComponentCollection(&components), S_OK);
  std::vector<std::u16string> names;
  LONG count = 0;
  components->get_Count(&count);
  // Items are numbered from 1 up to and including the count.
  for (LONG i = 1; i <= count; ++i) {
    CComPtr<IERComponent> component;
    ASSERT_EQ(components->get_Item(i, &component), S_OK);
    CComBSTR name;
    ASSERT_EQ(component->get_Name(&name), S_OK);
    // A component without text has an empty name, not a null one.
    ASSERT_TRUE(name.m_str);
    names.push_back(Text(name));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A B", u"", u"", u"A B"}));
  CComPtr<IERComponent> first;
  components->get_Item(1, &first);
  EXPECT_EQ(first->get_Name(nullptr), E_INVALIDARG);
  CComQIPtr<ISupportErrorInfo> support(first.p);
  ASSERT_TRUE(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IERComponent), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

}  // namespace
