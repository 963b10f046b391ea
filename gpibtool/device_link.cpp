/*
 * Drives one NI-Device interface object through its function table and translates between the
 * library's numbers and the program's. Create binds the library, makes the object, enables it on
 * request and installs the callbacks. PostInputBuffer and QueueResponse then lend buffers, and the
 * static callbacks take them back and pass them to the virtual handlers. Operations work on a copy
 * of the object pointer and fail early when it is null, so a Create must have succeeded first. The
 * two buffer pointers are shared with the event thread, and a non-null one marks a buffer as still
 * lent.
 */
#include "gpibtool/device_link.h"

#include <algorithm>
#include <cstring>

#include "gpibtool/ni_binding.h"

namespace {

// Calls entry `index` of the object's table with `arguments` and the result place.
template <typename Entry, typename... Arguments>
std::int32_t CallEntry(NiDeviceInterfaceObj* object, int index, Arguments... arguments) {
  // Starting from kNiResultUntouched keeps a call that writes no result from passing for a
  // success. The cast below is unchecked, so Entry must be the function type of the slot at
  // `index`.
  std::int32_t result = kNiResultUntouched;
  reinterpret_cast<Entry>(object->table[index])(object, arguments..., &result);
  return result;
}

}  // namespace

// When a derived destructor has already destroyed the object, Destroy finds a null pointer here
// and returns without calling the library.
CDeviceLink::~CDeviceLink() { Destroy(); }

LONG CDeviceLink::MapDriverError(std::int32_t result) {
  switch (result) {
    case kNiResultSuccess: return kNiStatusSuccess;
    case kNiResultHardwareNotFound: return kNiStatusHardwareNotFound;
    case kNiResultHardwareInitializationFault: return kNiStatusHardwareInitializationFault;
    case kNiResultHardwareDisabled: return kNiStatusHardwareDisabled;
    case kNiResultDeviceAlreadyExists: return kNiStatusDeviceAlreadyExists;
    case kNiResultDeviceSettingsInvalid: return kNiStatusDeviceSettingsInvalid;
    case kNiResultInputQueueAlreadyEnabled: return kNiStatusInputQueueAlreadyEnabled;
    case kNiResultInputQueueBusy: return kNiStatusInputQueueBusy;
    case kNiResultResponseMsgNotQueued: return kNiStatusResponseMsgNotQueued;
    case kNiResultResponseMsgAlreadyQueued: return kNiStatusResponseMsgAlreadyQueued;
    // Two library results share this status, so a caller cannot tell which of them occurred.
    case kNiResultOutputQueueBusy:
    case kNiResultOutputQueueBusy2: return kNiStatusOutputQueueBusy;
    case kNiResultMsgBufferInvalid: return kNiStatusMsgBufferInvalid;
    case kNiResultMsgBufferNotOn32BitBoundary: return kNiStatusMsgBufferNotOn32BitBoundary;
    case kNiResultMsgBufferSizeInvalid: return kNiStatusMsgBufferSizeInvalid;
    case kNiResultMultiThreadNotSupported: return kNiStatusMultiThreadNotSupported;
    case kNiResultEventMsgLoopEnabled: return kNiStatusEventMsgLoopEnabled;
    case kNiResultStbRequestedEventEnabled: return kNiStatusStbRequestedEventEnabled;
    case kNiResultEventMsgUnavailable: return kNiStatusEventMsgUnavailable;
    case kNiResultInsufficientMemory: return kNiStatusInsufficientMemory;
    default: return kNiStatusDriverFault;
  }
}

int CDeviceLink::MapReason(std::int32_t reason) {
  static const int kReasons[] = {-1, -1, 0, 1, 2, 2, 2};
  // The range test guards the look-up because the reason is signed and comes from outside: 4 reads
  // slot 4 and gives 2, while -3 or 7 never touches the table.
  return reason >= 0 && reason <= 6 ? kReasons[reason] : -1;
}

NiDeviceInterfaceObj* CDeviceLink::InterfaceObject() const {
  // The lock covers just the copying of the pointer and is released before the caller uses it,
  // which lets the operations call the library unlocked.
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pInterface;
}

bool CDeviceLink::IsCreated() const { return InterfaceObject() != nullptr; }

LONG CDeviceLink::Create(const BYTE* settings, bool enable) {
  if (IsCreated()) return kNiStatusAlreadyCreated;
  const NiDeviceBinding& library = BindNiDevice();
  std::int32_t result = kNiResultUntouched;
  NiDeviceInterfaceObj* object = library.create(settings, &result);
  {
    // The pointer is stored before the result is looked at, because Destroy finds the object
    // through m_pInterface and must be able to delete one that came with an error.
    std::lock_guard<std::mutex> hold(m_lock);
    m_pInterface = object;
  }
  if (result != kNiResultSuccess || !object) {
    // A reported success without an object must not reach the caller as success, so it is mapped
    // as kNiResultUntouched and gives kNiStatusDriverFault.
    LONG status = MapDriverError(result == kNiResultSuccess ? kNiResultUntouched : result);
    Destroy();
    return status;
  }
  if (enable) {
    result = CallEntry<NiEnableEntry>(object, kNiEntryEnable);
    if (result != kNiResultSuccess) {
      // Destroy's own status is dropped, so the caller learns why enabling failed and not how the
      // clean-up went.
      Destroy();
      return MapDriverError(result);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_bEnabled = true;
  }
  // Events 3 and 4 are absent because their handlers have defaults; CGpibDeviceLink installs them
  // on request.
  static const std::pair<std::int32_t, NiEventCallback> kCallbacks[] = {
      {1, NiEvent1Callback}, {2, NiEvent2Callback}, {5, NiEvent5Callback}};
  for (const auto& [event, callback] : kCallbacks) {
    LONG status = InstallCallback(event, callback);
    if (status != kNiStatusSuccess) {
      Destroy();
      return status;
    }
  }
  return kNiStatusSuccess;
}

LONG CDeviceLink::Destroy() {
  NiDeviceInterfaceObj* object = InterfaceObject();
  if (!object) return kNiStatusDeviceNotEnabled;
  std::int32_t result = kNiResultUntouched;
  BindNiDevice().destroy(object, &result);
  // When the library refuses the deletion, the object and the lent buffers stay remembered, so
  // IsCreated remains true and Destroy can be called again.
  if (result == kNiResultSuccess) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pInterface = nullptr;
    m_pInputBuffer = nullptr;
    m_pResponseBuffer = nullptr;
    m_bEnabled = false;
  }
  return MapDriverError(result);
}

LONG CDeviceLink::InstallCallback(std::int32_t event, NiEventCallback callback) {
  NiDeviceInterfaceObj* object = InterfaceObject();
  if (!object) return kNiStatusDeviceNotEnabled;
  // The context must be exactly a CDeviceLink pointer, because the callbacks cast it straight back
  // to that type. CDeviceLink is a virtual base of CGpibDeviceLink, so the address of the derived
  // object may differ from this one.
  return MapDriverError(
      CallEntry<NiInstallEventEntry>(object, kNiEntryInstallEvent, event, callback, static_cast<void*>(this)));
}

LONG CDeviceLink::PostInputBuffer(CMsgBuffer* buffer, bool keepPosted) {
  NiDeviceInterfaceObj* object = InterfaceObject();
  if (!object) return kNiStatusDeviceNotEnabled;
  if (!buffer || !buffer->Data() || buffer->Capacity() == 0) return kNiStatusMsgBufferInvalid;
  {
    // The buffer is remembered before the library hears of it: the event may fire on the other
    // thread before the call returns, and TakeBuffer would then find nothing to hand back.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_pInputBuffer) return kNiStatusInputQueueAlreadyEnabled;
    m_pInputBuffer = buffer;
  }
  std::int32_t result = CallEntry<NiPostInputEntry>(object, kNiEntryPostInput, static_cast<void*>(buffer->Data()),
                                                    buffer->Capacity(), std::int32_t{keepPosted});
  if (result != kNiResultSuccess) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The comparison matters because the callback may have taken this buffer meanwhile and another
    // may have been posted; that newer one must stay remembered.
    if (m_pInputBuffer == buffer) m_pInputBuffer = nullptr;
  }
  return MapDriverError(result);
}

LONG CDeviceLink::QueueResponse(CMsgBuffer* buffer, bool keep) {
  NiDeviceInterfaceObj* object = InterfaceObject();
  if (!object) return kNiStatusDeviceNotEnabled;
  // Length is what gets sent, so it must be above 0 and within the storage: with a capacity of
  // 256, lengths 1 to 256 pass and 257 is refused.
  if (!buffer || !buffer->Data() || buffer->Length() == 0 || buffer->Length() > buffer->Capacity()) return kNiStatusMsgBufferInvalid;
  {
    // Test and set happen under one lock, so of two threads queueing at once just one gets
    // through. As with input, the pointer is set before the call because the sent event may come
    // early.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_pResponseBuffer) return kNiStatusResponseMsgAlreadyQueued;
    m_pResponseBuffer = buffer;
  }
  std::int32_t result = CallEntry<NiQueueResponseEntry>(object, kNiEntryQueueResponse,
                                                        static_cast<const void*>(buffer->Data()), buffer->Length(),
                                                        std::int32_t{keep});
  if (result != kNiResultSuccess) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_pResponseBuffer == buffer) m_pResponseBuffer = nullptr;
  }
  return MapDriverError(result);
}

LONG CDeviceLink::CallPlainEntry(int index) {
  NiDeviceInterfaceObj* object = InterfaceObject();
  if (!object) return kNiStatusDeviceNotEnabled;
  return MapDriverError(CallEntry<NiPlainEntry>(object, index));
}

LONG CDeviceLink::WithdrawResponse() {
  LONG status = CallPlainEntry(kNiEntryWithdrawResponse);
  // After a refused withdrawal the library may still be using the buffer, so it stays remembered
  // and HasQueuedResponse keeps answering true.
  if (status == kNiStatusSuccess) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pResponseBuffer = nullptr;
  }
  return status;
}

LONG CDeviceLink::RequestService() { return CallPlainEntry(kNiEntryRequestService); }

LONG CDeviceLink::ClearServiceRequest() { return CallPlainEntry(kNiEntryClearServiceRequest); }

bool CDeviceLink::HasQueuedResponse() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pResponseBuffer != nullptr;
}

CMsgBuffer* CDeviceLink::TakeBuffer(CMsgBuffer* CDeviceLink::*which, std::uint32_t count, std::int32_t bufferFlag) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The member pointer selects the input or the response slot, so both events share one hand-back
  // rule.
  CMsgBuffer* buffer = this->*which;
  // A zero flag means the buffer is not being returned: the handler gets null, the slot stays
  // occupied, and a further post or queue is still refused.
  if (!bufferFlag || !buffer) return nullptr;
  // The slot is emptied before the handler runs, so the handler can lend the same buffer again at
  // once.
  this->*which = nullptr;
  // A count beyond the buffer would let a handler read past it: SetLength cuts it.
  buffer->SetLength(count);
  return buffer;
}

std::int32_t CDeviceLink::NiEvent1Callback(std::int32_t reason, std::uint32_t count, void* context,
                                           std::int32_t bufferFlag) {
  auto* link = static_cast<CDeviceLink*>(context);
  CMsgBuffer* buffer = link->TakeBuffer(&CDeviceLink::m_pInputBuffer, count, bufferFlag);
  // The handler's BYTE is widened to the library's 32-bit return value, so the answer lies between
  // 0 and 255.
  return link->OnInputMessage(MapReason(reason), buffer);
}

std::int32_t CDeviceLink::NiEvent2Callback(std::int32_t reason, std::uint32_t count, void* context,
                                           std::int32_t bufferFlag) {
  auto* link = static_cast<CDeviceLink*>(context);
  CMsgBuffer* buffer = link->TakeBuffer(&CDeviceLink::m_pResponseBuffer, count, bufferFlag);
  link->OnResponseSent(MapReason(reason), buffer);
  return 0;
}

std::int32_t CDeviceLink::NiEvent3Callback(std::int32_t, std::uint32_t, void* context, std::int32_t) {
  return static_cast<CDeviceLink*>(context)->OnSerialPoll();
}

std::int32_t CDeviceLink::NiEvent4Callback(std::int32_t, std::uint32_t, void* context, std::int32_t) {
  return static_cast<CDeviceLink*>(context)->OnEvent4();
}

std::int32_t CDeviceLink::NiEvent5Callback(std::int32_t, std::uint32_t, void* context, std::int32_t) {
  static_cast<CDeviceLink*>(context)->OnEvent5();
  return 0;
}

void CGpibDeviceLink::FillSettings(BYTE (&record)[kNiSettingsSize], BYTE primary, BYTE secondary, int interfaceType,
                                   BYTE flag36, DWORD value4) {
  // Bytes that no field below covers must be zero, since the caller's array arrives uninitialized.
  std::memset(record, 0, sizeof record);
  auto put32 = [&record](std::size_t at, DWORD value) {
    // Writes the low byte first whatever the alignment of `at`: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) record[at + i] = static_cast<BYTE>(value >> (8 * i));
  };
  put32(kNiSettingsOffsetSize, kNiSettingsSize);
  put32(kNiSettingsOffsetCallerValue, value4);
  // Copies the eight characters without a terminator.
  std::memcpy(record + kNiSettingsOffsetName, "NiDSGpib", 8);
  // The record counts interface types from 1: the caller's 0, 1 and 2 are stored as 1, 2 and 3.
  put32(kNiSettingsOffsetType, static_cast<DWORD>(interfaceType + 1));
  record[kNiSettingsOffsetFlag] = flag36;
  record[kNiSettingsOffsetPrimary] = primary;
  record[kNiSettingsOffsetSecondary] = secondary;
}

LONG CGpibDeviceLink::CreateGpib(BYTE primary, BYTE secondary, int interfaceType, BYTE flag36, DWORD value4,
                                 bool enable) {
  // The addresses are unsigned, so upper bounds suffice. Secondary 255 passes and goes into the
  // record unchanged, while 31 to 254 are refused.
  if (primary > 30 || (secondary > 30 && secondary != 255) || interfaceType < 0 || interfaceType > 2)
    return kNiStatusDeviceSettingsInvalid;
  BYTE record[kNiSettingsSize];
  FillSettings(record, primary, secondary, interfaceType, flag36, value4);
  return Create(record, enable);
}

// Needs an existing object, so it comes after CreateGpib; before that it returns
// kNiStatusDeviceNotEnabled.
LONG CGpibDeviceLink::InstallEvent3Callback() { return InstallCallback(3, NiEvent3Callback); }

LONG CGpibDeviceLink::InstallEvent4Callback() { return InstallCallback(4, NiEvent4Callback); }
