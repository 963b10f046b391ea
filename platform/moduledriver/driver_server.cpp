// The module-driver server's COM classes, its exports and its test face.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/com/atlcom.h"
#include "platform/com/registrar.h"
#include "platform/hardware/hardware.h"
#include "platform/moduledriver/moduledriver.h"
#include "platform/moduledriver/moduledriver_testing.h"
#include "platform/moduledriver/modulepower.h"
#include "platform/moduledriver/power_server.h"
#include "platform/moduledriver/simulated_platform.h"

// Serves the simulated modules of one process-wide platform as COM objects. A driver object lists
// positions and hands out module objects, which keep a position and pass their calls on to the
// platform or to the module found there. The interface methods first ask the platform whether a
// failure is set for them. The test functions further down act on the same platform, so what a
// test plugs, queues or fails shows in the COM calls. The exports hand out class factories for
// this driver and the power server, and register both.
CComModule _Module;

namespace norrik::moduledriver {

namespace {

SimulatedPlatform& Platform() { return SimulatedPlatform::Instance(); }

// A module object: the module at one position, looked up afresh on every call, so that an
// object outlives an unplug (failing) and works again after a replug.
class CModuleObjectImpl : public CComObjectRootEx<CComMultiThreadModel>,
                          public IModuleObject,
                          public IModuleRegisters,
                          public IModuleEeprom,
                          public IModuleEvents {
 public:
  BEGIN_COM_MAP(CModuleObjectImpl)
  COM_INTERFACE_ENTRY(IModuleObject)
  COM_INTERFACE_ENTRY(IModuleRegisters)
  COM_INTERFACE_ENTRY(IModuleEeprom)
  COM_INTERFACE_ENTRY(IModuleEvents)
  END_COM_MAP()

 public:

  // Runs when the last reference goes. Without it the module would keep the sink under a cookie
  // that nobody holds any more.
  void FinalRelease() { Unadvise(); }
  // Called by GetModule before a client sees the object. The position does not change afterwards,
  // so the methods read it without a lock.
  void SetPosition(ULONG position) { m_Position = position; }

  HRESULT GetAccessMode(BYTE* mode) override {
    // A set failure answers before the argument is looked at and before the platform is touched.
    // The other methods follow the same order.
    if (HRESULT hr = Platform().Failure(DriverCall::kGetAccessMode, m_Position); FAILED(hr)) return hr;
    return Platform().GetAccessMode(m_Position, mode);
  }
  HRESULT SetAccessMode(BYTE mode) override {
    if (HRESULT hr = Platform().Failure(DriverCall::kSetAccessMode, m_Position); FAILED(hr)) return hr;
    return Platform().SetAccessMode(m_Position, mode);
  }
  // The link moves a frame in several register calls: a module's come through the object's
  // look-up, without the platform's lock while nothing has changed.
  HRESULT ReadRegisters(ULONG address, BYTE* buffer, ULONG length) override {
    if (HRESULT hr = Platform().Failure(DriverCall::kReadRegisters, m_Position); FAILED(hr)) return hr;
    // Null means that no simulated module is at the position: it is empty or holds a controller.
    // The platform then answers for the position itself.
    if (const auto module = LookUpModule()) return module->ReadRegisters(address, buffer, length);
    return Platform().ReadRegisters(m_Position, address, buffer, length);
  }
  HRESULT WriteRegisters(ULONG address, const BYTE* buffer, ULONG length) override {
    if (HRESULT hr = Platform().Failure(DriverCall::kWriteRegisters, m_Position); FAILED(hr)) return hr;
    if (const auto module = LookUpModule()) return module->WriteRegisters(address, buffer, length);
    return Platform().WriteRegisters(m_Position, address, buffer, length);
  }
  HRESULT ReadIdentification(BYTE* record) override {
    if (HRESULT hr = Platform().Failure(DriverCall::kReadIdentification, m_Position); FAILED(hr)) return hr;
    return Platform().ReadIdentification(m_Position, record);
  }
  HRESULT WriteIdentification(const BYTE* record) override {
    if (HRESULT hr = Platform().Failure(DriverCall::kWriteIdentification, m_Position); FAILED(hr)) return hr;
    return Platform().WriteIdentification(m_Position, record);
  }
  HRESULT Advise(IModuleEventSink* sink) override {
    if (HRESULT hr = Platform().Failure(DriverCall::kAdvise, m_Position); FAILED(hr)) return hr;
    // Tested before Unadvise, so a call that fails here leaves an earlier sink in place.
    if (!Platform().HasModule(m_Position)) return kModuleGone;
    // The old sink goes before the null test, which is how a null sink stops the events. It also
    // keeps the old and the new sink from being registered side by side.
    Unadvise();
    if (!sink) return S_OK;
    const auto module = Platform().Module(m_Position);
    if (!module) return S_OK;  // a controller raises no events
    std::lock_guard<std::mutex> lock(m_AdviseLock);
    // The cookie is what RemoveSink needs later, so it is stored together with the module that
    // issued it. A cookie means nothing to another module.
    m_Cookie = module->AddSink(sink);
    m_Advised = module;
    return S_OK;
  }
  HRESULT PrepareEvents() override {
    if (HRESULT hr = Platform().Failure(DriverCall::kPrepareEvents, m_Position); FAILED(hr)) return hr;
    // Events need no preparation here; the call just reports whether the position is occupied.
    return Platform().HasModule(m_Position) ? S_OK : kModuleGone;
  }

 private:
  // The look-up runs on a copy, without the object's lock: a reload it sets off stops the
  // modules it retires, which may wait for a thread that calls this object.
  std::shared_ptr<SimulatedModule> LookUpModule() {
    // Works in three steps: copy the cached look-up under the lock, let the platform bring the
    // copy up to date without it, and store the copy if it changed. The returned shared pointer
    // keeps the module alive for the caller's register access, even if it is unplugged meanwhile.
    SimulatedPlatform::ModuleLookup lookup;
    {
      std::lock_guard<std::mutex> lock(m_LookupLock);
      lookup = m_Lookup;
    }
    const std::uint64_t held = lookup.generation;
    std::shared_ptr<SimulatedModule> module = Platform().Module(m_Position, lookup);
    // If the copy held generation 5 and comes back with 6, it is stored. If it is still 5, nothing
    // is written and the lock is not taken a second time.
    if (lookup.generation != held) {
      std::lock_guard<std::mutex> lock(m_LookupLock);
      std::swap(m_Lookup, lookup);  // what it held goes after the lock, with `lookup`
    }
    return module;
  }

  // Takes the cookie and module out under the lock, then calls the module after releasing it. May
  // be called with no sink registered: the cookie is then 0 and nothing happens.
  void Unadvise() {
    std::shared_ptr<SimulatedModule> module;
    DWORD cookie = 0;
    {
      std::lock_guard<std::mutex> lock(m_AdviseLock);
      // Gives null when the module has been destroyed since Advise; there is then no sink left to
      // remove.
      module = m_Advised.lock();
      // Zeroing the cookie in the same step means that of two threads arriving together just one
      // removes the sink.
      cookie = std::exchange(m_Cookie, 0);
      m_Advised.reset();
    }
    if (module && cookie) module->RemoveSink(cookie);
  }

  ULONG m_Position = 0;
  std::mutex m_LookupLock;  // guards m_Lookup
  SimulatedPlatform::ModuleLookup m_Lookup;
  // Guards m_Advised and m_Cookie, which change together.
  std::mutex m_AdviseLock;
  // Weak, so that an advised object does not keep a module alive after the platform has dropped
  // it.
  std::weak_ptr<SimulatedModule> m_Advised;
  // 0 while no sink is registered.
  DWORD m_Cookie = 0;
};

// Has no state of its own: every instance answers from the one platform, so a reload through one
// instance shows in all others.
class CModuleDriverObject : public CComObjectRootEx<CComMultiThreadModel>,
                            public IModuleDriver,
                            public CComCoClass<CModuleDriverObject, &CLSID_ModuleDriver> {
 public:
  static constexpr bool kAggregatable = false;
  BEGIN_COM_MAP(CModuleDriverObject)
  COM_INTERFACE_ENTRY(IModuleDriver)
  END_COM_MAP()

 public:

  HRESULT Initialize() override {
    if (HRESULT hr = Platform().Failure(DriverCall::kInitialize, kAnyPosition); FAILED(hr)) return hr;
    // Affects the whole process, including module objects already handed out, since they look
    // their module up by position.
    Platform().Reload();
    return S_OK;
  }
  HRESULT GetModulePositions(ULONG* positions, LONG* count) override {
    if (HRESULT hr = Platform().Failure(DriverCall::kGetModulePositions, kAnyPosition); FAILED(hr)) return hr;
    // A null array is accepted with a capacity of 0; *count then comes back as 0.
    if (!count || (!positions && *count > 0)) return E_POINTER;
    if (*count < 0) return E_INVALIDARG;
    // One snapshot serves the whole loop, so a reload during the call cannot mix two lists.
    const std::vector<ULONG> all = Platform().Positions();
    LONG filled = 0;
    // Stops at the smaller of capacity and list. With seven modules and a capacity of 4, four
    // positions are filled and *count becomes 4, still with S_OK; GetModuleCount tells whether
    // there are more.
    for (; filled < *count && static_cast<std::size_t>(filled) < all.size(); ++filled) positions[filled] = all[filled];
    *count = filled;
    return S_OK;
  }
  HRESULT GetModule(ULONG position, IModuleObject** module) override {
    if (!module) return E_POINTER;
    *module = nullptr;
    if (HRESULT hr = Platform().Failure(DriverCall::kGetModule, position); FAILED(hr)) return hr;
    // S_FALSE counts as success for SUCCEEDED, so callers must test the returned pointer too.
    if (!Platform().HasModule(position)) return S_FALSE;
    CComObject<CModuleObjectImpl>* object = nullptr;
    if (HRESULT hr = CComObject<CModuleObjectImpl>::CreateInstance(&object); FAILED(hr)) return hr;
    object->SetPosition(position);
    // As in ATL, CreateInstance gives an object without a reference. This call adds the first one,
    // which the caller releases.
    return object->QueryInterface(IID_IModuleObject, reinterpret_cast<void**>(module));
  }
  // Takes its own snapshot, so the number can differ from what a later GetModulePositions finds if
  // modules change in between.
  HRESULT GetModuleCount(LONG* count) override {
    if (HRESULT hr = Platform().Failure(DriverCall::kGetModuleCount, kAnyPosition); FAILED(hr)) return hr;
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(Platform().Positions().size());
    return S_OK;
  }
};

// Used for both registering and unregistering. The two GUIDs must match CLSID_ModuleDriver and
// CLSID_ModulePower. NoRemove protects the CLSID key shared with other servers, while ForceRemove
// clears a class's old key before writing it. 'Both' lets either kind of apartment create the
// objects directly.
constexpr char kRegistryScript[] = R"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove {3BAFFAFF-C20D-4FAF-96D5-203E7DC0752E} = s 'Norrik Module Driver'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
    }
    ForceRemove {6EA3953D-4CFA-44D0-9FB5-698AF9AF4963} = s 'Norrik Module Power'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
    }
  }
})";

// Reached from DllGetClassObject and, in a process that called UseInProcess, through the built-in
// registration.
HRESULT GetDriverClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_ModuleDriver) return CLASS_E_CLASSNOTAVAILABLE;
  return CreateClassFactory<CModuleDriverObject>(riid, ppv);
}

// The modules' threads end before the library goes.
struct LibraryLifetime {
  LibraryLifetime() { _Module.Init(NorrikThisModule()); }
  ~LibraryLifetime() {
    // The platform goes first, while _Module is still initialised for threads that may be using
    // it.
    Platform().Reset();
    _Module.Term();
  }
};
// Must stay below _Module: statics of one source file are built in order and destroyed in reverse,
// so _Module outlives this object.
const LibraryLifetime g_lifetime;

// Runs the action on the module at the position, or returns false without running it. The shared
// pointer held here keeps the module alive until the action ends.
template <class Action>
bool WithModule(ULONG position, Action action) {
  const auto module = Platform().Module(position);
  if (!module) return false;
  action(*module);
  return true;
}

}  // namespace

// ---- The test face -------------------------------------------------------------------------

void UseInProcess() {
  RegisterBuiltinClass(CLSID_ModuleDriver, GetDriverClassObject);
  RegisterBuiltinClass(CLSID_ModulePower, GetPowerClassObject);
}
void ResetPlatform() {
  // Modules and power state are held separately, so both need their own reset.
  Platform().Reset();
  ResetPowerServer();
}

bool PlugModule(int unit, int slot, long moduleId, const std::string& model) {
  const bool written = hardware::ModifyFile(hardware::kUnitsFile, [&](hardware::IniDocument& units) {
    const std::string section = hardware::SlotSection(unit, slot);
    units.AddSection(hardware::UnitSection(unit));
    // Dropping the old section first keeps settings of an earlier module in this slot from passing
    // to the new one.
    units.RemoveSection(section);
    units.Set(section, hardware::kModuleId, std::to_string(moduleId));
    units.Set(section, hardware::kModuleName, model);
    units.Set(section, hardware::kModuleModel, model);
    return true;
  });
  // Makes the change visible to the very next call instead of leaving it to the driver's own check
  // of the description.
  Platform().Reload();
  return written;
}

bool UnplugModule(int unit, int slot) {
  const bool written = hardware::ModifyFile(hardware::kUnitsFile, [&](hardware::IniDocument& units) {
    return units.RemoveSection(hardware::SlotSection(unit, slot));
  });
  Platform().Reload();
  return written;
}

void FailCall(DriverCall call, HRESULT hr, ULONG position) { Platform().SetFailure(call, position, hr); }
void ClearFailures() { Platform().ClearFailures(); }

bool QueueFrame(ULONG position, const std::vector<BYTE>& payload, BYTE flags) {
  return WithModule(position, [&](SimulatedModule& module) { module.QueueFrame(payload, flags); });
}
bool QueueBytes(ULONG position, const std::vector<BYTE>& bytes, bool notify) {
  return WithModule(position, [&](SimulatedModule& module) { module.QueueBytes(bytes, notify); });
}
bool StallOutput(ULONG position, int afterBytes) {
  return WithModule(position, [&](SimulatedModule& module) { module.StallOutput(afterBytes); });
}
// False also when no module is at the position, so a test that needs the difference must check for
// the module separately.
bool OutputStalled(ULONG position) {
  bool stalled = false;
  WithModule(position, [&](SimulatedModule& module) { stalled = module.OutputStalled(); });
  return stalled;
}
bool HoldTransmitterBusy(ULONG position, bool busy) {
  return WithModule(position, [&](SimulatedModule& module) { module.HoldTransmitterBusy(busy); });
}
std::vector<LinkEvent> LinkRecord(ULONG position) {
  const auto module = Platform().Module(position);
  return module ? module->Record() : std::vector<LinkEvent>{};
}
bool LinkRecordHas(ULONG position, const std::string& text) {
  // Searches a copy of the record, so events added meanwhile are not seen. The match is a
  // case-sensitive substring.
  for (const LinkEvent& event : LinkRecord(position))
    if (event.text.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace norrik::moduledriver

// ---- Exports of the in-process server ------------------------------------------------------

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  // Any other class goes to the driver's function, which refuses all but its own CLSID.
  if (rclsid == CLSID_ModulePower) return norrik::moduledriver::GetPowerClassObject(rclsid, riid, ppv);
  return norrik::moduledriver::GetDriverClassObject(rclsid, riid, ppv);
}

// The simulated modules run threads of this library for the rest of the process.
STDAPI DllCanUnloadNow() { return S_FALSE; }

STDAPI DllRegisterServer() {
  return norrik::UpdateRegistryFromScript(NorrikThisModule(), norrik::moduledriver::kRegistryScript, true);
}

STDAPI DllUnregisterServer() {
  return norrik::UpdateRegistryFromScript(NorrikThisModule(), norrik::moduledriver::kRegistryScript, false);
}
