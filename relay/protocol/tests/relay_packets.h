// Relay packets as hosts and modules write them, for the relay's tests.
#pragma once

#include <vector>

#include "platform/win32/wintypes.h"

namespace relay::testing {

// The four address bytes a host writes for the dotted address a.b.c.d: last octet first.
inline std::vector<BYTE> AddressBytes(BYTE a, BYTE b, BYTE c, BYTE d) { return {d, c, b, a}; }

// A relay command: identifier header (HdrLen `hdrLen`, identifier 3, sequence 0, padded with
// zeros to its length), the command header (length `cmdLen`, peer id, code, status 0, 00 00,
// 7, padded) and the body.
inline std::vector<BYTE> Command(BYTE code, BYTE peerId = 255, const std::vector<BYTE>& body = {}, BYTE hdrLen = 4,
                                 BYTE cmdLen = 7) {
  std::vector<BYTE> packet(hdrLen, 0);
  packet[0] = hdrLen;
  packet[1] = 3;
  std::vector<BYTE> header(cmdLen, 0);
  header[0] = cmdLen;
  header[1] = peerId;
  header[2] = code;
  header[6] = 7;
  packet.insert(packet.end(), header.begin(), header.end());
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

// Command 0 from the host at 127.0.0.1:`port`.
inline std::vector<BYTE> PeerIdRequest(WORD port, std::vector<BYTE> address = AddressBytes(127, 0, 0, 1)) {
  address.push_back(static_cast<BYTE>(port >> 8));
  address.push_back(static_cast<BYTE>(port));
  return Command(0, 255, address);
}

// A session open request (identifier 1, code 0, 36 bytes) from the host at `address`:`port`.
inline std::vector<BYTE> OpenRequest(WORD port, const std::vector<BYTE>& address = AddressBytes(127, 0, 0, 1)) {
  std::vector<BYTE> packet(36, 0);
  packet[0] = 4;
  packet[1] = 1;
  for (int i = 0; i < 4; ++i) packet[30 + i] = address[i];
  packet[34] = static_cast<BYTE>(port >> 8);
  packet[35] = static_cast<BYTE>(port);
  return packet;
}

// A session close request (code 2) for session `id`, 17 bytes, as the module understands it.
inline std::vector<BYTE> CloseRequest(BYTE id) {
  std::vector<BYTE> packet(17, 0);
  packet[0] = 4;
  packet[1] = 1;
  packet[4] = 2;
  packet[16] = id;
  return packet;
}

// An identifier-2 packet for session `id` with `size` bytes in all (at least 6).
inline std::vector<BYTE> OpcodePacket(BYTE id, std::size_t size = 16, BYTE fill = 0x5A) {
  std::vector<BYTE> packet(size < 6 ? 6 : size, fill);
  packet[0] = 4;
  packet[1] = 2;
  packet[2] = 0;
  packet[3] = 0;
  packet[4] = 12;
  packet[5] = id;
  return packet;
}

// The module's open reply (code 1): accepted (result 7) with session `id`, or refused.
inline std::vector<BYTE> OpenReply(BYTE id, bool accepted = true) {
  std::vector<BYTE> packet = OpenRequest(0);
  packet[4] = 1;
  packet[15] = accepted ? 7 : 0;
  packet[16] = id;
  return packet;
}

// The module's close reply (code 3) for session `id`: it ends the session.
inline std::vector<BYTE> CloseReply(BYTE id) {
  std::vector<BYTE> packet = CloseRequest(id);
  packet[4] = 3;
  return packet;
}

}  // namespace relay::testing
