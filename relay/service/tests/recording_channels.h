// Channels that record what a stack sends them instead of reaching a socket or a module, for
// tests and the fuzz target: a UDP channel that notes each destination and datagram, and a
// module channel that opens and closes at once and notes each packet.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "relay/framework/buffer_pool.h"
#include "relay/host/udp_channel.h"
#include "relay/host/udp_socket.h"
#include "relay/module/module_channel.h"
#include "relay/protocol/opcode_endpoint.h"
#include "relay/protocol/protocol_id.h"
#include "relay/protocol/router_layer.h"
#include "relay/service/module_stack.h"

namespace relay::testing {

struct SentDatagram {
  DWORD address = 0;  // as it goes into a socket address
  WORD port = 0;
  std::vector<BYTE> bytes;
};

class RecordingUdpChannel : public CUdpChannel {
 public:
  ~RecordingUdpChannel() override { EndWorkerThread(); }
  bool Send(BYTE* buffer, DWORD length) override {
    auto* socket = static_cast<CUdpSocket*>(GetLink());
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Sent.push_back({socket ? socket->m_dwRemoteAddress : 0,
                        static_cast<WORD>(socket ? socket->m_dwRemotePort : 0),
                        std::vector<BYTE>(buffer, buffer + length)});
    }
    g_BufferPool.Release(buffer);
    return true;
  }
  std::vector<SentDatagram> Sent() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sent;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Sent.clear();
  }

 private:
  std::mutex m_Lock;
  std::vector<SentDatagram> m_Sent;
};

class RecordingModuleChannel : public CModuleChannel {
 public:
  ~RecordingModuleChannel() override {
    if (TestFlags(kStateOpen)) RequestClose();
    EndWorkerThread();
  }
  bool Send(BYTE* buffer, DWORD length) override {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Sent.emplace_back(buffer, buffer + length);
    }
    g_BufferPool.Release(buffer);
    return true;
  }
  bool WaitModuleAlive(DWORD) override { return m_bAlive.load(); }
  std::vector<std::vector<BYTE>> Sent() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sent;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Sent.clear();
  }
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::atomic<bool> m_bAlive{true};
  std::atomic<bool> openFails{false};

 protected:
  bool Open() override {
    if (openFails.load()) return false;
    SetFlags(kStateOpen, true);
    ++opens;
    return true;
  }
  bool Close() override {
    if (!TestFlags(kStateOpen)) return false;
    SetFlags(kStateOpen, false);
    ++closes;
    return true;
  }

 private:
  std::mutex m_Lock;
  std::vector<std::vector<BYTE>> m_Sent;
};

// a.b.c.d as it goes into a socket address.
inline DWORD SocketAddress(BYTE a, BYTE b, BYTE c, BYTE d) {
  const BYTE octets[4] = {a, b, c, d};
  DWORD address;
  std::memcpy(&address, octets, sizeof address);
  return address;
}

// A stack wired and enabled as the relay does it, with recording channels at its two edges
// (the module channel configured for `position`). Needs the module driver and power server the
// endpoint reaches (norrik::moduledriver::UseInProcess).
struct RecordingStack {
  RecordingStack(ULONG position, const CModulePower::Budget& idle)
      : udp(new RecordingUdpChannel), module(new RecordingModuleChannel) {
    stack.pUdpChannel = udp;
    stack.pModuleChannel = module;
    stack.pRouter = new CRouterLayer;
    stack.pFirstProtocolId = new CProtocolId;
    stack.pSecondProtocolId = new CProtocolId;
    stack.pEndpoint = new COpcodeEndpoint;
    ConfigureModuleChannel(module, position);
    stack.pEndpoint->SetModuleParameters(position, idle);
    wired = WireModuleStack(stack) && EnableModuleStack(stack);
  }
  ~RecordingStack() { DestroyModuleStack(stack); }
  RecordingStack(const RecordingStack&) = delete;
  RecordingStack& operator=(const RecordingStack&) = delete;

  RecordingUdpChannel* udp;
  RecordingModuleChannel* module;
  ModuleStack stack;
  bool wired = false;
};

}  // namespace relay::testing
