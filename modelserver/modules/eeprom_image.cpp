/*
 * Turns the bytes of an EEPROM image into texts. For the fields, DecodeEepromTexts walks a
 * definition and EepromComponentText builds each text from the number that DecodeEepromValue
 * extracts; for a dynamic name, DynamicNameAddress picks the start and DynamicNameText collects
 * characters from there. Addresses start at 14 and elements at 0, so kFirstAddress is subtracted
 * before a read.
 */
#include "modelserver/modules/eeprom_image.h"

#include <climits>

namespace {

constexpr long kFirstAddress = 14;
constexpr long kFirstNameAddress = 47;
constexpr long kLastNameAddress = 126;
constexpr std::size_t kLabelLength = 256;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

unsigned char DecodeEepromValue(const EEPROMComponent& component, const EepromImage& image) {
  unsigned value = image.At(static_cast<long>(component.m_byte) - kFirstAddress);
  if (component.m_bitLow > 0) value = component.m_bitLow >= 8 ? 0u : value >> component.m_bitLow;
  if (component.m_bitLow != 0 || component.m_bitHigh != 0) {
    // For example, byte 0xB4 with bits 2-4 is shifted to 45, and width 3 gives the mask 7, so the
    // field is 5. The mask needs a low bit not above the high bit, which keeps width at 1 or more.
    const int width = component.m_bitHigh - component.m_bitLow + 1;
    value = width > 8 ? 0u : value & ((1u << width) - 1u);
  }
  return static_cast<unsigned char>(value);
}

std::string EepromComponentText(const EEPROMComponent& component, const EepromImage& image) {
  if (component.m_byte == 0) return component.m_name;
  const unsigned char value = DecodeEepromValue(component, image);
  std::string text = component.m_name;
  text += ':';
  if (component.m_values.empty()) return text + std::to_string(value);
  std::string_view label;
  for (std::size_t i = 0; i < component.m_values.size() && i < component.m_labels.size(); ++i) {
    // Set before the comparison, so a loop without a match ends with the last label. A pair value
    // of 259 matches a field of 3.
    label = std::string_view(component.m_labels[i]).substr(0, kLabelLength);
    if ((static_cast<unsigned>(component.m_values[i]) & 0xFFu) == value) break;
  }
  return text.append(label);
}

std::vector<std::string> DecodeEepromTexts(const EEPROMDefinition& definition, const EepromImage& image) {
  std::vector<std::string> texts;
  texts.reserve(definition.m_components.size());
  for (const EEPROMComponent& component : definition.m_components) texts.push_back(EepromComponentText(component, image));
  return texts;
}

bool EqualsIgnoringAsciiCase(std::string_view name, std::string_view text) {
  if (name.size() != text.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (LowerAscii(name[i]) != LowerAscii(text[i])) return false;
  return true;
}

long DynamicNameAddress(std::string_view name) {
  long address = 0;
  if (name.substr(0, kDynamicNameMarker.size()) == kDynamicNameMarker) {
    std::size_t i = kDynamicNameMarker.size();
    while (i < name.size() && (name[i] == ' ' || (name[i] >= '\t' && name[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < name.size() && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
    long magnitude = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
      if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (name[i] - '0');
    address = negative ? -magnitude : magnitude;
  }
  // A name without the marker arrives here with 0 and so moves to 47; "DYNAMICNAME: 60" gives 60.
  return address < kFirstNameAddress || address > kLastNameAddress ? kFirstNameAddress : address;
}

std::string DynamicNameText(const EepromImage& image, long address) {
  std::string text;
  // From address 47 this covers indexes 33 to 112, at most 80 characters; a shorter image ends the
  // loop through the 0 that At gives.
  for (long index = address - kFirstAddress; index <= kLastNameAddress - kFirstAddress; ++index) {
    const unsigned char c = image.At(index);
    if (c == 0) break;
    text += static_cast<char>(c);
  }
  return text;
}
