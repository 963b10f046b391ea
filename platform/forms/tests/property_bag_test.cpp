// The property bag: which values it keeps, how it reads them back, and its text form.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/tests/com_test_support.h"
#include "platform/forms/property_bag.h"
#include "platform/forms/std_objects.h"

namespace {

using norrik::forms::PropertyBag;
using norrik::testing::Text;

// Sets the type by hand so that the value is plainly a VT_R4, to be compared with VT_R8 defaults.
CComVariant Single(float f) {
  CComVariant v;
  v.vt = VT_R4;
  v.fltVal = f;
  return v;
}

// The returned variant holds its own reference, so the font outlives the local pointer. EXPECT is
// used because ASSERT works only in functions that return void.
CComVariant Font(const char16_t* name, double size) {
  norrik::forms::FontDesc d;
  d.name = name;
  d.size = size;
  CComPtr<IFontDisp> font;
  EXPECT_EQ(norrik::forms::CreateStdFont(d, &font), S_OK);
  return CComVariant(static_cast<IDispatch*>(font.p));
}

// Numbers compare by value across types, but a number never equals its text. 349.7953 has no exact
// binary form, so the single widened to a double differs from the double and is stored; 1.5 is
// exact in both and is not. True equals -1 because VARIANT_TRUE is -1.
TEST(PropertyBag, ValuesEqualToTheirDefaultAreNotStored) {
  struct Case {
    const char* what;
    CComVariant value, defaultValue;
    bool stored;
  };
  const Case cases[] = {
      {"I4 against an equal I2", CComVariant(LONG{1}), CComVariant(SHORT{1}), false},
      {"I4 against another I2", CComVariant(LONG{7}), CComVariant(SHORT{1}), true},
      {"single against the double it was rounded from", Single(349.7953f), CComVariant(349.7953), true},
      {"single against an exact double", Single(1.5f), CComVariant(1.5), false},
      {"True against True", CComVariant(true), CComVariant(true), false},
      {"True against -1", CComVariant(true), CComVariant(SHORT{-1}), false},
      {"False against True", CComVariant(false), CComVariant(true), true},
      {"equal texts", CComVariant(u"\\"), CComVariant(u"\\"), false},
      {"empty texts", CComVariant(u""), CComVariant(u""), false},
      {"texts that differ in case", CComVariant(u"a"), CComVariant(u"A"), true},
      {"a number against its text", CComVariant(LONG{0}), CComVariant(u"0"), true},
      {"Empty against Empty", CComVariant(), CComVariant(), false},
  };
  for (const Case& c : cases) {
    PropertyBag bag;
    // Leaving out a default value is a success too, so only Contains tells the two outcomes apart.
    EXPECT_EQ(bag.WriteProperty(u"P", c.value, c.defaultValue), S_OK) << c.what;
    EXPECT_EQ(bag.Contains(u"P"), c.stored) << c.what;
  }
}

// Both fonts hold the same name and size but are separate objects, so one does not count as the
// other's default.
TEST(PropertyBag, ObjectsCompareByIdentity) {
  const CComVariant font = Font(u"Arial", 10);
  const CComVariant sameLooking = Font(u"Arial", 10);
  PropertyBag bag;
  EXPECT_EQ(bag.WriteProperty(u"Font", font, font), S_OK);
  EXPECT_FALSE(bag.Contains(u"Font"));
  EXPECT_EQ(bag.WriteProperty(u"Font", font, sameLooking), S_OK);
  EXPECT_TRUE(bag.Contains(u"Font"));
}

TEST(PropertyBag, WritingTheDefaultDropsAnEarlierValue) {
  PropertyBag bag;
  ASSERT_EQ(bag.WriteProperty(u"Style", CComVariant(LONG{3}), CComVariant(SHORT{7})), S_OK);
  ASSERT_TRUE(bag.Contains(u"Style"));
  // The LONG 7 equals the SHORT default 7, so this write must also remove the 3 stored before;
  // otherwise a later read would give the old value.
  ASSERT_EQ(bag.WriteProperty(u"Style", CComVariant(LONG{7}), CComVariant(SHORT{7})), S_OK);
  EXPECT_FALSE(bag.Contains(u"Style"));
  EXPECT_EQ(bag.Count(), 0u);
}

TEST(PropertyBag, ReadGivesTheStoredValueElseTheDefault) {
  PropertyBag bag;
  ASSERT_EQ(bag.WriteProperty(u"PathSeparator", CComVariant(u"/"), CComVariant(u"\\")), S_OK);
  CComVariant value;
  ASSERT_EQ(bag.ReadProperty(u"pathseparator", CComVariant(u"\\"), &value), S_OK);
  EXPECT_EQ(Text(value.bstrVal), u"/") << "names ignore case";
  // Frees the string of the first read and empties the variant, so the VT_BOOL below can come only
  // from the second read.
  value.Clear();
  ASSERT_EQ(bag.ReadProperty(u"Sorted", CComVariant(false), &value), S_OK);
  EXPECT_EQ(value.vt, VT_BOOL);
  EXPECT_EQ(value.boolVal, VARIANT_FALSE);
  EXPECT_EQ(bag.ReadProperty(u"Sorted", CComVariant(false), nullptr), E_POINTER);
}

// A name may not be empty or hold an equals sign or a line break, since the text form writes one
// name=type:value entry per line.
TEST(PropertyBag, RefusesNamesAndValuesItCannotKeep) {
  PropertyBag bag;
  EXPECT_EQ(bag.WriteProperty(u"", CComVariant(LONG{1}), CComVariant()), E_INVALIDARG);
  EXPECT_EQ(bag.WriteProperty(u"A=B", CComVariant(LONG{1}), CComVariant()), E_INVALIDARG);
  EXPECT_EQ(bag.WriteProperty(u"A\nB", CComVariant(LONG{1}), CComVariant()), E_INVALIDARG);
  CComVariant array;
  // The variant owns the array from here on and destroys it when it goes out of scope.
  array.vt = VT_ARRAY | VT_UI1;
  array.parray = SafeArrayCreateVector(VT_UI1, 0, 2);
  EXPECT_EQ(bag.WriteProperty(u"Data", array, CComVariant()), E_INVALIDARG);
  EXPECT_EQ(bag.Count(), 0u);
}

TEST(PropertyBag, TextFormKeepsEveryKindOfValue) {
  norrik::forms::Bitmap pixels(2, 1);
  pixels.Set(0, 0, 0xFF102030);
  CComPtr<IPictureDisp> picture;
  ASSERT_EQ(norrik::forms::CreateStdPicture(pixels, &picture), S_OK);
  // The explicit length of 11 is needed because the text holds a null character, which would
  // otherwise end it after six. The other characters test the escapes: backslash, line breaks, the
  // equals sign, a non-ASCII letter and a control character.
  const std::u16string awkward(u"a\\b\nc\r\0d=é\x01", 11);

  PropertyBag bag;
  ASSERT_EQ(bag.WriteProperty(u"Appearance", CComVariant(LONG{0}), CComVariant(SHORT{1})), S_OK);
  ASSERT_EQ(bag.WriteProperty(u"Small", CComVariant(SHORT{-3}), CComVariant()), S_OK);
  ASSERT_EQ(bag.WriteProperty(u"Indentation", Single(349.7953f), CComVariant(349.7953)), S_OK);
  ASSERT_EQ(bag.WriteProperty(u"Ratio", CComVariant(0.1), CComVariant()), S_OK);
  ASSERT_EQ(bag.WriteProperty(u"Sorted", CComVariant(true), CComVariant(false)), S_OK);
  CComVariant text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(awkward.data(), static_cast<UINT>(awkward.size()));
  ASSERT_EQ(bag.WriteProperty(u"SelectedList", text, CComVariant(u"")), S_OK);
  // The name has a comma on purpose: the text form separates font fields by commas and puts the
  // name last, so the reader must not split the name.
  ASSERT_EQ(bag.WriteProperty(u"Font", Font(u"Tahoma, bold", 9.75), CComVariant()), S_OK);
  ASSERT_EQ(bag.WriteProperty(u"MouseIcon", CComVariant(static_cast<IDispatch*>(picture.p)),
                              CComVariant()), S_OK);

  const std::string saved = bag.ToText();
  PropertyBag restored;
  ASSERT_EQ(PropertyBag::FromText(saved, &restored), S_OK) << saved;
  // Comparing the texts covers all eight values at once; the reads below then check types and
  // contents, which a loss on the way into the first text would change.
  EXPECT_EQ(restored.ToText(), saved);
  EXPECT_EQ(restored.Count(), 8u);

  CComVariant v;
  ASSERT_EQ(restored.ReadProperty(u"Indentation", CComVariant(), &v), S_OK);
  EXPECT_EQ(v.vt, VT_R4);
  // Exact equality is intended: the single must come back bit for bit, not as a nearby decimal.
  EXPECT_EQ(v.fltVal, 349.7953f);
  v.Clear();
  ASSERT_EQ(restored.ReadProperty(u"SelectedList", CComVariant(), &v), S_OK);
  EXPECT_EQ(Text(v.bstrVal), awkward);
  v.Clear();
  ASSERT_EQ(restored.ReadProperty(u"Font", CComVariant(), &v), S_OK);
  // The bag gives the object back as IDispatch, so its font interface has to be queried for.
  CComQIPtr<IFontDisp> font(v.pdispVal);
  norrik::forms::FontDesc d;
  ASSERT_EQ(norrik::forms::ReadFont(font, &d), S_OK);
  EXPECT_EQ(d.name, u"Tahoma, bold");
  EXPECT_EQ(d.size, 9.75);
  v.Clear();
  ASSERT_EQ(restored.ReadProperty(u"MouseIcon", CComVariant(), &v), S_OK);
  CComQIPtr<IPictureDisp> restoredPicture(v.pdispVal);
  norrik::forms::Bitmap back;
  ASSERT_TRUE(restoredPicture);
  ASSERT_EQ(restoredPicture->GetBitmap(&back), S_OK);
  EXPECT_EQ(back, pixels);
}

TEST(PropertyBag, MalformedTextIsRefusedAsAWhole) {
  PropertyBag bag;
  ASSERT_EQ(bag.WriteProperty(u"Keep", CComVariant(LONG{5}), CComVariant()), S_OK);
  // Each text breaks one rule. For example, 70000 exceeds the I2 maximum of 32767, a 2x2 picture
  // has too little pixel data, the first font has seven fields and no name, and A appears twice.
  // The last text has a good line before the bad one, which must not be kept either.
  const char* const texts[] = {
      "NoEquals",
      "=I4:1",
      "A=I4",
      "A=I4:x",
      "A=I4:1.5",
      "A=Q:1",
      "A=I2:70000",
      "A=Bool:yes",
      "A=String:\\q",
      "A=String:\\u12",
      "A=Empty:x",
      "A=Picture:2x2:00",
      "A=Picture:99999x99999:",
      "A=Font:8,400,0,0,0,0,0",
      "A=Font:-1,400,0,0,0,0,0,Arial",
      "A=I4:1\nA=I4:2",
      "Good=I4:1\nBad",
  };
  for (const char* text : texts) {
    EXPECT_EQ(PropertyBag::FromText(text, &bag), E_INVALIDARG) << text;
    // The bag still holds just Keep, so a failed parse leaves the target as it was.
    EXPECT_EQ(bag.Count(), 1u) << text;
    EXPECT_TRUE(bag.Contains(u"Keep")) << text;
  }
  // Blank lines and CRLF endings are accepted, and a successful parse replaces the old contents
  // instead of adding to them, so Keep is gone.
  EXPECT_EQ(PropertyBag::FromText("\r\nA=I4:1\r\n\r\n", &bag), S_OK);
  EXPECT_TRUE(bag.Contains(u"A"));
  EXPECT_FALSE(bag.Contains(u"Keep"));
}

}  // namespace
