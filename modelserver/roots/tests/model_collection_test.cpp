// The collection pattern, through the component and installed-module collections.
#include <gtest/gtest.h>

#include "modelserver/roots/tests/model_fixture.h"

namespace {

// A utility application with a name and an executable file.
class CTestUtilityApp : public CComObjectRootEx<CComMultiThreadModel>, public CadastreDispatchImpl<IERUtilityApp> {
 public:
  BEGIN_COM_MAP(CTestUtilityApp)
  COM_INTERFACE_ENTRY(IERUtilityApp)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

 public:
  // The two texts that decide the merge test; the other getters give fixed answers.
  CComBSTR m_bstrName, m_bstrExecutableFile;
  // Copy hands out a new BSTR for the caller to free, so the member remains the object's own.
  HRESULT get_Name(BSTR* pVal) override { return *pVal = m_bstrName.Copy(), S_OK; }
  HRESULT get_ExecutableFile(BSTR* pVal) override { return *pVal = m_bstrExecutableFile.Copy(), S_OK; }
  HRESULT get_Product(IERInstalledProduct** pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_Parameters(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_NewApp(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_FALSE, S_OK; }
  HRESULT get_Icon(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_Version(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_ProxyClassId(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_Identifier(LONG* pVal) override { return *pVal = 0, S_OK; }
  HRESULT get_Visibility(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_TRUE, S_OK; }
  HRESULT get_SingleInstance(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_FALSE, S_OK; }
  HRESULT get_LumetraOwner(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_TRUE, S_OK; }
  HRESULT get_ProtectionLevel(LONG* pVal) override { return *pVal = 0, S_OK; }
};

class ModelCollectionTest : public ModelTest {
 protected:
  // A module collection holding modules with the identifiers 1..n, named "M1".."Mn".
  CComPtr<CModelObject<CInstalledModuleCollection>> Modules(int n) {
    // Identifiers equal the one-based positions, so a test can tell from IdOf which position an
    // item came from.
    auto coll = CreateModelObject<CInstalledModuleCollection>();
    for (int i = 1; i <= n; ++i) {
      std::u16string name = u"M" + norrik::Utf8ToUtf16(std::to_string(i));
      coll->Append(MakeTestModule(i, name.c_str()));
    }
    return coll;
  }
  // Gives -1 for a null pointer or an object that is no installed module, a value that none of the
  // modules here carries.
  static LONG IdOf(IUnknown* p) {
    CComQIPtr<IERInstalledModule> module(p);
    LONG id = -1;
    if (module) module->get_Identifier(&id);
    return id;
  }
};

// Indexes below 1 are taken as 1, but one past the end is refused: of three items, -5 gives the
// first and 4 gives E_FAIL.
TEST_F(ModelCollectionTest, ItemIsOneBasedAndClampsLowIndexesToTheFirst) {
  auto coll = Modules(3);
  struct Case {
    LONG index;
    HRESULT hr;
    LONG id;
  } cases[] = {{1, S_OK, 1}, {0, S_OK, 1}, {-5, S_OK, 1}, {2, S_OK, 2}, {3, S_OK, 3}, {4, E_FAIL, -1}};
  for (const Case& c : cases) {
    // A marker address that shows whether a failed get_Item writes to its out-pointer; on success
    // it is replaced before the item is used.
    IERInstalledModule* item = reinterpret_cast<IERInstalledModule*>(0x1);
    EXPECT_EQ(coll->get_Item(c.index, &item), c.hr) << c.index;
    if (c.hr == S_OK) {
      EXPECT_EQ(IdOf(item), c.id);
      item->Release();
    } else {
      EXPECT_EQ(item, reinterpret_cast<IERInstalledModule*>(0x1)) << "left untouched";
    }
  }
  LONG count = 0;
  EXPECT_EQ(coll->get_Count(&count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(coll->get_Count(nullptr), E_POINTER);
  EXPECT_EQ(coll->get_Item(1, nullptr), E_POINTER);
  IERInstalledModule* item = nullptr;
  // The clamp does not help an empty collection: even index 1 lies past its end.
  EXPECT_EQ(Modules(0)->get_Item(1, &item), E_FAIL);
}

// Of five items the original takes two, then three, and then answers S_FALSE with a count of 0.
// The clone is taken after the first two and must keep that position while the original moves on.
TEST_F(ModelCollectionTest, EnumeratorWalksSkipsResetsAndClones) {
  auto coll = Modules(5);
  CComPtr<IUnknown> unk;
  ASSERT_EQ(coll->get__NewEnum(&unk), S_OK);
  CComQIPtr<IEnumVARIANT> e(unk.p);
  ASSERT_TRUE(e);
  VARIANT v[3];
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(2, v, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(v[0].vt, VT_DISPATCH);
  EXPECT_EQ(IdOf(v[1].pdispVal), 2);
  // Each fetched VARIANT owns a reference, so both are cleared before the array is filled again.
  VariantClear(&v[0]);
  VariantClear(&v[1]);
  CComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  // A null count is allowed only when one element is asked for. The refused call must not move the
  // position, as the next one still finds three items.
  EXPECT_EQ(e->Next(2, v, nullptr), E_POINTER);
  ASSERT_EQ(e->Next(3, v, &fetched), S_OK);
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&v[i]);
  EXPECT_EQ(e->Next(3, v, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // The clone goes on from the third item, on its own.
  ASSERT_EQ(clone->Next(1, v, nullptr), S_OK);
  EXPECT_EQ(IdOf(v[0].pdispVal), 3);
  VariantClear(&v[0]);
  // Two items remain after the third, so skipping five answers S_FALSE and leaves the clone at the
  // end, where Next has nothing to give until Reset.
  EXPECT_EQ(clone->Skip(5), S_FALSE);
  EXPECT_EQ(clone->Next(1, v, nullptr), S_FALSE);
  EXPECT_EQ(clone->Reset(), S_OK);
  ASSERT_EQ(clone->Next(1, v, nullptr), S_OK);
  EXPECT_EQ(IdOf(v[0].pdispVal), 1);
  VariantClear(&v[0]);
  EXPECT_EQ(coll->get__NewEnum(nullptr), E_POINTER);
}

// The inner block drops the test's own pointer to the collection, so from there on the enumerator
// alone keeps the collection alive and holds the single server lock. Its clone must do the same
// once the original is gone.
TEST_F(ModelCollectionTest, LoneEnumeratorKeepsTheServerAndItsCollection) {
  ServerModule module;
  // Has to come before the enumerator is made, because a CServerLock reads the module once, in its
  // constructor.
  SetServerLockModule(&module);
  CComPtr<IUnknown> unk;
  {
    auto coll = Modules(2);
    ASSERT_EQ(coll->get__NewEnum(&unk), S_OK);
  }
  EXPECT_EQ(module.GetLockCount(), 1);
  CComQIPtr<IEnumVARIANT> e(unk.p);
  CComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  // Both unk and e refer to the original enumerator, so both must be released before the clone
  // stands alone.
  unk.Release();
  e.Release();
  VARIANT v;
  ASSERT_EQ(clone->Next(1, &v, nullptr), S_OK) << "the collection is still alive";
  EXPECT_EQ(IdOf(v.pdispVal), 1);
  VariantClear(&v);
  EXPECT_EQ(module.GetLockCount(), 1);
  clone.Release();
  EXPECT_EQ(module.GetLockCount(), 0);
  // The module is a local of this test, so its address must not stay behind for later locks.
  SetServerLockModule(nullptr);
}

// Names are compared with regard to case. "Alpha" of 1 keeps out 3 from the same source, "Beta" of
// 2 keeps out 5 from the second, and "beta" of 4 counts as a different name and is taken.
TEST_F(ModelCollectionTest, AppendCollectionKeepsTheFirstOfEqualLongNames) {
  auto merged = CreateModelObject<CInstalledModuleCollection>();
  auto first = CreateModelObject<CInstalledModuleCollection>();
  first->Append(MakeTestModule(1, u"Alpha"));
  first->Append(MakeTestModule(2, u"Beta"));
  first->Append(MakeTestModule(3, u"Alpha"));
  auto second = CreateModelObject<CInstalledModuleCollection>();
  second->Append(MakeTestModule(4, u"beta"));
  second->Append(MakeTestModule(5, u"Beta"));
  ASSERT_EQ(merged->AppendCollection(first), S_OK);
  ASSERT_EQ(merged->AppendCollection(second), S_OK);
  std::vector<LONG> ids;
  for (const auto& item : merged->Items()) ids.push_back(IdOf(item));
  EXPECT_EQ(ids, (std::vector<LONG>{1, 2, 4}));
  EXPECT_EQ(merged->AppendCollection(nullptr), E_INVALIDARG);
}

// Three of the five are left out: none.exe does not exist, folder.exe is a directory, and the
// second "Tool" repeats a name already taken. "Other case" names the same file as "Tool" but
// stays, since its name is new and its path opens despite the different letter case.
TEST_F(ModelCollectionTest, UtilityMergeLeavesOutApplicationsWhoseExecutableDoesNotOpen) {
  const std::u16string present = WriteFile("Bin/tool.exe", "x");
  // Writing a file beneath folder.exe makes it a directory, which exists but must not pass as an
  // executable.
  WriteFile("Bin/folder.exe/inside", "");
  struct App {
    const char16_t* name;
    std::u16string exe;
  } apps[] = {{u"Missing", u"C:\\Lumetra\\Bin\\none.exe"},
              {u"Folder", u"C:\\Lumetra\\Bin\\folder.exe"},
              {u"Tool", present},
              {u"Tool", present},
              {u"Other case", u"c:\\LUMETRA\\bin\\TOOL.EXE"}};
  auto product = CreateModelObject<CUtilityAppCollection>();
  for (const App& a : apps) {
    auto app = CreateModelObject<CTestUtilityApp>();
    app->m_bstrName = a.name;
    app->m_bstrExecutableFile = a.exe.c_str();
    product->Append(app);
  }
  auto merged = CreateModelObject<CUtilityAppCollection>();
  ASSERT_EQ(merged->AppendCollection(product), S_OK);
  std::vector<std::u16string> names;
  for (const auto& app : merged->Items()) {
    CComBSTR name;
    app->get_Name(&name);
    names.push_back(Text(name));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Tool", u"Other case"}));
}

// The merge goes in order and is not undone on failure: "Alpha" is already in when the name of the
// second module fails with E_ACCESSDENIED, and "Gamma" is not taken, which leaves one item.
TEST_F(ModelCollectionTest, FailedNameReadFailsTheMergeAndKeepsWhatCameBefore) {
  auto merged = CreateModelObject<CInstalledModuleCollection>();
  auto other = CreateModelObject<CInstalledModuleCollection>();
  other->Append(MakeTestModule(1, u"Alpha"));
  auto broken = MakeTestModule(2, u"Beta");
  broken->m_hrLongName = E_ACCESSDENIED;
  other->Append(broken);
  other->Append(MakeTestModule(3, u"Gamma"));
  EXPECT_EQ(merged->AppendCollection(other), E_ACCESSDENIED);
  ASSERT_EQ(merged->Items().size(), 1u);
  // A held item whose name cannot be read fails the next merge too: no stale name is compared.
  merged->Append(broken);
  auto late = CreateModelObject<CInstalledModuleCollection>();
  late->Append(MakeTestModule(4, u"Delta"));
  EXPECT_EQ(merged->AppendCollection(late), E_ACCESSDENIED);
  // The two are "Alpha" and the broken module appended directly; "Delta" was not added, because
  // the failure came first.
  EXPECT_EQ(merged->Items().size(), 2u);
}

// A use is taken either directly or by Initialize, even when Initialize then fails with
// E_INVALIDARG, which makes two. The untouched collection took none, and the count returning
// exactly to its start shows that its destructor gave none back.
TEST_F(ModelCollectionTest, CollectionsGiveBackOnlyTheEventLogUseTheyTook) {
  const LONG before = EventLogClientCount();
  {
    auto taken = CreateModelObject<CInstrumentCollection>();
    taken->TakeEventLogUse(__FILE__, __LINE__);
    auto initialised = CreateModelObject<CInstrumentCollection>();
    ASSERT_EQ(initialised->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
    auto untouched = CreateModelObject<CInstrumentCollection>();
    EXPECT_EQ(EventLogClientCount(), before + 2);
  }
  EXPECT_EQ(EventLogClientCount(), before);
}

}  // namespace
