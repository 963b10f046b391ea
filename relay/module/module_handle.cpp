/*
 * Works on one module through short-lived driver instances, keeping the position, the record
 * interface and the saved access mode between calls. Open fills the first two; every record
 * operation needs the interface and answers false without it. A record read or write sits between
 * a switch of the access mode and its restoring, and the field setters run a whole read, change
 * one field in memory, then run a whole write. COM errors raised by the checks are caught before
 * they reach the caller.
 */
#include "relay/module/module_handle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/com/comdef.h"
#include "platform/win32/debug.h"
#include "platform/win32/sync.h"
#include "relay/module/module_driver.h"

namespace {

constexpr DWORD kHandleContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

std::vector<ULONG> ReadPositions(IModuleDriver* driver) {
  LONG count = 0;
  CheckDriverCall(driver->GetModuleCount(&count), driver, IID_IModuleDriver);
  std::vector<ULONG> positions(count > 0 ? static_cast<std::size_t>(count) : 0);
  // `filled` goes in as the room in the vector and comes back as the number of entries written.
  LONG filled = count > 0 ? count : 0;
  if (filled > 0) CheckDriverCall(driver->GetModulePositions(positions.data(), &filled), driver, IID_IModuleDriver);
  // A shorter answer shortens the list, 5 announced and 3 filled giving 3; a result outside 1 to
  // `count` gives an empty list.
  positions.resize(filled > 0 && filled <= count ? static_cast<std::size_t>(filled) : 0);
  return positions;
}

// Copies `text` into a field of `size` bytes: padded with NULs to the field's end when shorter,
// cut at the field when not. Nothing of the field's old text survives: a reader that shows every
// byte of the field must not find the tail of a longer text behind the new one.
void CopyText(char* field, std::size_t size, const char* text) {
  // "ABC" into a field of 10 copies 3 bytes and clears 7; a null text clears the whole field.
  const std::size_t length = text ? std::min(std::strlen(text), size) : 0;
  if (length > 0) std::memcpy(field, text, length);
  std::memset(field + length, 0, size - length);
}

}  // namespace

// A null module with a successful result is passed on: Open answers false for it, PlatformPowerUp
// raises an error.
CComPtr<IModuleObject> CModuleHandle::GetModuleObject(IModuleDriver* driver, ULONG position) {
  CComPtr<IModuleObject> module;
  const HRESULT hr = driver->GetModule(position, &module);
  if (FAILED(hr)) _com_issue_errorex(hr, nullptr, IID_IModuleDriver);
  return module;
}

bool CModuleHandle::Open(BYTE lead0, BYTE lead1, BYTE unit, BYTE slot) {
  try {
    const ULONG position = MakeModulePosition(lead0, lead1, unit, slot);
    CComPtr<IModuleDriver> driver = CreateModuleDriver(kHandleContext);
    CComPtr<IModuleObject> module = GetModuleObject(driver, position);
    if (!module) return false;
    m_Position = position;
    CComPtr<IModuleEeprom> eeprom;
    // The result is not checked: without the interface `eeprom` stays null and replaces the one of
    // a module opened earlier.
    module->QueryInterface(&eeprom);
    m_pEeprom = eeprom;
    return true;
  } catch (const _com_error&) {
    return false;
  }
}

bool CModuleHandle::GetPositionByIndex(WORD index, ULONG* position) {
  if (!position) return false;
  try {
    const std::vector<ULONG> positions = ReadPositions(CreateModuleDriver(kHandleContext));
    if (index >= positions.size()) return false;
    *position = positions[index];
    return true;
  } catch (const _com_error&) {
    return false;
  }
}

// Begin and end come in pairs: a second begin would read mode 1 and keep that as the one to
// restore.
bool CModuleHandle::SetAccessMode(bool begin) {
  if (!m_pEeprom) return false;
  try {
    CComPtr<IModuleDriver> driver = CreateModuleDriver(kHandleContext);
    CComPtr<IModuleObject> module = GetModuleObject(driver, m_Position);
    if (!module) return false;
    if (begin) {
      BYTE mode = 0;
      CheckDriverCall(module->GetAccessMode(&mode), module, IID_IModuleObject);
      m_bSavedAccessMode = mode;
      CheckDriverCall(module->SetAccessMode(1), module, IID_IModuleObject);
    } else {
      CheckDriverCall(module->SetAccessMode(m_bSavedAccessMode), module, IID_IModuleObject);
    }
    return true;
  } catch (const _com_error&) {
    return false;
  }
}

bool CModuleHandle::BeginRecordAccess() { return SetAccessMode(true); }
bool CModuleHandle::EndRecordAccess() { return SetAccessMode(false); }

bool CModuleHandle::ReadIdentificationRecord(ModuleIdentification* record) {
  if (!m_pEeprom || !record) return false;
  if (!BeginRecordAccess()) return false;
  const bool read = SUCCEEDED(m_pEeprom->ReadIdentification(reinterpret_cast<BYTE*>(record)));
  const bool ended = EndRecordAccess();
  // A failed restore makes the answer false even though `record` may have been filled.
  return read && ended;
}

bool CModuleHandle::WriteIdentificationRecord(const ModuleIdentification* record) {
  if (!m_pEeprom || !record) return false;
  if (!BeginRecordAccess()) return false;
  const bool written = SUCCEEDED(m_pEeprom->WriteIdentification(reinterpret_cast<const BYTE*>(record)));
  const bool ended = EndRecordAccess();
  return written && ended;
}

bool CModuleHandle::GetModuleId(WORD* moduleId) {
  if (!m_pEeprom || !moduleId) return false;
  ModuleIdentification record;
  if (!ReadIdentificationRecord(&record)) return false;
  *moduleId = record.ModuleId;
  return true;
}

// `change` runs only after a good read, so a failed one writes nothing; the read and the write
// each switch and restore the access mode.
template <class Change>
bool CModuleHandle::ChangeRecord(Change change) {
  if (!m_pEeprom) return false;
  ModuleIdentification record;
  if (!ReadIdentificationRecord(&record)) return false;
  change(record);
  return WriteIdentificationRecord(&record);
}

bool CModuleHandle::SetModuleId(WORD moduleId) {
  return ChangeRecord([&](ModuleIdentification& r) { r.ModuleId = moduleId; });
}
bool CModuleHandle::SetSecondValue(WORD value) {
  return ChangeRecord([&](ModuleIdentification& r) { r.SecondValue = value; });
}
bool CModuleHandle::SetFirstText(const char* text) {
  return ChangeRecord([&](ModuleIdentification& r) { CopyText(r.FirstText, sizeof r.FirstText, text); });
}
bool CModuleHandle::SetSecondText(const char* text) {
  return ChangeRecord([&](ModuleIdentification& r) { CopyText(r.SecondText, sizeof r.SecondText, text); });
}

bool CModuleHandle::PlatformPowerUp() {
  static const BYTE kOn = 0x03;
  try {
    CComPtr<IModuleDriver> driver = CreateModuleDriver(kHandleContext);
    const std::vector<ULONG> positions = ReadPositions(driver);
    // Only the last entry of the list is compared; a list that does not end in this position is
    // success with nothing to do.
    if (positions.size() <= 1 || positions.back() != MakeModulePosition(1, 0, 1, 15)) return true;
    for (const ULONG position : {MakeModulePosition(1, 0, 1, 14), MakeModulePosition(1, 0, 0, 15)}) {
      // True on the second round alone, so the pause falls between the two writes.
      if (position == MakeModulePosition(1, 0, 0, 15)) {
        if (m_Sleep)
          m_Sleep(500);
        else
          Sleep(500);
      }
      CComPtr<IModuleObject> module = GetModuleObject(driver, position);
      // S_OK leaves just the null test, as GetModuleObject has already checked the call's result.
      CheckDriverCall(S_OK, module, IID_IModuleDriver);
      CComPtr<IModuleRegisters> registers;
      const HRESULT hr = module->QueryInterface(&registers);
      CheckDriverCall(hr, registers, IID_IModuleRegisters);
      CheckDriverCall(registers->WriteRegisters(0, &kOn, 1), registers, IID_IModuleRegisters);
    }
    return true;
  } catch (const _com_error& error) {
    // When the second module fails, the write already made to the first is not taken back.
    char line[96];
    std::snprintf(line, sizeof line, "Ferrylink: platform power-up failed: 0x%08X\n",
                  static_cast<unsigned>(error.Error()));
    OutputDebugStringA(line);
    return false;
  }
}
