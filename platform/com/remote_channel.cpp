#include "platform/com/remote_channel.h"

#include <unistd.h>

#include <cstdlib>

namespace norrik::remote {

namespace {

// A reply that takes longer than this ends the connection.
int ReplyTimeoutMs() {
  const char* s = std::getenv("NORRIK_CALL_TIMEOUT_MS");
  int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : 120000;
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
  for (auto& [id, w] : waiting_) {
    if (w->done) continue;
    w->done = true;
    w->hr = hr;
    w->wake.notify_one();
  }
}

void Channel::HandOverReading() {
  if (reading_) return;
  for (auto& [id, w] : waiting_) {
    if (w->sent && !w->done) {
      w->wake.notify_one();
      return;
    }
  }
}

void Channel::ReadOneReply(std::unique_lock<std::mutex>& lock) {
  reading_ = true;
  lock.unlock();
  const bool received = receiver_.Receive(frame_, replyTimeoutMs_);
  lock.lock();
  reading_ = false;
  if (!received) {
    Break(RPC_E_DISCONNECTED);
    return;
  }
  Reader r(frame_.data(), frame_.size());
  std::uint8_t kind;
  std::uint32_t id;
  auto it = waiting_.end();
  if (r.U8(kind) && kind == static_cast<std::uint8_t>(Kind::Reply) && r.U32(id)) it = waiting_.find(id);
  if (it == waiting_.end() || it->second->done) {
    Break(RPC_E_INVALID_DATA);
    return;
  }
  Waiter& w = *it->second;
  w.reply->swap(frame_);
  w.done = true;
  w.wake.notify_one();
}

HRESULT Channel::Call(Writer& request, Reply& reply) {
  Waiter me;
  me.reply = &reply.bytes;
  std::uint32_t id;
  {
    std::lock_guard lock(mutex_);
    if (broken_) return RPC_E_DISCONNECTED;
    id = ++nextCall_;
    waiting_.emplace(id, &me);
  }
  request.PatchU32(kCallIdOffset, id);
  const bool sent = Send(request);
  std::unique_lock lock(mutex_);
  me.sent = true;
  if (!sent) Break(RPC_E_DISCONNECTED);
  while (!me.done) {
    if (!reading_) {
      ReadOneReply(lock);
      continue;
    }
    // The reader is bounded by the reply time-out and wakes the next reader when it is done.
    me.wake.wait_for(lock, std::chrono::milliseconds(replyTimeoutMs_));
  }
  waiting_.erase(id);
  HandOverReading();
  if (FAILED(me.hr)) return me.hr;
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
