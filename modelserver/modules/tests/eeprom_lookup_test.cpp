// A product's look-up of its module by identifier and EEPROM image.
#include <gtest/gtest.h>

#include "modelserver/modules/tests/module_fixture.h"

namespace {

// Logged when a module has the wanted identifier but its components do not fit the image. The
// count of these entries shows how far the search went through the collection.
constexpr char kNoMatch[] = "CInstalledProduct::InstalledModuleFromID(), CDR: InstalledModule init failed !";

// The texts in `components` are what a module demands of an image, in the form name or name:label
// that decoding a definition's component produces.
std::string Module(const std::string& id, const std::string& longName, const std::string& shortName,
                   const std::string& components) {
  return "<Module><ID>" + id + "</ID><NameLong>" + longName + "</NameLong><NameShort>" + shortName +
         "</NameShort><Components>" + components + "</Components></Module>";
}

class EepromLookupTest : public ModuleTest {
 protected:
  // 3FFF lies just below the first identifier that needs an image. The two 4A11 modules differ in
  // their connector alone, with FC ahead of SC. 4A12 has the marker at the start of its long name
  // and inside its short name, 4A14 has it in small letters. Of the 4A13 pair the first demands
  // nothing and the second a component that its definition does not have.
  EepromLookupTest() {
    AddProductWithModules(
        "P", "<Modules>" + Module("3FFF", "Plain", "P", "") +
                 Module("4A11", "Reflectometer", "FC", "<Component>Reflectometer</Component><Component>Conn:FC</Component>") +
                 Module("4A11", "Reflectometer", "SC", "<Component>reflectometer</Component><Component>CONN:SC</Component>") +
                 Module("4A12", "DYNAMICNAME:60", "Unit DYNAMICNAME:60", "") +
                 Module("4A13", "Any", "A", "") + Module("4A13", "Needs", "N", "<Component>X</Component>") +
                 Module("4A14", "dynamicname:60", "Lower", "") +
                 EepromDefXml("4A11", 2, EepromComponentXml(20, "0-3", "Conn", "<B1>FC</B1><B10>SC</B10>")) +
                 EepromDefXml("4A11", 0x102,
                              EepromComponentXml(0, "", "Reflectometer") +
                                  EepromComponentXml(20, "0-3", "Conn", "<B1>FC</B1><B10>SC</B10>")) +
                 EepromDefXml("4A12", 2, "") + EepromDefXml("4A13", 0, "") + EepromDefXml("4A14", 2, "") +
                 "</Modules>");
    product_ = LoadedProduct();
    // Has the collection read before the log is cleared, so that entries made while reading do not
    // count in the tests.
    Modules(product_);
    record_.entries.clear();
  }
  // The module that the image `bytes` selects for `id`, with the call's result in `hr`.
  CComPtr<IERInstalledModule> ByImage(LONG id, const std::vector<unsigned char>& bytes, VARIANT_BOOL keep = VARIANT_FALSE,
                                      HRESULT expected = S_FALSE) {
    ImageArray image(bytes);
    CComPtr<IERInstalledModule> module;
    // S_FALSE is the result both when a module is found and when none is, so callers have to look
    // at the pointer.
    EXPECT_EQ(product_->InstalledModuleFromID2(id, &image, keep, &module), expected);
    return module;
  }
  // Gives a null module a text of its own, so that tables can state "not found" as an expected
  // name. LongName has no such case and needs a module.
  static std::u16string ShortName(IERInstalledModule* module) {
    if (!module) return u"<none>";
    CComBSTR name;
    module->get_ShortName(&name);
    return Text(name);
  }
  static std::u16string LongName(IERInstalledModule* module) {
    CComBSTR name;
    module->get_LongName(&name);
    return Text(name);
  }

  CComPtr<CModelObject<CInstalledProduct>> product_;
};

// The border is 0x4000: below it a null image is accepted, from there on it is an error. The first
// byte of an image is its layout, and both 4A11 definitions have 2 as the low byte of their
// version, so layout 3 finds neither.
TEST_F(EepromLookupTest, IdentifiersBelow4000AreThePlainLookUpAndTheRestDecodeTheImage) {
  CComPtr<IERInstalledModule> plain;
  EXPECT_EQ(product_->InstalledModuleFromID2(0x3FFF, nullptr, VARIANT_FALSE, &plain), S_FALSE);
  EXPECT_EQ(ShortName(plain), u"P") << "the image is not looked at";
  CComPtr<IERInstalledModule> none;
  EXPECT_EQ(product_->InstalledModuleFromID2(0x4000, nullptr, VARIANT_FALSE, &none), E_POINTER);
  EXPECT_EQ(ShortName(ByImage(0x4000, ImageBytes(2))), u"<none>") << "no definition of 4000";
  EXPECT_EQ(ShortName(ByImage(0x4A11, ImageBytes(3, {{20, 1}}))), u"<none>") << "no definition of layout 3";
  EXPECT_TRUE(EventTexts().empty());
  ImageArray image(ImageBytes(2));
  EXPECT_EQ(product_->InstalledModuleFromID2(0x4A11, &image, VARIANT_FALSE, nullptr), E_POINTER);
}

// The field is the low four bits of address 20, so F2 reads as 2 and gives SC. FC stands first in
// the collection, so finding SC means one refused module and one log entry. In the last case no
// definition has layout 1; the search ends before any module is tried, and nothing is logged. SC
// also shows that component texts match without regard to case.
TEST_F(EepromLookupTest, TheImageTellsModulesOfOneIdentifierApart) {
  struct Case {
    std::vector<unsigned char> image;
    const char16_t* found;
    int logged;
  } cases[] = {
      {ImageBytes(2, {{20, 0x01}}), u"FC", 0},
      {ImageBytes(2, {{20, 0xF2}}), u"SC", 1},
      {ImageBytes(2, {{20, 0x03}}), u"SC", 1},   // no pair has 3: the last label stands
      {ImageBytes(0x02, {{20, 0x00}}), u"SC", 1},
      {ImageBytes(0x01, {{20, 0x01}}), u"<none>", 0},
  };
  for (const Case& c : cases) {
    record_.entries.clear();
    EXPECT_EQ(ShortName(ByImage(0x4A11, c.image)), c.found);
    EXPECT_EQ(CountEvent(kNoMatch), c.logged) << norrik::Utf16ToUtf8(c.found);
  }
  // The definition of layout 0x102 answers images of layout 2 (the low byte of its version) and,
  // added later, stands in front of the older definition of layout 2, whose texts lack the
  // Reflectometer component: were that one used, no module would match.
}

// The definition of 4A13 has version 0 and therefore answers an empty image. The module without
// components comes first and matches at once, so the one that needs X is not tried and leaves no
// log entry.
TEST_F(EepromLookupTest, ModulesWithoutComponentsMatchAnyImageOfTheirIdentifier) {
  EXPECT_EQ(ShortName(ByImage(0x4A13, {})), u"A") << "an empty image reads layout 0";
  EXPECT_EQ(ShortName(ByImage(0x4A13, {0})), u"A");
  EXPECT_TRUE(EventTexts().empty());
}

TEST_F(EepromLookupTest, TheFirstImageThatSelectsAModuleSetsItsDynamicNames) {
  // Thirteen letters from address 47 reach address 59, so "Source 1550" starts at 60, the address
  // that the long name asks for.
  CComPtr<IERInstalledModule> module = ByImage(0x4A12, ImageBytes(2, {}, 47, std::string(13, 'a') + "Source 1550"));
  ASSERT_TRUE(module);
  EXPECT_EQ(LongName(module), u"Source 1550");
  EXPECT_EQ(ShortName(module), u"aaaaaaaaaaaaaSource 1550") << "the marker not at the start reads from 47";
  // The second image selects the same object, whose names lost their markers with the first one,
  // so its text has nowhere to go.
  CComPtr<IERInstalledModule> again = ByImage(0x4A12, ImageBytes(2, {}, 47, "Other"));
  EXPECT_EQ(again.p, module.p);
  EXPECT_EQ(LongName(again), u"Source 1550") << "a replaced name holds no marker";
  CComPtr<IERInstalledModule> lower = ByImage(0x4A14, ImageBytes(2, {}, 60, "X"));
  EXPECT_EQ(LongName(lower), u"dynamicname:60") << "the marker is matched with its case";
  CComPtr<IERInstalledModule> plain;
  EXPECT_EQ(product_->InstalledModuleFromID(0x4A12, VARIANT_FALSE, &plain), S_FALSE);
  EXPECT_EQ(LongName(plain), u"Source 1550") << "the plain look-up sees the same object";
}

TEST_F(EepromLookupTest, KeptModulesAreReturnedFromTheCacheAsTheyAre) {
  CComPtr<IERInstalledModule> kept;
  // The plain look-up keeps the module without having seen an image, so its names still hold their
  // markers when the cache returns it below.
  ASSERT_EQ(product_->InstalledModuleFromID(0x4A12, VARIANT_TRUE, &kept), S_FALSE);
  ASSERT_EQ(product_->KeptModuleCount(), 1u);
  CComPtr<IERInstalledModule> fromCache = ByImage(0x4A12, ImageBytes(2, {}, 60, "Named"), VARIANT_TRUE);
  EXPECT_EQ(fromCache.p, kept.p);
  EXPECT_EQ(LongName(fromCache), u"DYNAMICNAME:60") << "a module from the cache is not renamed";
  EXPECT_EQ(product_->KeptModuleCount(), 1u);

  CComPtr<IERInstalledModule> sc = ByImage(0x4A11, ImageBytes(2, {{20, 2}}), VARIANT_TRUE);
  EXPECT_EQ(ShortName(sc), u"SC");
  EXPECT_EQ(product_->KeptModuleCount(), 2u);
  // Finding SC by a walk logs the refusal of FC. With the log emptied, a second walk would show as
  // a new entry, while an answer from the cache leaves none.
  record_.entries.clear();
  EXPECT_EQ(ByImage(0x4A11, ImageBytes(2, {{20, 2}}), VARIANT_TRUE).p, sc.p);
  EXPECT_EQ(product_->KeptModuleCount(), 2u) << "found in the cache, not kept twice";
  EXPECT_TRUE(EventTexts().empty()) << "the collection was not walked";
  CComPtr<IERInstalledModule> fc = ByImage(0x4A11, ImageBytes(2, {{20, 1}}), VARIANT_TRUE);
  EXPECT_EQ(ShortName(fc), u"FC") << "the kept SC module does not answer an FC image";
  EXPECT_EQ(product_->KeptModuleCount(), 3u);
  CComPtr<IERInstalledModule> byId;
  // SC and FC are now both kept under one identifier. Without an image nothing tells them apart,
  // so the order of keeping decides.
  product_->InstalledModuleFromID(0x4A11, VARIANT_TRUE, &byId);
  EXPECT_EQ(byId.p, sc.p) << "the plain look-up answers the module kept first";
}

// The filler holds no zero byte, so a name read from it has no end of its own and must stop at the
// limits. Index 6 is address 20, the connector field: images that reach it read 1 and give FC,
// while shorter ones read 0, which no label has, and fall to the last label, SC.
TEST_F(EepromLookupTest, ImagesOfAnyLengthAreReadWithinTheirEnd) {
  for (std::size_t size : {0u, 1u, 7u, 40u, 113u, 100000u}) {
    std::vector<unsigned char> bytes(size, 'n');
    if (size > 0) bytes[0] = 2;
    if (size > 6) bytes[6] = 1;
    CComPtr<IERInstalledModule> module = ByImage(0x4A12, bytes);
    if (size == 0) {
      EXPECT_FALSE(module) << "layout 0 has no definition of 4A12";
      continue;
    }
    ASSERT_TRUE(module) << size;
    EXPECT_EQ(ShortName(ByImage(0x4A11, bytes)), size > 6 ? u"FC" : u"SC") << size;
  }
}

// Two dimensions of 4 by 30 bytes have the right element type and still fail, so the number of
// dimensions is checked by itself. A lower bound of 1 is accepted; that array is all zeros, which
// reads as layout 0 and fits the definition of 4A13.
TEST_F(EepromLookupTest, AnythingButOneDimensionOfBytesIsAnInvalidArgument) {
  SAFEARRAYBOUND bounds[2] = {{4, 0}, {30, 0}};
  struct Case {
    const char* what;
    SAFEARRAY* array;
    HRESULT expected;
  } cases[] = {
      {"null array", nullptr, E_INVALIDARG},
      {"two dimensions", SafeArrayCreate(VT_UI1, 2, bounds), E_INVALIDARG},
      {"16-bit elements", SafeArrayCreateVector(VT_I2, 0, 120), E_INVALIDARG},
      {"texts", SafeArrayCreateVector(VT_BSTR, 0, 3), E_INVALIDARG},
      {"variants", SafeArrayCreateVector(VT_VARIANT, 0, 3), E_INVALIDARG},
      {"bytes from 1", SafeArrayCreateVector(VT_UI1, 1, 113), S_FALSE},
  };
  for (Case& c : cases) {
    CComPtr<IERInstalledModule> module;
    EXPECT_EQ(product_->InstalledModuleFromID2(0x4A13, &c.array, VARIANT_FALSE, &module), c.expected) << c.what;
    EXPECT_EQ(module.p != nullptr, c.expected == S_FALSE) << c.what;
    if (c.array) {
      // SafeArrayDestroy refuses an array that is still locked, so S_OK shows that the call
      // released its access on the failing paths too.
      EXPECT_EQ(SafeArrayDestroy(c.array), S_OK) << c.what << ": the array was given back";
    }
  }
}

}  // namespace
