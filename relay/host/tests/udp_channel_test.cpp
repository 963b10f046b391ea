/*
 * Runs real channels over loopback UDP: a plain socket stands for the host, and a callback on the
 * channel's port 2 stands for the stack above it. Datagrams arrive on the channel's receive
 * thread, so the tests poll lock-guarded or atomic counts up to a bound instead of assuming a
 * delivery time. Other tests check the request answers, using a channel with a deliberately
 * blocked Open where timing matters. Receiving tests keep one order: register the callback, set
 * the addresses, request the open, then enable.
 */
#include "relay/host/udp_channel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "relay/framework/buffer_pool.h"
#include "relay/framework/drop_counts.h"
#include "relay/framework/tests/relay_test.h"
#include "testing/program_runner.h"

namespace {

using relay::testing::RelayTest;
using namespace std::chrono_literals;

// Already in network byte order, so it goes into the address fields unconverted; ports are kept in
// host order and converted at each use.
const DWORD kLoopback = htonl(INADDR_LOOPBACK);

using norrik::testing::WaitUntil;

// A loaded machine may take long to deliver a datagram; each wait ends as soon as it has come.
constexpr int kDeliveryBoundMs = 10000;

// A host: a plain UDP socket on a free loopback port.
class Host {
 public:
  // Binding to port 0 lets the system pick a free port, which getsockname reads back, so test runs
  // side by side do not collide.
  Host() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    // Bounds Receive: a datagram that never comes fails a comparison instead of hanging the test.
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Asks for 1 MiB because one test sends 65507 bytes in one datagram, and sendto fails when the
    // datagram does not fit the send buffer.
    int big = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  }
  ~Host() { close(fd_); }
  WORD port() const { return port_; }
  int fd() const { return fd_; }

  // True means the system accepted the whole datagram, not that the channel has received it;
  // callers wait for that separately.
  bool SendTo(WORD port, const std::vector<BYTE>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = kLoopback;
    to.sin_port = htons(port);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }
  // The next datagram, or none within the receive time-out (5 s).
  std::vector<BYTE> Receive() const {
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut here.
    std::vector<BYTE> bytes(70000);
    const ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
    // A time-out and an empty datagram both give an empty vector.
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  }

 private:
  int fd_ = -1;
  WORD port_ = 0;
};

// What the channel hands up on its port 2: every packet is recorded and released.
struct Link {
  struct Packet {
    std::vector<BYTE> bytes;
    PacketSource source;
  };
  std::mutex lock;
  std::vector<Packet> packets;

  // Runs on the receive thread and owns the block. Bytes and sender are copied out before the
  // release, because the pool may hand the block out again at once.
  static DWORD Take(void* context, BYTE* buffer, DWORD length) {
    auto* self = static_cast<Link*>(context);
    Packet p{std::vector<BYTE>(buffer, buffer + length), g_BufferPool.GetSource(buffer)};
    g_BufferPool.Release(buffer);
    std::lock_guard guard(self->lock);
    self->packets.push_back(std::move(p));
    return TRUE;
  }
  std::size_t Count() {
    std::lock_guard guard(lock);
    return packets.size();
  }
  // Returns a copy, since a later push_back on the receive thread may move the vector's elements;
  // an index out of range throws.
  Packet At(std::size_t i) {
    std::lock_guard guard(lock);
    return packets.at(i);
  }
};

// Byte i is seed + 7 * i modulo 256: size 5 with seed 9 gives 9, 16, 23, 30, 37. A shifted, cut or
// mixed-up payload therefore shows in a comparison.
std::vector<BYTE> Pattern(std::size_t size, BYTE seed) {
  std::vector<BYTE> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(seed + i * 7);
  return bytes;
}

class UdpChannelTest : public RelayTest {
 protected:
  // A channel configured as the stack does, but bound to loopback on a free port.
  static void Configure(CUdpChannel& channel, WORD port = 0) {
    channel.SetBindAddress(kLoopback);
    channel.SetLocalPort(port);
    // A nonzero own address makes the open skip the look-up by host name, so the tests do not
    // depend on the machine's name set-up.
    channel.SetOwnAddress(kLoopback);
  }
  // The pointer is good only until the channel closes, which deletes the socket.
  static CUdpSocket* SocketOf(CUdpChannel& channel) { return static_cast<CUdpSocket*>(channel.GetLink()); }
  // Links `link` above the channel and opens it; enabled as the stack enables it, or not.
  static void OpenUnder(CUdpChannel& channel, Link& link, bool enabled) {
    // Registered before the open, because the receive thread starts inside it.
    channel.Register(&Link::Take, &link, 2, 0, 0, 0);
    Configure(channel);
    // A failed ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_EQ(channel.RequestOpen(), CChannel::kRequestDone);
    channel.SetEnabled(enabled);
  }
};

TEST_F(UdpChannelTest, AnOpenEnabledChannelHandsEachDatagramAndItsSenderToItsLink) {
  CUdpChannel channel;
  Link link;
  ASSERT_NO_FATAL_FAILURE(OpenUnder(channel, link, true));
  EXPECT_TRUE(channel.TestFlags(CChannel::kStateOpen));
  EXPECT_NE(channel.GetLocalPort(), 0) << "port 0 is read back";
  EXPECT_EQ(channel.GetType(), CChannel::kTypeUdp);

  Host host;
  const std::size_t sizes[] = {1, 64, 1472, 1520};
  // The size cut to a byte is the seed: 1, 64, 192 (1472 - 1280) and 240 (1520 - 1280), so each
  // payload starts differently. Both limits, 1 and 1520, are among the sizes.
  for (std::size_t size : sizes) ASSERT_TRUE(host.SendTo(channel.GetLocalPort(), Pattern(size, static_cast<BYTE>(size))));
  ASSERT_TRUE(WaitUntil([&] { return link.Count() == std::size(sizes); }, kDeliveryBoundMs));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const Link::Packet p = link.At(i);
    EXPECT_EQ(p.bytes, Pattern(sizes[i], static_cast<BYTE>(sizes[i])));
    EXPECT_TRUE(p.source.known);
    EXPECT_EQ(p.source.address, kLoopback);
    EXPECT_EQ(p.source.port, host.port());
  }
}

TEST_F(UdpChannelTest, DatagramsOutsideOneTo1520BytesAreDroppedAndTheNextOnePasses) {
  CUdpChannel channel;
  Link link;
  ASSERT_NO_FATAL_FAILURE(OpenUnder(channel, link, true));
  Host host;
  // These counts are shared beyond this channel, so the test compares differences rather than
  // totals.
  const std::uint64_t tooLong = g_DropCounts.Get(DropReason::kTooLong);
  const std::uint64_t malformed = g_DropCounts.Get(DropReason::kMalformed);
  for (std::size_t size : {std::size_t{1521}, std::size_t{0}, std::size_t{65507}, std::size_t{2048}})
    ASSERT_TRUE(host.SendTo(channel.GetLocalPort(), Pattern(size, 1))) << size;
  // Sent last as a marker: the receive thread handles datagrams in order, so once this one is
  // recorded the four before it have been counted.
  ASSERT_TRUE(host.SendTo(channel.GetLocalPort(), Pattern(5, 9)));
  ASSERT_TRUE(WaitUntil([&] { return link.Count() == 1; }, kDeliveryBoundMs));
  EXPECT_EQ(link.At(0).bytes, Pattern(5, 9)) << "nothing of the long ones leaked into the next";
  EXPECT_EQ(SocketOf(channel)->GetDroppedCount(), 4u);
  // The operator sees them: three too long, the empty one malformed.
  EXPECT_EQ(g_DropCounts.Get(DropReason::kTooLong) - tooLong, 3u);
  EXPECT_EQ(g_DropCounts.Get(DropReason::kMalformed) - malformed, 1u);
}

TEST_F(UdpChannelTest, ADatagramWhileNotEnabledIsReleasedAndNeverReachesTheLink) {
  CUdpChannel channel;
  Link link;
  ASSERT_NO_FATAL_FAILURE(OpenUnder(channel, link, false));
  Host host;
  ASSERT_TRUE(host.SendTo(channel.GetLocalPort(), Pattern(10, 1)));
  // The received count rises only after the callback has returned, so the empty link checked next
  // is final and not merely early.
  ASSERT_TRUE(WaitUntil([&] { return SocketOf(channel)->GetReceivedCount() == 1; }, kDeliveryBoundMs));
  EXPECT_EQ(link.Count(), 0u);
  EXPECT_EQ(SocketOf(channel)->GetDroppedCount(), 0u) << "read into a block, released by the channel";
  channel.SetEnabled(true);
  ASSERT_TRUE(host.SendTo(channel.GetLocalPort(), Pattern(11, 2)));
  ASSERT_TRUE(WaitUntil([&] { return link.Count() == 1; }, kDeliveryBoundMs));
  EXPECT_EQ(link.At(0).bytes.size(), 11u);
}

TEST_F(UdpChannelTest, SendGoesToTheDestinationSetBeforeItAndReleasesTheBlock) {
  CUdpChannel channel;
  Configure(channel);
  ASSERT_EQ(channel.RequestOpen(), CChannel::kRequestDone);
  Host host;
  // Each send reads the destination afresh, so it can be set after the open.
  channel.SetRemoteAddress(kLoopback);
  channel.SetRemotePort(host.port());
  BYTE* block = g_BufferPool.Alloc(0);
  std::vector<BYTE> bytes = Pattern(300, 3);
  std::memcpy(block, bytes.data(), bytes.size());
  // Send takes the block over whatever it answers, so the test never releases it.
  EXPECT_TRUE(channel.Send(block, 300));
  EXPECT_EQ(host.Receive(), bytes);

  // The port-3 entry sends only while the channel is enabled.
  EXPECT_FALSE(CChannel::OnOutbound(&channel, g_BufferPool.Alloc(0), 10));
  channel.SetEnabled(true);
  // The block's content is left unset; only the answer and the length of 10 are checked.
  EXPECT_TRUE(CChannel::OnOutbound(&channel, g_BufferPool.Alloc(0), 10));
  EXPECT_EQ(host.Receive().size(), 10u);
  EXPECT_FALSE(CChannel::OnOutbound(&channel, nullptr, 10));
}

TEST_F(UdpChannelTest, AClosedChannelStaysClosed) {
  CUdpChannel channel;
  EXPECT_EQ(channel.RequestClose(), CChannel::kRequestFailed) << "close before open";
  Configure(channel);
  ASSERT_EQ(channel.RequestOpen(), CChannel::kRequestDone);
  EXPECT_EQ(channel.RequestClose(), CChannel::kRequestDone);
  EXPECT_FALSE(channel.TestFlags(CChannel::kStateOpen));
  EXPECT_EQ(channel.RequestClose(), CChannel::kRequestFailed) << "close after close";
  EXPECT_EQ(channel.RequestOpen(), CChannel::kRequestFailed) << "no socket any more";
  EXPECT_EQ(channel.GetLink(), nullptr);
  channel.SetLocalPort(1234);
  EXPECT_EQ(channel.GetLocalPort(), 0) << "setters do nothing without a socket";
  channel.SetEnabled(true);
  EXPECT_FALSE(channel.Send(g_BufferPool.Alloc(0), 10));
  EXPECT_FALSE(CChannel::OnOutbound(&channel, g_BufferPool.Alloc(0), 10));
}

TEST_F(UdpChannelTest, APortInUseFailsTheOpenForGood) {
  // Holds its port for the whole test, so the bind to the same address and port fails.
  Host holder;
  CUdpChannel channel;
  Configure(channel, holder.port());
  EXPECT_EQ(channel.RequestOpen(), CChannel::kRequestFailed);
  EXPECT_EQ(channel.GetLink(), nullptr);
  // This failure has another cause than the first: the failed open deleted the socket, so no
  // second bind is tried.
  EXPECT_EQ(channel.RequestOpen(), CChannel::kRequestFailed);
}

TEST_F(UdpChannelTest, TwoRequestersAtOnceEachGetTheirOwnAnswer) {
  // Which request is served first depends on timing, so the race is repeated.
  for (int round = 0; round < 5; ++round) {
    CUdpChannel channel;
    Configure(channel);
    // Both threads wait on one shared future, so their requests start as close together as
    // possible.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto ask = [&] {
      start.wait();
      return channel.RequestOpen();
    };
    std::future<BYTE> first = std::async(std::launch::async, ask);
    std::future<BYTE> second = std::async(std::launch::async, ask);
    go.set_value();
    const BYTE a = first.get(), b = second.get();
    // Done is 0 and failed is 1, so the smaller and larger answers can be checked without knowing
    // who came first.
    EXPECT_EQ(std::min(a, b), CChannel::kRequestDone) << round;
    EXPECT_EQ(std::max(a, b), CChannel::kRequestFailed) << "the second open finds the socket open";
  }
}

// A channel whose Open waits for the test, to show what a slow worker does to its requesters.
class SlowChannel : public CChannel {
 public:
  // The gate opens first to let a worker waiting in Open go on; the worker then ends while this
  // class's Open and Close still exist.
  ~SlowChannel() override {
    gate.set_value();
    EndWorkerThread();
  }
  bool Send(BYTE* buffer, DWORD) override {
    g_BufferPool.Release(buffer);
    return false;
  }
  BYTE GetType() override { return 0; }
  void* GetLink() override { return nullptr; }
  void StopReceiving() override {}

  std::promise<void> gate;
  // Must be declared after the gate it is initialised from. It stays tied to that first promise
  // even when the gate is replaced.
  std::shared_future<void> opened{gate.get_future().share()};
  bool openAnswer = true;
  std::atomic<int> closes{0};

 protected:
  bool Open() override {
    // The bound lets the worker go on even if the gate is never opened.
    opened.wait_for(10s);
    return openAnswer;
  }
  bool Close() override {
    ++closes;
    // Fails on purpose: Open answers true, so the two answers can be told apart.
    return false;
  }
};

TEST_F(UdpChannelTest, AnAnswerThatCameTooLateIsNotTakenForTheNextRequest) {
  SlowChannel channel;
  // Far below the 10 s that Open may wait, so the request times out with the worker still inside.
  channel.SetRequestTimeout(100);
  EXPECT_EQ(channel.RequestOpen(), CChannel::kRequestTimedOut);
  channel.SetRequestTimeout(10000);
  // The worker is still inside Open; the close waits for its turn, then for its own answer.
  std::future<BYTE> close = std::async(std::launch::async, [&] { return channel.RequestClose(); });
  // Gives the close time to get in line before the late answer appears, the case where the two
  // could be confused.
  std::this_thread::sleep_for(50ms);
  channel.gate.set_value();  // Open now answers "done", to nobody
  EXPECT_EQ(close.get(), CChannel::kRequestFailed) << "the close's own answer, not the late open's";
  EXPECT_EQ(channel.closes, 1);
  // Setting the same promise twice throws, and an exception leaving the destructor would end the
  // program.
  channel.gate = std::promise<void>();  // the destructor opens a gate of its own
}

TEST_F(UdpChannelTest, AChannelNeverOpenedEndsItsWorkerWhenDestroyed) {
  auto channel = std::make_unique<CUdpChannel>();
  // Makes sure the destructor meets a running worker, not one still starting.
  EXPECT_TRUE(WaitUntil([&] { return channel->IsThreadRunning(); }, kDeliveryBoundMs));
  channel.reset();  // bounded by the test's time-out: a worker that never ends would hang here
}

TEST_F(UdpChannelTest, ClosingUnderTrafficLosesNoBlockAndStopsTheCallbacksFirst) {
  // The link answers every datagram through the same channel, as the router does, so the close
  // meets the receive thread inside the stack, sending.
  struct Echo {
    CUdpChannel* channel;
    std::atomic<int> seen{0};
    static DWORD Take(void* context, BYTE* buffer, DWORD length) {
      auto* self = static_cast<Echo*>(context);
      ++self->seen;
      // Send takes the block over, so nothing is released here. It also needs the channel's socket
      // lock on the receive thread.
      return self->channel->Send(buffer, length);
    }
  };
  Host host;
  for (int round = 0; round < 3; ++round) {
    auto channel = std::make_unique<CUdpChannel>();
    Echo echo{channel.get()};
    channel->Register(&Echo::Take, &echo, 2, 0, 0, 0);
    Configure(*channel);
    ASSERT_EQ(channel->RequestOpen(), CChannel::kRequestDone);
    // Set before enabling, so no echo leaves without a destination.
    channel->SetRemoteAddress(kLoopback);
    channel->SetRemotePort(host.port());
    channel->SetEnabled(true);
    // Read now because the sender goes on using the port after the channel is gone.
    const WORD port = channel->GetLocalPort();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      const std::vector<BYTE> bytes = Pattern(200, 5);
      while (!stop) host.SendTo(port, bytes);
    });
    // More than 50 echoes show that traffic is flowing in both directions before the close begins.
    ASSERT_TRUE(WaitUntil([&] { return echo.seen > 50; }, kDeliveryBoundMs));
    // A close that held the socket lock while waiting for the receive thread would hang here, with
    // the echo waiting for that lock.
    channel.reset();  // closes while datagrams keep coming
    stop = true;
    // The sender uses this round's locals by reference, so it must end before they do.
    sender.join();
  }
  // Drain what the echoes left in the host's queue, without waiting.
  std::vector<BYTE> scratch(2048);
  while (recv(host.fd(), scratch.data(), scratch.size(), MSG_DONTWAIT) > 0) {
  }
}

}  // namespace
