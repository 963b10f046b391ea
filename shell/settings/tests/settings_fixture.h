// A settings dialog over a fake model, a recording host and the real tree selector control, on a
// temporary root whose event log is registered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/hullplan/fake_model.h"
#include "shell/settings/frm_settings.h"
#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/tests/fake_shell_host.h"

// Builds a settings dialog that tests can drive without the real shell: fake model, window and
// host on one side, the registered tree control on the other. Constructing the fixture registers
// and creates the control and wires the model into the window; Open then creates the dialog, loads
// it through a host and fills the tree. The window and the recording host keep what the dialog
// asked of them, while the tree is read back through the control's late-bound properties. A test
// checks `registered` first, and sets up the stored lists and dictionary before Open.
class SettingsMainWindow : public FakeMainWindow {
 public:
  using FakeMainWindow::FakeMainWindow;
  void SetMotifColors(LONG index) override { motif.push_back(index); }
  void GetHelpPath() override { ++helpPaths; }
  norrik::forms::Translator* MainDictionary() override { return mainDictionary; }
  std::vector<LONG> motif;
  int helpPaths = 0;
  norrik::forms::Translator* mainDictionary = nullptr;  // none unless a test gives one
};

// Answers the dialog's requests from preset fields and appends a word per request to `record`, so
// a test can check their order as well as their number.
class RecordingSettingsHost : public ISettingsHost {
 public:
  explicit RecordingSettingsHost(std::shared_ptr<Hullplan::FakeModel> model)
      : m_classes(model->Classes()) {}
  Hullplan::IPlatformClasses& Classes() override { return *m_classes; }
  void LoadSettingsDialog(CSettingsDialog& dialog) override {
    record.push_back("load");
    // The tree goes in before Form_Load, so the control is already in place when the load code
    // runs.
    dialog.SetTree(control);
    dialog.Form_Load();
  }
  void ShowSettingsDialog(CSettingsDialog&) override { record.push_back("show"); }
  bool ConfirmRestart(CSettingsDialog&) override {
    record.push_back("confirm");
    return restartAnswer;
  }
  void ShowHelp(const std::u16string& file, LONG contextId) override {
    record.push_back("help " + norrik::Utf16ToUtf8(file) + " " + std::to_string(contextId));
  }

  CComPtr<IDispatch> control;
  bool restartAnswer = false;
  std::vector<std::string> record;

 private:
  std::shared_ptr<Hullplan::IPlatformClasses> m_classes;
};

struct SettingsFixture {
  SettingsFixture() {
    // The && keeps the program from running when the root failed to register; a nonzero exit code
    // also turns `registered` false.
    registered = registered && norrik::testing::RunProgram(norrik::testing::BinPath("norrik-regsvr"),
                                                           {norrik::testing::BinPath("libbranchpickerctl.so")}) == 0;
    CLSID clsid{};
    // When either step fails, `host.control` stays null.
    if (SUCCEEDED(CLSIDFromProgID(u"BranchpickerCtl.Branchpicker", &clsid)))
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                       reinterpret_cast<void**>(&host.control));
    // One model object stands behind both interfaces, so calls through either reach the same
    // State().
    main.m_oShell = model;
    main.m_oHullplan = model;
    main.m_oShellConfig = model->Config();
    main.m_oShellPlatform = model->Platform();
  }
  ~SettingsFixture() {
    // The dialog goes first, while the control it was given still exists.
    dialog.reset();
    host.control.Release();
  }

  Hullplan::FakeState& State() { return model->State(); }

  // Gives the shell a dictionary of these languages ("Name:locale", with "!" after the locale
  // when the code page cannot show it) and these entries, and the language `current`.
  void UseDictionary(const std::vector<std::string>& languages, LONG current, const std::string& entries = "") {
    std::string xml = "<Dictionary>";
    for (const std::string& l : languages) {
      // Each item needs its colon. "French:1036!" has the colon at 6 and 12 characters, so the
      // locale is the 12 - 6 - 1 - 1 = 4 characters "1036" and CodePageSupport is "0". Names and
      // `entries` go in unescaped, so they must already be valid XML.
      const std::size_t colon = l.find(':');
      const bool unsupported = l.back() == '!';
      xml += "<Language><Name>" + l.substr(0, colon) + "</Name><Locale>" +
             l.substr(colon + 1, l.size() - colon - 1 - (unsupported ? 1 : 0)) + "</Locale><CodePageSupport>" +
             (unsupported ? "0" : "1") + "</CodePageSupport></Language>";
    }
    root.Write("drive_c/W/dict.xml", xml + entries + "</Dictionary>");
    f.shell.DictionaryPath = u"C:\\W\\dict.xml";
    f.shell.CurrentLanguage = current;
  }

  // Loads a dialog through `through` (the recording host by default), hands it the catalogue
  // and builds its tree, as the opener does.
  CSettingsDialog& Open(SettingsProfile profile = SettingsProfile::Instrument, ISettingsHost* through = nullptr) {
    if (!through) through = &host;
    // On a second Open the new dialog is constructed before the assignment destroys the old one;
    // both share the same control.
    dialog = std::make_unique<CSettingsDialog>(f.shell, main, *through, profile);
    through->LoadSettingsDialog(*dialog);
    dialog->oModules = main.m_oShellPlatform->AllModules();
    dialog->oAppFamilies = main.m_oShellPlatform->OfflineAppFamilies();
    dialog->oIntegApps = main.m_oShellPlatform->IntegratedApps();
    // Comes last because it builds from the three catalogue lists set just above.
    dialog->BuildStartupAppsList();
    return *dialog;
  }

  // A property of the control, read by name as a late-bound host reads it.
  CComVariant Property(const char16_t* member) {
    // A local copy, because LPOLESTR needs writable characters.
    std::u16string name = member;
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    host.control->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // Stays VT_EMPTY if the call yields nothing, which the readers below turn into an empty string
    // or a null pointer.
    CComVariant v;
    host.control->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
    return v;
  }

  std::u16string SelectedList() {
    CComVariant v = Property(u"SelectedList");
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : std::u16string();
  }

  CComPtr<Nodes> TreeNodes() {
    CComVariant v = Property(u"Nodes");
    CComPtr<Nodes> nodes;
    // The query takes its own reference, so `nodes` outlives the variant.
    if (v.vt == VT_DISPATCH) v.pdispVal->QueryInterface(IID_Nodes, reinterpret_cast<void**>(&nodes));
    return nodes;
  }

  CComPtr<Node> NodeByKey(const std::u16string& key) {
    // A string variant looks a node up by key; Ticks passes a LONG to look it up by position.
    CComVariant k(key.c_str());
    CComPtr<Node> node;
    TreeNodes()->get_Item(k, &node);
    return node;
  }

  // "key=checked" of every node, in the collection's order.
  std::vector<std::string> Ticks() {
    // Receives the bare keys of ticked nodes only, so a tree without ticks gives an empty vector.
    std::vector<std::string> out;
    CComPtr<Nodes> nodes = TreeNodes();
    LONG count = 0;
    nodes->get_Count(&count);
    // Positions in the collection run from 1 to count.
    for (LONG i = 1; i <= count; ++i) {
      CComVariant index(i);
      CComPtr<Node> node;
      nodes->get_Item(index, &node);
      CComBSTR key;
      node->get_Key(&key);
      VARIANT_BOOL checked = VARIANT_FALSE;
      node->get_Checked(&checked);
      if (checked) out.push_back(norrik::Utf16ToUtf8(std::u16string(key.m_str ? key.m_str : u"")));
    }
    return out;
  }

  // The texts of the central event log's entries (type:id:text).
  std::vector<std::string> Log() { return root.Entries(); }
  bool Logged(const std::string& text) {
    for (const std::string& e : Log())
      if (e.find(text) != std::string::npos) return true;
    return false;
  }
  int CallCount(const std::string& member) {
    int n = 0;
    // Counts exact names, unlike Logged, which accepts a part of an entry.
    for (const std::string& c : State().calls) n += c == member;
    return n;
  }

  // Declaration order matters: `registered` reads `root`, `main` takes the record inside `f`, and
  // `host` asks `model` for its classes.
  EventLogRoot root;
  bool registered = root.registered;
  ShellFixture f;
  std::shared_ptr<Hullplan::FakeModel> model = std::make_shared<Hullplan::FakeModel>();
  SettingsMainWindow main{f.host.record};
  RecordingSettingsHost host{model};
  std::unique_ptr<CSettingsDialog> dialog;
};
