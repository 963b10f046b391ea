// The relay's packet headers as the wire carries them (multi-byte fields big-endian), and their
// decoders. A decoder reads only bytes it was given: it answers false when the header does not
// lie wholly within them.
#pragma once

#include <cstddef>

#include "platform/win32/wintypes.h"

// Protocol identifiers.
constexpr BYTE kProtocolSession = 1;
constexpr BYTE kProtocolOpcode = 2;
constexpr BYTE kProtocolRelayCommand = 3;
constexpr BYTE kProtocolRoutedOpcode = 4;

// At the start of every relay packet.
struct ProtocolIdHeader {
  static constexpr DWORD kSize = 4;
  BYTE HdrLen = 0;      // the payload begins at this offset
  BYTE ProtocolId = 0;
  WORD Sequence = 0;
};

// Behind the protocol-identifier header in packets of identifier 2.
struct SessionHeader {
  static constexpr DWORD kSize = 12;
  BYTE HdrLen = 0;      // the opcode header begins at this offset
  BYTE SessionId = 0;
  BYTE Flags = 0;       // bit 7 ack, bit 6 ackReq
  DWORD SequenceId = 0;
  DWORD AcknowledgeId = 0;
};

inline WORD ReadBigEndian16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }
inline DWORD ReadBigEndian32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 |
         static_cast<DWORD>(p[2]) << 8 | p[3];
}
inline void WriteBigEndian16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
inline void WriteBigEndian32(BYTE* p, DWORD v) {
  WriteBigEndian16(p, static_cast<WORD>(v >> 16));
  WriteBigEndian16(p + 2, static_cast<WORD>(v));
}

// The header of every relay command (identifier 3), at the start of the payload. The body
// begins at HeaderLength (7 in every command the relay builds).
struct CommandHeader {
  static constexpr DWORD kSize = 7;
  static constexpr DWORD kHeaderLength = 0;  // byte offsets
  static constexpr DWORD kPeerId = 1;
  static constexpr DWORD kCode = 2;
  static constexpr DWORD kStatus = 3;
  static constexpr DWORD kTag = 4;    // 2 bytes; 0xFFFF in the time synchronisation
  static constexpr DWORD kTrailer = 6;
  static constexpr BYTE kNoPeer = 255;
};

inline bool DecodeProtocolIdHeader(const BYTE* data, std::size_t size, ProtocolIdHeader* h) {
  if (size < ProtocolIdHeader::kSize) return false;
  h->HdrLen = data[0];
  h->ProtocolId = data[1];
  h->Sequence = ReadBigEndian16(data + 2);
  return true;
}

inline bool DecodeSessionHeader(const BYTE* data, std::size_t size, SessionHeader* h) {
  if (size < SessionHeader::kSize) return false;
  h->HdrLen = data[0];
  h->SessionId = data[1];
  h->Flags = data[2];
  h->SequenceId = ReadBigEndian32(data + 4);
  h->AcknowledgeId = ReadBigEndian32(data + 8);
  return true;
}
