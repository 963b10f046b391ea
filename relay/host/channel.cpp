#include "relay/host/channel.h"

#include <chrono>

#include "platform/win32/threads.h"
#include "relay/framework/buffer_pool.h"
#include "relay/framework/end_thread.h"

namespace {

constexpr SIZE_T kWorkerStackSize = 1000000;
// How long the worker sleeps between looks when nothing wakes it; a request wakes it at once.
constexpr auto kWorkerIdleWait = std::chrono::milliseconds(100);

}  // namespace

CChannel::CChannel() : CRequestWait(0) {
  Register(&CChannel::OnOutbound, this, 3, 0, 0, 0);
  Register(&CChannel::OnInbound, this, 4, 0, 0, 0);
  m_hThread = CreateThread(nullptr, kWorkerStackSize, &CChannel::ChannelThread, this, 0, nullptr);
  if (m_hThread) SetThreadPriority(m_hThread, THREAD_PRIORITY_NORMAL);
}

CChannel::~CChannel() {
  EndWorkerThread();
  Unregister(kAllSlots);
}

void CChannel::SetFlags(WORD mask, bool on) {
  if (on)
    m_wStateFlags.fetch_or(mask);
  else
    m_wStateFlags.fetch_and(static_cast<WORD>(~mask));
}

BYTE CChannel::Request(BYTE code) {
  const DWORD start = GetTickCount();
  const DWORD limit = m_dwRequestTimeout;
  auto remaining = [&]() -> DWORD {
    const DWORD elapsed = GetTickCount() - start;  // unsigned: a wrap of the counter does no harm
    return elapsed >= limit ? 0 : limit - elapsed;
  };
  // Waits, within the time left, until `ready` holds; false when the time ran out first.
  auto waitFor = [&](std::unique_lock<std::mutex>& lock, auto ready) {
    while (!ready()) {
      const DWORD left = remaining();
      if (left == 0) return false;
      m_RequestChanged.wait_for(lock, std::chrono::milliseconds(left));
    }
    return true;
  };
  std::unique_lock lock(m_RequestLock);
  // One requester at a time; a request left by a requester that timed out may also still wait
  // for the worker.
  if (!waitFor(lock, [&] { return !m_bRequesterActive && m_bRequest == 0; })) return kRequestTimedOut;
  m_bRequesterActive = true;
  const DWORD seq = ++m_dwRequestSeq;
  m_bRequest = code;
  m_RequestChanged.notify_all();
  const bool answered = waitFor(lock, [&] { return m_dwAnsweredSeq == seq; });
  m_bRequesterActive = false;
  m_RequestChanged.notify_all();
  if (!answered) return kRequestTimedOut;
  return m_bAnswer == kRequestDone ? kRequestDone : kRequestFailed;
}

DWORD CChannel::ChannelThread(LPVOID parameter) {
  static_cast<CChannel*>(parameter)->RunWorker();
  return 0;
}

void CChannel::RunWorker() {
  m_bThreadRunning = 1;
  for (bool end = false; !end;) {
    BYTE code;
    DWORD seq;
    {
      std::unique_lock lock(m_RequestLock);
      if (!m_RequestChanged.wait_for(lock, kWorkerIdleWait, [&] { return m_bRequest != 0; }))
        continue;
      code = m_bRequest;
      seq = m_dwRequestSeq;
      m_bRequest = 0;
    }
    BYTE answer = kRequestFailed;
    switch (code) {
      case kRequestOpen:
        answer = Open() ? kRequestDone : kRequestFailed;
        break;
      case kRequestClose:
        answer = Close() ? kRequestDone : kRequestFailed;
        break;
      case kRequestEndThread:
        answer = kRequestDone;
        end = true;
        break;
      default:
        break;
    }
    std::lock_guard lock(m_RequestLock);
    m_bAnswer = answer;
    m_dwAnsweredSeq = seq;
    m_RequestChanged.notify_all();
  }
  m_bThreadRunning = 0;
}

void CChannel::EndWorkerThread() {
  if (!m_hThread) return;
  // A worker busy in a long Open or Close lets the request time out and gets asked again; once
  // it has answered it is on its way out and is only waited for.
  bool answered = false;
  const auto ask = [&] {
    if (!answered) answered = Request(kRequestEndThread) == kRequestDone;
  };
  // The worker works on this channel until it ends: no giving up here, only a report for each
  // bound that passes.
  while (!EndThread(m_hThread, ask, kEndThreadBoundMs, "channel worker")) {
  }
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}

DWORD CChannel::OnOutbound(void* context, BYTE* buffer, DWORD length) {
  auto* channel = static_cast<CChannel*>(context);
  if (!buffer) return FALSE;
  if (!channel->IsEnabled()) {
    g_BufferPool.Release(buffer);
    return FALSE;
  }
  return channel->Send(buffer, length) ? TRUE : FALSE;
}

DWORD CChannel::OnInbound(void* context, BYTE* buffer, DWORD length) {
  auto* channel = static_cast<CChannel*>(context);
  if (!buffer) return FALSE;
  if (!channel->IsEnabled()) {
    g_BufferPool.Release(buffer);
    return FALSE;
  }
  return channel->Dispatch(2, 0, 0, 0, buffer, length);
}
