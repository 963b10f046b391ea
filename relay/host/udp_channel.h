// The host-side channel of a module stack (channel type 3): one UDP socket on the module's port.
//
// Datagrams from hosts go up through OnInbound to whatever the stack assembly linked to port 2;
// Send sends a packet to the destination set just before it (the router keeps the two together).
// The channel opens once, on its worker thread, and cannot be opened again once closed.
//
// Threading: the setters and Send may be called from any thread; a Send that meets a closing
// channel either goes out before the socket closes or fails and releases its block.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "relay/host/channel.h"
#include "relay/host/udp_socket.h"

class CUdpChannel : public CChannel {
 public:
  CUdpChannel();
  // Closes the channel when it is open (RequestClose), then ends the worker thread.
  ~CUdpChannel() override;

  // Sends through the socket; without a socket (closed) the block is released and the answer
  // is false.
  bool Send(BYTE* buffer, DWORD length) override;
  BYTE GetType() override { return kTypeUdp; }
  // The socket, or null once the channel has closed.
  void* GetLink() override;
  void StopReceiving() override {}

  // Each setter writes into the socket and does nothing once the channel has no socket.
  void SetRemoteAddress(DWORD address);  // network byte order
  void SetRemotePort(WORD port);
  void SetLocalPort(WORD port);
  void SetOwnAddress(DWORD address);     // network byte order
  // The address the socket binds to, network byte order; every interface unless set.
  void SetBindAddress(DWORD address);
  // The local port: after an open with port 0, the one the system picked; 0 without a socket.
  WORD GetLocalPort() const;

 protected:
  bool Open() override;
  bool Close() override;

 private:
  // Runs `change` on the socket, when there is one, with the socket lock held exclusively.
  template <class Change>
  void ChangeSocket(Change change) {
    std::unique_lock lock(m_SocketLock);
    if (m_pSocket) change(*m_pSocket);
  }

  mutable std::shared_mutex m_SocketLock;  // shared by Send, exclusive to change the socket
  std::unique_ptr<CUdpSocket> m_pSocket;
};
