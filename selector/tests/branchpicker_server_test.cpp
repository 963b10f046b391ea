// libbranchpickerctl.so as clients meet it: registered on a fresh platform root, created by its
// ProgID without a window, filled and read by a host that binds late, and from the command line
// with norrik-regsvr and norrik-call.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/forms/forms_errors.h"
#include "platform/win32/text.h"
#include "platform/forms/tests/late_binding.h"
#include "testing/program_runner.h"
#include "testing/registry_text.h"
#include "testing/temp_root.h"
#include "selector/branchpicker.h"
#include "selector/version_info.h"

namespace {

using norrik::testing::BinPath;
using norrik::testing::I4;
using norrik::testing::InvokeId;
using norrik::testing::InvokeName;
using norrik::testing::Missing;
using norrik::testing::ReadRegText;
using norrik::testing::RegKeyExists;
using norrik::testing::Str;
using norrik::testing::Text;

// The class and library identifiers are spelled out here instead of being taken from the control's
// headers, so a change of either in the library makes these tests fail.
constexpr char16_t kClassKey[] = u"CLSID\\{3CD4310F-76D6-45A5-91F5-BE35735972EA}";
constexpr char16_t kLibKey[] = u"TypeLib\\{F919DEA6-0783-4490-B087-FD1973333616}";
constexpr DISPID kSelectedList = kDispidSelectedList;

std::string LibraryPath() { return BinPath("libbranchpickerctl.so"); }

// Loads the library afresh for each test and looks up its entry points by name, as a registration
// tool would. Nothing is registered yet when a test body starts; a test that needs the registry
// calls registerServer itself.
class BranchpickerServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Exactly S_OK is asked for: S_FALSE would mean that COM was already initialised on this
    // thread, left over from something before this test.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllUnregisterServer"));
    ASSERT_TRUE(registerServer && unregisterServer);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so the handle may still be null.
    // Interface pointers held in a test body are released when that body ends, which is before the
    // code behind them is unloaded here.
    if (library) dlclose(library);
    CoUninitialize();
  }

  // A member, so it is set up before SetUp runs and goes away after TearDown, when the library is
  // already closed.
  norrik::testing::TempRoot root;
  void* library = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
};

TEST_F(BranchpickerServer, RegistrationWritesTheControlsKeysAndUnregistrationRemovesThem) {
  ASSERT_EQ(registerServer(), S_OK);
  const std::u16string key = kClassKey;
  EXPECT_EQ(ReadRegText(u"BranchpickerCtl.Branchpicker\\CLSID"),
            u"{3CD4310F-76D6-45A5-91F5-BE35735972EA}");
  EXPECT_EQ(ReadRegText(key + u"\\ProgID"), u"BranchpickerCtl.Branchpicker");
  EXPECT_TRUE(RegKeyExists(key + u"\\Control"));
  EXPECT_TRUE(RegKeyExists(key + u"\\Programmable"));
  EXPECT_EQ(ReadRegText(key + u"\\MiscStatus\\1"), u"131473");
  EXPECT_EQ(ReadRegText(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  const std::u16string server = ReadRegText(key + u"\\InprocServer32");
  // Looks for the file name within the value, as the directory before it depends on where the
  // build put the library.
  EXPECT_NE(server.find(u"libbranchpickerctl.so"), std::u16string::npos) << norrik::Utf16ToUtf8(server);
  EXPECT_EQ(ReadRegText(key + u"\\TypeLib"), u"{F919DEA6-0783-4490-B087-FD1973333616}");
  EXPECT_EQ(ReadRegText(key + u"\\Version"), u"4.0");
  EXPECT_EQ(ReadRegText(std::u16string(kLibKey) + u"\\4.0"), u"Lumetra Branchpicker 1.0");
  EXPECT_TRUE(RegKeyExists(std::u16string(kLibKey) + u"\\4.0\\0\\win32"));
  EXPECT_EQ(ReadRegText(u"Interface\\{78C9B57C-56E7-4374-9445-8314F58373F3}"), u"_Branchpicker");

  // Removal is checked at both ends of the lookup, the ProgID and the class key, and for the type
  // library as a whole.
  ASSERT_EQ(unregisterServer(), S_OK);
  EXPECT_FALSE(RegKeyExists(key + u"\\InprocServer32"));
  EXPECT_FALSE(RegKeyExists(u"BranchpickerCtl.Branchpicker"));
  EXPECT_FALSE(RegKeyExists(kLibKey));
}

// The version information is read straight from the loaded library, without any registration.
TEST_F(BranchpickerServer, VersionInformationMarksTheFileSelfRegistering) {
  auto get = reinterpret_cast<NorrikGetVersionInfoFn>(dlsym(library, "NorrikGetVersionInfo"));
  ASSERT_NE(get, nullptr);
  const NorrikVersionInfo* info = get();
  EXPECT_EQ(std::u16string(info->fileVersion), u"1.00.0007");
  EXPECT_EQ(std::u16string(info->productVersion), u"1.00.0007");
  EXPECT_EQ(std::u16string(info->description), u"Lumetra Branchpicker");
  EXPECT_TRUE(info->selfRegistering);
}

// Goes through IDispatch alone: names for most members, the numeric dispid for SelectedList. K1's
// branch is added before K0's on purpose, so that the collection order differs from the order of
// the keys.
TEST_F(BranchpickerServer, LateBoundHostFillsTheTreePutsTheListByDispidAndReadsBack) {
  ASSERT_EQ(registerServer(), S_OK);
  CComPtr<IDispatch> control;
  ASSERT_EQ(control.CoCreateInstance(u"BranchpickerCtl.Branchpicker", nullptr, CLSCTX_INPROC_SERVER), S_OK);

  auto nodes = InvokeName(control, u"Nodes", DISPATCH_PROPERTYGET);
  ASSERT_EQ(nodes.hr, S_OK);
  ASSERT_EQ(nodes.value.vt, VT_DISPATCH);
  // Borrowed from the variant in nodes, which holds the reference; nodes therefore has to stay in
  // scope as long as list is used.
  IDispatch* list = nodes.value.pdispVal;
  struct Row {
    const char16_t *parent, *key, *image;
  };
  const Row rows[] = {
      {nullptr, u"K1", u"Theme1"},   {u"K1", u"K1-1", u"Node"},
      {u"K1-1", u"K1-1-1", u"CheckFalse"}, {u"K1-1", u"K1-1-2", u"CheckFalse"},
      {nullptr, u"K0", u"Theme1"},   {u"K0", u"K0-12", u"Node"},
      {u"K0-12", u"K0-12-1", u"OptionFalse"}, {u"K0-12", u"K0-12-2", u"OptionFalse"},
  };
  for (const Row& r : rows) {
    // The arguments are relative, relationship, key, text and image. A top-level row passes the
    // first two as missing optional arguments, and 4 is tvwChild. The key serves as text too.
    auto added = InvokeName(list, u"Add", DISPATCH_METHOD,
                            {r.parent ? Str(r.parent) : Missing(), r.parent ? I4(4) : Missing(),
                             Str(r.key), Str(r.key), Str(r.image)});
    ASSERT_EQ(added.hr, S_OK) << norrik::Utf16ToUtf8(r.key);
  }
  // An image key that the control's image list lacks is refused, and the late-bound caller gets
  // the description along with the number.
  auto unknownImage = InvokeName(list, u"Add", DISPATCH_METHOD,
                                 {Missing(), Missing(), Str(u"X"), Str(u"X"), Str(u"Ball")});
  EXPECT_EQ(unknownImage.hr, norrik::forms::FormsError(35601));
  EXPECT_EQ(unknownImage.description, u"Element not found");

  // Keys are ticked in collection order, whatever their order in the text: K1-1-1, then K0-12-1,
  // then K0-12-2. The last two are options under one parent, so ticking K0-12-2 clears K0-12-1 and
  // the list reads K1-1-1;K0-12-2.
  ASSERT_EQ(InvokeId(control, kSelectedList, DISPATCH_PROPERTYPUT, {Str(u"K0-12-2;K1-1-1;K0-12-1")}).hr,
            S_OK);
  auto readBack = InvokeId(control, kSelectedList, DISPATCH_PROPERTYGET);
  EXPECT_EQ(Text(readBack.value.bstrVal), u"K1-1-1;K0-12-2");

  // Shows that the put changed the node itself, both its flag and its picture, and not just the
  // text of the list.
  auto item = InvokeName(list, u"Item", DISPATCH_PROPERTYGET, {Str(u"K0-12-2")});
  ASSERT_EQ(item.hr, S_OK);
  EXPECT_EQ(InvokeName(item.value.pdispVal, u"Checked", DISPATCH_PROPERTYGET).value.boolVal, VARIANT_TRUE);
  EXPECT_EQ(Text(InvokeName(item.value.pdispVal, u"Image", DISPATCH_PROPERTYGET).value.bstrVal),
            u"OptionTrue");

  // A refused put has to reach a late-bound host as error 380 with its text, not as a bare failure
  // code.
  auto refused = InvokeName(control, u"Style", DISPATCH_PROPERTYPUT, {I4(8)});
  EXPECT_EQ(refused.hr, norrik::forms::FormsError(380));
  EXPECT_EQ(refused.description, u"Invalid property value");
}

// The class factory is taken from the library directly, so creating the control works without the
// registry. Invoke is what needs the registered type library, and it has to say so with
// TYPE_E_LIBNOTREGISTERED.
TEST_F(BranchpickerServer, WithoutRegistrationLateBindingReportsTheMissingTypeLibrary) {
  auto getObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(library, "DllGetClassObject"));
  ASSERT_NE(getObject, nullptr);
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(getObject(MakeGuid("{3CD4310F-76D6-45A5-91F5-BE35735972EA}"), IID_IClassFactory,
                      reinterpret_cast<void**>(&factory)),
            S_OK);
  CComPtr<IDispatch> control;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_EQ(InvokeId(control, kSelectedList, DISPATCH_PROPERTYGET).hr, TYPE_E_LIBNOTREGISTERED);
}

// The node is declared outside the inner block so that it outlives the factory, the control and
// the collection, which are released at the closing brace. From there on it is the one object that
// can hold the library.
TEST_F(BranchpickerServer, NodesAClientStillHoldsKeepTheLibraryLoaded) {
  auto getObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(library, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
  ASSERT_TRUE(getObject && canUnload);
  CComPtr<Node> node;
  {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(getObject(CLSID_Branchpicker, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    CComPtr<_Branchpicker> control;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID__Branchpicker, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE) << "a control is alive";
    CComPtr<Nodes> nodes;
    ASSERT_EQ(control->get_Nodes(&nodes), S_OK);
    ASSERT_EQ(nodes->Add(CComVariant(), CComVariant(), CComVariant(u"A"), CComVariant(u"A"),
                         CComVariant(u"Node"), &node),
              S_OK);
  }
  EXPECT_EQ(canUnload(), S_FALSE) << "the node's code goes with the library";
  // Dropping the last reference must bring the count to zero; an object that leaked in the block
  // above would leave S_FALSE here.
  node.Release();
  EXPECT_EQ(canUnload(), S_OK);
}

// Each tool runs as a process of its own, so what regsvr registers has to be found by later
// processes. The final call must fail because the ProgID is gone after /u.
TEST_F(BranchpickerServer, CommandLineToolsRegisterAndCallTheControlWithoutAWindow) {
  std::string out;
  ASSERT_EQ(norrik::testing::RunProgramForOutput(BinPath("norrik-regsvr"), {LibraryPath()}, &out), 0) << out;
  const std::string call = BinPath("norrik-call");
  EXPECT_EQ(norrik::testing::RunProgramForOutput(call, {"BranchpickerCtl.Branchpicker", "PathSeparator"}, &out), 0);
  // The expected output is a single backslash and a line end.
  EXPECT_EQ(out, "\\\n");
  // The dotted name walks from the control to its collection. The count is 0 because each call
  // creates a new control.
  EXPECT_EQ(norrik::testing::RunProgramForOutput(call, {"BranchpickerCtl.Branchpicker", "Nodes.Count"}, &out), 0);
  EXPECT_EQ(out, "0\n");
  ASSERT_EQ(norrik::testing::RunProgramForOutput(BinPath("norrik-regsvr"), {"/u", LibraryPath()}, &out), 0) << out;
  EXPECT_NE(norrik::testing::RunProgramForOutput(call, {"BranchpickerCtl.Branchpicker", "PathSeparator"}, &out), 0);
}

}  // namespace
