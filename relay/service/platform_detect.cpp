/*
 * Works out the platform type by asking the module driver for the identification records of two
 * built-in controllers and comparing their ids. The helpers report a failed driver call by
 * throwing _com_error, which DetectPlatformType turns into kPlatformOther. On a Tarvo platform the
 * expansion is opened before the unit controller is read, and that controller's register 7 may be
 * rewritten from its own record.
 */
#include "relay/service/platform_detect.h"

#include <cstring>

#include "platform/com/comdef.h"
#include "relay/module/module_driver.h"
#include "relay/module/module_handle.h"
#include "relay/service/bridge_config.h"

namespace {

constexpr WORD kNorrikPlatformId = 4917;
constexpr WORD kTarvoPlatformId = 16385;
constexpr WORD kTarvoUnitId = 16384;
constexpr ULONG kPlatformController = MakeModulePosition(0, 0, 0, 15);
constexpr ULONG kUnitController = MakeModulePosition(0, 0, 1, 15);

// The module object at `position` asked for interface `Interface`; throws as a driver call does.
template <class Interface>
CComPtr<Interface> ModuleInterface(IModuleDriver* driver, ULONG position) {
  CComPtr<IModuleObject> module;
  HRESULT hr = driver->GetModule(position, &module);
  CheckDriverCall(hr, module, IID_IModuleDriver);
  CComPtr<Interface> result;
  hr = module->QueryInterface(&result);
  CheckDriverCall(hr, result, __uuidof(Interface));
  return result;
}

ModuleIdentification ReadRecord(IModuleDriver* driver, ULONG position) {
  CComPtr<IModuleEeprom> eeprom = ModuleInterface<IModuleEeprom>(driver, position);
  ModuleIdentification record{};
  CheckDriverCall(eeprom->ReadIdentification(reinterpret_cast<BYTE*>(&record)), &record, IID_IModuleEeprom);
  return record;
}

// Opens the platform controller's bus to the expansion; failures change nothing.
void EnableExpansion() {
  // The catch keeps a failure in here, so DetectPlatformType still goes on to read the unit
  // controller and lets that read decide. Register 15 is written before register 14, and a throw
  // at the first write skips the second.
  try {
    CComPtr<IModuleDriver> driver = CreateModuleDriver(CLSCTX_ALL);
    CComPtr<IModuleRegisters> registers = ModuleInterface<IModuleRegisters>(driver, kPlatformController);
    const BYTE select = 0x98, enable = 0xFF;
    CheckDriverCall(registers->WriteRegisters(15, &select, 1), registers.p, IID_IModuleRegisters);
    CheckDriverCall(registers->WriteRegisters(14, &enable, 1), registers.p, IID_IModuleRegisters);
  } catch (const _com_error&) {
  }
}

}  // namespace

bool DetectPlatformType(DWORD* platformType) {
  DWORD type = kPlatformOther;
  try {
    CComPtr<IModuleDriver> driver = CreateModuleDriver(CLSCTX_ALL);
    const WORD platformId = ReadRecord(driver, kPlatformController).ModuleId;
    if (platformId == kNorrikPlatformId) {
      type = kPlatformNorrik;
    } else if (platformId == kTarvoPlatformId) {
      EnableExpansion();
      const ModuleIdentification unit = ReadRecord(driver, kUnitController);
      const BYTE* bytes = reinterpret_cast<const BYTE*>(&unit);
      if (unit.ModuleId != kTarvoUnitId) {
        // Past this test bytes[18] lies between 1 and 9, so 10 - bytes[18] also lies between 1 and
        // 9 and fits the low four bits written below.
        type = kPlatformOther;
      } else if (bytes[15] != 1 || bytes[18] == 0 || bytes[18] >= 10) {
        type = kPlatformTarvo;
      } else {
        CComPtr<IModuleRegisters> registers = ModuleInterface<IModuleRegisters>(driver, kUnitController);
        BYTE old = 0;
        CheckDriverCall(registers->ReadRegisters(7, &old, 1), registers.p, IID_IModuleRegisters);
        // Keeps the upper four bits and replaces the lower four: with old 0x32 and bytes[18] 5 the
        // value is 0x30 | 5 = 0x35. If the register already holds that value, neither the write
        // nor Initialize runs.
        const BYTE value = static_cast<BYTE>((old & 0xF0) | ((10 - bytes[18]) & 0x0F));
        if (value != old) {
          CheckDriverCall(registers->WriteRegisters(7, &value, 1), registers.p, IID_IModuleRegisters);
          CheckDriverCall(driver->Initialize(), driver.p, IID_IModuleDriver);
        }
        type = bytes[18] == 5 ? kPlatformTarvoPowered : kPlatformTarvo;
      }
    }
  } catch (const _com_error&) {
    type = kPlatformOther;
  }
  if (platformType) *platformType = type;
  return true;
}
