// branchpicker-demo: the selector control filled as the settings dialogs fill it.
//
//   branchpicker-demo [--select KEYS] [--png FILE]
//
// --select puts KEYS as SelectedList; every NodeClick prints "NodeClick KEY", and every put or
// click by a person prints "SelectedList=TEXT" after it. --png renders the control to FILE and
// exits (on the offscreen platform unless QT_QPA_PLATFORM names another); without it a window
// opens for a person to click.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/forms/qt/render.h"
#include "platform/forms/untrapped_error.h"
#include "platform/win32/text.h"
#include "selector/branchpicker_widget.h"

namespace {

// A null BSTR becomes an empty string: SysStringLen gives 0 for null, so the u"" fallback is read
// for no characters. The length comes from the BSTR itself, not from a search for a terminator.
std::string Utf8(BSTR b) { return norrik::Utf16ToUtf8(std::u16string(b ? b : u"", SysStringLen(b))); }

void PrintSelectedList(_Branchpicker* control) {
  CComBSTR list;
  control->get_SelectedList(&list);
  std::printf("SelectedList=%s\n", Utf8(list).c_str());
  std::fflush(stdout);
}

// Prints the events as the demo promises them.
class PrintingSink : public __Branchpicker {
 public:
  explicit PrintingSink(_Branchpicker* control) : m_control(control) {}
  // Raised by main around its own put. That put raises NodeClick for each key it ticks, and the
  // list should then be printed once, after the put has returned, and not after each tick.
  bool insidePut = false;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID___Branchpicker) return E_NOINTERFACE;
    *ppv = static_cast<__Branchpicker*>(this);
    return S_OK;
  }
  // The constant counts mean that QueryInterface needs no AddRef of its own and that Release never
  // deletes the sink, which lives on main's stack.
  ULONG AddRef() override { return 1; }   // lives as long as main
  ULONG Release() override { return 1; }
  HRESULT Click() override { return S_OK; }
  HRESULT DblClick() override { return S_OK; }
  HRESULT Expand(Node*) override { return S_OK; }
  HRESULT NodeCheck(Node*) override { return S_OK; }
  HRESULT Collapse(Node*) override { return S_OK; }
  HRESULT NodeClick(Node* node) override {
    CComBSTR key;
    node->get_Key(&key);
    std::printf("NodeClick %s\n", Utf8(key).c_str());
    if (!insidePut) PrintSelectedList(m_control);
    std::fflush(stdout);
    return S_OK;
  }

 private:
  // A borrowed pointer without a reference; the widget that hands it out has to outlive the last
  // event.
  _Branchpicker* m_control;
};

// A null parent marks a top-level row. Otherwise the parent is named by key, so its row has to
// stand earlier in the table: K0-12 comes before K0-12-1.
struct Row {
  const char16_t* parent;
  const char16_t* key;
  const char16_t* text;
  const char16_t* image;
};

// The tree of the settings dialogs: modules with their online applications as options, offline
// families and integrated applications as checks.
constexpr Row kRows[] = {
    {nullptr, u"K0", u"Modules", u"Theme1"},
    {u"K0", u"K0-12", u"Module [1 - 2]", u"Node"},
    {u"K0-12", u"K0-12-1", u"Live Acquisition", u"OptionFalse"},
    {u"K0-12", u"K0-12-2", u"Fault Locator", u"OptionFalse"},
    {nullptr, u"K1", u"Work on Results", u"Theme1"},
    {u"K1", u"K1-1", u"Result Tools", u"Node"},
    {u"K1-1", u"K1-1-1", u"Report Builder", u"CheckFalse"},
    {u"K1-1", u"K1-1-2", u"Trace Comparison", u"CheckFalse"},
    {nullptr, u"K2", u"Integrated Applications", u"Theme1"},
    {u"K2", u"K2-1", u"File Manager", u"CheckFalse"},
    {u"K2", u"K2-2", u"Calculator", u"CheckFalse"},
};

// Replaces whatever the tree holds with kRows, added in table order. The first failure ends the
// work and leaves the rows added so far in place.
HRESULT Fill(_Branchpicker* control) {
  CComPtr<Nodes> nodes;
  HRESULT hr = control->get_Nodes(&nodes);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = nodes->Clear())) return hr;
  for (const Row& r : kRows) {
    // Both stay empty for a top-level row, which is how Add is told that there is no relative.
    CComVariant relative, relationship;
    if (r.parent) {
      relative = r.parent;
      relationship = LONG{tvwChild};
    }
    CComPtr<Node> node;
    hr = nodes->Add(relative, relationship, CComVariant(r.key), CComVariant(r.text),
                    CComVariant(r.image), &node);
    if (FAILED(hr)) return hr;
    // Opens the top-level rows and the "Node" groups so that the options and checks below them can
    // be seen. The string_view makes this a comparison of text; two plain pointers would be
    // compared by address.
    if (!r.parent || r.image == std::u16string_view(u"Node")) node->put_Expanded(VARIANT_TRUE);
  }
  return S_OK;
}

int Usage() {
  std::fputs("usage: branchpicker-demo [--select KEYS] [--png FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* select = nullptr;
  const char* png = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option in last place has no value, fails the i + 1 < argc test and ends in Usage, as an
    // unknown argument does.
    if (a == "--select" && i + 1 < argc) select = argv[++i];
    else if (a == "--png" && i + 1 < argc) png = argv[++i];
    else return Usage();
  }
  // Has to come before the QApplication, which picks its platform plugin while it is constructed.
  if (png && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QApplication app(argc, argv);
  int status = 0;
  // Installed before the control exists so that errors raised while filling are reported too. The
  // hook changes status by reference, which turns an otherwise good run into exit code 1.
  norrik::forms::SetUntrappedErrorHook([&](const norrik::forms::UntrappedError& e) {
    std::fprintf(stderr, "branchpicker-demo: untrapped error 0x%08X: %s\n",
                 static_cast<unsigned>(e.hr), norrik::Utf16ToUtf8(e.description).c_str());
    status = 1;
  });

  QWidget form;
  form.setWindowTitle(QStringLiteral("Startup Applications"));
  form.resize(340, 320);
  // The form is the Qt parent and deletes the picker. The sink is declared later than the form and
  // so dies first, which is why each return after Advise(&sink) detaches it beforehand.
  auto* picker = new BranchpickerWidget(&form);
  picker->setGeometry(8, 8, 324, 304);
  picker->InitProperties();
  _Branchpicker* control = picker->Control();
  PrintingSink sink(control);
  picker->Advise(&sink);

  HRESULT hr = Fill(control);
  if (SUCCEEDED(hr) && select) {
    const std::u16string keys = norrik::Utf8ToUtf16(select);
    CComBSTR list(static_cast<UINT>(keys.size()), keys.data());
    sink.insidePut = true;
    hr = control->put_SelectedList(list);
    sink.insidePut = false;
    if (SUCCEEDED(hr)) PrintSelectedList(control);
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "branchpicker-demo: filling the tree failed: 0x%08X\n", static_cast<unsigned>(hr));
    picker->Advise(nullptr);
    return 1;
  }

  if (png) {
    const bool written = norrik::forms::RenderToPng(form, QString::fromLocal8Bit(png));
    picker->Advise(nullptr);
    if (!written) {
      std::fprintf(stderr, "branchpicker-demo: cannot write %s\n", png);
      return 1;
    }
    return status;
  }
  form.show();
  const int code = app.exec();
  picker->Advise(nullptr);
  // A non-zero code from the event loop wins; otherwise an untrapped error still shows in the exit
  // code.
  return code != 0 ? code : status;
}
