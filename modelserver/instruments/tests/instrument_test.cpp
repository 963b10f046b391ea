// One instrument read from its Instrument element: defaults, conversions, folders, and what its
// getters answer early- and late-bound.
#include <gtest/gtest.h>

#include "modelserver/instruments/tests/instrument_fixture.h"

namespace {

using InstrumentReadTest = InstrumentTest;

// The values of one instrument as its getters give them.
struct Values {
  // The defaults are what an instrument without children reports, except for the two file names,
  // which then hold their bare folders.
  std::u16string name{};
  LONG identifier = 0;
  std::u16string version{};
  VARIANT_BOOL remote = VARIANT_FALSE, monitor = VARIANT_FALSE, wrapper = VARIANT_FALSE;
  // Texts other than exactly "MultiModule" leave this value: another case or a leading space is
  // enough.
  EInstrumentType type = mesureMonoModule;
  std::u16string cmdTree{}, help{}, classId{}, monitorClassId{};
  std::vector<std::u16string> components{};
  // Compares each member, so a member added here is checked in all the rows without further code.
  bool operator==(const Values&) const = default;
};

// Used by the test framework to print a mismatch. Version, the class identifiers and the
// components are not printed, so two values that differ only there look alike in the message.
std::ostream& operator<<(std::ostream& os, const Values& v) {
  return os << ToNarrowString(CComBSTR(v.name.size(), v.name.data())) << " id=" << v.identifier
            << " type=" << v.type << " remote=" << v.remote << " monitor=" << v.monitor << " wrapper=" << v.wrapper
            << " cmd=" << ToNarrowString(CComBSTR(v.cmdTree.size(), v.cmdTree.data()))
            << " help=" << ToNarrowString(CComBSTR(v.help.size(), v.help.data()));
}

// The checks here are the non-fatal kind, so one failing getter does not stop the others from
// being read and compared.
Values Read(IERInstrument* p) {
  Values v;
  CComBSTR name, version, cmdTree, help, classId, monitorClassId;
  EXPECT_EQ(p->get_Name(&name), S_OK);
  EXPECT_EQ(p->get_Identifier(&v.identifier), S_OK);
  EXPECT_EQ(p->get_Version(&version), S_OK);
  EXPECT_EQ(p->get_HasRemoteControl(&v.remote), S_OK);
  EXPECT_EQ(p->get_HasMonitor(&v.monitor), S_OK);
  EXPECT_EQ(p->get_InstrumentType(&v.type), S_OK);
  EXPECT_EQ(p->get_IsExecWrapper(&v.wrapper), S_OK);
  EXPECT_EQ(p->get_CmdTreeFileName(&cmdTree), S_OK);
  EXPECT_EQ(p->get_HelpFileName(&help), S_OK);
  EXPECT_EQ(p->get_ClassId(&classId), S_OK);
  EXPECT_EQ(p->get_MonitorClassId(&monitorClassId), S_OK);
  // Checked on the raw pointers, before conversion: a null BSTR conventionally stands for an empty
  // string, so the comparison of values might not tell the two apart.
  for (BSTR text : {name.m_str, version.m_str, cmdTree.m_str, help.m_str, classId.m_str, monitorClassId.m_str})
    EXPECT_NE(text, nullptr) << "texts are never null";
  v.name = Text(name);
  v.version = Text(version);
  v.cmdTree = Text(cmdTree);
  v.help = Text(help);
  v.classId = Text(classId);
  v.monitorClassId = Text(monitorClassId);
  CComPtr<IERComponentCollection> components;
  EXPECT_EQ(p->get_ComponentCollection(&components), S_OK);
  LONG count = 0;
  components->get_Count(&count);
  // Collection items are numbered from 1 to the count inclusive.
  for (LONG i = 1; i <= count; ++i) {
    CComPtr<IERComponent> component;
    components->get_Item(i, &component);
    CComBSTR componentName;
    component->get_Name(&componentName);
    v.components.push_back(Text(componentName));
  }
  return v;
}

// The first of two Name elements wins, element names are case-sensitive, and a comment ahead of
// the text leaves the value empty. Identifier takes leading decimal digits: "12ab" gives 12 and
// "0x10" gives 0. 1099511627776, which is 2 to the 40th, is held at 2147483647, the largest LONG.
TEST_F(InstrumentReadTest, AnInstrumentStoresItsChildrenAsTheyAreConverted) {
  // The folders stand even when no file name is given, because the name is simply appended to
  // them.
  const Values empty{.cmdTree = u"C:\\Lumetra\\", .help = u"C:\\Help\\"};
  // Starts from a copy of `empty`, so a row states only what its children change.
  auto with = [&](auto change) {
    Values v = empty;
    change(v);
    return v;
  };
  // For the flags "true" and "TRUE" count as true, while "True", "1" and "yes" do not. File names
  // are joined to the folder as plain text: "\Flm.tree" yields a doubled backslash, and a full
  // path is appended whole after C:\Lumetra\.
  struct Case {
    std::string children;
    Values expected;
  } cases[] = {
      {"", empty},
      {"<Name>Fibre Link Mapper</Name><Identifier>7</Identifier><Version>2.1</Version>"
       "<HasRemoteControl>true</HasRemoteControl><HasMonitor>TRUE</HasMonitor><IsExecWrapper>true</IsExecWrapper>"
       "<InstrumentType>MultiModule</InstrumentType><CmdTreeFileName>Flm.tree</CmdTreeFileName>"
       "<HelpFileName>Flm.chm</HelpFileName><ClassId>{1}</ClassId><MonitorClassId>{2}</MonitorClassId>"
       "<Components><Component>Connector:SC</Component></Components>",
       {u"Fibre Link Mapper", 7, u"2.1", VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE, mesureMultiModule,
        u"C:\\Lumetra\\Flm.tree", u"C:\\Help\\Flm.chm", u"{1}", u"{2}", {u"Connector:SC"}}},
      {"<Name>First</Name><Name>Second</Name>", with([](Values& v) { v.name = u"First"; })},
      {"<name>lower</name>", empty},
      {"<Name><!-- c -->After</Name>", empty},
      {"<Identifier>-3</Identifier>", with([](Values& v) { v.identifier = -3; })},
      {"<Identifier>0x10</Identifier>", empty},
      {"<Identifier>12ab</Identifier>", with([](Values& v) { v.identifier = 12; })},
      {"<Identifier>1099511627776</Identifier>", with([](Values& v) { v.identifier = 2147483647; })},
      {"<InstrumentType>multimodule</InstrumentType>", empty},
      {"<InstrumentType> MultiModule</InstrumentType>", empty},
      {"<InstrumentType>MonoModule</InstrumentType>", empty},
      {"<HasRemoteControl>True</HasRemoteControl><HasMonitor>1</HasMonitor><IsExecWrapper>yes</IsExecWrapper>",
       empty},
      {"<CmdTreeFileName>\\Flm.tree</CmdTreeFileName>",
       with([](Values& v) { v.cmdTree = u"C:\\Lumetra\\\\Flm.tree"; })},
      {"<CmdTreeFileName>C:\\Trees\\Flm.tree</CmdTreeFileName>",
       with([](Values& v) { v.cmdTree = u"C:\\Lumetra\\C:\\Trees\\Flm.tree"; })},
  };
  for (const Case& c : cases) {
    auto instruments = InstrumentsOf("<Modules><Instrument>" + c.children + "</Instrument></Modules>");
    // Ends the test if the instrument is absent, since the lines below use item 1 without a check.
    ASSERT_EQ(Names(instruments).size(), 1u) << c.children;
    CComPtr<IERInstrument> instrument;
    instruments->get_Item(1, &instrument);
    EXPECT_EQ(Read(instrument), c.expected) << c.children;
    CComPtr<IERInstalledProduct> product;
    EXPECT_EQ(instrument->get_Product(&product), S_OK);
    // Both sides are pointers to the same interface, so equality means the very product object
    // that was loaded last.
    EXPECT_EQ(product.p, static_cast<IERInstalledProduct*>(products_.back()));
  }
  // None of the odd values above is reported: a text that cannot be converted falls back to its
  // default without an entry.
  EXPECT_TRUE(EventTexts().empty());
}

TEST_F(InstrumentReadTest, WithoutAHelpFolderTheHelpFileIsTheTextAlone) {
  const std::u16string modules =
      WriteFile("QModules.xml", "<Modules><Instrument><HelpFileName>Q.chm</HelpFileName></Instrument></Modules>");
  // The node is written out by hand because the product that InstrumentsOf makes comes with the
  // folder C:\Help\. This one has no help folder, so nothing is put before the file name.
  store_.Node(kProductEntry)
      .AddChild()
      .Pair(u"ProductData", WriteFile("Q.xml", "<Product><Name>Q</Name></Product>"))
      .Pair(u"ModuleData", modules);
  auto product = LoadedProduct();
  CComPtr<IERInstrumentCollection> instruments;
  ASSERT_EQ(product->get_InstrumentCollection(&instruments), S_OK);
  CComPtr<IERInstrument> instrument;
  ASSERT_EQ(instruments->get_Item(1, &instrument), S_OK);
  CComBSTR help;
  instrument->get_HelpFileName(&help);
  EXPECT_EQ(Text(help), u"Q.chm");
}

TEST_F(InstrumentReadTest, GettersRefuseANullOutPointerWithTheirOwnCheck) {
  auto instruments = InstrumentsOf("<Modules><Instrument/></Modules>");
  CComPtr<IERInstrument> p;
  ASSERT_EQ(instruments->get_Item(1, &p), S_OK);
  // Kept apart from the list below because its check names a different parameter, and the logged
  // comment repeats that name.
  EXPECT_EQ(p->get_MonitorClassId(nullptr), E_INVALIDARG);
  EXPECT_EQ(LastComment(), "pbstrMonitorClassId != NULL");
  const std::vector<std::function<HRESULT()>> getters = {
      [&] { return p->get_Name(nullptr); },          [&] { return p->get_Identifier(nullptr); },
      [&] { return p->get_Version(nullptr); },       [&] { return p->get_HasRemoteControl(nullptr); },
      [&] { return p->get_HasMonitor(nullptr); },    [&] { return p->get_InstrumentType(nullptr); },
      [&] { return p->get_IsExecWrapper(nullptr); }, [&] { return p->get_ComponentCollection(nullptr); },
      [&] { return p->get_CmdTreeFileName(nullptr); }, [&] { return p->get_Product(nullptr); },
      [&] { return p->get_ClassId(nullptr); },       [&] { return p->get_HelpFileName(nullptr); }};
  for (const auto& getter : getters) {
    EXPECT_EQ(getter(), E_INVALIDARG);
    EXPECT_EQ(LastComment(), "pVal != NULL");
  }
  CComPtr<IErrorInfo> info;
  // GetErrorInfo hands over the calling thread's error object and clears it, so it can be fetched
  // once. The object must name the instrument's interface as the source of the last refusal.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_TRUE(IsEqualGUID(guid, IID_IERInstrument));
  // Each object vouches only for its own interface: the instrument answers S_FALSE for the
  // collection's, and the collection S_FALSE for the instrument's.
  CComQIPtr<ISupportErrorInfo> support(p.p);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IERInstrument), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IERInstrumentCollection), S_FALSE);
  CComQIPtr<ISupportErrorInfo> collSupport(instruments.p);
  EXPECT_EQ(collSupport->InterfaceSupportsErrorInfo(IID_IERInstrument), S_FALSE);
  EXPECT_EQ(collSupport->InterfaceSupportsErrorInfo(IID_IERInstrumentCollection), S_OK);
}

TEST_F(InstrumentReadTest, LateBoundMonitorClassIdAnswersOnThirteenAndTwelveNamesNothing) {
  ASSERT_EQ(norrik::RegisterCadastreTypeLib(u"C:\\Program Files\\Lumetra\\Cadastre.exe"), S_OK);
  auto instruments = InstrumentsOf("<Modules><Instrument><MonitorClassId>{M}</MonitorClassId></Instrument></Modules>");
  CComPtr<IERInstrument> instrument;
  ASSERT_EQ(instruments->get_Item(1, &instrument), S_OK);
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(instrument->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  // GetIDsOfNames takes pointers to non-const text, hence the cast.
  LPOLESTR name = const_cast<LPOLESTR>(u"MonitorClassId");
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  // Late-bound clients may keep the number instead of the name, so 13 has to stay fixed.
  EXPECT_EQ(id, 13);
  DISPPARAMS none{};
  CComVariant result;
  ASSERT_EQ(dispatch->Invoke(13, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                             nullptr),
            S_OK);
  // `bstrVal` is one member of a union and may be read only once the type is known to be VT_BSTR.
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Text(result.bstrVal), u"{M}");
  CComVariant nothing;
  // Number 12 is a gap in the interface's numbering. Invoking it must fail as an unknown member,
  // so closing the gap by renumbering would break this check and the one for 13.
  EXPECT_EQ(dispatch->Invoke(12, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &nothing, nullptr,
                             nullptr),
            DISP_E_MEMBERNOTFOUND);
}

}  // namespace
