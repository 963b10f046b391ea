/*
 * Runs a small message-driven GPIB device on top of the link class. The constructor prepares both
 * buffers and posts the input one; from then on OnInputMessage passes received bytes to
 * ProcessCommand, and SendAnswer queues the reply from the output buffer and sets MAV.
 * OnResponseSent clears MAV again and drops a service request still pending, while OnSerialPoll
 * reports the status byte. The handlers share the registers and the status under m_deviceLock,
 * which is recursive because OnInputMessage calls ProcessCommand while holding it.
 */
#include "gpibtool/simple_device.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kDisplayCopy = 200;  // bytes, the terminating zero included

// One case per status and no default, so that a status added without a name is flagged by the
// compiler's switch warning; values outside the enumeration fall through to the unknown text.
const char* StatusName(LONG status) {
  switch (static_cast<NiDeviceStatus>(status)) {
    case kNiStatusSuccess: return "NIDEVICE_STATUS_SUCCESS";
    case kNiStatusDeviceAlreadyExists: return "NIDEVICE_STATUS_DEVICE_ALREADY_EXISTS";
    case kNiStatusDeviceNotEnabled: return "NIDEVICE_STATUS_DEVICE_NOT_ENABLED";
    case kNiStatusAlreadyCreated: break;  // the one status without a name
    case kNiStatusDeviceSettingsInvalid: return "NIDEVICE_STATUS_DEVICE_SETTINGS_INVALID";
    case kNiStatusDriverFault: return "NIDEVICE_STATUS_DRIVER_FAULT";
    case kNiStatusEventMsgLoopEnabled: return "NIDEVICE_STATUS_EVENT_MSG_LOOP_ENABLED";
    case kNiStatusEventMsgUnavailable: return "NIDEVICE_STATUS_EVENT_MSG_UNAVAILABLE";
    case kNiStatusHardwareDisabled: return "NIDEVICE_STATUS_HARDWARE_DISABLED";
    case kNiStatusHardwareInitializationFault: return "NIDEVICE_STATUS_HARDWARE_INITIALIZATION_FAULT";
    case kNiStatusHardwareNotFound: return "NIDEVICE_STATUS_HARDWARE_NOT_FOUND";
    case kNiStatusInputQueueAlreadyEnabled: return "NIDEVICE_STATUS_INPUT_QUEUE_ALREADY_ENABLED";
    case kNiStatusInputQueueBusy: return "NIDEVICE_STATUS_INPUT_QUEUE_BUSY";
    case kNiStatusInsufficientMemory: return "NIDEVICE_STATUS_INSUFFICIENT_MEMORY";
    case kNiStatusMsgBufferInvalid: return "NIDEVICE_STATUS_MSG_BUFFER_INVALID";
    case kNiStatusMsgBufferNotOn32BitBoundary: return "NIDEVICE_STATUS_MSG_BUFFER_NOT_ON_32BIT_BOUNDARY";
    case kNiStatusMsgBufferSizeInvalid: return "NIDEVICE_STATUS_MSG_BUFFER_SIZE_INVALID";
    case kNiStatusMultiThreadNotSupported: return "NIDEVICE_STATUS_MULTI_THREAD_NOT_SUPPORTED";
    case kNiStatusResponseMsgAlreadyQueued: return "NIDEVICE_STATUS_RESPONSE_MSG_ALREADY_QUEUED";
    case kNiStatusResponseMsgNotQueued: return "NIDEVICE_STATUS_RESPONSE_MSG_NOT_QUEUED";
    case kNiStatusOutputQueueBusy: return "NIDEVICE_STATUS_OUTPUT_QUEUE_BUSY";
    case kNiStatusStbRequestedEventEnabled: return "NIDEVICE_STATUS_STB_REQUESTED_EVENT_ENABLED";
    case kNiStatusStbRequestedEventNotEnabled: return "NIDEVICE_STATUS_STB_REQUESTED_EVENT_NOT_ENABLED";
  }
  return "Unknown Status Code";
}

// The status of a buffer that could not be made, as the device reports it.
LONG BufferFailure(const CMsgBuffer* buffer) {
  // Null means that the non-throwing new in the constructor failed, so there is no buffer to ask.
  if (!buffer) return kNiStatusInsufficientMemory;
  switch (buffer->Status()) {
    case CMsgBuffer::kSizeInvalid: return kNiStatusMsgBufferSizeInvalid;
    case CMsgBuffer::kNoMemory: return kNiStatusInsufficientMemory;
    case CMsgBuffer::kMisaligned: return kNiStatusMsgBufferNotOn32BitBoundary;
    default: return kNiStatusMsgBufferInvalid;
  }
}

// The displays' copy of a buffer's bytes: at most 199 of them and a terminating zero.
std::string DisplayCopy(const CMsgBuffer& buffer) {
  std::size_t n = std::min<std::size_t>(buffer.Length(), kDisplayCopy - 1);
  return std::string(reinterpret_cast<const char*>(buffer.Data()), n);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The words are views into `text`, valid only as long as its bytes are.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    std::size_t start = at;
    while (at < text.size() && !IsBlank(text[at])) ++at;
    // Trailing blanks leave an empty last word, which is dropped here: " *SRE  16 " gives two
    // words.
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

// A decimal integer with an optional sign and nothing after its digits; values far out of
// range stay out of range without overflowing.
bool ParseDecimal(std::string_view word, long* value) {
  std::size_t at = 0;
  bool negative = false;
  if (at < word.size() && (word[at] == '+' || word[at] == '-')) negative = word[at++] == '-';
  // Refuses an empty word as well as a lone sign.
  if (at == word.size()) return false;
  long v = 0;
  for (; at < word.size(); ++at) {
    if (word[at] < '0' || word[at] > '9') return false;
    // Capping at each digit keeps v * 10 + 9 at 10000009 or less, which fits a 32-bit long.
    // "99999999" ends as 1000000, still above the 255 that *SRE accepts.
    v = std::min(v * 10 + (word[at] - '0'), 1000000L);
  }
  *value = negative ? -v : v;
  return true;
}

}  // namespace

void StatusToText(LONG status, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return;
  const char* name = StatusName(status);
  // Size 0 has been turned away above, as size - 1 would wrap around. With size 9,
  // "NIDEVICE_STATUS_SUCCESS" becomes "NIDEVICE" and the terminator.
  std::size_t n = std::min(std::strlen(name), size - 1);
  std::memcpy(buffer, name, n);
  buffer[n] = '\0';
}

CSimpleDevice::CSimpleDevice(BYTE primary, BYTE secondary, int interfaceType, CMessageDisplays* displays)
    : m_nPrimary(primary), m_nSecondary(secondary), m_pDisplays(displays) {
  m_pInputMsg.reset(new (std::nothrow) CMsgBuffer(kMessageSize));
  if (!m_pInputMsg || !m_pInputMsg->IsValid()) {
    m_nStatus = BufferFailure(m_pInputMsg.get());
    return;
  }
  m_pOutputMsg.reset(new (std::nothrow) CMsgBuffer(kMessageSize));
  if (!m_pOutputMsg || !m_pOutputMsg->IsValid()) {
    m_nStatus = BufferFailure(m_pOutputMsg.get());
    return;
  }
  // Each step stores its result in m_nStatus before testing it, so an early return leaves the
  // reason there and m_bWorking false.
  if ((m_nStatus = CreateGpib(m_nPrimary, m_nSecondary, interfaceType, 1, 0, true)) != kNiStatusSuccess) return;
  if ((m_nStatus = InstallEvent4Callback()) != kNiStatusSuccess) return;
  if ((m_nStatus = InstallEvent3Callback()) != kNiStatusSuccess) return;
  // The input buffer is posted last, when the output buffer that SendAnswer writes into already
  // exists.
  if ((m_nStatus = PostInputBuffer(m_pInputMsg.get(), true)) != kNiStatusSuccess) return;
  m_bWorking = true;
}

// Destroy has to run in this body: by the time the base destructor runs, the buffers and the lock
// are gone and the handlers no longer resolve to this class.
CSimpleDevice::~CSimpleDevice() { Destroy(); }

// Either pointer may be null. Both values are read under one hold of the lock, so they belong
// together.
void CSimpleDevice::GetStatus(LONG* status, bool* working) const {
  std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
  if (status) *status = m_nStatus;
  if (working) *working = m_bWorking;
}

BYTE CSimpleDevice::StatusByte() const {
  std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
  return m_STB;
}

BYTE CSimpleDevice::ServiceRequestEnable() const {
  std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
  return m_SRE;
}

bool CSimpleDevice::ServiceRequestPending() const {
  std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
  return m_bSRQPending;
}

// Also takes success, which updates the status but does not set m_bWorking again: after one
// failure the device stays marked as not working.
void CSimpleDevice::Fail(LONG status) {
  m_nStatus = status;
  if (status != kNiStatusSuccess) m_bWorking = false;
}

BYTE CSimpleDevice::OnInputMessage(int reason, CMsgBuffer* buffer) {
  std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
  if (buffer && buffer->Length() >= 1 && m_pDisplays) {
    m_pDisplays->ShowOutMessage("");
    m_pDisplays->ShowInMessage(DisplayCopy(*buffer).c_str());
  }
  if (buffer && reason == 0) {
    // With a reason other than 0 or 2 the message is not parsed, and the buffer is only posted
    // again.
    ProcessCommand(buffer);
  } else if (buffer && reason == 2) {
    // For reason 2 the command still takes effect, so "*SRE 16" is kept, but an answer is
    // withdrawn. MAV is cleared before the test below, so no service is requested and the handler
    // returns 0.
    ProcessCommand(buffer);
    if (m_STB & kMAV) {
      WithdrawResponse();
      m_STB &= ~kMAV;
    }
  }
  // Needs both an answer waiting and its bit enabled: after "*SRE 16" (0x10), "*IDN?" requests
  // service; with the register at 0 it does not.
  if ((m_STB & kMAV) && (m_SRE & kMAV)) {
    RequestService();
    m_bSRQPending = true;
  }
  // Hands the same buffer back for the next message, after ProcessCommand has finished reading
  // from it.
  Fail(PostInputBuffer(buffer, true));
  return (m_STB & kMAV) ? 1 : 0;
}

void CSimpleDevice::ProcessCommand(CMsgBuffer* input) {
  std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
  if (!input || !input->Data()) return;
  std::string_view message(reinterpret_cast<const char*>(input->Data()), input->Length());
  std::size_t first = message.find_first_not_of(';');
  if (first == std::string_view::npos) return;
  // Only the first non-empty command is taken: in ";;*IDN?;*SRE 1" it starts at 2, the next ';' is
  // at 7, and the 5 bytes "*IDN?" result. Without a later ';', substr cuts the huge count to the
  // end of the message.
  std::string_view command = message.substr(first, message.find(';', first) - first);
  std::vector<std::string_view> words = Words(command);
  if (words.empty()) return;
  std::string keyword(words[0]);
  // Works on a copy, so "*idn?" matches while the received bytes stay as they were.
  for (char& c : keyword)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (keyword == "*IDN?" && words.size() == 1) {
    SendAnswer(kIdentification);
  } else if (keyword == "*SRE?" && words.size() == 1) {
    SendAnswer(std::to_string(m_SRE));
  } else if (keyword == "*SRE" && words.size() == 2) {
    long value = 0;
    // A value that does not parse or lies outside 0 to 255 leaves the register unchanged, without
    // an answer or an error status.
    if (ParseDecimal(words[1], &value) && value >= 0 && value <= 255) m_SRE = static_cast<BYTE>(value);
  }
}

void CSimpleDevice::SendAnswer(const std::string& text) {
  // The queued answer lives in the output buffer: it must not be overwritten while queued.
  if (HasQueuedResponse()) {
    Fail(kNiStatusResponseMsgAlreadyQueued);
    return;
  }
  // Leaves room for the terminating zero, which Length does not count: a register of 16 is stored
  // as '1', '6', 0 with length 2.
  std::size_t n = std::min<std::size_t>(text.size(), m_pOutputMsg->Capacity() - 1);
  std::memcpy(m_pOutputMsg->Data(), text.data(), n);
  m_pOutputMsg->Data()[n] = 0;
  m_pOutputMsg->SetLength(static_cast<DWORD>(n));
  LONG status = QueueResponse(m_pOutputMsg.get(), true);
  if (status == kNiStatusSuccess)
    m_STB |= kMAV;
  else
    Fail(status);
}

void CSimpleDevice::OnResponseSent(int, CMsgBuffer* buffer) {
  std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
  if (buffer && m_pDisplays) m_pDisplays->ShowOutMessage(DisplayCopy(*buffer).c_str());
  // Done whatever the reason given, since the answer no longer waits.
  m_STB &= ~kMAV;
  // After a serial poll the flag is already false, and the request is not cleared a second time.
  if (m_bSRQPending) {
    ClearServiceRequest();
    m_bSRQPending = false;
  }
}

BYTE CSimpleDevice::OnSerialPoll() {
  std::lock_guard<std::recursive_mutex> hold(m_deviceLock);
  // Only the pending flag is dropped; MAV stays set until the answer is sent or withdrawn.
  m_bSRQPending = false;
  return m_STB;
}
