// The receiving end of the opcode protocol: header checks, payload deciphering, acknowledgements
// handed to the sender that waits for them, and opcodes passed to the object registered under
// their number. Also the opcode names that the packet traces print.
//
// One process-wide manager, g_OpcodeManager, built with the relay's other process-wide objects
// (relay_statics.h). Its receive entry sits on its own port 4; a layer that dispatches there
// hands the manager the opcode header of a pool block, with ownership.
//
// Threading: Manager runs on the dispatching thread, from several threads at once if need be.
// Registrations, key, mode and links are set before packets flow and only read afterwards; the
// acknowledge entries have a lock of their own; the counters are atomic.
#pragma once

#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/sync.h"
#include "relay/framework/layer.h"
#include "relay/framework/request_wait.h"

static_assert(std::endian::native == std::endian::little,
              "SwapOpcodeHeader turns wire order into host order on a little-endian machine");

class CProtocolId;

// The opcode header: 18 bytes on the wire, big-endian; in host order after SwapOpcodeHeader.
struct __attribute__((packed)) OpcodeHeader {
  static constexpr DWORD kSize = 18;
  WORD length;       // header length; the payload begins at this offset
  BYTE status;
  BYTE bEncrypted;   // encryption mode of the payload; 0 plain
  BYTE Ack;          // nonzero: acknowledges an earlier opcode
  DWORD opc_n;       // opcode number
  WORD index;        // acknowledge-entry index; 0xFFFF in a new header
  WORD id;           // identifier of the exchange
  DWORD reserved;    // carried and converted, not interpreted
  BYTE reserved2;    // carried, not interpreted
};
static_assert(sizeof(OpcodeHeader) == OpcodeHeader::kSize);

// Turns the 18 header bytes at `header` between wire and host order, in place (both ways).
void SwapOpcodeHeader(BYTE* header);

// Two bytes an opcode may answer through; cleared before every call of Manager.
struct OpcodeReply {
  BYTE b0 = 0;
  BYTE b1 = 0;
};

// One registered opcode.
class CBaseOpcode {
 public:
  explicit CBaseOpcode(DWORD number) : m_dwNumber(number) {}
  virtual ~CBaseOpcode() = default;
  CBaseOpcode(const CBaseOpcode&) = delete;
  CBaseOpcode& operator=(const CBaseOpcode&) = delete;

  // Handles one packet (header in host order, payload deciphered) and owns its block from the
  // call on. The base version has nothing to do with it: it releases the block and answers 0.
  virtual DWORD Execute(void* context, OpcodeHeader* header, OpcodeReply* reply);
  // A new pool block whose first 18 bytes hold a fresh header in host order: cleared, length 18,
  // index 0xFFFF, opc_n this opcode's number. Null when the pool has no block.
  virtual BYTE* NewHeader();
  // A new pool block holding a copy of the 18 bytes of `header` with length 18; null when the
  // pool has no block.
  virtual BYTE* CopyHeader(const OpcodeHeader* header);

  DWORD GetNumber() const { return m_dwNumber; }

 private:
  DWORD m_dwNumber;
};

class COpcodeManager : public CLayer {
 public:
  static constexpr DWORD kOpcodeCount = 72;
  static constexpr DWORD kAckEntries = 10;

  struct Counters {
    DWORD headerTooShort, ackRefused, opcodeOutOfRange, modeMismatch, checkFailed, notRegistered;
  };

  // Registers OpcodeManagerReceive on port 4 (keys 0, 0, 0, this manager as context).
  COpcodeManager();
  ~COpcodeManager() override;
  COpcodeManager(const COpcodeManager&) = delete;
  COpcodeManager& operator=(const COpcodeManager&) = delete;

  // The port-4 entry: Manager of the manager in `context`, with a cleared reply record.
  static DWORD OpcodeManagerReceive(void* context, BYTE* buffer, DWORD length);

  // Checks and hands on the packet whose opcode header starts at `header` (a pool block) and
  // runs `packetLength` bytes from there. Answers 1 handled, 0 refused, or the opcode's Execute
  // answer. The block is released on every path except: a null header; an acknowledgement
  // stored in its entry; an opcode passed to Execute.
  DWORD Manager(void* context, BYTE* header, OpcodeReply* reply, DWORD packetLength);
  // Stores an acknowledgement (host order) in the armed entry its index and id name and sets
  // the entry's event, both under the entry lock; a packet the entry still held is released.
  // False, with a report, when no armed entry matches (the caller keeps the packet).
  bool setAcknowledgeBuffer(OpcodeHeader* header);
  // "Invalid" for 72 or more, "Not registered" when nothing is registered, else the name.
  const char* GetOpcodeName(DWORD number) const;
  // The error report: "ip:<host> [tick stamp] :" and the message, at most 1023 characters,
  // traced; with a host trace whose tracing is on, its log and timing files are written, and
  // with a host peer as well the packet logger "wirescribe" is started for its address.
  void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Deciphers `size` bytes in place: whole 8-byte TEA blocks followed by a 4-byte check word (the
  // sum of each deciphered block's first byte). False, touching nothing, unless size is 4 plus a
  // whole number of blocks; false when the check word differs.
  bool DecryptPayload(BYTE* data, DWORD size) const;

  // Puts `opcode` under its number with `name`; false for a number of 72 or more or one taken.
  bool RegisterOpcode(std::unique_ptr<CBaseOpcode> opcode, const char* name);
  // Arms acknowledge entry `index` for `id` and answers its event (manual reset, set when the
  // acknowledgement is stored); null for an index of 10 or more or an entry already armed.
  HANDLE ArmAcknowledge(DWORD index, WORD id);
  // Disarms entry `index` and answers the packet stored in it (the caller owns it), or null.
  BYTE* TakeAcknowledge(DWORD index);
  // The cipher key (16 bytes, four 32-bit words least significant byte first) and the mode.
  void SetKey(const BYTE key[16]);
  void SetEncryptionMode(BYTE mode) { m_bMode = mode; }
  // The host whose address the error report names (null: none), and the layer whose packet
  // trace it writes (null: none). The layer must outlive its link.
  void SetHostPeer(const char* address);
  void SetHostTrace(CProtocolId* layer) { m_pHostTrace = layer; }
  // The packet logger's time to finish before the report goes on without it.
  void SetReportWait(DWORD ms) { m_dwReportWaitMs = ms; }

  Counters GetCounters() const;

  CRequestWait m_Wait;

 private:
  struct Registration {
    std::unique_ptr<CBaseOpcode> object;
    std::string name;
  };
  struct AckEntry {
    WORD id = 0;
    BYTE* packet = nullptr;
    HANDLE event = nullptr;
  };
  // A header the manager cannot read: counted as too short, released, reported as an API
  // incompatibility; answers 0.
  DWORD RefuseIncompatible(BYTE* header);
  void StartPacketLogger(const std::string& address) const;

  std::atomic<DWORD> m_HeaderTooShort{0}, m_AckRefused{0}, m_OutOfRange{0}, m_ModeMismatch{0},
      m_CheckFailed{0}, m_NotRegistered{0};
  Registration m_Opcodes[kOpcodeCount];
  AckEntry m_Acks[kAckEntries];
  std::mutex m_AckLock;
  DWORD m_Key[4] = {};
  BYTE m_bMode = 0;
  bool m_bHasHostPeer = false;
  std::string m_HostPeerAddress;
  CProtocolId* m_pHostTrace = nullptr;
  DWORD m_dwReportWaitMs = 10000;
};

// The process-wide manager.
extern COpcodeManager& g_OpcodeManager;
