// The module power server's COM class, its process-wide state and its test face.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/com/atlcom.h"
#include "platform/hardware/hardware.h"
#include "platform/moduledriver/moduledriver_testing.h"
#include "platform/moduledriver/modulepower.h"
#include "platform/moduledriver/power_server.h"

namespace norrik::moduledriver {

namespace {

// Keeps the modules' power states and supply budgets and serves them over COM. The COM objects
// hold no state; they pass their calls to one process-wide object, which decides under a single
// lock, updates its books and records the call with its answer. The rails and the load share one
// array of five supplies, so one routine grants and releases both. The test functions read or
// reset the same object and can make a kind of call fail.
constexpr const char* kSupplySection = "Supply";
// The four rails and the load, in the order of the calls' values.
constexpr std::array<const char*, 5> kSupplyKeys = {"Rail3V3", "Rail5V", "Rail12VP", "Rail12VN", "Load24V"};
// Must stay the index of Load24V in kSupplyKeys; the rails take 0 to 3.
constexpr std::size_t kLoadIndex = 4;
// Bounds the call record, so a long run cannot grow it without end.
constexpr std::size_t kRecordLimit = 10000;

using Supplies = std::array<std::uint64_t, 5>;

// The one state of the process.
class PowerServerState {
 public:
  static PowerServerState& Instance() {
    // Never destroyed: clients may call while the process ends.
    static PowerServerState* state = new PowerServerState();
    return *state;
  }

  HRESULT SetState(BYTE state, ULONG position) {
    std::lock_guard<std::mutex> lock(m_Lock);
    PowerCallRecord record{PowerCall::kSetModuleState, 0, position, {}, state, S_OK};
    // A refused call or a state above 3 leaves the earlier state as it was, but is still recorded.
    if (m_Refused.count(PowerCall::kSetModuleState) || state > 3) {
      record.result = E_FAIL;
    } else {
      m_States[position] = state;
    }
    return Note(record);
  }

  // `first` and `count`: which supplies the call's values are for.
  HRESULT Change(PowerCall call, WORD moduleId, std::size_t first, const ULONG* values, std::size_t count) {
    // Checks all supplies before changing one, so a call takes effect whole or not at all. With a
    // Rail5V limit of 1000 and 800 granted, a request for 300 gives 1100 and fails, and the other
    // three rails stay unchanged even if they would fit.
    const bool request = call == PowerCall::kRequestRails || call == PowerCall::kRequestLoad;
    // The limits are read before the lock: the description's own lock is never taken under ours.
    const std::optional<Supplies> limits = request ? ReadLimits() : std::nullopt;
    std::lock_guard<std::mutex> lock(m_Lock);
    PowerCallRecord record{call, moduleId, 0, {}, 0, S_OK};
    for (std::size_t i = 0; i < count && i < 4; ++i) record.values[i] = values[i];
    // Creates an entry of zeros for a new identifier. A release by a module that was granted
    // nothing is thus measured against 0 and fails for any larger value.
    Supplies& held = m_Granted[moduleId];
    bool allowed = !m_Refused.count(call);
    for (std::size_t i = 0; allowed && i < count; ++i) {
      const std::size_t supply = first + i;
      if (request) {
        // Added in 64 bits: 4,000,000,000 plus 500,000,000 would wrap in 32 bits and could slip
        // under the limit.
        const std::uint64_t total = m_Total[supply] + values[i];
        // Passes when there is no [Supply] section or the limit is 0; a total equal to the limit
        // still fits.
        allowed = !limits || (*limits)[supply] == 0 || total <= (*limits)[supply];
      } else {
        // Measured against this module's own share, not the total, so one module cannot give back
        // another's. It also keeps the subtractions below from going under zero.
        allowed = held[supply] >= values[i];
      }
    }
    if (!allowed) {
      record.result = E_FAIL;
      return Note(record);
    }
    // Both books move by the same amount, which keeps m_Total equal to the sum of all modules'
    // grants.
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t supply = first + i;
      if (request) {
        held[supply] += values[i];
        m_Total[supply] += values[i];
      } else {
        held[supply] -= values[i];
        m_Total[supply] -= values[i];
      }
    }
    return Note(record);
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_States.clear();
    m_Granted.clear();
    // Must be cleared along with m_Granted, or later requests would be measured against grants
    // that no longer exist.
    m_Total = {};
    m_Refused.clear();
    m_Records.clear();
  }
  // A refusal lasts until it is lifted here or by Reset. It does not touch budgets already
  // granted.
  void Refuse(PowerCall call, bool refuse) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (refuse)
      m_Refused.insert(call);
    else
      m_Refused.erase(call);
  }
  std::vector<PowerCallRecord> Records() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Records;
  }
  int State(ULONG position) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto found = m_States.find(position);
    return found == m_States.end() ? -1 : found->second;
  }
  PowerBudget Granted(WORD moduleId) {
    std::lock_guard<std::mutex> lock(m_Lock);
    PowerBudget budget;
    auto found = m_Granted.find(moduleId);
    // Looks up with find, so that asking about an unknown module adds no entry; the answer is all
    // zeros.
    if (found == m_Granted.end()) return budget;
    for (std::size_t i = 0; i < 4; ++i) budget.rails[i] = found->second[i];
    budget.load = found->second[kLoadIndex];
    return budget;
  }

 private:
  PowerServerState() = default;

  // The supply limits of the description; 0 stands for a limit not given. None when the
  // description has no [Supply] section.
  static std::optional<Supplies> ReadLimits() {
    // Read again for each request, so an edited limit counts from the next request on. Grants
    // already made are not checked again.
    const hardware::IniDocument power = hardware::LoadFile(hardware::kPowerFile);
    if (!power.HasSection(kSupplySection)) return std::nullopt;
    Supplies limits{};
    for (std::size_t i = 0; i < kSupplyKeys.size(); ++i) {
      const long long value = power.GetInt(kSupplySection, kSupplyKeys[i], 0);
      // Negative values count as not given: -5 becomes 0, which means unlimited.
      limits[i] = value > 0 ? static_cast<std::uint64_t>(value) : 0;
    }
    return limits;
  }

  // The caller must hold m_Lock. Returns the recorded answer, so that what the client gets and
  // what the record shows cannot differ.
  HRESULT Note(const PowerCallRecord& record) {
    m_Records.push_back(record);
    // The 10,001st call pushes out the oldest.
    if (m_Records.size() > kRecordLimit) m_Records.erase(m_Records.begin());
    return record.result;
  }

  std::mutex m_Lock;
  std::map<ULONG, BYTE> m_States;
  std::map<WORD, Supplies> m_Granted;
  // Sum over all modules for each supply, kept so that a request need not walk m_Granted.
  Supplies m_Total{};
  std::set<PowerCall> m_Refused;
  std::vector<PowerCallRecord> m_Records;
};

PowerServerState& State() { return PowerServerState::Instance(); }

// Any number of instances share the one state, so a budget requested through one object can be
// released through another.
class CModulePowerObject : public CComObjectRootEx<CComMultiThreadModel>,
                           public IModulePower,
                           public IModulePowerState,
                           public IModuleRailBudget,
                           public IModuleLoadBudget,
                           public CComCoClass<CModulePowerObject, &CLSID_ModulePower> {
 public:
  static constexpr bool kAggregatable = false;
  BEGIN_COM_MAP(CModulePowerObject)
  COM_INTERFACE_ENTRY(IModulePower)
  COM_INTERFACE_ENTRY(IModulePowerState)
  COM_INTERFACE_ENTRY(IModuleRailBudget)
  COM_INTERFACE_ENTRY(IModuleLoadBudget)
  END_COM_MAP()

 public:
  HRESULT SetModuleState(BYTE state, BYTE lead0, BYTE lead1, BYTE unit, BYTE slot) override {
    // Packs the bytes as the module driver does, so both servers use the same key: leads 0 and 0,
    // unit 1, slot 2 give 0x02010000.
    return State().SetState(state, MakeModulePosition(lead0, lead1, unit, slot));
  }
  HRESULT RequestRails(WORD moduleId, ULONG v1, ULONG v2, ULONG v3, ULONG v4) override {
    // The order must follow kSupplyKeys, since Change matches values to supplies by index.
    const ULONG values[4] = {v1, v2, v3, v4};
    return State().Change(PowerCall::kRequestRails, moduleId, 0, values, 4);
  }
  HRESULT ReleaseRails(WORD moduleId, ULONG v1, ULONG v2, ULONG v3, ULONG v4) override {
    const ULONG values[4] = {v1, v2, v3, v4};
    return State().Change(PowerCall::kReleaseRails, moduleId, 0, values, 4);
  }
  HRESULT RequestLoad(WORD moduleId, ULONG load) override {
    // One value starting at index 4, so Change touches the load and leaves the rails alone.
    return State().Change(PowerCall::kRequestLoad, moduleId, kLoadIndex, &load, 1);
  }
  HRESULT ReleaseLoad(WORD moduleId, ULONG load) override {
    return State().Change(PowerCall::kReleaseLoad, moduleId, kLoadIndex, &load, 1);
  }
};

}  // namespace

HRESULT GetPowerClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_ModulePower) return CLASS_E_CLASSNOTAVAILABLE;
  return CreateClassFactory<CModulePowerObject>(riid, ppv);
}

// ---- The test face -------------------------------------------------------------------------

void ResetPowerServer() { State().Reset(); }
void RefusePowerCall(PowerCall call, bool refuse) { State().Refuse(call, refuse); }
std::vector<PowerCallRecord> PowerCalls() { return State().Records(); }
// -1 cannot be confused with a real state, as SetState stores 0 to 3.
int ModulePowerState(ULONG position) { return State().State(position); }
PowerBudget GrantedBudget(WORD moduleId) { return State().Granted(moduleId); }

}  // namespace norrik::moduledriver
