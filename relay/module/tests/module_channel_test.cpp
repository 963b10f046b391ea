// The module channel over the simulated module driver: packets to a simulated module and back,
// opening and closing, failures on the way, and the threads that borrow its transport.
#include "relay/module/module_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/moduledriver/moduledriver_testing.h"
#include "platform/win32/sync.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"
#include "relay/framework/tests/relay_test.h"

namespace relay::testing {
namespace {

namespace driver = norrik::moduledriver;
using norrik::testing::WaitUntil;

constexpr ULONG kPosition = MakeModulePosition(0, 0, 1, 2);

// A class object that counts the instances asked of it and makes none.
class CountingFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IClassFactory ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    *ppv = nullptr;
    ++created;
    return E_FAIL;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  std::atomic<int> refs{1};
  std::atomic<int> created{0};
};

class ModuleChannelTest : public RelayTest {
 protected:
  void SetUp() override {
    root_.Write("hardware/units.ini", "[Unit1]\nSlots=4\n[Unit1.Slot2]\nModuleId=2210\nModel=Norrik-2210\n");
    ASSERT_TRUE(servers_.Joined());
    channel_ = std::make_unique<CModuleChannel>();
    channel_->SetPosition(kPosition);
    channel_->SetLogFolder(root_.path());
    channel_->Register(&ModuleChannelTest::Received, this, 2, 0, 0, 0);
    channel_->SetEnabled(true);
  }
  void TearDown() override {
    channel_.reset();
    RelayTest::TearDown();
  }

  static DWORD Received(void* context, BYTE* buffer, DWORD length) {
    auto* self = static_cast<ModuleChannelTest*>(context);
    {
      std::lock_guard<std::mutex> lock(self->lock_);
      self->received_.emplace_back(buffer, buffer + length);
    }
    g_BufferPool.Release(buffer);
    return 1;
  }
  // The next packet up of protocol identifier `id` (others are skipped), waiting at most 5 s.
  std::vector<BYTE> NextUp(BYTE id) {
    std::vector<BYTE> found;
    WaitUntil([&] {
      std::lock_guard<std::mutex> lock(lock_);
      for (auto it = received_.begin(); it != received_.end(); ++it)
        if (it->size() >= 2 && (*it)[1] == id) {
          found = *it;
          received_.erase(it);
          return true;
        }
      return false;
    });
    return found;
  }
  bool Recorded(const std::string& text) { return driver::LinkRecordHas(kPosition, text); }
  static std::vector<BYTE> OpenRequest() {
    std::vector<BYTE> packet(36, 0);
    packet[0] = 4;
    packet[1] = 1;
    return packet;
  }

  norrik::testing::TempRoot root_;
  norrik::moduledriver::InProcessModuleServers servers_;
  std::unique_ptr<CModuleChannel> channel_;
  std::mutex lock_;
  std::vector<std::vector<BYTE>> received_;
};

TEST_F(ModuleChannelTest, CarriesPacketsToASimulatedModuleAndBack) {
  ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
  EXPECT_TRUE(channel_->TestFlags(CChannel::kStateOpen));
  ASSERT_TRUE(channel_->WaitModuleAlive(5000));
  EXPECT_TRUE(Recorded("power 02"));
  EXPECT_TRUE(Recorded("power 07"));
  EXPECT_TRUE(Recorded("link control 00 03 00"));
  ASSERT_TRUE(channel_->Send(BlockWith(OpenRequest()), 36));
  const std::vector<BYTE> reply = NextUp(1);
  ASSERT_EQ(reply.size(), 36u);
  EXPECT_EQ(reply[4], 1);
  EXPECT_EQ(reply[15], 7);
  EXPECT_EQ(reply[16], 1);
  const std::vector<BYTE> data = {4, 2, 0, 9, 0x10, 1, 0xC0, 0xFF, 0xEE};
  ASSERT_TRUE(channel_->Send(BlockWith(data), static_cast<DWORD>(data.size())));
  EXPECT_EQ(NextUp(2), data);
  // The module asks for the clock on its own.
  EXPECT_EQ(NextUp(3).size(), 13u);
  const auto counters = channel_->GetTransport()->GetCounters();
  EXPECT_EQ(counters.packetsTx, 2u);
  EXPECT_GE(counters.packetsRx, 3u);
  EXPECT_EQ(counters.badCheckSum, 0u);
  ASSERT_EQ(channel_->RequestClose(), CChannel::kRequestDone);
  EXPECT_TRUE(Recorded("power 00"));
  EXPECT_EQ(channel_->GetTransport(), nullptr);
  EXPECT_FALSE(channel_->Send(BlockWith(data), static_cast<DWORD>(data.size())));
  EXPECT_FALSE(channel_->WaitModuleAlive(10));
  EXPECT_EQ(channel_->RequestClose(), CChannel::kRequestFailed);
}

TEST_F(ModuleChannelTest, EachOpenHasAFreshTransportAndASecondOpenChangesNothing) {
  ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
  CComPtr<CModuleTransport> first = channel_->GetTransport();
  ASSERT_TRUE(channel_->Send(BlockWith({4, 2, 0, 0, 0}), 5));
  ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
  EXPECT_EQ(channel_->GetTransport(), first);
  EXPECT_EQ(first->GetCounters().packetsTx, 1u);
  ASSERT_EQ(channel_->RequestClose(), CChannel::kRequestDone);
  EXPECT_FALSE(first->IsThreadRunning());
  ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
  CComPtr<CModuleTransport> second = channel_->GetTransport();
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->IsThreadRunning());
  EXPECT_EQ(second->GetCounters().packetsTx, 0u);
  first.Release();
  second.Release();
}

// The module holds the transport as its event sink and the transport the module's registers;
// a close that left either link would keep every transport ever opened alive, still receiving.
TEST_F(ModuleChannelTest, EveryClosedTransportIsFreed) {
  channel_->SetPowerOffOnClose(0);  // the module stays powered, so each open is quick
  const LONG before = CModuleTransport::LiveCount();
  for (int cycle = 0; cycle < 100; ++cycle) {
    ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
    ASSERT_EQ(CModuleTransport::LiveCount(), before + 1);
    ASSERT_EQ(channel_->RequestClose(), CChannel::kRequestDone);
    // The module's thread may still hold the sink for a notification it is delivering.
    ASSERT_TRUE(WaitUntil([&] { return CModuleTransport::LiveCount() == before; })) << "cycle " << cycle;
  }
  // A failed open frees its transport too.
  driver::FailCall(driver::DriverCall::kAdvise, E_FAIL, kPosition);
  EXPECT_EQ(channel_->RequestOpen(), CChannel::kRequestFailed);
  EXPECT_TRUE(WaitUntil([&] { return CModuleTransport::LiveCount() == before; }));
}

// A close can stop the I/O thread in the middle of a frame. The module it switches off drops
// the rest, so the next transport starts on a frame boundary instead of reading the rest as a
// bad frame (and answering it with an empty frame of its own).
TEST_F(ModuleChannelTest, AFrameCutShortByACloseIsNotReadByTheNextTransport) {
  ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
  ASSERT_TRUE(driver::StallOutput(kPosition, 3));
  ASSERT_TRUE(driver::QueueFrame(kPosition, {4, 2, 0, 0, 0, 1, 2, 3}, 0x01));
  ASSERT_TRUE(WaitUntil([&] { return driver::OutputStalled(kPosition); }));
  ASSERT_EQ(channel_->RequestClose(), CChannel::kRequestDone);
  ASSERT_TRUE(driver::StallOutput(kPosition, -1));
  ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
  CComPtr<CModuleTransport> fresh = channel_->GetTransport();
  // The module asks for the clock once its link is open again: a whole frame.
  ASSERT_TRUE(WaitUntil([&] { return fresh->GetCounters().packetsRx >= 1; }, 10000));
  EXPECT_EQ(fresh->GetCounters().badCheckSum, 0u);
  EXPECT_EQ(fresh->GetCounters().packetsTx, 0u);
  EXPECT_EQ(NextUp(3).size(), 13u);
}

TEST_F(ModuleChannelTest, UnitZeroCreatesNoServerAndAFailedCreationLeavesItClosed) {
  CountingFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_ModuleDriver, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  channel_->SetPosition(MakeModulePosition(0, 0, 0, 2));
  EXPECT_EQ(channel_->RequestOpen(), CChannel::kRequestFailed);
  EXPECT_EQ(factory.created.load(), 0);
  channel_->SetPosition(kPosition);
  EXPECT_EQ(channel_->RequestOpen(), CChannel::kRequestFailed);
  EXPECT_EQ(factory.created.load(), 1);
  EXPECT_FALSE(channel_->TestFlags(CChannel::kStateOpen));
  EXPECT_EQ(channel_->GetTransport(), nullptr);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // No module at the position: no register is touched.
  channel_->SetPosition(MakeModulePosition(0, 0, 1, 3));
  EXPECT_EQ(channel_->RequestOpen(), CChannel::kRequestFailed);
}

TEST_F(ModuleChannelTest, AFailureLateInOpenUndoesEveryStep) {
  struct Case {
    driver::DriverCall call;
    const char* what;
  } cases[] = {{driver::DriverCall::kAdvise, "advise"},
               {driver::DriverCall::kPrepareEvents, "prepare"},
               {driver::DriverCall::kWriteRegisters, "register write"}};
  for (const auto& c : cases) {
    driver::FailCall(c.call, E_FAIL, kPosition);
    EXPECT_EQ(channel_->RequestOpen(), CChannel::kRequestFailed) << c.what;
    EXPECT_FALSE(channel_->TestFlags(CChannel::kStateOpen)) << c.what;
    EXPECT_EQ(channel_->GetTransport(), nullptr) << c.what;
    driver::ClearFailures();
  }
  ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
  EXPECT_TRUE(channel_->GetTransport()->IsThreadRunning());
}

TEST_F(ModuleChannelTest, ACloseThatMeetsADriverErrorStillEndsClosed) {
  ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
  CComPtr<CModuleTransport> transport = channel_->GetTransport();
  driver::FailCall(driver::DriverCall::kReadRegisters, E_FAIL, kPosition);
  EXPECT_EQ(channel_->RequestClose(), CChannel::kRequestDone);
  EXPECT_FALSE(channel_->TestFlags(CChannel::kStateOpen));
  EXPECT_FALSE(transport->IsThreadRunning());
  EXPECT_EQ(channel_->GetTransport(), nullptr);
  transport.Release();
}

TEST_F(ModuleChannelTest, ThePowerOffFlagDecidesWhetherCloseSwitchesTheModuleOff) {
  channel_->SetPowerOffOnClose(0);
  ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
  ASSERT_EQ(channel_->RequestClose(), CChannel::kRequestDone);
  EXPECT_FALSE(Recorded("power 00"));
  // Destroying an open channel closes it through its worker, switching the module off.
  channel_->SetPowerOffOnClose(1);
  ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
  channel_.reset();
  EXPECT_TRUE(Recorded("power 00"));
}

TEST_F(ModuleChannelTest, BadModuleOutputAndAnUnplugAreCountedNotFatal) {
  ASSERT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
  CComPtr<CModuleTransport> transport = channel_->GetTransport();
  // Garbage, a frame announcing too much, a frame with a bad checksum.
  ASSERT_TRUE(driver::QueueBytes(kPosition, {5, 0, 0x09, 0x00, 0x01}, true));
  EXPECT_TRUE(WaitUntil([&] { return transport->GetCounters().badCheckSum == 1; }));
  ASSERT_TRUE(driver::QueueBytes(kPosition, {5, 0, 0, 1, 1, 0x33, 0x00, 0x00}, true));
  EXPECT_TRUE(WaitUntil([&] { return transport->GetCounters().badCheckSum == 2; }));
  EXPECT_TRUE(Recorded("link control 00 01 00"));
  EXPECT_NE(root_.Read("badCheckSum.log").find("checksumRead     0000\r\nchecksumExpected 000f"), std::string::npos);
  // Stalled mid-frame: given up as a bad frame after about a second.
  ASSERT_TRUE(driver::QueueBytes(kPosition, {5, 0, 0, 4, 1, 7}, true));
  EXPECT_TRUE(WaitUntil([&] { return transport->GetCounters().badCheckSum == 3; }));
  ASSERT_TRUE(driver::UnplugModule(1, 2));
  EXPECT_TRUE(WaitUntil([&] { return transport->GetCounters().comErrors > 0; }));
  EXPECT_FALSE(channel_->WaitModuleAlive(100));
  EXPECT_EQ(channel_->RequestClose(), CChannel::kRequestDone);
  transport.Release();
}

TEST_F(ModuleChannelTest, CloseRacingTheThreadsThatBorrowTheTransport) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> borrowers;
  for (int i = 0; i < 2; ++i)
    borrowers.emplace_back([&, i] {
      while (!stop.load()) {
        if (i == 0)
          channel_->WaitModuleAlive(20);
        else
          channel_->SetPowerState(3);
        if (BYTE* block = g_BufferPool.Alloc(0)) channel_->Send(block, 0);
      }
    });
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(channel_->RequestOpen(), CChannel::kRequestDone);
    Sleep(10);
    EXPECT_EQ(channel_->RequestClose(), CChannel::kRequestDone);
  }
  stop.store(true);
  for (auto& borrower : borrowers) borrower.join();
}

}  // namespace
}  // namespace relay::testing
