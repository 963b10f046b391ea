// Hands each input to a product's look-up by EEPROM image (InstalledModuleFromID2), as a client
// would pass it: the product is loaded once from a fixture with several EEPROM definitions
// (layouts with bit fields, value tables, texts and dynamic names); the input's first byte
// picks the identifier, the rest is the image. Every answer is a module of that identifier or
// none, and the module found is read whole.
//
//   build/fuzz/bin/eeprom_image_fuzzer -max_total_time=180 <work-corpus> modelserver/fuzz/corpus/eeprom
#include <cstdint>
#include <cstring>
#include <string>

#include "modelserver/fuzz/fuzz_environment.h"

namespace {

using namespace norrik::fuzz;

constexpr LONG kIdentifiers[] = {0x4201, 0x4202, 0x4203, 0x0210};

const char kModules[] = R"(<Modules>
  <Module><ID>4201</ID><NameLong>Reflectometer</NameLong><NameShort>RFL FC</NameShort>
    <Components><Component>Reflectometer</Component><Component>Connector:FC</Component></Components></Module>
  <Module><ID>4201</ID><NameLong>Reflectometer</NameLong><NameShort>RFL SC</NameShort>
    <Components><Component>Reflectometer</Component><Component>Connector:SC</Component>
    <Component>Wavelengths:1310/1550</Component></Components></Module>
  <Module><ID>4202</ID><NameLong>DYNAMICNAME:60</NameLong><NameShort>DYNAMICNAME:100</NameShort>
    <Components><Component>LightSource</Component></Components></Module>
  <Module><ID>4203</ID><NameLong>Meter</NameLong><NameShort>M</NameShort>
    <Components><Component>Range:3</Component></Components></Module>
  <Module><ID>0210</ID><NameLong>Power Meter</NameLong><Components><Component>PowerMeter</Component></Components></Module>
  <EEPromDef><Version>2</Version><Identifier>4201</Identifier>
    <Component><Name>Reflectometer</Name></Component>
    <Component><Byte>20</Byte><Bits>4-7</Bits><Name>Wavelengths</Name>
      <Values><B0001>1310/1550</B0001><B0010>1310/1550/1625</B0010></Values></Component>
    <Component><Byte>20</Byte><Bits>0-3</Bits><Name>Connector</Name>
      <Values><B0001>FC</B0001><B0010>SC</B0010><B0011>LC</B0011></Values></Component></EEPromDef>
  <EEPromDef><Version>3</Version><Identifier>4201</Identifier>
    <Component><Name>Reflectometer</Name></Component>
    <Component><Byte>126</Byte><Bits>0-7</Bits><Name>Connector</Name><Values><B1>FC</B1></Values></Component></EEPromDef>
  <EEPromDef><Version>2</Version><Identifier>4202</Identifier>
    <Component><Name>LightSource</Name></Component></EEPromDef>
  <EEPromDef><Version>1</Version><Identifier>4203</Identifier>
    <Component><Byte>30</Byte><Bits>2-5</Bits><Name>Range</Name></Component></EEPromDef>
</Modules>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment* env = [] {
    auto* e = new Environment;
    e->root.Write("drive_c/Fuzz/product.xml", "<Product><Name>Fuzz</Name></Product>");
    e->root.Write("drive_c/Fuzz/modules.xml", kModules);
    e->store.Node(kProductEntry)
        .AddChild()
        .Pair(u"ProductData", u"C:\\Fuzz\\product.xml")
        .Pair(u"ModuleData", u"C:\\Fuzz\\modules.xml");
    return e;
  }();
  static CInstalledProduct* product = [] {
    CComPtr<CModelObject<CInstalledProduct>> p = CreateModelObject<CInstalledProduct>();
    Check(p && p->Initialize(env->ProductNode(0)) == S_OK);
    CComPtr<IERInstalledModuleCollection> modules;
    Check(p->get_InstalledModuleCollection(&modules) == S_OK);
    return static_cast<CInstalledProduct*>(p.Detach());
  }();
  if (size == 0) return 0;
  const LONG nModuleID = kIdentifiers[data[0] % std::size(kIdentifiers)];
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size - 1));
  Check(psa != nullptr);
  if (size > 1) {
    void* bytes = nullptr;
    Check(SafeArrayAccessData(psa, &bytes) == S_OK);
    std::memcpy(bytes, data + 1, size - 1);
    SafeArrayUnaccessData(psa);
  }
  // Modules are not kept, so that every image is matched against the collection and may
  // rename the module it selects.
  IERInstalledModule* module = nullptr;
  const HRESULT hr = product->InstalledModuleFromID2(nModuleID, &psa, VARIANT_FALSE, &module);
  Check(hr == S_FALSE || hr == S_OK);
  if (module) {
    LONG id = 0;
    Check(module->get_Identifier(&id) == S_OK && id == nModuleID);
    WalkModule(module);
    module->Release();
  }
  SafeArrayDestroy(psa);
  env->ForgetEntries();
  return 0;
}
