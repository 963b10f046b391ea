// Reads each input as a module description file and as a product description file through the
// real classes, and walks every collection and getter of what they built: installed modules,
// EEPROM definitions, instruments, and the five kinds of application with their components,
// module requirements and configurations. An input ends in a model or a logged skip.
//
//   build/fuzz/bin/description_file_fuzzer -max_total_time=180 <work-corpus> \
//       modelserver/fuzz/corpus/description
#include <cstdint>
#include <string>

#include "modelserver/fuzz/fuzz_environment.h"

namespace {

using namespace norrik::fuzz;

void WalkProduct(CInstalledProduct* product) {
  CComPtr<IERInstalledModuleCollection> modules;
  if (SUCCEEDED(product->get_InstalledModuleCollection(&modules))) ForEachItem(modules.p, WalkModule);
  CComPtr<IERInstrumentCollection> instruments;
  if (SUCCEEDED(product->get_InstrumentCollection(&instruments))) {
    ForEachItem(instruments.p, [](IERInstrument* i) {
      for (auto getter : {&IERInstrument::get_Name, &IERInstrument::get_Version, &IERInstrument::get_CmdTreeFileName,
                          &IERInstrument::get_ClassId, &IERInstrument::get_MonitorClassId,
                          &IERInstrument::get_HelpFileName}) {
        BSTR text = nullptr;
        Read((i->*getter)(&text), text);
      }
      LONG n = 0;
      i->get_Identifier(&n);
      EInstrumentType type{};
      i->get_InstrumentType(&type);
      CComPtr<IERComponentCollection> components;
      if (SUCCEEDED(i->get_ComponentCollection(&components))) WalkComponents(components);
    });
  }
  CComPtr<IEROnlineAppCollection> online;
  if (SUCCEEDED(product->get_OnlineAppCollection(&online))) {
    ForEachItem(online.p, [](IEROnlineApp* app) {
      WalkBasic(app);
      CComPtr<IERComponentCollection> components;
      Check(app->get_ComponentCollection(&components) == S_OK);
      WalkComponents(components);
    });
  }
  CComPtr<IEROfflineAppCollection> offline;
  if (SUCCEEDED(product->get_OfflineAppCollection(&offline))) ForEachItem(offline.p, WalkBasic);
  CComPtr<IERUtilityAppCollection> utility;
  if (SUCCEEDED(product->get_UtilityAppCollection(&utility))) {
    ForEachItem(utility.p, [](IERUtilityApp* app) {
      WalkBasic(app);
      LONG level = -1;
      Check(app->get_ProtectionLevel(&level) == S_OK && level >= 0 && level <= 2);
    });
  }
  CComPtr<IERIntegratedAppCollection> integrated;
  if (SUCCEEDED(product->get_IntegratedAppCollection(&integrated))) {
    ForEachItem(integrated.p, [](IERIntegratedApp* app) {
      WalkBasic(app);
      CComPtr<IERModuleSpecsCollection> specs;
      Check(app->get_ModuleSpecsCollection(&specs) == S_OK);
      WalkModuleSpecs(specs);
      CComQIPtr<IERIntegratedApp2> app2(app);
      CComPtr<IERConfigurationCollection> configurations;
      Check(app2 && app2->get_ConfigurationCollection(&configurations) == S_OK);
      ForEachItem(configurations.p, [](IERConfiguration* c) {
        for (auto getter : {&IERConfiguration::get_Name, &IERConfiguration::get_Title,
                            &IERConfiguration::get_Description, &IERConfiguration::get_Parameters}) {
          BSTR text = nullptr;
          Read((c->*getter)(&text), text);
        }
        CComPtr<IERModuleSpecsCollection> specs;
        if (SUCCEEDED(c->get_ModuleSpecsCollection(&specs))) WalkModuleSpecs(specs);
      });
    });
  }
  CComPtr<IERMultimoduleAppCollection> multi;
  if (SUCCEEDED(product->get_MultimoduleAppCollection(&multi))) ForEachItem(multi.p, WalkBasic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment* env = [] {
    auto* e = new Environment;
    // Two products whose module description file is the input: the first reads the input as
    // its product description file too, the second a fixed one, so that the modules are read
    // whether or not the input holds a Product element. Their programs exist, so that
    // applications pass their admission.
    e->root.Write("drive_c/Fuzz/Bin/app.exe", "program");
    e->root.Write("drive_c/Fuzz/fixed.xml", "<Product><Name>Fixed</Name></Product>");
    for (const char16_t* productData : {u"C:\\Fuzz\\input.xml", u"C:\\Fuzz\\fixed.xml"}) {
      e->store.Node(kProductEntry)
          .AddChild()
          .Pair(u"LocalPath", u"C:\\Fuzz\\Bin")
          .Pair(u"ResourcePath", u"C:\\Fuzz\\Res")
          .Pair(u"HelpPath", u"C:\\Fuzz\\Help")
          .Pair(u"ProductData", productData)
          .Pair(u"ModuleData", u"C:\\Fuzz\\input.xml");
    }
    return e;
  }();
  env->root.Write("drive_c/Fuzz/input.xml", std::string(reinterpret_cast<const char*>(data), size));
  const LONG before = EventLogClientCount();
  for (int index = 0; index < 2; ++index) {
    CComPtr<CModelObject<CInstalledProduct>> product = CreateModelObject<CInstalledProduct>();
    Check(product != nullptr);
    if (SUCCEEDED(product->Initialize(env->ProductNode(index)))) WalkProduct(product);
    else Check(index == 0);  // the fixed product always initialises
    product->ReleaseCollections();
  }
  // Everything the input built is gone again: no model object keeps its use of the event log.
  Check(EventLogClientCount() == before);
  env->ForgetEntries();
  return 0;
}
