// The platform's module power server: which power state each module is in and how much of the
// supplies each module is granted.
//
// An in-process COM server in libnorrik-moduledriver.so (registered with the module driver). A
// client creates CLSID_ModulePower for IModulePower and asks that object for the three other
// interfaces. Every method returns an HRESULT; a request the server refuses answers E_FAIL.
//
// The server keeps one state per process: the power state of each module position, and the
// budget granted to each module identifier. It grants a budget while the grants of all modules
// together stay within the supply limits of the hardware description (power.ini, section
// [Supply]: Rail3V3, Rail5V, Rail12VP, Rail12VN, Load24V; a limit not given is unlimited).
// Methods may be called from any thread.
#pragma once

#include "platform/com/combase.h"
#include "platform/com/interfaces.h"

inline constexpr CLSID CLSID_ModulePower = MakeGuid("{6EA3953D-4CFA-44D0-9FB5-698AF9AF4963}");

// The server object's own interface: the others are reached from it.
struct IModulePower : IUnknown {
 protected:
  ~IModulePower() = default;
};
DECLARE_INTERFACE_IID(IModulePower, "{3C4B78F2-8202-11D5-A60E-00201855887F}");

struct IModulePowerState : IUnknown {
  // Puts the module at the position (lead0, lead1, unit, slot) into `state` (0 off to 3 full).
  virtual HRESULT SetModuleState(BYTE state, BYTE lead0, BYTE lead1, BYTE unit, BYTE slot) = 0;

 protected:
  ~IModulePowerState() = default;
};
DECLARE_INTERFACE_IID(IModulePowerState, "{77AA4875-5DC4-42A2-A372-4FA2EA8E35FF}");

// The four rails: 3.3 V, 5 V, +12 V and -12 V.
struct IModuleRailBudget : IUnknown {
  // Grants the four values to the module; E_FAIL, granting nothing, when a rail would pass its
  // limit.
  virtual HRESULT RequestRails(WORD moduleId, ULONG rail3V3, ULONG rail5V, ULONG rail12VP, ULONG rail12VN) = 0;
  // Gives the four values back; E_FAIL, changing nothing, for more than the module holds.
  virtual HRESULT ReleaseRails(WORD moduleId, ULONG rail3V3, ULONG rail5V, ULONG rail12VP, ULONG rail12VN) = 0;

 protected:
  ~IModuleRailBudget() = default;
};
DECLARE_INTERFACE_IID(IModuleRailBudget, "{3C705DA1-0D0D-42DC-9B9A-D1AAAC588C84}");

// The 24 V load.
struct IModuleLoadBudget : IUnknown {
  virtual HRESULT RequestLoad(WORD moduleId, ULONG load) = 0;
  virtual HRESULT ReleaseLoad(WORD moduleId, ULONG load) = 0;

 protected:
  ~IModuleLoadBudget() = default;
};
DECLARE_INTERFACE_IID(IModuleLoadBudget, "{7B3B1330-83C6-40B8-B300-FF9068059E82}");
