// A module's registers for tests of the module transport: a queue of bytes the module offers,
// every write recorded, and a clock that only moves when the transport sleeps.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/moduledriver/moduledriver.h"
#include "relay/module/link_frame.h"

namespace relay::testing {

class FakeModuleRegisters final : public IModuleRegisters {
 public:
  struct Write {
    DWORD address;
    std::vector<BYTE> bytes;
    DWORD time;  // the fake clock when written
    friend bool operator==(const Write&, const Write&) = default;
  };

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IModuleRegisters) {
      *ppv = static_cast<IModuleRegisters*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the test's stack: counted only to see that every reference comes back.
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }

  HRESULT ReadRegisters(ULONG address, BYTE* buffer, ULONG length) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++reads;
    if (FAILED(failReads)) return failReads;
    for (ULONG i = 0; i < length; ++i) {
      if (address == modulelink::kRegStatus) {
        buffer[i] = Status();
      } else if (address == modulelink::kRegData) {
        buffer[i] = inbound.empty() ? 0xEE : inbound.front();
        if (!inbound.empty()) inbound.pop_front();
        if (stallAfter > 0) --stallAfter;
      } else if (address == modulelink::kRegPower) {
        buffer[i] = power;
      } else {
        buffer[i] = 0;
      }
    }
    return S_OK;
  }
  HRESULT WriteRegisters(ULONG address, const BYTE* buffer, ULONG length) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (FAILED(failWrites)) return failWrites;
    writes.push_back({address, std::vector<BYTE>(buffer, buffer + length), clock ? clock() : 0});
    if (address == modulelink::kRegPower && length > 0) power = buffer[0];
    return S_OK;
  }

  // The module offers these bytes.
  void Offer(const std::vector<BYTE>& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    inbound.insert(inbound.end(), bytes.begin(), bytes.end());
  }
  // The module gives `after` more bytes, then stalls.
  void Stall(int after) {
    std::lock_guard<std::mutex> lock(mutex);
    stallAfter = after;
  }
  std::vector<Write> TakeWrites() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(writes, {});
  }

  std::mutex mutex;
  std::atomic<int> refs{0};
  int reads = 0;
  std::deque<BYTE> inbound;
  std::vector<Write> writes;
  BYTE power = 0;
  BYTE statusBits = 0;      // bits 1 to 4 as the test sets them
  int stallAfter = -1;      // > 0: bytes still given before the module stalls; 0: stalled
  HRESULT failReads = S_OK;
  HRESULT failWrites = S_OK;
  std::function<DWORD()> clock;

 private:
  BYTE Status() const {
    const bool waiting = !inbound.empty() && stallAfter != 0;
    return static_cast<BYTE>((statusBits & 0x1E) | (waiting ? modulelink::kStatusByteWaiting : 0));
  }
};

// A clock that moves only when slept; `onSleep` lets a test change the module meanwhile.
class FakeLinkWaits final : public modulelink::ILinkWaits {
 public:
  DWORD Now() override { return now; }
  void Sleep(DWORD ms) override {
    sleeps.push_back(ms);
    now += ms;
    if (onSleep) onSleep(now);
  }
  bool StopRequested() override { return stop; }

  DWORD now = 0;
  bool stop = false;
  std::vector<DWORD> sleeps;
  std::function<void(DWORD)> onSleep;
};

// A link frame as a module sends it: header (with `extra` header bytes), payload, checksum.
inline std::vector<BYTE> ModuleFrame(const std::vector<BYTE>& payload, BYTE flags, const std::vector<BYTE>& extra = {},
                                     int checksumDelta = 0) {
  std::vector<BYTE> frame = {static_cast<BYTE>(modulelink::kHeaderSize + extra.size()), 0,
                             static_cast<BYTE>(payload.size() >> 8), static_cast<BYTE>(payload.size()), flags};
  frame.insert(frame.end(), extra.begin(), extra.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  DWORD sum = 0;
  for (const BYTE byte : frame) sum += byte;
  sum += static_cast<DWORD>(checksumDelta);
  frame.push_back(static_cast<BYTE>(sum));
  frame.push_back(static_cast<BYTE>(sum >> 8));
  return frame;
}

}  // namespace relay::testing
