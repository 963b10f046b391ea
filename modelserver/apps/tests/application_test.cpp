// The four kinds of application read from an element: the common properties, what each kind
// adds, the protection levels and the getters' failures.
#include <gtest/gtest.h>

#include "modelserver/apps/multimodule_app.h"
#include "modelserver/apps/tests/app_fixture.h"

namespace {

// Writes a small XML text to app.xml, loads it and initialises a fresh application object from the
// first element of the wanted kind, then compares what the COM getters answer. The product is made
// by the first Read of a test and shared by the later ones, while xml_ is loaded anew each time.
// Common() folds the getters shared by the four kinds into one line of text, so that a case is a
// single string comparison. The last tests use objects left uninitialised on purpose and wrap
// online applications in a multimodule one.
class ApplicationTest : public AppTest {
 protected:
  // Initialises a new App from the first element `kind` of a document holding `xml`, with a
  // product whose LocalPath is C:\Apps\ and ResourcePath C:\Res\.
  template <class App>
  CComPtr<CModelObject<App>> Read(const std::string& kind, const std::string& xml, HRESULT expected = S_OK) {
    // ProductWith adds a product to the root and keeps it until TearDown, so one is made per test
    // rather than one per Read.
    if (!product_) product_ = ProductWith("");
    EXPECT_EQ(xml_.LoadDocument(CComBSTR(WriteFile("app.xml", xml).c_str())), S_OK);
    CComPtr<IXMLDOMNode> node;
    xml_.FindRecursiveChild(nullptr, kind.c_str(), &node);
    auto app = CreateModelObject<App>();
    CComPtr<IERInstalledProduct> product;
    product_->QueryInterface(IID_IERInstalledProduct, reinterpret_cast<void**>(&product));
    EXPECT_EQ(app->Initialize(product, xml_, node), expected);
    return app;
  }
  // The common properties of `app`, as one line.
  static std::u16string Common(IERBasicApp* app) {
    CComBSTR name, exe, parameters, icon, version, proxy;
    // The starting values are ones a working getter does not give here: 1 is neither VARIANT_TRUE
    // (-1) nor VARIANT_FALSE (0), and the identifiers expected are 0. A getter that leaves its
    // output untouched therefore shows in the line.
    VARIANT_BOOL newApp = 1, visible = 1, single = 1;
    LONG identifier = -1;
    app->get_Name(&name);
    app->get_ExecutableFile(&exe);
    app->get_Parameters(&parameters);
    app->get_Icon(&icon);
    app->get_Version(&version);
    app->get_ProxyClassId(&proxy);
    app->get_NewApp(&newApp);
    app->get_Visibility(&visible);
    app->get_SingleInstance(&single);
    app->get_Identifier(&identifier);
    // Compares with both constants instead of testing for non-zero, so a getter that answers a
    // plain C++ true (1) gives "?" and fails the case.
    auto flag = [](VARIANT_BOOL b) { return b == VARIANT_TRUE ? u"T" : b == VARIANT_FALSE ? u"F" : u"?"; };
    // Order of the fields: name, program, parameters, icon, version, proxy class, the three flags
    // without separators (new, visible, single), identifier. "A|C:\Apps\||C:\Res\|||FFF|0" has a
    // name, the two folders, no other text and no flag set.
    return Text(name) + u"|" + Text(exe) + u"|" + Text(parameters) + u"|" + Text(icon) + u"|" + Text(version) +
           u"|" + Text(proxy) + u"|" + flag(newApp) + flag(visible) + flag(single) + u"|" +
           norrik::Utf8ToUtf16(std::to_string(identifier));
  }

  CXmlAccess xml_;
  CComPtr<CModelObject<CInstalledProduct>> product_;
};

TEST_F(ApplicationTest, AnEmptyElementGivesFoldersAloneEmptyTextsAndFalseFlags) {
  // The program and icon are folder plus file name, so an empty name leaves the bare folder.
  // ResourcePath was given as C:\Res, without the final backslash that is expected here.
  const std::u16string expected = u"|C:\\Apps\\||C:\\Res\\|||FFF|0";
  EXPECT_EQ(Common(Read<COnlineApp>("OnlineApp", "<OnlineApp/>")), expected);
  EXPECT_EQ(Common(Read<COfflineApp>("OfflineApp", "<OfflineApp/>")), expected);
  EXPECT_EQ(Common(Read<CUtilityApp>("UtilityApp", "<UtilityApp/>")), expected);
  EXPECT_EQ(Common(Read<CIntegratedApp>("IntegratedApp", "<IntegratedApp/>")), expected);
  // Texts are empty, never null.
  CComBSTR name;
  Read<COfflineApp>("OfflineApp", "<OfflineApp/>")->get_Name(&name);
  // COM treats a null BSTR as an empty string, so a comparison of texts need not tell them apart;
  // the raw pointer is checked instead.
  EXPECT_NE(name.m_str, nullptr);
}

TEST_F(ApplicationTest, ElementsAreReadExactlyAsWritten) {
  struct Case {
    std::string children;
    std::u16string common;
  } cases[] = {
      {"<Name>Tracer</Name><ExecutableFile>bin\\tracer.exe</ExecutableFile><Parameters>/a</Parameters>"
       "<Icon>t.ico</Icon><Version>2.0</Version><ProxyCLSID>not a clsid</ProxyCLSID>"
       "<NewApp>TRUE</NewApp><Visible>true</Visible><Single>true</Single>",
       u"Tracer|C:\\Apps\\bin\\tracer.exe|/a|C:\\Res\\t.ico|2.0|not a clsid|TTT|0"},
      // Flags: only TRUE and true; names compare exactly; the first of two counts.
      {"<NewApp>True</NewApp><Visible>1</Visible><Single>yes</Single><name>x</name><Name>A</Name><Name>B</Name>",
       u"A|C:\\Apps\\||C:\\Res\\|||FFF|0"},
      // A comment or an element before the text, and a CDATA section, read as empty.
      {"<Name><!-- c -->A</Name><Version><![CDATA[1]]></Version><Parameters><x/>p</Parameters>",
       u"|C:\\Apps\\||C:\\Res\\|||FFF|0"},
      // Paths are joined verbatim: a leading backslash, a full path, "..".
      {"<ExecutableFile>\\x.exe</ExecutableFile><Icon>C:\\i.ico</Icon>", u"|C:\\Apps\\\\x.exe||C:\\Res\\C:\\i.ico|||FFF|0"},
      {"<ExecutableFile>..\\Other\\x.exe</ExecutableFile>", u"|C:\\Apps\\..\\Other\\x.exe||C:\\Res\\|||FFF|0"},
      {"<Name>Überwachung ≥ 2</Name>", u"Überwachung ≥ 2|C:\\Apps\\||C:\\Res\\|||FFF|0"},
  };
  // Only the online kind is run through these cases; the test above covers the other kinds with an
  // empty element alone.
  for (const Case& c : cases) {
    EXPECT_EQ(Common(Read<COnlineApp>("OnlineApp", "<OnlineApp>" + c.children + "</OnlineApp>")), c.common)
        << c.children;
  }
}

// The number is read from the front of the text: blanks and a plus sign are accepted and reading
// stops at the first other character, so "2abc" is 2. Results outside 0 to 2 become 0, as do a
// missing element and a text without digits. 1099511627776 is 2^40, whose low 32 bits are zero, so
// it gives 0 whether it is cut to 32 bits or held at the largest LONG.
TEST_F(ApplicationTest, ProtectionLevelsOutsideTheThreeReadAsGuest) {
  struct Case {
    std::string text;
    LONG level;
  } cases[] = {{"<ProtectionLevel>2</ProtectionLevel>", 2},  {"<ProtectionLevel>  1</ProtectionLevel>", 1},
               {"<ProtectionLevel>+2</ProtectionLevel>", 2}, {"<ProtectionLevel>2abc</ProtectionLevel>", 2},
               {"<ProtectionLevel>PROTLEVEL_ADMIN</ProtectionLevel>", 0},
               {"<ProtectionLevel>3</ProtectionLevel>", 0},  {"<ProtectionLevel>-1</ProtectionLevel>", 0},
               {"<ProtectionLevel>1099511627776</ProtectionLevel>", 0},
               {"<ProtectionLevel></ProtectionLevel>", 0},   {"", 0}};
  for (const Case& c : cases) {
    auto app = Read<CUtilityApp>("UtilityApp", "<UtilityApp>" + c.text + "<LumetraOwner>true</LumetraOwner></UtilityApp>");
    // The second read must give the same level as the first. Starting from -9, which no case
    // expects, shows a getter that returns S_OK without writing.
    for (int read = 0; read < 2; ++read) {
      LONG level = -9;
      EXPECT_EQ(app->get_ProtectionLevel(&level), S_OK);
      EXPECT_EQ(level, c.level) << c.text;
    }
    // This element follows the level in the document, so it also shows that a level that cannot be
    // used does not stop the reading of what comes after.
    VARIANT_BOOL owner = VARIANT_FALSE;
    app->get_LumetraOwner(&owner);
    EXPECT_EQ(owner, VARIANT_TRUE);
  }
}

// Two cases rule out hexadecimal: "0x10" stops at the x and gives 0, not 16, and "12ab" gives 12,
// not 4779. Both kinds that have the property must read it alike.
TEST_F(ApplicationTest, DefaultInstrumentIdentifierIsDecimal) {
  struct Case {
    std::string text;
    LONG id;
  } cases[] = {{"7", 7}, {" -3", -3}, {"0x10", 0}, {"12ab", 12}, {"", 0}, {"abc", 0}};
  for (const Case& c : cases) {
    const std::string child = "<DefaultInstrumentIdentifier>" + c.text + "</DefaultInstrumentIdentifier>";
    LONG online = -1, integrated = -1;
    Read<COnlineApp>("OnlineApp", "<OnlineApp>" + child + "</OnlineApp>")->get_DefaultInstrumentIdentifier(&online);
    Read<CIntegratedApp>("IntegratedApp", "<IntegratedApp>" + child + "</IntegratedApp>")
        ->get_DefaultInstrumentIdentifier(&integrated);
    EXPECT_EQ(online, c.id) << c.text;
    EXPECT_EQ(integrated, c.id) << c.text;
  }
}

TEST_F(ApplicationTest, OnlineComponentsAndIntegratedCollectionsAreTheSameObjectsOnEachRead) {
  auto online = Read<COnlineApp>(
      "OnlineApp", "<OnlineApp><Components><Component>A</Component><Component>B</Component></Components></OnlineApp>");
  CComPtr<IERComponentCollection> first, second;
  ASSERT_EQ(online->get_ComponentCollection(&first), S_OK);
  ASSERT_EQ(online->get_ComponentCollection(&second), S_OK);
  // Equal pointers mean that the application keeps its collection and hands it out again, so a
  // client may compare or hold it across reads.
  EXPECT_EQ(first.p, second.p);
  LONG count = 0;
  first->get_Count(&count);
  EXPECT_EQ(count, 2);

  auto integrated = Read<CIntegratedApp>(
      "IntegratedApp",
      "<IntegratedApp><ModuleSpecs><ModuleSpec><Name>S</Name></ModuleSpec></ModuleSpecs>"
      "<Configurations><Configuration><Title>One</Title></Configuration><Configuration><Title>Two</Title>"
      "</Configuration></Configurations></IntegratedApp>");
  CComPtr<IERModuleSpecsCollection> specs1, specs2;
  CComPtr<IERConfigurationCollection> configs1, configs2;
  ASSERT_EQ(integrated->get_ModuleSpecsCollection(&specs1), S_OK);
  ASSERT_EQ(integrated->get_ModuleSpecsCollection(&specs2), S_OK);
  ASSERT_EQ(integrated->get_ConfigurationCollection(&configs1), S_OK);
  ASSERT_EQ(integrated->get_ConfigurationCollection(&configs2), S_OK);
  EXPECT_EQ(specs1.p, specs2.p);
  EXPECT_EQ(configs1.p, configs2.p);
  // One module specification against two configurations: if the getters were swapped, the counts
  // would differ.
  specs1->get_Count(&count);
  EXPECT_EQ(count, 1);
  configs1->get_Count(&count);
  EXPECT_EQ(count, 2);
}

TEST_F(ApplicationTest, FailuresOfInitializeAndTheGetters) {
  // Null element first, then null product; the event-log use is taken either way.
  auto app = CreateModelObject<COnlineApp>();
  // Taken after the object exists, so that the difference of one belongs to Initialize itself,
  // which takes its use even when it fails.
  const LONG before = EventLogClientCount();
  EXPECT_EQ(app->Initialize(nullptr, xml_, nullptr), E_INVALIDARG);
  EXPECT_EQ(EventLogClientCount(), before + 1);
  CComPtr<IERInstalledProduct> product;
  EXPECT_EQ(app->get_Product(&product), E_POINTER);
  // The argument is tested before the state: on the same object without a collection, a null
  // out-pointer gives E_INVALIDARG and a valid one E_POINTER.
  EXPECT_EQ(app->get_ComponentCollection(nullptr), E_INVALIDARG);
  CComPtr<IERComponentCollection> components;
  EXPECT_EQ(app->get_ComponentCollection(&components), E_POINTER);

  // An integrated application without its collections answers E_POINTER, not a crash.
  auto integrated = CreateModelObject<CIntegratedApp>();
  CComPtr<IERModuleSpecsCollection> specs;
  CComPtr<IERConfigurationCollection> configs;
  EXPECT_EQ(integrated->get_ModuleSpecsCollection(&specs), E_POINTER);
  EXPECT_EQ(integrated->get_ConfigurationCollection(&configs), E_POINTER);

  // A null out-pointer through IEROnlineApp2 names IEROnlineApp in the error information.
  auto online = Read<COnlineApp>("OnlineApp", "<OnlineApp/>");
  CComPtr<IEROnlineApp2> online2;
  online->QueryInterface(IID_IEROnlineApp2, reinterpret_cast<void**>(&online2));
  EXPECT_EQ(online2->get_DefaultInstrumentIdentifier(nullptr), E_INVALIDARG);
  CComPtr<IErrorInfo> info;
  // GetErrorInfo hands over the thread's error object and clears it, so it has to follow the
  // failing call before another call can replace it.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, IID_IEROnlineApp);
  // S_FALSE is a success code that means "no" here, so the values are compared exactly; SUCCEEDED
  // would accept both answers.
  EXPECT_EQ(online->InterfaceSupportsErrorInfo(IID_IEROnlineApp), S_OK);
  EXPECT_EQ(online->InterfaceSupportsErrorInfo(IID_IEROnlineApp2), S_FALSE);
  EXPECT_EQ(online->InterfaceSupportsErrorInfo(IID_IERBasicApp), S_FALSE);
  auto integratedRead = Read<CIntegratedApp>("IntegratedApp", "<IntegratedApp/>");
  EXPECT_EQ(integratedRead->InterfaceSupportsErrorInfo(IID_IERIntegratedApp), S_OK);
  EXPECT_EQ(integratedRead->InterfaceSupportsErrorInfo(IID_IERIntegratedApp2), S_FALSE);
}

// A stand-in online application whose getters answer S_FALSE.
class CQuietOnlineApp : public CComObjectRootEx<CComMultiThreadModel>, public CadastreDispatchImpl<IEROnlineApp2> {
 public:
  // The map answers for IEROnlineApp2 and IDispatch, not for IEROnlineApp or IERBasicApp, so
  // wrapping this object must work without those two.
  BEGIN_COM_MAP(CQuietOnlineApp)
  COM_INTERFACE_ENTRY(IEROnlineApp2)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

 public:
  // The comma operator stores the value first and then yields S_FALSE, so the output is set
  // although the result is not S_OK.
  HRESULT get_Product(IERInstalledProduct** pVal) override { return *pVal = nullptr, S_FALSE; }
  HRESULT get_Name(BSTR* pVal) override { return *pVal = SysAllocString(u"Quiet"), S_FALSE; }
  HRESULT get_ExecutableFile(BSTR* pVal) override { return *pVal = nullptr, S_FALSE; }
  HRESULT get_Parameters(BSTR* pVal) override { return *pVal = nullptr, S_FALSE; }
  HRESULT get_NewApp(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_FALSE, S_FALSE; }
  HRESULT get_Icon(BSTR* pVal) override { return *pVal = nullptr, S_FALSE; }
  HRESULT get_Version(BSTR* pVal) override { return *pVal = nullptr, S_FALSE; }
  HRESULT get_ProxyClassId(BSTR* pVal) override { return *pVal = nullptr, S_FALSE; }
  HRESULT get_Identifier(LONG* pVal) override { return *pVal = 0, S_FALSE; }
  HRESULT get_Visibility(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_FALSE, S_FALSE; }
  HRESULT get_SingleInstance(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_FALSE, S_FALSE; }
  HRESULT get_ComponentCollection(IERComponentCollection** pVal) override { return *pVal = nullptr, S_FALSE; }
  // With the name, the only answer that is not empty, zero or false; the test looks for this 4
  // behind the wrapper.
  HRESULT get_DefaultInstrumentIdentifier(LONG* pVal) override { return *pVal = 4, S_FALSE; }
};

TEST_F(ApplicationTest, MultimoduleApplicationForwardsEveryProperty) {
  // Uninitialised: E_UNEXPECTED, pVal untouched, no error information, the event-log text.
  auto empty = CreateModelObject<CMultimoduleApp>();
  // Clears what earlier calls may have left on this thread; otherwise GetErrorInfo below could
  // return an old error object.
  SetErrorInfo(0, nullptr);
  // A marker that is only compared, never read or freed. It shows that the failing getter does not
  // even write null.
  BSTR untouched = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(empty->get_Name(&untouched), E_UNEXPECTED);
  EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1));
  CComPtr<IErrorInfo> info;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  EXPECT_EQ(empty->Initialize(nullptr), E_INVALIDARG);
  // A failed Initialize leaves the object as uninitialised as before.
  EXPECT_EQ(empty->get_Name(&untouched), E_UNEXPECTED);
  EXPECT_GE(CountEvent("Unexpected exception, Cadastre::CMultimoduleApp::get_Name() failed."), 1);

  // A forwarded S_FALSE becomes S_OK.
  auto quiet = CreateModelObject<CQuietOnlineApp>();
  auto wrapper = CreateModelObject<CMultimoduleApp>();
  ASSERT_EQ(wrapper->Initialize(quiet), S_OK);
  CComBSTR name;
  EXPECT_EQ(wrapper->get_Name(&name), S_OK);
  EXPECT_EQ(Text(name), u"Quiet");
  LONG id = 0;
  EXPECT_EQ(wrapper->get_DefaultInstrumentIdentifier(&id), S_OK);
  EXPECT_EQ(id, 4);

  // The same Product and component collection as the online application's; a null pVal is
  // the online application's E_INVALIDARG, reported for IERMultimoduleApp.
  auto online = Read<COnlineApp>("OnlineApp", "<OnlineApp><Name>On</Name></OnlineApp>");
  auto multi = CreateModelObject<CMultimoduleApp>();
  ASSERT_EQ(multi->Initialize(online), S_OK);
  CComPtr<IERInstalledProduct> fromMulti, fromOnline;
  ASSERT_EQ(multi->get_Product(&fromMulti), S_OK);
  ASSERT_EQ(online->get_Product(&fromOnline), S_OK);
  // The wrapper passes on the online application's own objects instead of making copies.
  EXPECT_EQ(fromMulti.p, fromOnline.p);
  CComPtr<IERComponentCollection> multiComponents, onlineComponents;
  multi->get_ComponentCollection(&multiComponents);
  online->get_ComponentCollection(&onlineComponents);
  EXPECT_EQ(multiComponents.p, onlineComponents.p);
  // Unlike S_FALSE, a failure code comes through unchanged. The error object does not: the online
  // application would name its own interface, so the wrapper has to report the error again under
  // IERMultimoduleApp.
  EXPECT_EQ(multi->get_Name(nullptr), E_INVALIDARG);
  // Empties the pointer before its address is passed again, because GetErrorInfo overwrites it
  // without releasing.
  info.Release();
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, IID_IERMultimoduleApp);
  EXPECT_EQ(multi->InterfaceSupportsErrorInfo(IID_IERBasicApp), S_FALSE);
}

}  // namespace
