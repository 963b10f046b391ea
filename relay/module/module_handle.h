// CModuleHandle: the relay's handle on one module of the module-driver server, chosen by its
// position: the module list, the identification record and the platform power-up step.
//
// Every operation creates its own driver instance (in-process server, in-process handler or
// local server) and releases it before it returns. Operations answer false when a driver call
// fails (its COM error is caught); PlatformPowerUp catches and logs its own. No thread, no lock:
// one thread uses a handle at a time.
#pragma once

#include <bit>
#include <functional>

#include "platform/com/atlbase.h"
#include "platform/moduledriver/moduledriver.h"

static_assert(std::endian::native == std::endian::little, "the record's numbers are low byte first");

#pragma pack(push, 1)
// The module's identification record as ReadIdentification and WriteIdentification move it.
// A text shorter than its field is padded with NULs to the field's end; one as long as its field
// has none.
struct ModuleIdentification {
  WORD ModuleId;
  WORD SecondValue;
  char FirstText[10];
  char SecondText[113];
};
#pragma pack(pop)
static_assert(sizeof(ModuleIdentification) == kModuleIdentificationSize);

class CModuleHandle {
 public:
  CModuleHandle() = default;
  CModuleHandle(const CModuleHandle&) = delete;
  CModuleHandle& operator=(const CModuleHandle&) = delete;

  // Opens the module at (lead0, lead1, unit, slot). No module there: false, the handle as it
  // was. Otherwise the position is kept and the record interface taken (a module without one
  // still opens, and every record operation then answers false).
  bool Open(BYTE lead0, BYTE lead1, BYTE unit, BYTE slot);
  // The index-th position of the driver's list (read afresh on each call); false past its end.
  bool GetPositionByIndex(WORD index, ULONG* position);

  // Sets the module's access mode to 1, keeping the old one for EndRecordAccess.
  bool BeginRecordAccess();
  bool EndRecordAccess();
  // Each wrapped in Begin/EndRecordAccess; EndRecordAccess runs after a failed read or write.
  bool ReadIdentificationRecord(ModuleIdentification* record);
  bool WriteIdentificationRecord(const ModuleIdentification* record);

  // The record's ModuleId; *moduleId is left alone on failure.
  bool GetModuleId(WORD* moduleId);
  // Read the record, change one field, write it back; every other field stays as read. A text
  // shorter than its field is padded with NULs (no byte of the old text is left); one longer
  // fills the field without a NUL and goes no further.
  bool SetModuleId(WORD moduleId);
  bool SetSecondValue(WORD value);
  bool SetFirstText(const char* text);
  bool SetSecondText(const char* text);

  // On a platform whose last listed position is (1, 0, 1, 15): writes 0x03 to register 0 of
  // the module at (1, 0, 1, 14) and, 500 ms later, at (1, 0, 0, 15). Nothing with one position
  // or fewer. A driver failure is logged (debug output) and ends the step; false then.
  bool PlatformPowerUp();

  ULONG GetPosition() const { return m_Position; }
  // Tests: the sleep of PlatformPowerUp.
  void SetSleep(std::function<void(DWORD)> sleep) { m_Sleep = std::move(sleep); }

 private:
  CComPtr<IModuleObject> GetModuleObject(IModuleDriver* driver, ULONG position);
  bool SetAccessMode(bool begin);
  template <class Change>
  bool ChangeRecord(Change change);

  ULONG m_Position = 0;
  BYTE m_bSavedAccessMode = 0;
  CComPtr<IModuleEeprom> m_pEeprom;
  std::function<void(DWORD)> m_Sleep;
};
