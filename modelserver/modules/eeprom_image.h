// What the look-up by EEPROM image reads from an image: the texts of its fields under one EEPROM
// definition, and the dynamic names a module takes from it.
//
// An image comes from a client: element k holds EEPROM address k + 14, element 0 the layout
// version, elements 33 to 112 (addresses 47 to 126) the module's dynamic-name text. Every read
// goes through EepromImage, which answers 0 for any index outside the image, so no decoding
// reads past what the client sent, whatever the definition says. Nothing here keeps state or
// takes a lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "modelserver/modules/eeprom_definition.h"

class EepromImage {
 public:
  EepromImage() = default;
  explicit EepromImage(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}

  // Element `index`; 0 below zero and at or past the end.
  unsigned char At(long index) const {
    return index >= 0 && static_cast<std::size_t>(index) < m_bytes.size() ? m_bytes[static_cast<std::size_t>(index)] : 0;
  }
  // The layout version (element 0; 0 for an empty image).
  unsigned char TypeByte() const { return At(0); }
  std::size_t Size() const { return m_bytes.size(); }

 private:
  std::vector<unsigned char> m_bytes;
};

// The value of `component`'s field: the byte at its address, shifted right by the low bit and
// cut to the width of its bit range; the range 0-0 is the whole byte. A shift of 8 or more, a
// range wider than 8 bits, and an address whose index falls outside the image give 0.
unsigned char DecodeEepromValue(const EEPROMComponent& component, const EepromImage& image);

// The text of one field: "name:label" (the label of the last pair whose value, in its low 8
// bits, equals the field's value, else the last pair's label, each cut to 256 characters), or
// "name:value" in decimal without pairs, or the name alone for a component without a byte.
std::string EepromComponentText(const EEPROMComponent& component, const EepromImage& image);

// The texts of every component of `definition`, in its order.
std::vector<std::string> DecodeEepromTexts(const EEPROMDefinition& definition, const EepromImage& image);

// Whether `name` equals `text` when the letters A to Z are taken without their case (no other
// folding).
bool EqualsIgnoringAsciiCase(std::string_view name, std::string_view text);

// The marker that makes a name dynamic.
inline constexpr std::string_view kDynamicNameMarker = "DYNAMICNAME:";

// The EEPROM address a dynamic name reads from: the decimal number after the marker when the
// name begins with it (0 otherwise), moved to 47 when it lies outside 47 to 126.
long DynamicNameAddress(std::string_view name);
// The text the image holds from `address` (47 to 126) up to its first zero byte, to address 126
// at most, and never past the image's end.
std::string DynamicNameText(const EepromImage& image, long address);
