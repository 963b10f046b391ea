// One client connection to a local server, shared by every proxy made over it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/interfaces.h"
#include "platform/com/remote_socket.h"
#include "platform/com/remote_wire.h"

namespace norrik::remote {

// Made around a call's wait for its reply. On a thread that serves a local server's clients,
// the server no longer counts it among those that serve while it waits (so that a request the
// call leads to, maybe to this very server, gets a thread of its own); false, counting nothing,
// when the server already holds as many such threads as it allows: the call then fails with
// kServerTooBusy rather than wait for a thread that only its own end would free. Elsewhere they
// do nothing. Defined with the server.
bool EnterOutgoingCall();
void LeaveOutgoingCall();

// A reply frame and where its body begins (after the kind and call id).
struct Reply {
  std::vector<std::uint8_t> bytes;
  std::size_t offset = 0;
  Reader Body() const { return Reader(bytes.data() + offset, bytes.size() - offset); }
};

// Carries calls over one connected socket. Threads that call at once are pipelined: each sends
// its request as soon as the socket is free, and one waiting thread at a time reads the replies
// for all of them, in the order the server answers, handing each to its caller. So threads that
// share a proxy keep the connection busy instead of queueing for whole round trips. Thread-safe.
// Once the connection breaks (the server is gone, a reply is late or malformed) every call,
// waiting or later, fails.
class Channel {
 public:
  // Takes over `fd`, closed with the channel.
  explicit Channel(int fd);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // A request of `op`: the caller writes its arguments after what this wrote, then passes it to
  // Call.
  static Writer Request(Op op);
  // Sends `request` and waits (bounded by NORRIK_CALL_TIMEOUT_MS per reply, default 120 s) for
  // its reply; `reply.Body()` then reads after the call id. RPC_E_DISCONNECTED once the server
  // is gone or late, RPC_E_INVALID_DATA for a reply that does not answer a call.
  HRESULT Call(Writer& request, Reply& reply);
  // A call whose reply is only the server's HRESULT.
  HRESULT CallForResult(Writer& request);
  // Tells the server (one way) that the handle is no longer used.
  void Release(std::uint32_t handle);

 private:
  // A call under way. Waiters are kept by the channel and reused, never freed while it lives,
  // so that a reply's reader may wake one after letting the lock go.
  struct Waiter {
    std::vector<std::uint8_t>* reply = nullptr;
    std::uint32_t id = 0;
    bool sent = false;  // its request is out: the thread can read replies in its turn
    bool done = false;
    HRESULT hr = S_OK;
    std::condition_variable wake;
  };
  bool Send(Writer& frame);
  // Hands the reply in frame_ to its caller: the waiter, or null (and the channel broken) when
  // it answers no call under way. Caller holds mutex_.
  Waiter* Deliver();
  // Reads replies until none is left whole in the buffer, waking the callers other than `me`.
  // Caller holds `lock` on mutex_ and no other thread reads.
  void ReadReplies(std::unique_lock<std::mutex>& lock, const Waiter* me);
  // Once a request could not be sent: the reason a server that refused the connection gave, when
  // it has arrived, else RPC_E_DISCONNECTED. Caller holds `lock` on mutex_.
  HRESULT WhyNotSent(std::unique_lock<std::mutex>& lock);
  // Fails every waiting call with `hr` and every later one. Caller holds mutex_.
  void Break(HRESULT hr);
  // Wakes a thread still waiting, to read in its turn. Caller holds mutex_.
  void HandOverReading();

  const int fd_;
  const int replyTimeoutMs_;
  std::mutex sendMutex_;  // one frame at a time on the socket
  std::mutex mutex_;      // what follows
  bool broken_ = false;
  bool reading_ = false;  // a thread reads replies; only it uses receiver_ and frame_
  std::uint32_t nextCall_ = 0;
  std::vector<Waiter*> waiting_;                 // calls under way
  std::vector<std::unique_ptr<Waiter>> waiters_;  // every waiter made
  std::vector<Waiter*> spare_;                    // waiters not in use
  FrameReceiver receiver_;
  std::vector<std::uint8_t> frame_;
};

}  // namespace norrik::remote
