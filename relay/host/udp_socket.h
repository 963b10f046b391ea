// The UDP channel's datagram socket and its receive thread.
//
// The receive thread waits on the socket and on a stop event; it copies each datagram of 1 to
// 1520 bytes into a pool block, notes the sender in the pool beside the block
// (CBufferPool::SetSource), and hands the block to the receive callback, which owns it from
// then on. Longer datagrams, empty ones and those that find the pool empty are dropped.
//
// Threading: Open, Close and the setters belong to one thread at a time (the channel's worker
// thread, or the stack assembly before the channel opens). Send may run on any thread while the
// socket is open; the caller keeps a destination and its send together. The receive callback
// runs on the receive thread and is never called once Close has returned.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "platform/win32/sync.h"
#include "relay/framework/layer.h"

class CUdpSocket {
 public:
  static constexpr DWORD kMaxDatagram = 1520;

  CUdpSocket();
  ~CUdpSocket();  // Close
  CUdpSocket(const CUdpSocket&) = delete;
  CUdpSocket& operator=(const CUdpSocket&) = delete;

  // Installs the receive callback; only while the socket is closed.
  void SetReceiveCallback(LayerFunction callback, void* context);

  // Binds a datagram socket to the bind address and the local port (port 0: the system picks
  // one, read back into the local port) and starts the receive thread. False, with nothing left
  // open, when the socket cannot be made or bound (a port in use), the own address cannot be
  // found, or the socket is already open.
  bool Open();
  // Stops the receive thread and waits for it, then forgets the callback and closes the socket.
  // Nothing happens when the socket is not open.
  void Close();
  // The first half of Close: once it returns, the receive callback is not running and will not
  // be called again; the socket stays open for Send.
  void StopReceiveThread();
  bool IsOpen() const { return m_Socket >= 0; }

  // Sends the block's first `length` bytes to the remote address and port in one datagram and
  // releases the block. False when the socket is closed, the send fails, or it is partial.
  bool Send(BYTE* buffer, DWORD length);

  // Datagrams read and handled (the callback has returned) since the socket was made, and how many of them were dropped (empty, longer
  // than 1520 bytes, no callback, or no block in the pool).
  DWORD GetReceivedCount() const { return m_dwReceived.load(); }
  DWORD GetDroppedCount() const { return m_dwDropped.load(); }

  DWORD m_dwOwnAddress = 0;     // this computer's IPv4 address, network byte order
  DWORD m_dwRemoteAddress = 0;  // destination of the next send, network byte order
  DWORD m_dwLocalPort = 0;      // port to bind (low 16 bits); after Open the bound port
  DWORD m_dwRemotePort = 0;     // destination port of the next send (low 16 bits)
  DWORD m_dwBindAddress = 0;    // address to bind, network byte order; 0: every interface

 private:
  static DWORD ReceiveThread(LPVOID parameter);
  void ReceiveLoop();
  // Reads what is waiting on the socket, a bounded number of datagrams, and hands them on.
  void DrainDatagrams();
  // Copies one datagram into a pool block, notes its sender, and hands it to the callback; or
  // drops it.
  void HandOn(const BYTE* datagram, const mmsghdr& message, const sockaddr_in& sender);
  void CloseDescriptors();

  LayerFunction m_pfnReceive = nullptr;
  void* m_pReceiveContext = nullptr;
  int m_Socket = -1;
  int m_StopEvent = -1;  // an eventfd: readable once the thread must stop
  HANDLE m_hThread = nullptr;
  std::atomic<DWORD> m_dwReceiving{0};
  std::atomic<DWORD> m_dwReceived{0};
  std::atomic<DWORD> m_dwDropped{0};
};
