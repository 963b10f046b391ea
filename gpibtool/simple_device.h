// CSimpleDevice: the GPIB board as a small IEEE 488.2 device that answers "*IDN?", "*SRE?" and
// "*SRE n", keeps a status byte whose MAV bit (0x10) is set while an answer waits, and requests
// service when MAV is enabled in its service request enable register.
//
// Its handlers run on the NI-Device library's event thread and take the device's lock (events
// 1 and 2 may come close together); they write the IN and OUT displays through
// CMessageDisplays, from that thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "gpibtool/device_link.h"

// Where the device shows what it received and sent. Called on the library's event thread, with
// texts of at most 199 bytes (Windows-1252, as received); an implementation must hand the work
// to its own thread and must not wait for it.
class CMessageDisplays {
 public:
  virtual ~CMessageDisplays() = default;
  virtual void ShowInMessage(const char* text) = 0;
  virtual void ShowOutMessage(const char* text) = 0;
};

// The name of a status code, copied into `buffer` (`size` bytes, terminated, cut to fit).
void StatusToText(LONG status, char* buffer, std::size_t size);

class CSimpleDevice : public CGpibDeviceLink {
 public:
  static constexpr const char* kIdentification = "Lumetra Q.Z, SIMPLE GPIB DEVICE, beta 1.3, 4";
  static constexpr DWORD kMessageSize = 4096;
  static constexpr BYTE kMAV = 0x10;

  // Sets the device up on the bus (buffers, link, callbacks, the first posted buffer) and
  // stops at the first failure: the device then exists but does not work, and GetStatus tells
  // why. `displays` must outlive the device. Throws CNiBindError when the library cannot be
  // bound.
  CSimpleDevice(BYTE primary, BYTE secondary, int interfaceType, CMessageDisplays* displays);
  // Takes the device off the bus first (no handler runs after that), then frees its buffers.
  ~CSimpleDevice() override;

  // The last status code and whether the set-up succeeded.
  void GetStatus(LONG* status, bool* working) const;
  BYTE StatusByte() const;
  BYTE ServiceRequestEnable() const;
  bool ServiceRequestPending() const;

  // Parses a received message (Length bytes of the buffer, nothing beyond) and answers it.
  void ProcessCommand(CMsgBuffer* input);

 protected:
  BYTE OnInputMessage(int reason, CMsgBuffer* buffer) override;
  void OnResponseSent(int reason, CMsgBuffer* buffer) override;
  BYTE OnSerialPoll() override;
  void OnEvent5() override {}
  BYTE OnEvent4() override { return 0; }

 private:
  void SendAnswer(const std::string& text);
  void Fail(LONG status);

  std::unique_ptr<CMsgBuffer> m_pInputMsg;
  std::unique_ptr<CMsgBuffer> m_pOutputMsg;
  BYTE m_nPrimary;
  BYTE m_nSecondary;
  BYTE m_STB = 0;
  BYTE m_SRE = 0;
  bool m_bSRQPending = false;
  bool m_bWorking = false;
  LONG m_nStatus = kNiStatusDeviceNotEnabled;
  CMessageDisplays* m_pDisplays;
  mutable std::recursive_mutex m_deviceLock;
};
