// A module stack whose two channels record what they are given (recording_channels.h), around a
// simulated module whose identification record and power server are real: the router, the
// protocol-identifier layers and the endpoint as the relay wires them.
#pragma once

#include <memory>
#include <vector>

#include "platform/moduledriver/moduledriver_testing.h"
#include "relay/framework/tests/relay_test.h"
#include "relay/service/tests/recording_channels.h"
#include "testing/temp_root.h"

namespace relay::testing {

constexpr ULONG kStackPosition = MakeModulePosition(0, 0, 1, 2);
constexpr WORD kStackModuleId = 2210;

class StackFixture : public RelayTest {
 protected:
  void SetUp() override {
    root_.Write("hardware/units.ini", "[Unit1]\nSlots=4\n[Unit1.Slot2]\nModuleId=2210\nModel=Norrik-2210\n"
                                      "[Unit1.Slot3]\nModuleId=2710\nModel=Norrik-2710\n");
    ASSERT_TRUE(servers_.Joined());
    recording_ = std::make_unique<RecordingStack>(kStackPosition, CModulePower::Budget{10, 20, 30, 40, 2});
    ASSERT_TRUE(recording_->wired);
    udp_ = recording_->udp;
    module_ = recording_->module;
    stack_ = recording_->stack;
  }
  void TearDown() override {
    recording_.reset();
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
  norrik::moduledriver::InProcessModuleServers servers_;
  std::unique_ptr<RecordingStack> recording_;
  RecordingUdpChannel* udp_ = nullptr;
  RecordingModuleChannel* module_ = nullptr;
  ModuleStack stack_;  // a copy of the record; recording_ owns the objects
};

}  // namespace relay::testing
