// EEPROM definitions read from EEPromDef elements, and the registry that keeps them.
#include <gtest/gtest.h>

#include "modelserver/modules/tests/module_fixture.h"

namespace {

using EepromDefinitionTest = ModuleTest;

// The Other element between the components is passed over and takes no place in the count. The
// version 258 is 0x102, so its low byte is 2; the bits "7-4" come out ordered as 4 and 7.
TEST_F(EepromDefinitionTest, DefinitionReadsVersionIdentifierAndComponentsInOrder) {
  auto def = Definition(EepromDefXml(" 0x4a01", 258,
                                     EepromComponentXml(20, "7-4", "Connector", "<B0001>FC</B0001><B0010>SC</B0010>") +
                                         "<Other/>" + "<Component><Name>Base</Name></Component>" +
                                         EepromComponentXml(70000, "", "Wide")));
  EXPECT_EQ(def->m_version, 258);
  EXPECT_EQ(def->m_version & 0xFF, 2) << "the low byte is the layout version";
  EXPECT_EQ(def->m_identifier, 0x4A01);
  ASSERT_EQ(def->m_componentCount, 3);
  ASSERT_EQ(def->m_components.size(), 3u);
  // Labels and values run in parallel: index 1 holds SC and the value 2 read from B0010.
  const EEPROMComponent& connector = def->m_components[0];
  EXPECT_EQ(connector.m_byte, 20);
  EXPECT_EQ(connector.m_bitLow, 4);
  EXPECT_EQ(connector.m_bitHigh, 7);
  EXPECT_EQ(connector.m_name, "Connector");
  EXPECT_EQ(connector.m_valueCount, 2);
  EXPECT_EQ(connector.m_labels, (std::vector<std::string>{"FC", "SC"}));
  EXPECT_EQ(connector.m_values, (std::vector<SHORT>{1, 2}));
  const EEPROMComponent& base = def->m_components[1];
  EXPECT_EQ(base.m_byte, 0);
  EXPECT_EQ(base.m_name, "Base");
  EXPECT_EQ(base.m_valueCount, 0);
  EXPECT_TRUE(base.m_labels.empty());
  EXPECT_EQ(def->m_components[2].m_byte, 4464) << "70000 keeps its low 16 bits";
}

// Labels and values must stay the same length, so a comment is not dropped: it gives its text as
// label and, its node name being #comment, the value 0. B without digits, b101 and V5 also give 0;
// B0101 gives 5.
TEST_F(EepromDefinitionTest, EveryChildOfValuesIsOnePairCommentsIncluded) {
  auto def = Definition(EepromDefXml(
      "4A01", 1,
      EepromComponentXml(20, "", "Speed", "<B0101>Fast</B0101><!--spare--><B>Off</B><b101>Low</b101><V5>Mid</V5>")));
  ASSERT_EQ(def->m_componentCount, 1);
  const EEPROMComponent& speed = def->m_components[0];
  EXPECT_EQ(speed.m_valueCount, 5);
  EXPECT_EQ(speed.m_labels, (std::vector<std::string>{"Fast", "spare", "Off", "Low", "Mid"}));
  EXPECT_EQ(speed.m_values, (std::vector<SHORT>{5, 0, 0, 0, 0}));
}

// Unreadable numbers give 0 just like absent ones: Z1 starts with no hexadecimal digit and 0x has
// none after its prefix. An empty Component still counts as a component.
TEST_F(EepromDefinitionTest, MissingChildrenKeepTheirDefaults) {
  struct Case {
    std::string xml;
    LONG version, identifier, components;
  } cases[] = {
      {"<EEPromDef/>", 0, 0, 0},
      {"<EEPromDef><Version></Version><Identifier>Z1</Identifier></EEPromDef>", 0, 0, 0},
      {"<EEPromDef><Version>x</Version><Identifier>0x</Identifier><Component/></EEPromDef>", 0, 0, 1},
      {EepromDefXml("4201", 2, EepromComponentXml(20, "", "A", " ")), 2, 0x4201, 1},
  };
  for (const Case& c : cases) {
    auto def = Definition(c.xml);
    EXPECT_EQ(def->m_version, c.version) << c.xml;
    EXPECT_EQ(def->m_identifier, c.identifier) << c.xml;
    EXPECT_EQ(def->m_componentCount, c.components) << c.xml;
    for (const EEPROMComponent& component : def->m_components) {
      // Compares the stored count with the labels actually held, whatever number of pairs the
      // element gave.
      EXPECT_EQ(component.m_valueCount, static_cast<LONG>(component.m_labels.size()));
      EXPECT_EQ(component.m_bitLow, 0);
      EXPECT_EQ(component.m_bitHigh, 0);
    }
  }
}

// Reading that called itself once per sibling would need a hundred thousand nested calls and could
// exhaust the stack. The last component has index 99999, so its byte is 14 + 99 = 113.
TEST_F(EepromDefinitionTest, AHundredThousandComponentsAreCollectedWithoutDeepCalls) {
  std::string components;
  // An element takes at most 39 characters, 17 before the number, 3 digits and 19 after it, so the
  // string does not grow in the loop.
  components.reserve(100000 * 40);
  for (int i = 0; i < 100000; ++i) components += "<Component><Byte>" + std::to_string(14 + i % 100) + "</Byte></Component>";
  auto def = Definition(EepromDefXml("4201", 1, components));
  ASSERT_EQ(def->m_componentCount, 100000);
  EXPECT_EQ(def->m_components.size(), 100000u);
  EXPECT_EQ(def->m_components[99999].m_byte, 14 + 99999 % 100) << "document order is kept";
  EXPECT_TRUE(EventTexts().empty());
}

// The definition stores texts at full length. The cut of a label to 256 characters belongs to
// EepromComponentText, which builds the text for one image.
TEST_F(EepromDefinitionTest, LongLabelsAndNamesAreKeptWhole) {
  const std::string label(10000, 'L');
  const std::string name(10000, 'N');
  auto def = Definition(EepromDefXml("4201", 1, EepromComponentXml(20, "", name, "<B1>" + label + "</B1>")));
  ASSERT_EQ(def->m_componentCount, 1);
  EXPECT_EQ(def->m_components[0].m_name, name);
  EXPECT_EQ(def->m_components[0].m_labels.at(0), label);
}

// Both definitions have the same identifier and version, yet the second does not replace the
// first: it is put in front, and a search from First meets it earlier.
TEST_F(EepromDefinitionTest, RegistryFindsTheDefinitionAddedLastFirstAndCountsEveryAdd) {
  EepromRegistry& registry = EepromRegistry::Instance();
  // The registry lasts as long as the process and links to the definitions, so the test gives up
  // ownership and must not delete them.
  auto* older = Definition(EepromDefXml("7F01", 2, "")).release();
  auto* newer = Definition(EepromDefXml("7F01", 2, "")).release();
  // Other tests in the process add definitions too, so the count is compared with this first
  // result and not with a fixed number.
  const LONG first = registry.Add(older);
  EXPECT_EQ(registry.Add(newer), first + 1);
  EXPECT_EQ(registry.First(), newer);
  EXPECT_EQ(EepromRegistry::Next(newer), older);
  EXPECT_EQ(&EepromRegistry::Instance(), &registry);
}

}  // namespace
