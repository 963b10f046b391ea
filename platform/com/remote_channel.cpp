#include "platform/com/remote_channel.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace norrik::remote {

namespace {

// A reply that takes longer than this ends the connection.
int ReplyTimeoutMs() {
  return PositiveIntFromEnvironment("NORRIK_CALL_TIMEOUT_MS", 120000);
}

// Where the call id sits in a request's body (after its kind).
constexpr std::size_t kCallIdOffset = 1;

}  // namespace

Channel::Channel(int fd) : fd_(fd), replyTimeoutMs_(ReplyTimeoutMs()), receiver_(fd) {}

Channel::~Channel() { close(fd_); }

Writer Channel::Request(Op op) {
  Writer w;
  w.U8(static_cast<std::uint8_t>(Kind::Request));
  w.U32(0);  // the call id, given when the request is sent
  w.U8(static_cast<std::uint8_t>(op));
  return w;
}

bool Channel::Send(Writer& frame) {
  std::lock_guard lock(sendMutex_);
  return SendFrame(fd_, frame.Frame());
}

void Channel::Break(HRESULT hr) {
  broken_ = true;
  for (Waiter* w : waiting_) {
    if (w->done) continue;
    w->done = true;
    w->hr = hr;
    w->wake.notify_one();
  }
}

void Channel::HandOverReading() {
  if (reading_) return;
  for (Waiter* w : waiting_) {
    if (w->sent && !w->done) {
      w->wake.notify_one();
      return;
    }
  }
}

Channel::Waiter* Channel::Deliver() {
  Reader r(frame_.data(), frame_.size());
  std::uint8_t kind;
  std::uint32_t id;
  Waiter* w = nullptr;
  std::int32_t refusal;
  if (r.U8(kind) && kind == static_cast<std::uint8_t>(Kind::Refused) && r.U32(id) && r.I32(refusal) &&
      FAILED(refusal)) {
    // The server refused the connection (it is past its bound): every call fails with its reason.
    Break(refusal);
    return nullptr;
  }
  r = Reader(frame_.data(), frame_.size());
  if (r.U8(kind) && kind == static_cast<std::uint8_t>(Kind::Reply) && r.U32(id)) {
    for (Waiter* candidate : waiting_)
      if (candidate->id == id && !candidate->done) w = candidate;
  }
  if (!w) {
    if (!broken_) Break(RPC_E_INVALID_DATA);
    return nullptr;
  }
  w->reply->swap(frame_);
  w->done = true;
  return w;
}

void Channel::ReadReplies(std::unique_lock<std::mutex>& lock, const Waiter* me) {
  reading_ = true;
  lock.unlock();
  bool received = receiver_.Receive(frame_, replyTimeoutMs_);
  lock.lock();
  // Replies that came together are handed out together; their callers are woken once the
  // lock is free, so that none of them wakes only to wait for it.
  constexpr std::size_t kWakeBatch = 16;
  Waiter* woken[kWakeBatch];
  std::size_t n = 0;
  for (;;) {
    if (!received) {
      Break(RPC_E_DISCONNECTED);
      break;
    }
    Waiter* w = Deliver();
    if (!w) break;
    if (w != me) {
      if (n < kWakeBatch)
        woken[n++] = w;
      else
        w->wake.notify_one();
    }
    if (!receiver_.FrameReady()) break;
    received = receiver_.Receive(frame_, replyTimeoutMs_);  // whole in the buffer: no wait
  }
  reading_ = false;
  if (n == 0) return;
  lock.unlock();
  for (std::size_t i = 0; i < n; ++i) woken[i]->wake.notify_one();
  lock.lock();
}

HRESULT Channel::WhyNotSent(std::unique_lock<std::mutex>& lock) {
  if (reading_ || broken_) return RPC_E_DISCONNECTED;
  // A server that refuses a connection says why before it closes it: that is what is there.
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) != 1) return RPC_E_DISCONNECTED;
  reading_ = true;
  lock.unlock();
  const bool received = receiver_.Receive(frame_, 1000);
  lock.lock();
  reading_ = false;
  Reader r(frame_.data(), frame_.size());
  std::uint8_t kind;
  std::uint32_t id;
  std::int32_t refusal;
  if (received && r.U8(kind) && kind == static_cast<std::uint8_t>(Kind::Refused) && r.U32(id) && r.I32(refusal) &&
      FAILED(refusal))
    return refusal;
  return RPC_E_DISCONNECTED;
}

HRESULT Channel::Call(Writer& request, Reply& reply) {
  // The server would end the connection on a frame over the limit: the call fails alone.
  if (request.Size() > kMaxFrame) return kMessageTooLarge;
  if (!EnterOutgoingCall()) return kServerTooBusy;
  struct Leave {
    ~Leave() { LeaveOutgoingCall(); }
  } leave;
  Waiter* me;
  {
    std::lock_guard lock(mutex_);
    if (broken_) return RPC_E_DISCONNECTED;
    if (spare_.empty()) {
      waiters_.push_back(std::make_unique<Waiter>());
      spare_.push_back(waiters_.back().get());
    }
    me = spare_.back();
    spare_.pop_back();
    me->reply = &reply.bytes;
    me->id = ++nextCall_;
    me->sent = me->done = false;
    me->hr = S_OK;
    waiting_.push_back(me);
  }
  request.PatchU32(kCallIdOffset, me->id);
  const bool sent = Send(request);
  std::unique_lock lock(mutex_);
  me->sent = true;
  if (!sent && !broken_) Break(WhyNotSent(lock));
  while (!me->done) {
    if (!reading_) {
      ReadReplies(lock, me);
      continue;
    }
    // The reader is bounded by the reply time-out and wakes the next reader when it is done.
    me->wake.wait_for(lock, std::chrono::milliseconds(replyTimeoutMs_));
  }
  const HRESULT hr = me->hr;
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), me));
  spare_.push_back(me);
  HandOverReading();
  if (FAILED(hr)) return hr;
  reply.offset = 1 + 4;  // the kind and the call id, checked when it was read
  return S_OK;
}

HRESULT Channel::CallForResult(Writer& request) {
  Reply reply;
  HRESULT hr = Call(request, reply);
  if (FAILED(hr)) return hr;
  Reader r = reply.Body();
  std::int32_t result;
  return r.I32(result) ? result : RPC_E_INVALID_DATA;
}

void Channel::Release(std::uint32_t handle) {
  {
    std::lock_guard lock(mutex_);
    if (broken_) return;
  }
  Writer w;
  w.U8(static_cast<std::uint8_t>(Kind::OneWay));
  w.U32(0);
  w.U8(static_cast<std::uint8_t>(Op::Release));
  w.U32(handle);
  if (!Send(w)) {
    std::lock_guard lock(mutex_);
    Break(RPC_E_DISCONNECTED);
  }
}

}  // namespace norrik::remote
