// Decoding an EEPROM image with a definition: field values, texts and dynamic names.
#include <gtest/gtest.h>

#include "modelserver/modules/tests/module_fixture.h"

namespace {

using EepromImageTest = ModuleTest;

// A5 is 1010 0101 in binary: bits 4 to 7 give 1010, which is 10, and bits 5 to 7 give 101, which
// is 5. The range 0-0 stands for the whole byte, not for bit 0, and so does an empty text. In the
// last two cases 65535 is kept as -1, which makes ranges nine and eight bits wide: the first reads
// 0, the second the whole byte.
TEST_F(EepromImageTest, FieldValuesOfTheByteA5) {
  struct Case {
    std::string bits;
    unsigned expected;
  } cases[] = {
      {"4-7", 10}, {"0-3", 5}, {"5-7", 5}, {"3-3", 0}, {"0-0", 165}, {"", 165},
      {"0-8", 0},  {"9-40", 0}, {"8-8", 0}, {"7-7", 1}, {"65535-7", 0}, {"6-65535", 165},
  };
  const EepromImage image(ImageBytes(1, {{20, 0xA5}}));
  for (const Case& c : cases) {
    auto def = Definition(EepromDefXml("4201", 1, EepromComponentXml(20, c.bits, "F")));
    ASSERT_EQ(def->m_componentCount, 1);
    EXPECT_EQ(DecodeEepromValue(def->m_components[0], image), c.expected) << c.bits;
  }
}

// The first byte of an image has address 14, so address 20 is index 6: an image of 7 bytes just
// holds it and one of 6 does not. With 113 bytes the last address is 126.
TEST_F(EepromImageTest, AddressesOutsideTheImageReadZero) {
  struct Case {
    int byte;
    std::size_t imageSize;
    unsigned expected;
  } cases[] = {
      {20, 113, 0x5A}, {20, 7, 0x5A}, {20, 6, 0}, {20, 0, 0}, {1, 113, 0}, {13, 113, 0},
      {14, 113, 0x01}, {126, 113, 0x7E}, {127, 113, 0}, {40000, 113, 0}, {-3, 113, 0},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes(c.imageSize);
    // Bytes hold their own address, apart from 0x5A at address 20 and the 1 set below at address
    // 14, so a read at a wrong offset shows in the result.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i + 14 == 20 ? 0x5A : i + 14);
    if (!bytes.empty()) bytes[0] = 1;
    auto def = Definition(EepromDefXml("4201", 1, EepromComponentXml(c.byte, "", "F")));
    EXPECT_EQ(DecodeEepromValue(def->m_components[0], EepromImage(bytes)), c.expected)
        << "byte " << c.byte << ", image of " << c.imageSize;
  }
}

// A value without a label of its own takes the last label: 3 gives B. The value 257 of B100000001
// answers the byte 1, since their low eight bits agree. Without labels the number is written in
// decimal, and a component at byte 0 gives its name alone.
TEST_F(EepromImageTest, TextsNameTheFieldAndItsLabel) {
  const std::string longLabel(300, 'x');
  struct Case {
    std::string component;
    unsigned char byte;
    std::string expected;
  } cases[] = {
      {EepromComponentXml(20, "", "C", "<B1>A</B1><B10>B</B10>"), 1, "C:A"},
      {EepromComponentXml(20, "", "C", "<B1>A</B1><B10>B</B10>"), 2, "C:B"},
      {EepromComponentXml(20, "", "C", "<B1>A</B1><B10>B</B10>"), 3, "C:B"},
      {EepromComponentXml(20, "", "C", "<_257>A</_257><B100000001>X</B100000001><B11>Y</B11>"), 1, "C:X"},
      {EepromComponentXml(20, "", "Speed"), 7, "Speed:7"},
      {EepromComponentXml(20, "", "Speed"), 255, "Speed:255"},
      {EepromComponentXml(0, "", "Base", "<B1>A</B1>"), 1, "Base"},
      {EepromComponentXml(20, "", "L", "<B1>" + longLabel + "</B1>"), 1, "L:" + longLabel.substr(0, 256)},
  };
  for (const Case& c : cases) {
    auto def = Definition(EepromDefXml("4201", 1, c.component));
    ASSERT_EQ(def->m_componentCount, 1);
    EXPECT_EQ(EepromComponentText(def->m_components[0], EepromImage(ImageBytes(1, {{20, c.byte}}))), c.expected)
        << c.component;
  }
}

TEST_F(EepromImageTest, DynamicNamesReadFromTheAddressAfterTheMarker) {
  const std::string text60 = "Source 1550";
  std::vector<unsigned char> full = ImageBytes(2, {}, 60, text60);
  // Addresses 47 to 59 take 13 letters in front of the text at 60, so a read from the default
  // address 47 differs from one at 60.
  for (int address = 47; address < 60; ++address) full[static_cast<std::size_t>(address - 14)] = 'a';
  full[112] = 'Z';
  struct Case {
    std::string name;
    std::size_t imageSize;
    std::string expected;
  } cases[] = {
      {"DYNAMICNAME:60", 113, text60},
      {"DYNAMICNAME:", 113, std::string(13, 'a') + text60},
      {"DYNAMICNAME:200", 113, std::string(13, 'a') + text60},
      {"DYNAMICNAME:46", 113, std::string(13, 'a') + text60},
      {"Serial DYNAMICNAME:60", 113, std::string(13, 'a') + text60},
      {"DYNAMICNAME: 60", 113, text60},
      {"DYNAMICNAME:126", 113, "Z"},
      {"DYNAMICNAME:99999999999", 113, std::string(13, 'a') + text60},
      {"DYNAMICNAME:60", 50, "Sour"},
      {"DYNAMICNAME:60", 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes(full.begin(), full.begin() + static_cast<long>(c.imageSize));
    EXPECT_EQ(DynamicNameText(EepromImage(bytes), DynamicNameAddress(c.name)), c.expected) << c.name;
  }
  // There is no zero byte to end the text, so only the limits stop it: addresses 47 to 126 are 80
  // characters.
  std::vector<unsigned char> run(113, 'r');
  EXPECT_EQ(DynamicNameText(EepromImage(run), 47).size(), 80u) << "80 characters at most";
  std::vector<unsigned char> huge(100000, 'h');
  EXPECT_EQ(DynamicNameText(EepromImage(huge), 47).size(), 80u) << "never past address 126";
}

// E9 and C9 are the two cases of one accented letter in Latin-1; they stay different, so the
// comparison does not depend on a code page. A trailing blank counts.
TEST(EepromTexts, NamesCompareWithoutTheCaseOfAsciiLettersOnly) {
  struct Case {
    const char* name;
    const char* text;
    bool equal;
  } cases[] = {
      {"Connector:FC", "CONNECTOR:FC", true}, {"base", "Base", true},       {"Base", "Base ", false},
      {"\xE9t\xE9", "\xC9T\xC9", false},     {"", "", true},               {"A", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoringAsciiCase(c.name, c.text), c.equal) << c.name;
}

}  // namespace
