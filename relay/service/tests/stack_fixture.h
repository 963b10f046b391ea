// A module stack whose two channels record what they are given (recording_channels.h), around a
// simulated module whose identification record and power server are real: the router, the
// protocol-identifier layers and the endpoint as the relay wires them.
#pragma once

#include <cstring>
#include <vector>

#include "platform/moduledriver/moduledriver_testing.h"
#include "relay/framework/tests/relay_test.h"
#include "relay/protocol/opcode_endpoint.h"
#include "relay/protocol/protocol_id.h"
#include "relay/protocol/router_layer.h"
#include "relay/service/tests/recording_channels.h"
#include "relay/service/module_stack.h"
#include "testing/temp_root.h"

namespace relay::testing {

constexpr ULONG kStackPosition = MakeModulePosition(0, 0, 1, 2);
constexpr WORD kStackModuleId = 2210;

// a.b.c.d as it goes into a socket address.
inline DWORD SocketAddress(BYTE a, BYTE b, BYTE c, BYTE d) {
  const BYTE octets[4] = {a, b, c, d};
  DWORD address;
  std::memcpy(&address, octets, sizeof address);
  return address;
}

class StackFixture : public RelayTest {
 protected:
  void SetUp() override {
    root_.Write("hardware/units.ini", "[Unit1]\nSlots=4\n[Unit1.Slot2]\nModuleId=2210\nModel=Norrik-2210\n"
                                      "[Unit1.Slot3]\nModuleId=2710\nModel=Norrik-2710\n");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    norrik::moduledriver::UseInProcess();
    norrik::moduledriver::ResetPlatform();
    udp_ = new RecordingUdpChannel;
    module_ = new RecordingModuleChannel;
    stack_.pUdpChannel = udp_;
    stack_.pModuleChannel = module_;
    stack_.pRouter = new CRouterLayer;
    stack_.pFirstProtocolId = new CProtocolId;
    stack_.pSecondProtocolId = new CProtocolId;
    stack_.pEndpoint = new COpcodeEndpoint;
    ConfigureModuleChannel(module_, kStackPosition);
    stack_.pEndpoint->SetModuleParameters(kStackPosition, {10, 20, 30, 40, 2});
    ASSERT_TRUE(WireModuleStack(stack_));
    ASSERT_TRUE(EnableModuleStack(stack_));
  }
  void TearDown() override {
    DestroyModuleStack(stack_);
    norrik::moduledriver::ResetPlatform();
    CoUninitialize();
    RelayTest::TearDown();
  }

  // A host datagram from `address`:`port` (127.0.0.1:1000 unless said), as the socket hands it up.
  DWORD FromHost(const std::vector<BYTE>& bytes, DWORD address = SocketAddress(127, 0, 0, 1), WORD port = 1000) {
    BYTE* block = BlockWith(bytes);
    g_BufferPool.SetSource(block, PacketSource{address, port, true});
    return CChannel::OnInbound(static_cast<CChannel*>(udp_), block, static_cast<DWORD>(bytes.size()));
  }
  // A packet from the module, as its channel hands it up.
  DWORD FromModule(const std::vector<BYTE>& bytes) {
    return CChannel::OnInbound(static_cast<CChannel*>(module_), BlockWith(bytes), static_cast<DWORD>(bytes.size()));
  }

  norrik::testing::TempRoot root_;
  RecordingUdpChannel* udp_ = nullptr;
  RecordingModuleChannel* module_ = nullptr;
  ModuleStack stack_;
};

}  // namespace relay::testing
