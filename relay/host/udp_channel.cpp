/*
 * Wraps one UDP socket in a reader-writer lock: sends and look-ups share it, while setters, the
 * open and the socket's removal hold it alone. A failed open or a close deletes the socket and
 * nothing makes another, so later calls find null and fail or do nothing.
 */
#include "relay/host/udp_channel.h"

#include <mutex>
#include <new>

#include "relay/framework/buffer_pool.h"

// A failed allocation leaves null, which acts like a closed channel.
CUdpChannel::CUdpChannel() : m_pSocket(new (std::nothrow) CUdpSocket) {}

CUdpChannel::~CUdpChannel() {
  // The worker carries out the close, so this must come before ending it.
  if (TestFlags(kStateOpen)) RequestClose();
  EndWorkerThread();
}

bool CUdpChannel::Send(BYTE* buffer, DWORD length) {
  std::shared_lock lock(m_SocketLock);
  if (!m_pSocket) {
    lock.unlock();
    if (buffer) g_BufferPool.Release(buffer);
    return false;
  }
  return m_pSocket->Send(buffer, length);
}

void* CUdpChannel::GetLink() {
  std::shared_lock lock(m_SocketLock);
  return m_pSocket.get();
}

void CUdpChannel::SetRemoteAddress(DWORD address) {
  ChangeSocket([&](CUdpSocket& socket) { socket.m_dwRemoteAddress = address; });
}

void CUdpChannel::SetRemotePort(WORD port) {
  ChangeSocket([&](CUdpSocket& socket) { socket.m_dwRemotePort = port; });
}

void CUdpChannel::SetLocalPort(WORD port) {
  ChangeSocket([&](CUdpSocket& socket) { socket.m_dwLocalPort = port; });
}

void CUdpChannel::SetOwnAddress(DWORD address) {
  ChangeSocket([&](CUdpSocket& socket) { socket.m_dwOwnAddress = address; });
}

void CUdpChannel::SetBindAddress(DWORD address) {
  ChangeSocket([&](CUdpSocket& socket) { socket.m_dwBindAddress = address; });
}

WORD CUdpChannel::GetLocalPort() const {
  std::shared_lock lock(m_SocketLock);
  return m_pSocket ? static_cast<WORD>(m_pSocket->m_dwLocalPort) : 0;
}

bool CUdpChannel::Open() {
  std::unique_lock lock(m_SocketLock);
  if (!m_pSocket) return false;
  // Must precede the socket's open, which starts the receive thread; an open socket ignores a new
  // callback.
  m_pSocket->SetReceiveCallback(&CChannel::OnInbound, this);
  if (!m_pSocket->Open()) {
    m_pSocket.reset();
    return false;
  }
  SetFlags(kStateOpen, true);
  return true;
}

bool CUdpChannel::Close() {
  if (!TestFlags(kStateOpen)) return false;
  // The receive thread may be inside the stack, sending through this channel: stop it before
  // taking the lock that Send needs.
  CUdpSocket* socket;
  {
    std::shared_lock lock(m_SocketLock);
    socket = m_pSocket.get();
  }
  if (socket) socket->StopReceiveThread();
  // Waits for sends in progress, so none still uses the socket when it is deleted.
  std::unique_lock lock(m_SocketLock);
  m_pSocket.reset();
  SetFlags(kStateOpen, false);
  return true;
}
