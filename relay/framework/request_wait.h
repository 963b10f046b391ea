// A request/answer wait and the two header sizes of a relay layer.
//
// The layers carry it for their header sizes (the protocol-identifier layer's own 4 bytes, the
// room an endpoint leaves in front of what it sends). A waiter arms it for one identifier,
// another thread signals that identifier, and the waiter's Wait returns; one waiter at a time.
// Signal may run on any thread at any time, also while the waiter resets: the event is set and
// closed only under the event lock.
#pragma once

#include <mutex>

#include "platform/win32/sync.h"

class CRequestWait {
 public:
  // Mode 0 (what every relay class uses) sets 2 tries of 5000 ms and header sizes 0; every mode
  // starts unarmed.
  explicit CRequestWait(BYTE mode = 0);
  ~CRequestWait();
  CRequestWait(const CRequestWait&) = delete;
  CRequestWait& operator=(const CRequestWait&) = delete;

  // Arms the wait for `identifier`: takes the wait's lock (held until Reset, so a second waiter
  // on another thread waits here) and makes its event. False when the event cannot be made (the
  // lock is then left again).
  bool Arm(DWORD identifier);
  // After Arm, on the same thread: waits up to tries x time-out for Signal(identifier). True when
  // it came. Leaves the wait armed; Reset ends it.
  bool Wait();
  // When armed for `identifier`: sets the event, true. Otherwise false.
  bool Signal(DWORD identifier);
  // Ends an armed wait (closes the event, forgets the identifier, leaves the
  // lock) and answers true; without an armed wait it does nothing but answer true.
  bool Reset();

  DWORD m_dwTries = 2;
  DWORD m_dwTimeout = 5000;      // per try, in ms
  DWORD m_dwHeaderLength = 0;    // the owning layer's own header, in bytes
  DWORD m_dwHeaderRoom = 0;      // bytes the layers below need free in front of a buffer

 private:
  std::mutex m_EventLock;  // guards the two below; held only for a moment, never across a wait
  HANDLE m_hEvent = nullptr;
  DWORD m_dwAwaited = 0xFFFFFFFF;
  CRITICAL_SECTION m_Lock;  // held by the waiter from Arm to Reset
};
