// The readers of identifier texts, bit ranges and value names.
#include <gtest/gtest.h>

#include "modelserver/modules/description_texts.h"
#include "platform/win32/text.h"

namespace {

// Leading blanks and a 0x prefix are skipped, then digits are read up to the first character that
// is not hexadecimal. A sign is no digit and gives 0. Longer numbers keep their low 32 bits:
// 123456789 becomes 0x23456789.
TEST(DescriptionTexts, IdentifierTextsReadAsHexadecimal) {
  struct Case {
    const char16_t* text;
    LONG expected;
  } cases[] = {
      {u"1A2F", 0x1A2F},        {u"0x1a2f", 0x1A2F},     {u"0X1A2F", 0x1A2F},   {u"  2A5", 0x2A5},
      {u"\t0x2A5", 0x2A5},      {u"2a5", 0x2A5},         {u"12G4", 0x12},       {u"G12", 0},
      {u"", 0},                 {u"0x", 0},              {u"0xZ1", 0},          {u"-1", 0},
      {u"+4201", 0},            {u"FFFFFFFF", -1},       {u"FFFFFFFFF", -1},    {u"123456789", 0x23456789},
      {u"4201 trailing", 0x4201}, {u"00000000004A01", 0x4A01},
  };
  for (const Case& c : cases) EXPECT_EQ(HexTextToLong(c.text), c.expected) << norrik::Utf16ToUtf8(c.text);
}

// A single number is the upper end with 0 below it, and a blank before the dash ends the text
// early. The cut to 16 bits comes before the ordering: 65537-2 becomes 1 and 2, already in order.
TEST(DescriptionTexts, BitRangesAreOrderedAndKeepTheirLowSixteenBits) {
  struct Case {
    const char16_t* text;
    SHORT low, high;
  } cases[] = {
      {u"4-7", 4, 7},   {u"7-4", 4, 7},      {u"5", 0, 5},           {u"", 0, 0},
      {u"x", 0, 0},     {u"9-40", 9, 40},    {u" 3- 5", 3, 5},       {u"3 -5", 0, 3},
      {u"3-", 0, 3},    {u"-1", -1, 0},      {u"65537-2", 1, 2},     {u"2-70000", 2, 4464},
  };
  for (const Case& c : cases) {
    const EepromBitRange range = ScanBitRange(c.text);
    EXPECT_EQ(range.low, c.low) << norrik::Utf16ToUtf8(c.text);
    EXPECT_EQ(range.high, c.high) << norrik::Utf16ToUtf8(c.text);
  }
}

// Binary digits end at the first other character, so B012 gives 1. Seventeen digits, 65537, keep
// 1. A small b is no prefix and reads as a decimal without digits, 0.
TEST(DescriptionTexts, ValueNamesReadBinaryAfterBAndDecimalOtherwise) {
  struct Case {
    const char16_t* name;
    SHORT expected;
  } cases[] = {
      {u"B0101", 5},  {u"B", 0},        {u"B012", 1},     {u"b101", 0},   {u"V5", 0},
      {u"#comment", 0}, {u"#text", 0},  {u"B11111111", 255}, {u"B10000000000000001", 1},
      {u"B-11", -3},  {u"12", 12},      {u"70000", 4464},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueOfNodeName(c.name), c.expected) << norrik::Utf16ToUtf8(c.name);
}

}  // namespace
