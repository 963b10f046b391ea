// The platform's module-driver server: the one way to reach the modules of the instrument.
//
// An in-process COM server (libnorrik-moduledriver.so, registered by norrik-regsvr). A client
// creates an instance of CLSID_ModuleDriver, runs it (OleRun) and asks it for IModuleDriver;
// every module sits at a position and is reached through its module object, from which the
// register, identification and event interfaces come by QueryInterface.
//
// A module position is four bytes packed into 32 bits, the first byte in the lowest bits: two
// leading bytes, the unit, the slot. MakeModulePosition builds one.
//
// Every method returns an HRESULT. Failures come with no error object; callers tag them with
// the interface's IID themselves. Methods may be called from any thread.
#pragma once

#include "platform/com/combase.h"
#include "platform/com/interfaces.h"

inline constexpr CLSID CLSID_ModuleDriver = MakeGuid("{3BAFFAFF-C20D-4FAF-96D5-203E7DC0752E}");

// The size of the identification record that IModuleEeprom moves.
inline constexpr ULONG kModuleIdentificationSize = 127;

constexpr ULONG MakeModulePosition(BYTE first, BYTE second, BYTE unit, BYTE slot) {
  return static_cast<ULONG>(first) | static_cast<ULONG>(second) << 8 | static_cast<ULONG>(unit) << 16 |
         static_cast<ULONG>(slot) << 24;
}
constexpr BYTE ModulePositionUnit(ULONG position) { return static_cast<BYTE>(position >> 16); }
constexpr BYTE ModulePositionSlot(ULONG position) { return static_cast<BYTE>(position >> 24); }

struct IModuleObject;
struct IModuleEventSink;

struct IModuleDriver : IUnknown {
  // Takes the module list afresh from the hardware.
  virtual HRESULT Initialize() = 0;
  // Fills `positions` with up to *count positions; *count is the capacity on the way in and the
  // number filled on the way out. E_POINTER for a null argument.
  virtual HRESULT GetModulePositions(ULONG* positions, LONG* count) = 0;
  // The module object at a position in *module (a reference the caller releases); S_FALSE with
  // null when no module is there.
  virtual HRESULT GetModule(ULONG position, IModuleObject** module) = 0;
  virtual HRESULT GetModuleCount(LONG* count) = 0;

 protected:
  ~IModuleDriver() = default;
};
DECLARE_INTERFACE_IID(IModuleDriver, "{44453101-3810-4F9F-AC76-323438BED612}");

struct IModuleObject : IUnknown {
  virtual HRESULT GetAccessMode(BYTE* mode) = 0;
  virtual HRESULT SetAccessMode(BYTE mode) = 0;

 protected:
  ~IModuleObject() = default;
};
DECLARE_INTERFACE_IID(IModuleObject, "{9D2F6D5C-7C66-47A1-84FA-0B71F4E62056}");

struct IModuleRegisters : IUnknown {
  // Exactly `length` bytes move at `address`: a read of register 4 takes that many bytes of the
  // module's output, a write of register 4 gives it that many bytes.
  virtual HRESULT ReadRegisters(ULONG address, BYTE* buffer, ULONG length) = 0;
  virtual HRESULT WriteRegisters(ULONG address, const BYTE* buffer, ULONG length) = 0;

 protected:
  ~IModuleRegisters() = default;
};
DECLARE_INTERFACE_IID(IModuleRegisters, "{DBB3EB5A-6B48-437B-AB2D-796F9EF68518}");

struct IModuleEeprom : IUnknown {
  // `record` holds kModuleIdentificationSize bytes.
  virtual HRESULT ReadIdentification(BYTE* record) = 0;
  virtual HRESULT WriteIdentification(const BYTE* record) = 0;

 protected:
  ~IModuleEeprom() = default;
};
DECLARE_INTERFACE_IID(IModuleEeprom, "{B0B0CA72-AA85-4E72-8EEF-0C96761B0792}");

struct IModuleEvents : IUnknown {
  // Takes a reference to `sink` (replacing an earlier one; null stops the events). The sink's
  // OnDataReady is called on the driver's own thread, once for each frame the module queues.
  virtual HRESULT Advise(IModuleEventSink* sink) = 0;
  virtual HRESULT PrepareEvents() = 0;

 protected:
  ~IModuleEvents() = default;
};
DECLARE_INTERFACE_IID(IModuleEvents, "{9A0B5BF2-440B-434B-8FAA-B449F14224C5}");

struct IModuleEventSink : IUnknown {
  virtual HRESULT OnDataReady(ULONG first, ULONG second) = 0;
  virtual HRESULT OnEvent(ULONG event) = 0;

 protected:
  ~IModuleEventSink() = default;
};
DECLARE_INTERFACE_IID(IModuleEventSink, "{F09BB2E8-F006-43BA-B8A8-74C5603725D8}");
