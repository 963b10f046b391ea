/*
 * Asks a COM power server for one module's state and budget and remembers what was granted. Until
 * Connect succeeds, requests for power answer E_FAIL. The asked budget and the idle power are
 * separate grants under the same module id, both going through RequestValues and ReleaseValues,
 * and GetBudget adds them up from the members without asking the server.
 */
#include "relay/protocol/module_power.h"

#include "platform/moduledriver/moduledriver.h"
#include "relay/protocol/packet_headers.h"

namespace {

// The load interface takes the 24 V value as a load: the value times 24.
constexpr DWORD kLoadFactor = 24;

}  // namespace

CModulePower::CModulePower(ULONG position, WORD moduleId, const Budget& idle)
    : m_Position(position), m_wModuleId(moduleId), m_Idle(idle) {}

CModulePower::~CModulePower() { Disconnect(); }

HRESULT CModulePower::Connect() {
  Disconnect();
  // The interfaces are gathered in local pointers first, so an early return releases whatever was
  // obtained and the members are set only when the whole set is there.
  CComPtr<IModulePower> power;
  const HRESULT hr = CoCreateInstance(CLSID_ModulePower, nullptr, CLSCTX_ALL, IID_IModulePower,
                                      reinterpret_cast<void**>(&power));
  if (FAILED(hr)) return hr;
  if (!power) return E_FAIL;
  CComPtr<IModulePowerState> state;
  CComPtr<IModuleRailBudget> rails;
  CComPtr<IModuleLoadBudget> load;
  if (FAILED(power->QueryInterface(&state)) || FAILED(power->QueryInterface(&rails)) ||
      FAILED(power->QueryInterface(&load)) || !state || !rails || !load)
    return E_FAIL;
  m_pPower = power;
  m_pState = state;
  m_pRails = rails;
  m_pLoad = load;
  return S_OK;
}

void CModulePower::Disconnect() {
  m_pState.Release();
  m_pRails.Release();
  m_pLoad.Release();
  m_pPower.Release();
}

HRESULT CModulePower::SetState(BYTE state) {
  // The comparison comes before the interface check: repeating the last state succeeds even while
  // disconnected.
  if (state == m_bState) return S_OK;
  if (!m_pState) return E_FAIL;
  if (FAILED(m_pState->SetModuleState(state, static_cast<BYTE>(m_Position), static_cast<BYTE>(m_Position >> 8),
                                      ModulePositionUnit(m_Position), ModulePositionSlot(m_Position))))
    return E_FAIL;
  m_bState = state;
  return S_OK;
}

HRESULT CModulePower::GetState(BYTE* state) const {
  if (state) *state = m_bState;
  return S_OK;
}

HRESULT CModulePower::RequestValues(const Budget& v) {
  if (!m_pRails || !m_pLoad) return E_FAIL;
  if (FAILED(m_pRails->RequestRails(m_wModuleId, v[0], v[1], v[2], v[3]))) return E_FAIL;
  // A fifth value of 2 is asked as a load of 48; a 0 skips the load interface.
  if (v[4] != 0 && FAILED(m_pLoad->RequestLoad(m_wModuleId, v[4] * kLoadFactor))) {
    // A refused load takes the rails back with it, so that a refusal leaves no grant behind.
    m_pRails->ReleaseRails(m_wModuleId, v[0], v[1], v[2], v[3]);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CModulePower::ReleaseValues(const Budget& v) {
  if (!m_pRails || !m_pLoad) return E_FAIL;
  if (FAILED(m_pRails->ReleaseRails(m_wModuleId, v[0], v[1], v[2], v[3]))) return E_FAIL;
  if (v[4] != 0 && FAILED(m_pLoad->ReleaseLoad(m_wModuleId, v[4] * kLoadFactor))) return E_FAIL;
  return S_OK;
}

HRESULT CModulePower::SetBudget(const BYTE values[20]) {
  Budget wanted;
  for (std::size_t i = 0; i < wanted.size(); ++i) wanted[i] = ReadBigEndian32(values + 4 * i);
  // The old budget goes back first, so the server need not cover old and new together. m_Requested
  // changes only after the new one is granted.
  ReleaseValues(m_Requested);
  if (FAILED(RequestValues(wanted))) {
    RequestValues(m_Requested);
    return E_FAIL;
  }
  m_Requested = wanted;
  return S_OK;
}

HRESULT CModulePower::GetBudget(BYTE values[20]) const {
  // With 100 asked and an idle value of 20 granted, the value written is 120.
  for (std::size_t i = 0; i < m_Requested.size(); ++i)
    WriteBigEndian32(values + 4 * i, m_Requested[i] + (m_bIdleGranted ? m_Idle[i] : 0));
  return S_OK;
}

bool CModulePower::ReleaseAll() {
  // A record is cleared only when its release succeeds; after a refusal it still counts as granted
  // here.
  if (m_bIdleGranted && SUCCEEDED(ReleaseValues(m_Idle))) m_bIdleGranted = false;
  if (SUCCEEDED(ReleaseValues(m_Requested))) m_Requested = {};
  return true;
}

bool CModulePower::RequestIdle() {
  if (m_bIdleGranted) return true;
  if (FAILED(RequestValues(m_Idle))) return false;
  m_bIdleGranted = true;
  return true;
}

bool CModulePower::ReleaseIdle() {
  if (!m_bIdleGranted) return true;
  if (FAILED(ReleaseValues(m_Idle))) return false;
  m_bIdleGranted = false;
  return true;
}

bool CModulePower::ProbeIdle() {
  if (m_bIdleGranted) return true;
  if (FAILED(RequestValues(m_Idle))) return false;
  ReleaseValues(m_Idle);
  return true;
}
