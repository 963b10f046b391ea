#include "relay/host/udp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/threads.h"
#include "relay/framework/buffer_pool.h"
#include "relay/framework/drop_counts.h"
#include "relay/framework/end_thread.h"

namespace {

constexpr SIZE_T kReceiveStackSize = 1000000;
// The thread wakes at least this often, also without traffic.
constexpr int kReceiveWaitMs = 100;
// Datagrams read per wake before the stop event is looked at again, and per system call.
constexpr int kDrainLimit = 64;
constexpr int kReceiveBatch = 16;

DWORD LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

// This computer's first IPv4 address by its name, network byte order; 0 when it has none.
DWORD LookUpOwnAddress() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return 0;
  DWORD address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return address;
}

}  // namespace

CUdpSocket::CUdpSocket() = default;

CUdpSocket::~CUdpSocket() { Close(); }

void CUdpSocket::SetReceiveCallback(LayerFunction callback, void* context) {
  if (IsOpen()) return;
  m_pfnReceive = callback;
  m_pReceiveContext = context;
}

bool CUdpSocket::Open() {
  if (IsOpen()) return false;
  m_Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_Socket < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = m_dwBindAddress;
  local.sin_port = htons(static_cast<WORD>(m_dwLocalPort));
  if (bind(m_Socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    CloseDescriptors();
    return false;
  }
  if ((m_dwLocalPort & 0xFFFF) == 0) {
    socklen_t size = sizeof local;
    if (getsockname(m_Socket, reinterpret_cast<sockaddr*>(&local), &size) == 0)
      m_dwLocalPort = ntohs(local.sin_port);
  }
  if (m_dwRemoteAddress == LoopbackAddress()) m_dwOwnAddress = LoopbackAddress();
  if (m_dwOwnAddress == 0) {
    m_dwOwnAddress = LookUpOwnAddress();
    if (m_dwOwnAddress == 0) {
      CloseDescriptors();
      return false;
    }
  }
  // The relay answers hosts one by one and never broadcasts, so SO_BROADCAST stays off.
  m_StopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_StopEvent < 0) {
    CloseDescriptors();
    return false;
  }
  m_dwReceiving = 1;
  m_hThread = CreateThread(nullptr, kReceiveStackSize, &CUdpSocket::ReceiveThread, this, 0, nullptr);
  if (!m_hThread) {
    m_dwReceiving = 0;
    CloseDescriptors();
    return false;
  }
  SetThreadPriority(m_hThread, THREAD_PRIORITY_NORMAL);
  return true;
}

void CUdpSocket::Close() {
  if (!IsOpen()) return;
  StopReceiveThread();
  CloseDescriptors();
}

void CUdpSocket::StopReceiveThread() {
  if (m_hThread) {
    const auto ask = [this] {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t written = write(m_StopEvent, &one, sizeof one);
    };
    // The thread reads this socket and calls its callback until it ends, and Close then closes
    // its descriptors: no giving up here, only a report for each bound that passes.
    while (!EndThread(m_hThread, ask, kEndThreadBoundMs, "UDP receive")) {
    }
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  // Only now, with the thread gone, can nobody be inside the callback.
  m_pfnReceive = nullptr;
  m_pReceiveContext = nullptr;
}

void CUdpSocket::CloseDescriptors() {
  if (m_Socket >= 0) close(m_Socket);
  if (m_StopEvent >= 0) close(m_StopEvent);
  m_Socket = -1;
  m_StopEvent = -1;
}

DWORD CUdpSocket::ReceiveThread(LPVOID parameter) {
  static_cast<CUdpSocket*>(parameter)->ReceiveLoop();
  return 0;
}

void CUdpSocket::ReceiveLoop() {
  for (;;) {
    pollfd waits[2] = {{m_StopEvent, POLLIN, 0}, {m_Socket, POLLIN, 0}};
    const int ready = poll(waits, 2, kReceiveWaitMs);
    if (ready < 0 && errno != EINTR) break;
    if (waits[0].revents & POLLIN) break;
    if (waits[1].revents & (POLLIN | POLLERR)) DrainDatagrams();
  }
  m_dwReceiving = 0;
}

void CUdpSocket::DrainDatagrams() {
  // Several datagrams per system call; each lands in a buffer of its own and is copied once.
  BYTE datagrams[kReceiveBatch][kMaxDatagram];
  iovec spans[kReceiveBatch];
  sockaddr_in senders[kReceiveBatch];
  mmsghdr messages[kReceiveBatch];
  for (int batch = 0; batch < kDrainLimit / kReceiveBatch; ++batch) {
    for (int i = 0; i < kReceiveBatch; ++i) {
      spans[i] = iovec{datagrams[i], kMaxDatagram};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      messages[i].msg_hdr.msg_iov = &spans[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = recvmmsg(m_Socket, messages, kReceiveBatch, MSG_DONTWAIT, nullptr);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return;  // nothing waiting (or a pending error, which this read has cleared)
    }
    for (int i = 0; i < got; ++i) HandOn(datagrams[i], messages[i], senders[i]);
    if (got < kReceiveBatch) return;
  }
}

void CUdpSocket::HandOn(const BYTE* datagram, const mmsghdr& message, const sockaddr_in& sender) {
  // A datagram longer than the buffer arrives cut, with MSG_TRUNC in its flags: it is dropped
  // whole, never passed on in part.
  const DWORD length = message.msg_len;
  const bool cut = (message.msg_hdr.msg_flags & MSG_TRUNC) != 0;
  BYTE* block = nullptr;
  if (!cut && length > 0 && length <= kMaxDatagram && m_pfnReceive) block = g_BufferPool.Alloc(0);
  if (!block) {
    if (cut || length > kMaxDatagram) g_DropCounts.Count(DropReason::kTooLong);
    else if (length == 0) g_DropCounts.Count(DropReason::kMalformed);
    ++m_dwDropped;
    ++m_dwReceived;
    return;
  }
  std::memcpy(block, datagram, length);
  PacketSource source;
  source.known = message.msg_hdr.msg_namelen >= sizeof(sockaddr_in) && sender.sin_family == AF_INET;
  if (source.known) {
    source.address = sender.sin_addr.s_addr;
    source.port = ntohs(sender.sin_port);
  }
  g_BufferPool.SetSource(block, source);
  m_pfnReceive(m_pReceiveContext, block, length);
  ++m_dwReceived;  // counted once handled, so a reader of the count knows the callback is done
}

bool CUdpSocket::Send(BYTE* buffer, DWORD length) {
  if (!buffer) return false;
  bool sent = false;
  if (IsOpen()) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_dwRemoteAddress;
    to.sin_port = htons(static_cast<WORD>(m_dwRemotePort));
    const ssize_t n = sendto(m_Socket, buffer, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    sent = n >= 0 && static_cast<DWORD>(n) == length;
  }
  g_BufferPool.Release(buffer);
  return sent;
}
