// Speed of the model server, each case beside its floor in one run:
//   - the load of a generated catalogue (the root's FinalConstruct in process) of 10 and of 50
//     products, each with 20 modules, 2 EEPROM definitions, 10 instruments and 10 applications
//     of each kind (every application naming a program file of its own, so that the load checks
//     as many programs as a real catalogue), and of one product of 40,000 modules with distinct
//     names, against libxml2's
//     xmlReadFile of the same files as often as the load reads them (a product description file
//     once, a module description file twice: for the modules and for the instruments); goal at
//     most 2 times the parse;
//   - the load of one product of N online applications and N MultiModule instruments, the
//     applications naming the instruments' identifiers in reverse order, against the same for N/4,
//     each from a trimmed heap; goal at most 5 times (the load grows linearly with the
//     applications: 4 times);
//   - InstalledModuleFromID of the last module of the last of 10 products, late-bound through
//     the local server, against the bare transport (Count of the same root); goal at most 2
//     times; the look-up by EEPROM image and OnlineAppCollectionFromModuleID are shown beside it.
// The platform root is a temporary one with the configuration store and the event log
// registered, as a running system has them. Each comparison runs in rounds, the two sides taking
// turns, so that the load of a shared machine falls on both alike (NORRIK_BENCH_ROUNDS, default
// 15); the ratio is the median of the rounds' ratios, with its quartiles. An argument runs only
// the cases whose name holds it (`model_bench "10 products"`).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "modelserver/frame/class_object.h"
#include "modelserver/roots/installed_product_collection.h"
#include "platform/win32/paths.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::bench::Compare;
using norrik::bench::Fail;
using norrik::bench::NowNs;
using norrik::bench::Summary;

int Rounds() { return norrik::bench::Rounds(15); }

// ---- The generated catalogue ------------------------------------------------------------------

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// The identifier of module `m` of product `p` (distinct over all products); the first two of a
// product are above 0x4000 and have an EEPROM definition.
unsigned ModuleId(int p, int m) { return m < 2 ? 0x5000 + p * 2 + m : 0x1000 + p * 20 + m; }

// The program file of application `i` of `kind`, in the product's LocalPath: each application
// has its own.
std::string ProgramOf(const std::string& kind, int i) { return kind + std::to_string(i) + ".exe"; }

// `n` applications of `kind`; application i names instrument i as its default, or instrument
// n-1-i when `reversed`.
std::string AppsXml(const std::string& kind, const std::string& prefix, int n, bool online, bool reversed = false) {
  std::string xml = "<" + kind + "s>";
  for (int i = 0; i < n; ++i) {
    xml += "<" + kind + "><Name>" + prefix + " " + kind + " " + std::to_string(i) +
           "</Name><ExecutableFile>" + ProgramOf(kind, i) + "</ExecutableFile><Icon>app.ico</Icon><Version>1.0</Version>"
           "<Visible>true</Visible><DefaultInstrumentIdentifier>" + std::to_string(reversed ? n - 1 - i : i) +
           "</DefaultInstrumentIdentifier>";
    if (online) xml += "<Components><Component>C" + std::to_string(i % 4) + "</Component></Components>";
    if (kind == "IntegratedApp")
      xml += "<ModuleSpecs><ModuleSpec><Name>S</Name><NbrOfModuleMin>1</NbrOfModuleMin><Components><Component>C0"
             "</Component></Components></ModuleSpec></ModuleSpecs><Configurations><Configuration><Name>K</Name>"
             "</Configuration></Configurations>";
    xml += "</" + kind + ">";
  }
  return xml + "</" + kind + "s>";
}

struct Catalogue {
  std::vector<std::string> files;  // what the load parses, as often as it parses each
};

// Product `p`'s entry in the configuration store.
void WriteStoreEntry(const norrik::testing::TempRoot& root, int p) {
  const std::string name = "P" + std::to_string(p);
  char conf[32];
  std::snprintf(conf, sizeof conf, "%05d-p.conf", p);
  root.Write(std::string("knobstore/{C6FC81E0-AF18-11d4-8560-00D0B7834D49}/") + conf,
             "LocalPath=C:\\Bench\\" + name + "\\Bin\nResourcePath=C:\\Bench\\" + name + "\\Res\nProductData=C:\\Bench\\" +
                 name + "\\" + name + ".xml\nModuleData=C:\\Bench\\" + name + "\\" + name + "Modules.xml\n");
}

// Writes product `p` (its modules, instruments and applications) into the root and its store.
// With `multimodule`, every instrument is MultiModule and the product has only online
// applications, naming the instruments in reverse order.
void WriteProduct(const norrik::testing::TempRoot& root, Catalogue& catalogue, int p, int modules, int apps,
                  int instruments, bool multimodule = false) {
  const std::string name = "P" + std::to_string(p);
  const std::string folder = "drive_c/Bench/" + name + "/";
  std::string modulesXml = "<Modules>";
  for (int m = 0; m < modules; ++m) {
    modulesXml += "<Module><ID>" + Hex(ModuleId(p, m)) + "</ID><NameLong>" + name + " Module " + std::to_string(m) +
                  "</NameLong><NameShort>M" + std::to_string(m) + "</NameShort><HelpURL>m.chm</HelpURL>"
                  "<PhysicalModel><NumberOfSlot>1</NumberOfSlot></PhysicalModel><HardwareAccessInfo><CLSID>{0}"
                  "</CLSID></HardwareAccessInfo><Components><Component>C" + std::to_string(m % 4) +
                  "</Component><Component>Kind:" + std::to_string(m) + "</Component></Components></Module>";
  }
  for (int d = 0; d < std::min(modules, 2); ++d)
    modulesXml += "<EEPromDef><Version>2</Version><Identifier>" + Hex(ModuleId(p, d)) +
                  "</Identifier><Component><Name>C" + std::to_string(d % 4) + "</Name></Component><Component><Byte>20"
                  "</Byte><Bits>0-3</Bits><Name>Kind</Name><Values><B0001>" + std::to_string(d) +
                  "</B0001></Values></Component></EEPromDef>";
  for (int i = 0; i < instruments; ++i)
    modulesXml += "<Instrument><Name>" + name + " Instrument " + std::to_string(i) + "</Name><Identifier>" +
                  std::to_string(i) + "</Identifier><InstrumentType>" +
                  (i % 3 && !multimodule ? "MonoModule" : "MultiModule") +
                  "</InstrumentType><Components><Component>C" + std::to_string(i % 4) + "</Component></Components>"
                  "</Instrument>";
  modulesXml += "</Modules>";
  const std::string productXml =
      "<Product><Name>" + name + "</Name><Icon>p.ico</Icon>" + AppsXml("OnlineApp", name, apps, true, multimodule) +
      (multimodule ? ""
                   : AppsXml("OfflineApp", name, apps, false) + AppsXml("UtilityApp", name, apps, false) +
                         AppsXml("IntegratedApp", name, apps, false)) +
      "</Product>";
  const std::string modulesPath = root.Write(folder + name + "Modules.xml", modulesXml);
  const std::string productPath = root.Write(folder + name + ".xml", productXml);
  for (const std::string kind : {"OnlineApp", "OfflineApp", "UtilityApp", "IntegratedApp"}) {
    if (multimodule && kind != "OnlineApp") continue;
    for (int i = 0; i < apps; ++i) root.Write(folder + "Bin/" + ProgramOf(kind, i), "program");
  }
  WriteStoreEntry(root, p);
  catalogue.files.push_back(productPath);
  catalogue.files.push_back(modulesPath);
  catalogue.files.push_back(modulesPath);
}

void ClearStore(const norrik::testing::TempRoot& root) {
  const std::string store = root.path() + "/knobstore/{C6FC81E0-AF18-11d4-8560-00D0B7834D49}";
  std::error_code ignored;
  std::filesystem::remove_all(store, ignored);
  std::filesystem::create_directories(store, ignored);
}

void Register(const char* library) {
  if (norrik::testing::RunProgram(norrik::testing::BinPath("norrik-regsvr"),
                                  {norrik::testing::BinPath(library)}) != 0)
    Fail("norrik-regsvr cannot register ", library);
}

// One load of the root in process: its FinalConstruct and nothing else is timed. With
// `expectedMultimodule` set, the merged multimodule applications must be that many.
double TimeLoad(std::size_t expectedProducts, LONG expectedMultimodule = -1) {
  ServerModule module;
  const double start = NowNs();
  auto classObject = std::make_unique<CSingletonClassObject<CInstalledProductCollection>>(module);
  const double elapsed = NowNs() - start;
  if (classObject->LoadResult() != S_OK || classObject->GetRoot().Items().size() != expectedProducts)
    Fail("the load did not give every product");
  if (expectedMultimodule >= 0) {
    CComPtr<IERMultimoduleAppCollection> multimodule;
    LONG count = -1;
    if (FAILED(classObject->GetRoot().get_MultimoduleAppCollection(&multimodule)) ||
        FAILED(multimodule->get_Count(&count)) || count != expectedMultimodule)
      Fail("the load did not give every multimodule application");
  }
  return elapsed;  // the root lets go of the model when it goes
}

double TimeParse(const Catalogue& catalogue) {
  const double start = NowNs();
  for (const std::string& file : catalogue.files) {
    xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_BIG_LINES);
    if (!doc) Fail("libxml2 cannot read ", file.c_str());
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  return NowNs() - start;
}

void PrintRow(const char* name, const char* unit, double scale, const Summary& s, double goal, bool& goalsMet) {
  const bool met = s.ratio <= goal;
  goalsMet = goalsMet && met;
  std::printf("%-40s %10.2f %10.2f %s %7.2f %5.2f-%-5.2f  <= %.0f %s\n", name, s.a / scale, s.b / scale, unit,
              s.ratio, s.low, s.high, goal, met ? "met" : "MISSED");
}

// ---- Calls through the local server ------------------------------------------------------------

DISPID DispidOf(IDispatch* d, const char16_t* name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) Fail("no member named so");
  return id;
}

// Invokes `id` on `d` with `args` (in the order written) and clears the result; the ns per call
// over a batch of `calls`.
double TimeCalls(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, int calls) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  const double start = NowNs();
  for (int i = 0; i < calls; ++i) {
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = d->Invoke(id, IID_NULL, 0, flags, &params, &result, nullptr, nullptr);
    if (FAILED(hr) || (result.vt == VT_DISPATCH && !result.pdispVal)) {
      char detail[64];
      std::snprintf(detail, sizeof detail, "0x%08X, result type %d", static_cast<unsigned>(hr), result.vt);
      Fail("a call through the local server failed: ", detail);
    }
    VariantClear(&result);
    // An object handed out through a by-reference out is let go as a client would.
    for (VARIANT& arg : reversed) {
      if (arg.vt == (VT_BYREF | VT_DISPATCH) && *arg.ppdispVal) {
        (*arg.ppdispVal)->Release();
        *arg.ppdispVal = nullptr;
      }
    }
  }
  return (NowNs() - start) / calls;
}

VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  // The cases to run: every one, or those whose name holds the argument.
  const std::string only = argc > 1 ? argv[1] : "";
  const auto runs = [&](const char* name) { return std::string(name).find(only) != std::string::npos; };
  const norrik::testing::TempRoot root;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) Fail("CoInitializeEx failed");
  Register("libnorrik-knobstore.so");
  Register("libnorrik-tallyrec.so");
  const int rounds = Rounds();
  bool goalsMet = true;
  std::printf("%d rounds; times are medians over the rounds, ratios the median of the rounds' ratios\n"
              "(quartiles beside it)\n\n%-40s %10s %10s %s %7s %11s  %s\n",
              rounds, "load (FinalConstruct)", "Cadastre", "xmlRead", "ms", "ratio", "quartiles", "goal");

  struct LoadCase {
    const char* name;
    int products, modules, apps, instruments;
  } loads[] = {{"10 products", 10, 20, 10, 10}, {"50 products", 50, 20, 10, 10}, {"1 product of 40,000 modules", 1, 40000, 0, 0}};
  for (const LoadCase& c : loads) {
    if (!runs(c.name)) continue;
    ClearStore(root);
    Catalogue catalogue;
    for (int p = 0; p < c.products; ++p) WriteProduct(root, catalogue, p, c.modules, c.apps, c.instruments);
    const int caseRounds = c.modules > 1000 ? std::max(3, rounds / 3) : rounds;
    const Summary s = Compare(caseRounds, [&] { return TimeLoad(static_cast<std::size_t>(c.products)); },
                              [&] { return TimeParse(catalogue); });
    PrintRow(c.name, "ms", 1e6, s, 2, goalsMet);
  }

  // One product of N multimodule applications beside one of N/4: the store holds the product of
  // the side about to load, written afresh before each load.
  if (runs("N = 40,000 in reverse order")) {
    constexpr int kMultimodule = 40000;
    ClearStore(root);
    Catalogue unused;
    WriteProduct(root, unused, 0, 1, kMultimodule, kMultimodule, true);
    WriteProduct(root, unused, 1, 1, kMultimodule / 4, kMultimodule / 4, true);
    const auto loadOf = [&](int p) {
      ClearStore(root);
      WriteStoreEntry(root, p);
      // Each load starts on a heap that has given its free pages back, as a starting server's
      // has: otherwise the smaller load runs in the pages the larger one left and looks faster
      // than its size (about 5.6 times instead of 4 at N = 40,000).
      malloc_trim(0);
      return TimeLoad(1, p == 0 ? kMultimodule : kMultimodule / 4);
    };
    const Summary s = Compare(std::max(3, rounds / 3), [&] { return loadOf(0); }, [&] { return loadOf(1); });
    std::printf("\n%-40s %10s %10s %s %7s %11s  %s\n", "load of multimodule applications", "N", "N/4", "ms", "ratio",
                "quartiles", "goal");
    PrintRow("N = 40,000 in reverse order", "ms", 1e6, s, 5, goalsMet);
  }

  const auto finish = [&] {
    CoUninitialize();
    std::printf("\n%s\n", goalsMet ? "all goals met" : "some goals missed");
    return 0;
  };
  if (!runs("InstalledModuleFromID, last of 10") && !runs("InstalledModuleFromID2, by image") &&
      !runs("OnlineAppCollectionFromModuleID"))
    return finish();

  // The server process on the catalogue of 10 products.
  ClearStore(root);
  Catalogue catalogue;
  for (int p = 0; p < 10; ++p) WriteProduct(root, catalogue, p, 20, 10, 10);
  if (norrik::testing::RunProgram(norrik::testing::BinPath("Cadastre"), {"/RegServer"}) != 0)
    Fail("Cadastre cannot register");
  IDispatch* products = nullptr;
  if (FAILED(CoCreateInstance(CLSID_InstalledProductCollection, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&products))))
    Fail("cannot create the product root through the local server");
  IDispatch* query = nullptr;
  IDispatch* query3 = nullptr;
  if (FAILED(products->QueryInterface(IID_IERInstalledProductQuery, reinterpret_cast<void**>(&query))) ||
      FAILED(products->QueryInterface(IID_IERInstalledProductQuery3, reinterpret_cast<void**>(&query3))))
    Fail("the root does not answer its query interfaces");
  const DISPID count = DispidOf(products, u"Count");
  const DISPID fromId = DispidOf(query, u"InstalledModuleFromID");
  const DISPID online = DispidOf(query, u"OnlineAppCollectionFromModuleID");
  const DISPID fromImage = DispidOf(query3, u"InstalledModuleFromID2");
  const LONG lastModule = static_cast<LONG>(ModuleId(9, 19));
  const LONG imageModule = static_cast<LONG>(ModuleId(9, 1));

  // The image of the last product's second module: layout 2, Kind 1 at byte 20.
  SAFEARRAY* image = SafeArrayCreateVector(VT_UI1, 0, 113);
  unsigned char* bytes = nullptr;
  SafeArrayAccessData(image, reinterpret_cast<void**>(&bytes));
  bytes[0] = 2;
  bytes[20 - 14] = 1;
  SafeArrayUnaccessData(image);
  VARIANT imageRef;
  VariantInit(&imageRef);
  imageRef.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
  imageRef.pparray = &image;
  IDispatch* found = nullptr;
  VARIANT foundRef;
  VariantInit(&foundRef);
  foundRef.vt = VT_BYREF | VT_DISPATCH;
  foundRef.ppdispVal = &found;
  VARIANT keep;
  VariantInit(&keep);
  keep.vt = VT_BOOL;
  keep.boolVal = VARIANT_FALSE;

  constexpr int kCalls = 200;
  std::printf("\n%-40s %10s %10s %s %7s %11s  %s\n", "call through the local server", "call", "Count", "us",
              "ratio", "quartiles", "goal");
  const auto bare = [&] { return TimeCalls(products, count, DISPATCH_PROPERTYGET, {}, kCalls); };
  const Summary byId = Compare(rounds, [&] { return TimeCalls(query, fromId, DISPATCH_METHOD, {Long(lastModule), keep}, kCalls); },
                               bare);
  PrintRow("InstalledModuleFromID, last of 10", "us", 1e3, byId, 2, goalsMet);
  const Summary byImage = Compare(
      rounds, [&] { return TimeCalls(query3, fromImage, DISPATCH_METHOD, {Long(imageModule), imageRef, keep, foundRef}, kCalls); },
      bare);
  std::printf("%-40s %10.2f %10.2f us %7.2f  (shown)\n", "InstalledModuleFromID2, by image", byImage.a / 1e3,
              byImage.b / 1e3, byImage.ratio);
  const Summary apps = Compare(
      rounds, [&] { return TimeCalls(query, online, DISPATCH_METHOD, {Long(lastModule)}, kCalls); }, bare);
  std::printf("%-40s %10.2f %10.2f us %7.2f  (shown)\n", "OnlineAppCollectionFromModuleID", apps.a / 1e3,
              apps.b / 1e3, apps.ratio);

  SafeArrayDestroy(image);
  query3->Release();
  query->Release();
  products->Release();
  return finish();
}
