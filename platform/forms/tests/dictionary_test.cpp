/*
 * Checks how a dictionary is read from XML and how texts are translated by language index. Each
 * test writes its files below a temporary root, where drive_c stands for drive C:, and loads them
 * by their Windows path. The last test goes through Translator, which holds a dictionary and a
 * current language.
 */
#include <gtest/gtest.h>

#include "platform/com/comdef.h"
#include "platform/forms/dictionary.h"
#include "testing/temp_root.h"

using norrik::forms::Dictionary;
using norrik::forms::Translator;
using norrik::testing::TempRoot;

namespace {
// The order of the Language elements gives the indexes, and the n-th Text of an Entry belongs to
// the n-th language. German carries the bad values and an unknown element; Exit has an empty
// French text and no German one.
constexpr char kThreeLanguages[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Dictionary>
  <Language><Name>English</Name><Locale>1033</Locale><CodePageSupport>1</CodePageSupport></Language>
  <Language><Name>French</Name><Locale>1036</Locale><CodePageSupport>1</CodePageSupport></Language>
  <Language><Name>German</Name><Locale>x1031</Locale><CodePageSupport>yes</CodePageSupport><Colour>red</Colour></Language>
  <Entry><Text>Ready</Text><Text>Prêt</Text><Text>Bereit</Text></Entry>
  <Entry><Text>Exit</Text><Text></Text></Entry>
  <Unknown/>
</Dictionary>
)";
}  // namespace

TEST(Dictionary, ReadsLanguagesAndTranslationsWithBadValuesAsDefaults) {
  TempRoot root;
  root.Write("drive_c/W/dict.xml", kThreeLanguages);
  Dictionary d;
  d.Load(u"C:\\W\\dict.xml");
  ASSERT_EQ(d.LanguageCount(), 3);
  EXPECT_EQ(d.Language(1).name, u"French");
  EXPECT_EQ(d.Language(1).locale, 1036);
  // "x1031" is not a number, so the locale falls back to 0; for the same reason 1031 is not found
  // as a supported locale below.
  EXPECT_EQ(d.Language(2).locale, 0);
  EXPECT_FALSE(d.Language(2).codePageSupport);
  EXPECT_TRUE(d.IvIsLocaleSupportedByCodePage(1036));
  EXPECT_FALSE(d.IvIsLocaleSupportedByCodePage(1031));
  EXPECT_EQ(d.Translate(u"Ready", 1), u"Prêt");
  EXPECT_EQ(d.Translate(u"Ready", 2), u"Bereit");
  EXPECT_EQ(d.Translate(u"Exit", 1), u"Exit");   // empty translation
  EXPECT_EQ(d.Translate(u"Exit", 2), u"Exit");   // missing translation
  EXPECT_EQ(d.Translate(u"Other", 1), u"Other");
  EXPECT_THROW(d.Language(3), _com_error);
}

TEST(Dictionary, MissingFileLeavesEnglishAloneAndMalformedOneNamesFileAndLine) {
  TempRoot root;
  Dictionary d;
  d.Load(u"C:\\nowhere.xml");
  ASSERT_EQ(d.LanguageCount(), 1);
  EXPECT_EQ(d.Language(0).locale, 1033);

  root.Write("drive_c/bad.xml", "<Dictionary>\n<Language>\n</Dictionary>\n");
  try {
    d.Load(u"C:\\bad.xml");
    FAIL() << "loaded";
  } catch (const _com_error& e) {
    EXPECT_NE(e.Description().find(u"C:\\bad.xml"), std::u16string::npos);
    // Language is still open when the closing Dictionary tag comes on the third line.
    EXPECT_NE(e.Description().find(u"line 3"), std::u16string::npos);
  }
}

TEST(Translator, SettingTheLanguageRetranslates) {
  TempRoot root;
  root.Write("drive_c/d.xml", kThreeLanguages);
  Translator t;
  t.Dict().Load(u"C:\\d.xml");
  int retranslated = 0;
  t.OnRetranslate([&] { ++retranslated; });
  t.SetLanguage(2);
  EXPECT_EQ(retranslated, 1);
  EXPECT_EQ(t.Translate(u"Ready"), u"Bereit");
  EXPECT_THROW(t.SetLanguage(5), _com_error);
  // The refused index 5 leaves the earlier choice in place.
  EXPECT_EQ(t.Language(), 2);
}
