// A local server under load: many short connections in its life.
#include <fstream>
#include <string>

#include "platform/com/tests/local_server_support.h"

namespace {

using namespace norrik::testing;

// The threads the process `pid` has, or -1 when that cannot be read.
int ThreadsOf(LONG pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST_F(LocalServerTest, ServerThatServedAHundredThousandConnectionsStillServes) {
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  const LONG server = GetLong(d, u"Pid");
  const int threadsBefore = ThreadsOf(server);
  ASSERT_GT(threadsBefore, 0);
  // Short connections from a few clients at once: each one is served on a thread of its own,
  // one that served a connection before or a new one.
  const std::string link = norrik::remote::ClassSocketPath(CLSID_LsTest);
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int k = 0; k < 4; ++k)
    clients.emplace_back([&] {
      for (int i = 0; i < 25000; ++i) {
        int fd = norrik::remote::Connect(link);
        if (fd < 0) ++failed;
        else close(fd);
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed.load(), 0);
  // The threads that waited for more connections end once none comes.
  EXPECT_TRUE(WaitUntil([&] { return ThreadsOf(server) <= threadsBefore; }, 60000)) << ThreadsOf(server);
  EXPECT_EQ(GetLong(d, u"Pid"), server);
  CComPtr<IDispatch> later = Create();
  ASSERT_TRUE(later);
  EXPECT_EQ(GetLong(later, u"Pid"), server);
}

}  // namespace
