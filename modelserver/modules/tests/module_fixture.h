// What the tests of installed modules, components and EEPROM definitions share, on top of the
// model's fixture: description documents loaded from text, EEPROM definitions and images built
// from a few values, and products whose module description file the test writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "modelserver/modules/eeprom_definition.h"
#include "modelserver/modules/eeprom_image.h"
#include "modelserver/modules/installed_module.h"
#include "modelserver/roots/tests/model_fixture.h"

// An EEPROM Component element.
inline std::string EepromComponentXml(int byte, const std::string& bits, const std::string& name,
                                      const std::string& values = "") {
  std::string xml = "<Component><Byte>" + std::to_string(byte) + "</Byte>";
  if (!bits.empty()) xml += "<Bits>" + bits + "</Bits>";
  xml += "<Name>" + name + "</Name>";
  if (!values.empty()) xml += "<Values>" + values + "</Values>";
  return xml + "</Component>";
}

// An EEPromDef element of `identifier` (hexadecimal text) and `version` with `components`.
inline std::string EepromDefXml(const std::string& identifier, int version, const std::string& components) {
  return "<EEPromDef><Version>" + std::to_string(version) + "</Version><Identifier>" + identifier +
         "</Identifier>" + components + "</EEPromDef>";
}

// A one-dimensional SAFEARRAY of bytes, destroyed with the holder.
class ImageArray {
 public:
  explicit ImageArray(const std::vector<unsigned char>& bytes)
      : psa_(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()))) {
    unsigned char* data = nullptr;
    if (psa_ && SUCCEEDED(SafeArrayAccessData(psa_, reinterpret_cast<void**>(&data)))) {
      for (std::size_t i = 0; i < bytes.size(); ++i) data[i] = bytes[i];
      SafeArrayUnaccessData(psa_);
    }
  }
  explicit ImageArray(SAFEARRAY* psa) : psa_(psa) {}
  ~ImageArray() {
    if (psa_) SafeArrayDestroy(psa_);
  }
  ImageArray(const ImageArray&) = delete;
  ImageArray& operator=(const ImageArray&) = delete;
  SAFEARRAY** operator&() { return &psa_; }

 private:
  SAFEARRAY* psa_;
};

// 113 bytes: `version` first, then `settings` as (EEPROM address, byte), then `text` written
// from EEPROM address `textAddress`.
inline std::vector<unsigned char> ImageBytes(unsigned char version,
                                             std::vector<std::pair<int, unsigned char>> settings = {},
                                             int textAddress = 0, const std::string& text = "") {
  std::vector<unsigned char> bytes(113, 0);
  bytes[0] = version;
  for (auto [address, value] : settings) bytes.at(static_cast<std::size_t>(address - 14)) = value;
  for (std::size_t i = 0; i < text.size(); ++i)
    bytes.at(static_cast<std::size_t>(textAddress - 14) + i) = static_cast<unsigned char>(text[i]);
  return bytes;
}

class ModuleTest : public ModelTest {
 protected:
  // Loads `xml` into xml_ (as C:\Lumetra\<file>) and returns its first element `name`.
  CComPtr<IXMLDOMNode> Load(const std::string& xml, const char* name, const std::string& file = "doc.xml") {
    EXPECT_EQ(xml_.LoadDocument(CComBSTR(WriteFile(file, xml).c_str())), S_OK);
    CComPtr<IXMLDOMNode> node;
    xml_.FindRecursiveChild(nullptr, name, &node);
    return node;
  }
  // The definition read from the first EEPromDef element of `xml`.
  std::unique_ptr<EEPROMDefinition> Definition(const std::string& xml) {
    CComPtr<IXMLDOMNode> node = Load(xml, "EEPromDef", "def.xml");
    return std::make_unique<EEPROMDefinition>(&xml_, node);
  }
  // A product named `name` whose ModuleData names a file holding `modulesXml`.
  norrik::testing::MemoryNode& AddProductWithModules(const std::string& name, const std::string& modulesXml) {
    const std::u16string modules = WriteFile(name + "Modules.xml", modulesXml);
    return AddNamedProduct(name).Pair(u"ModuleData", modules).Pair(u"ResourcePath", u"C:\\Res");
  }
  // The module collection of the store's first product, built on this request.
  CComPtr<IERInstalledModuleCollection> Modules(CInstalledProduct* pProduct) {
    CComPtr<IERInstalledModuleCollection> coll;
    EXPECT_EQ(pProduct->get_InstalledModuleCollection(&coll), S_OK);
    return coll;
  }
  static std::vector<std::u16string> LongNames(IERInstalledModuleCollection* pColl) {
    std::vector<std::u16string> names;
    LONG count = 0;
    pColl->get_Count(&count);
    for (LONG i = 1; i <= count; ++i) {
      CComPtr<IERInstalledModule> module;
      pColl->get_Item(i, &module);
      CComBSTR name;
      module->get_LongName(&name);
      names.push_back(Text(name));
    }
    return names;
  }

  // InitializedProduct, let go of its collections when the test ends: its modules refer back to
  // it, and the event log must not outlive the fixture.
  CComPtr<CModelObject<CInstalledProduct>> LoadedProduct() {
    products_.push_back(InitializedProduct());
    return products_.back();
  }
  void TearDown() override {
    for (auto& product : products_) product->ReleaseCollections();
    products_.clear();
  }

  CXmlAccess xml_;
  std::vector<CComPtr<CModelObject<CInstalledProduct>>> products_;
};
