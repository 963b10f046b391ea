// The NI-Device access layer: CDeviceLink holds one interface object of the library with the
// buffers lent to it and turns the library's events into calls of its virtual handlers;
// CGpibDeviceLink sets up a GPIB device interface.
//
// Every operation returns a status code (NiDeviceStatus of nidevice.h; StatusToText in
// simple_device.h gives its name) and never throws, except Create and CreateGpib, which raise CNiBindError
// (ni_binding.h) when the library cannot be bound.
//
// Threading: the library calls the handlers on its own event thread. The remembered buffers are
// guarded by the link's lock, which is never held while a handler runs or the library is
// called, so a handler may call the link's operations. The interface object is deleted, and its
// event thread stopped, by Destroy; a derived class must call Destroy in its own destructor
// before its handlers' state goes.
#pragma once

#include <cstdint>
#include <mutex>

#include "gpibtool/msg_buffer.h"
#include "platform/nidevice/nidevice.h"

class CDeviceLink {
 public:
  CDeviceLink() = default;
  virtual ~CDeviceLink();
  CDeviceLink(const CDeviceLink&) = delete;
  CDeviceLink& operator=(const CDeviceLink&) = delete;

  // Creates the interface object from a settings record (kNiSettingsSize bytes), enables it
  // when asked and installs the callbacks of events 1, 2 and 5. kNiStatusAlreadyCreated when an
  // object exists already; a failing step deletes what was created and gives the step's mapped
  // result.
  LONG Create(const BYTE* settings, bool enable);
  // Deletes the interface object; kNiStatusDeviceNotEnabled when there is none. On success the
  // buffers lent to the library are forgotten (they belong to the caller).
  LONG Destroy();

  // Lends `buffer` to the library to receive the next message (kNiStatusMsgBufferInvalid without
  // buffer, data or capacity; kNiStatusInputQueueAlreadyEnabled when one is lent already). The buffer must live until it comes back with an
  // event, the link is destroyed, or the call fails.
  LONG PostInputBuffer(CMsgBuffer* buffer, bool keepPosted);
  // Queues `buffer` (its Length bytes) as the answer to the next read (kNiStatusMsgBufferInvalid
  // without buffer or data, with length 0 or above the capacity;
  // kNiStatusResponseMsgAlreadyQueued when an answer is queued already).
  LONG QueueResponse(CMsgBuffer* buffer, bool keep);
  LONG WithdrawResponse();
  LONG RequestService();
  LONG ClearServiceRequest();
  // Whether an answer is queued and not yet sent or withdrawn.
  bool HasQueuedResponse() const;
  bool IsCreated() const;

  // The status code of a library result; kNiResultUntouched (nothing written) and unknown results
  // give kNiStatusDriverFault.
  static LONG MapDriverError(std::int32_t result);
  // The handlers' reason for the library's reason of events 1 and 2: 0 to 6 give -1, -1, 0, 1,
  // 2, 2, 2; any other reason gives -1 (not processed).
  static int MapReason(std::int32_t reason);

  // The callbacks handed to the library; the context is the CDeviceLink.
  static std::int32_t NiEvent1Callback(std::int32_t reason, std::uint32_t count, void* context, std::int32_t bufferFlag);
  static std::int32_t NiEvent2Callback(std::int32_t reason, std::uint32_t count, void* context, std::int32_t bufferFlag);
  static std::int32_t NiEvent3Callback(std::int32_t reason, std::uint32_t count, void* context, std::int32_t bufferFlag);
  static std::int32_t NiEvent4Callback(std::int32_t reason, std::uint32_t count, void* context, std::int32_t bufferFlag);
  static std::int32_t NiEvent5Callback(std::int32_t reason, std::uint32_t count, void* context, std::int32_t bufferFlag);

 protected:
  // A message came in; `buffer` is the input buffer handed back (its Length the bytes
  // received) or null. Returns the 8-bit answer given to the library.
  virtual BYTE OnInputMessage(int reason, CMsgBuffer* buffer) = 0;
  // An answer was sent; `buffer` is the queued buffer handed back, or null.
  virtual void OnResponseSent(int reason, CMsgBuffer* buffer) = 0;
  virtual BYTE OnSerialPoll() { return 0; }
  virtual void OnEvent5() = 0;
  virtual BYTE OnEvent4() { return 0; }

  // Installs `callback` for `event` through entry 3 with the link as context;
  // kNiStatusDeviceNotEnabled without object.
  LONG InstallCallback(std::int32_t event, NiEventCallback callback);

 private:
  NiDeviceInterfaceObj* InterfaceObject() const;
  // Calls table entry `index`, which takes only the object and the result place;
  // kNiStatusDeviceNotEnabled without object, like every other operation.
  LONG CallPlainEntry(int index);
  // Hands back the remembered buffer of event 1 or 2 when the library returns it.
  CMsgBuffer* TakeBuffer(CMsgBuffer* CDeviceLink::*which, std::uint32_t count, std::int32_t bufferFlag);

  mutable std::mutex m_lock;
  NiDeviceInterfaceObj* m_pInterface = nullptr;
  bool m_bEnabled = false;
  CMsgBuffer* m_pInputBuffer = nullptr;
  CMsgBuffer* m_pResponseBuffer = nullptr;
};

class CGpibDeviceLink : public virtual CDeviceLink {
 public:
  // Checks the settings (primary 0 to 30, secondary 0 to 30 or 255, type 0 to 2; else
  // kNiStatusDeviceSettingsInvalid without calling the library), fills the settings record and creates the interface object.
  LONG CreateGpib(BYTE primary, BYTE secondary, int interfaceType, BYTE flag36, DWORD value4, bool enable);
  LONG InstallEvent3Callback();
  LONG InstallEvent4Callback();

  // The settings record CreateGpib passes (exposed for tests).
  static void FillSettings(BYTE (&record)[kNiSettingsSize], BYTE primary, BYTE secondary, int interfaceType,
                           BYTE flag36, DWORD value4);
};
