// CModulePower: the relay's client of the platform's module power server for one module: its
// power state, the budget it asked for and its idle power.
//
// Budgets are five 32-bit values in the order of the idle values (3.3 V, 5 V, +12 V, -12 V,
// 24 V). Asking for five values asks the rail interface for the first four and then, when the
// fifth is not 0, the load interface for the fifth times 24; giving them back does the same with
// the give-back methods. Every refusal of the server counts as E_FAIL.
//
// Threading: none of its own; the opcode endpoint calls it under its lock.
#pragma once

#include <array>

#include "platform/com/atlbase.h"
#include "platform/moduledriver/modulepower.h"

class CModulePower {
 public:
  using Budget = std::array<DWORD, 5>;

  // `position` as the module driver names positions (MakeModulePosition).
  CModulePower(ULONG position, WORD moduleId, const Budget& idle);
  virtual ~CModulePower();  // releases the interfaces; grants are not given back
  CModulePower(const CModulePower&) = delete;
  CModulePower& operator=(const CModulePower&) = delete;

  // Creates the server object (CLSCTX_ALL) and takes its four interfaces. S_OK, or the
  // creation's failure, or E_FAIL (nothing kept) when an interface is missing.
  HRESULT Connect();
  void Disconnect();

  // 0 without a call when `state` is the last state set; E_FAIL when refused (the last state
  // stays).
  HRESULT SetState(BYTE state);
  // The last state set (0 before any); answers 0.
  HRESULT GetState(BYTE* state) const;
  // `values` big-endian as a command carries them: gives the current budget back, asks for the
  // new one; refused, asks for the old one again and answers E_FAIL (the old one stays).
  HRESULT SetBudget(const BYTE values[20]);
  // The asked budget, each value plus its idle value while the idle power is granted, written
  // big-endian into `values`; answers 0.
  HRESULT GetBudget(BYTE values[20]) const;
  // Gives the idle power (when granted) and the asked budget back; true.
  bool ReleaseAll();
  // True at once when the idle power is granted; otherwise asks for it and marks it granted.
  bool RequestIdle();
  // True at once when the idle power is not granted; otherwise gives it back (false when
  // refused, the mark stays).
  bool ReleaseIdle();
  // Whether the idle power can be granted: true at once when it is; otherwise asks for it and
  // at once gives it back.
  bool ProbeIdle();

  bool IsIdleGranted() const { return m_bIdleGranted; }
  const Budget& GetRequestedBudget() const { return m_Requested; }

 private:
  HRESULT RequestValues(const Budget& values);
  HRESULT ReleaseValues(const Budget& values);

  ULONG m_Position;
  WORD m_wModuleId;
  Budget m_Idle;
  Budget m_Requested{};
  bool m_bIdleGranted = false;
  BYTE m_bState = 0;
  CComPtr<IModulePower> m_pPower;
  CComPtr<IModulePowerState> m_pState;
  CComPtr<IModuleRailBudget> m_pRails;
  CComPtr<IModuleLoadBudget> m_pLoad;
};
