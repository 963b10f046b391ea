// A local server under load: many short connections in its life, served by a bounded set of
// threads.
#include <algorithm>
#include <string>

#include "platform/com/tests/local_server_support.h"
#include "testing/environment.h"

namespace {

using namespace norrik::testing;

TEST_F(LocalServerTest, ServerThatServedAHundredThousandConnectionsStillServes) {
  // A bound low enough that a thread per connection would pass it at once.
  constexpr int kServingThreads = 4;
  ScopedEnvironment threads("NORRIK_SERVER_THREADS", std::to_string(kServingThreads).c_str());
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  const LONG server = GetLong(d, u"Pid");
  const int threadsBefore = ThreadsOf(server);
  ASSERT_GT(threadsBefore, 0);
  // The server's threads beside those that serve never pass what it had (one of which may serve
  // already), whatever the pace of the clients.
  const int bound = threadsBefore + kServingThreads;
  // Short connections from a few clients at once, while the server's threads are counted.
  const std::string link = norrik::remote::ClassSocketPath(CLSID_LsTest);
  std::atomic<int> failed{0};
  std::atomic<int> clientsLeft{4};
  std::atomic<int> most{0};
  std::thread watch([&] {
    while (clientsLeft.load() > 0) {
      most = std::max(most.load(), ThreadsOf(server));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> clients;
  for (int k = 0; k < 4; ++k)
    clients.emplace_back([&] {
      for (int i = 0; i < 25000; ++i) {
        int fd = norrik::remote::Connect(link);
        if (fd < 0) ++failed;
        else close(fd);
      }
      --clientsLeft;
    });
  for (auto& t : clients) t.join();
  watch.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LE(most.load(), bound);
  EXPECT_LE(ThreadsOf(server), bound);
  EXPECT_EQ(GetLong(d, u"Pid"), server);
  CComPtr<IDispatch> later = Create();
  ASSERT_TRUE(later);
  EXPECT_EQ(GetLong(later, u"Pid"), server);
  EXPECT_LE(ThreadsOf(server), bound);
}

}  // namespace
