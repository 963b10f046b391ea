// The NI-Device library as its callers see it: two exports and an interface object whose table
// of operations is called by index, each call ending with the address of a 32-bit result.
//
// A caller presets the result (the access layer uses kNiResultUntouched) so that a call that
// writes nothing can be told from one that succeeded. The library writes kNiResultSuccess or one
// of the failures of NiDeviceResult. Entries the table does not answer leave the result
// untouched.
//
// Events reach the caller through the callbacks it installs (entry 3), always on the interface
// object's own event thread, never inside a call of the table. A callback receives the library's
// reason, the byte count, the context given at installation and a buffer flag: 1 when the event
// hands back the buffer it concerns (event 1: the posted input buffer, filled; event 2: the
// queued answer, sent), 0 otherwise. The library forgets a buffer it hands back; the caller
// posts again to receive the next message.
//
// Memory given to entries 8 and 10 must stay valid until the library hands it back, the answer
// is withdrawn, or the object is deleted.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// What a call writes into its result. The names are those of the access layer's status each one
// maps to; the library's own meaning follows where it gives that result.
enum NiDeviceResult : std::int32_t {
  kNiResultSuccess = 0,
  kNiResultHardwareNotFound = -1,             // no board
  kNiResultHardwareInitializationFault = -2,  // the bus cannot be reached
  kNiResultHardwareDisabled = -4,
  kNiResultDeviceAlreadyExists = -11,         // the address is already served on the bus
  kNiResultDeviceSettingsInvalid = -12,       // invalid settings or arguments
  kNiResultInputQueueAlreadyEnabled = -20,    // an input buffer is already posted
  kNiResultInputQueueBusy = -22,
  kNiResultResponseMsgNotQueued = -23,        // no answer is queued
  kNiResultResponseMsgAlreadyQueued = -24,    // an answer is still queued
  kNiResultOutputQueueBusy = -25,             // -25 and -26 both say the output queue is busy
  kNiResultOutputQueueBusy2 = -26,
  kNiResultMsgBufferInvalid = -32,            // a message buffer without data or size
  kNiResultMsgBufferNotOn32BitBoundary = -33, // a buffer not on a 4-byte boundary
  kNiResultMsgBufferSizeInvalid = -34,
  kNiResultMultiThreadNotSupported = -36,     // a call that must not come from the event thread
  kNiResultEventMsgLoopEnabled = -40,
  kNiResultStbRequestedEventEnabled = -46,
  kNiResultEventMsgUnavailable = -47,
  kNiResultInsufficientMemory = -500,         // no memory
  // Never written by the library: the caller's preset, left when a call writes nothing.
  kNiResultUntouched = -1000,
};

// The access layer's status codes (StatusToText gives their names): what its operations return,
// most of them mapped from a NiDeviceResult.
enum NiDeviceStatus : std::int32_t {
  kNiStatusSuccess = 0,
  kNiStatusDeviceAlreadyExists = 1,
  kNiStatusDeviceNotEnabled = 2,  // also: there is no interface object
  kNiStatusAlreadyCreated = 3,    // an interface object exists already; it has no name
  kNiStatusDeviceSettingsInvalid = 4,
  kNiStatusDriverFault = 5,       // also: the call wrote no result, or one not known
  kNiStatusEventMsgLoopEnabled = 6,
  kNiStatusEventMsgUnavailable = 7,
  kNiStatusHardwareDisabled = 8,
  kNiStatusHardwareInitializationFault = 9,
  kNiStatusHardwareNotFound = 10,
  kNiStatusInputQueueAlreadyEnabled = 11,
  kNiStatusInputQueueBusy = 12,
  kNiStatusInsufficientMemory = 13,
  kNiStatusMsgBufferInvalid = 14,
  kNiStatusMsgBufferNotOn32BitBoundary = 15,
  kNiStatusMsgBufferSizeInvalid = 16,
  kNiStatusMultiThreadNotSupported = 17,
  kNiStatusResponseMsgAlreadyQueued = 18,
  kNiStatusResponseMsgNotQueued = 19,
  kNiStatusOutputQueueBusy = 20,
  kNiStatusStbRequestedEventEnabled = 21,
  kNiStatusStbRequestedEventNotEnabled = 22,
};

struct NiDeviceInterfaceObj;

typedef std::int32_t (*NiEventCallback)(std::int32_t reason, std::uint32_t count, void* context,
                                        std::int32_t bufferFlag);
// The generic type of a table entry; each entry is called through its own type below.
typedef void (*NiTableEntry)();

// The object's first member is its table; the rest belongs to the library.
struct NiDeviceInterfaceObj {
  const NiTableEntry* table;
};

// Entry 2: enables the device on the bus (it then serves its primary address).
typedef void (*NiEnableEntry)(NiDeviceInterfaceObj* self, std::int32_t* result);
// Entry 3: installs the callback of `event` (1 to 5); a null callback removes it.
typedef void (*NiInstallEventEntry)(NiDeviceInterfaceObj* self, std::int32_t event, NiEventCallback callback,
                                    void* context, std::int32_t* result);
// Entry 8: posts the buffer that receives the next message.
typedef void (*NiPostInputEntry)(NiDeviceInterfaceObj* self, void* data, std::uint32_t capacity,
                                 std::int32_t keepPosted, std::int32_t* result);
// Entry 10: queues an answer for the controller's next read.
typedef void (*NiQueueResponseEntry)(NiDeviceInterfaceObj* self, const void* data, std::uint32_t length,
                                     std::int32_t keep, std::int32_t* result);
// Entries 11 (withdraw the queued answer), 13 (request service), 14 (clear the service request).
typedef void (*NiPlainEntry)(NiDeviceInterfaceObj* self, std::int32_t* result);

enum NiDeviceEntryIndex : int {
  kNiEntryEnable = 2,
  kNiEntryInstallEvent = 3,
  kNiEntryPostInput = 8,
  kNiEntryQueueResponse = 10,
  kNiEntryWithdrawResponse = 11,
  kNiEntryRequestService = 13,
  kNiEntryClearServiceRequest = 14,
  kNiTableSize = 16,
};

// The settings record, 48 bytes, little-endian.
enum NiSettingsLayout : std::size_t {
  kNiSettingsSize = 48,
  kNiSettingsOffsetSize = 0,         // 4 bytes: 48
  kNiSettingsOffsetCallerValue = 4,  // 4 bytes
  kNiSettingsOffsetName = 16,        // 16 bytes: "NiDSGpib", zero padded
  kNiSettingsOffsetType = 32,        // 4 bytes: 1, 2 or 3
  kNiSettingsOffsetFlag = 36,        // 1 byte
  kNiSettingsOffsetPrimary = 37,     // 1 byte: 0 to 30
  kNiSettingsOffsetSecondary = 38,   // 1 byte: 0 to 30, or 255 for none
};

typedef NiDeviceInterfaceObj* (*CreateNiDeviceInterfaceObjFn)(const void* settings, std::int32_t* result);
typedef void (*DeleteNiDeviceInterfaceObjFn)(NiDeviceInterfaceObj* object, std::int32_t* result);

// Creates an interface object from a settings record (kNiSettingsSize bytes). Null on failure
// with the reason in *result: kNiResultDeviceSettingsInvalid for a record that is not valid,
// kNiResultHardwareNotFound when the platform root has no GPIB board
// ($NORRIK_ROOT/hardware/gpib-board), kNiResultInsufficientMemory without memory.
__attribute__((visibility("default"))) NiDeviceInterfaceObj* CreateNiDeviceInterfaceObj(const void* settings,
                                                                                        std::int32_t* result);
// Takes the object off the bus, stops its event thread and frees it.
// kNiResultMultiThreadNotSupported when called from one of its own callbacks (the object then
// stays), kNiResultDeviceSettingsInvalid for a null object.
__attribute__((visibility("default"))) void DeleteNiDeviceInterfaceObj(NiDeviceInterfaceObj* object,
                                                                      std::int32_t* result);

}  // extern "C"
