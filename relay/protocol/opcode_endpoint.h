// COpcodeEndpoint: the top of a module stack, which serves the relay's own commands (protocol
// identifier 3).
//
// Hosts ask it for a peer id (0) and give it back (2), read and write a module's
// identification record (15, 17), ask whether the module's idle power can be granted (19) and
// whether the module shows life (21); the module asks it for the clock (4) and reads and sets
// its power state (6, 8) and its power budget (10, 12) through it. It answers each request in
// place, in the request's own block: answers to hosts go down on port 1 with key (1, 0, 0),
// answers to the module with key (2, 0, 0). It also sends the module the time synchronisation
// (14) and is the relay's client of the module power server for its module (CModulePower).
//
// Commands arrive on port 4 (0, 0, 0) pointing at the command header; the body begins at the
// header's length byte. A request too short for the fields its code reads is answered with
// status 255 (10 for command 17); a code the endpoint does not serve is dropped.
//
// Threading: Receive runs on the UDP receive thread (host commands) and on the module
// transport's thread (module commands); SendTimeSync and SetModuleReady on the bridge's clock
// watch; RequestIdlePower on the UDP receive thread and ReleaseIdlePower on the router's close
// thread. The peer-id list has a lock of its own; every use of the power client and the module
// handle runs under the device lock, taken after the peer-id lock when both are needed.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "relay/framework/layer.h"
#include "relay/framework/request_wait.h"
#include "relay/module/module_handle.h"
#include "relay/protocol/module_power.h"

class COpcodeEndpoint : public CLayer {
 public:
  // Status codes of the answers.
  static constexpr BYTE kStatusOk = 0;
  static constexpr BYTE kStatusNoFreePeerId = 2;
  static constexpr BYTE kStatusPeerIdNotHeld = 3;
  static constexpr BYTE kStatusBudgetReadRefused = 4;
  static constexpr BYTE kStatusBudgetRefused = 5;
  static constexpr BYTE kStatusStateReadRefused = 6;
  static constexpr BYTE kStatusStateRefused = 7;
  static constexpr BYTE kStatusClockUnreadable = 8;
  static constexpr BYTE kStatusRecordUnreadable = 9;
  static constexpr BYTE kStatusWriteFailed = 10;
  static constexpr BYTE kStatusTimeSync = 11;
  static constexpr BYTE kStatusOther = 255;
  // SendTimeSync's results.
  static constexpr DWORD kTimeSyncSent = 0;
  static constexpr DWORD kTimeSyncNoBlock = 8;
  static constexpr DWORD kTimeSyncNotSent = 18;
  // Clock flags.
  static constexpr WORD kClockTime = 0x0001;
  static constexpr WORD kClockUtcOffset = 0x0002;
  static constexpr WORD kClockDaylight = 0x0004;
  static constexpr DWORD kClockRecordSize = 9;
  // Lengths of the answers.
  static constexpr DWORD kIdentificationAnswerLength = 134;
  static constexpr DWORD kBudgetAnswerLength = 27;

  // Registers Receive on port 4 (0, 0, 0). Its header room is 0 until the stack's wiring sets it.
  COpcodeEndpoint();
  // Gives the power client up (power state 0; the budget is not given back), closes the module
  // handle and unregisters every slot. Nothing may still deliver commands to it.
  ~COpcodeEndpoint() override;

  // The module's position (MakeModulePosition) and its five idle values (3.3 V, 5 V, +12 V,
  // -12 V, 24 V). Set before the stack carries packets. True.
  bool SetModuleParameters(ULONG position, const CModulePower::Budget& idle);
  // Sends the module command 14 with the clock record for `flags`: kTimeSyncSent, or
  // kTimeSyncNoBlock without a pool block, or kTimeSyncNotSent when the send failed.
  DWORD SendTimeSync(WORD flags);
  // Whether the module showed life at the last poll; command 21 answers it.
  void SetModuleReady(BYTE ready) { m_bModuleReady.store(ready); }
  // Opens the power client when needed and has the module's idle power granted; false when
  // either fails.
  bool RequestIdlePower();
  // Opens the power client when needed, sets power state 0 and gives the idle power back;
  // false when the client cannot be had or the give-back is refused.
  bool ReleaseIdlePower();

  // The command entry (port 4): owns `buffer`, which points at the command header. Answers the
  // send's result for an answered request, 1 for a recorded answer or a dropped code, 0 for a
  // missing context or buffer. Codes it does not serve and headers it cannot read are counted
  // as malformed (g_DropCounts).
  static DWORD Receive(void* context, BYTE* buffer, DWORD length);
  // A command 0 the router will not give an id (its sender holds its share, or the router's list
  // is full): answered as when no id is left, status 2 and peer id 255, down on port 1 like every
  // answer to a host. Owns `command`, which points at the command header; the send's result.
  bool RefusePeerId(BYTE* command, DWORD length);
  // Gives back peer id `id`, which its host asked again for and no longer holds (the router
  // replaced its entry), as command 2 would, but answering nobody. Giving back the last id ends
  // the module's power as command 2 does. False when the id was not held.
  bool GiveBackPeerId(BYTE id);

  // The record of answers that reached the endpoint (hosts answering requests it never makes).
  struct RecordedAnswers {
    BYTE status = 0;
    BYTE peerId = 255;  // the last peer id assigned
    ModuleIdentification identification{};
    BYTE idleAnswer = 0;
    BYTE readyAnswer = 0;
  };
  RecordedAnswers GetRecordedAnswers() const;
  // The peer ids held, in the order given.
  std::vector<BYTE> GetPeerIds() const;
  bool IsPowerClientOpen() const;

  // Its header room (m_dwHeaderRoom): commands it builds begin that many bytes into their block.
  CRequestWait m_Wait;

 private:
  // Each handler reads the request, writes the answer in place and answers its length and
  // where it goes (1 host, 2 module).
  struct Answer {
    DWORD length;
    DWORD key;
  };
  Answer AllocatePeerId(BYTE* command);
  // Whether an answer can be written over the request in place; releases the block when not.
  static bool Answerable(BYTE* buffer, DWORD length);
  Answer ReleasePeerId(BYTE* command);
  Answer ReadClockCommand(BYTE* command, DWORD bodyLength, const BYTE* body);
  Answer PowerCommand(BYTE code, BYTE* command, DWORD bodyLength, const BYTE* body);
  Answer ReadModuleInfoCommand(BYTE* command, DWORD bodyLength, const BYTE* body);
  Answer WriteModuleInfoCommand(BYTE* command, DWORD bodyLength, const BYTE* body);
  Answer ProbeIdleCommand(BYTE* command);
  void RecordAnswer(BYTE code, const BYTE* command, DWORD length);

  // Fills the fields of `record` whose flags are set; clears the offset flags when the zone
  // cannot be read. False only for a missing record.
  static bool ReadClock(BYTE* record);

  // Under the device lock.
  bool EnsurePowerClient();
  bool OpenPowerClient();
  bool ClosePowerClient();
  bool OpenHandleAt(ULONG position);
  bool ReadModuleInfo(WORD flags, BYTE unit, BYTE slot, ModuleIdentification* record);
  ULONG PositionFor(WORD flags, BYTE unit, BYTE slot) const;

  mutable std::mutex m_PeerLock;
  std::vector<BYTE> m_PeerIds;

  mutable std::recursive_mutex m_DeviceLock;
  std::unique_ptr<CModulePower> m_pPower;
  bool m_bPowerOpen = false;
  std::unique_ptr<CModuleHandle> m_pHandle;
  bool m_bHandleOpen = false;
  ULONG m_HandlePosition = 0;

  ULONG m_Position = 0;
  CModulePower::Budget m_Idle{};
  std::atomic<BYTE> m_bModuleReady{0};

  mutable std::mutex m_AnswerLock;
  RecordedAnswers m_Answers;
};
