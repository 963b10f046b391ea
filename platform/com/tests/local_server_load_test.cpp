// A local server under load: many short connections in its life.
#include "platform/com/tests/local_server_support.h"

namespace {

using namespace norrik::testing;

TEST_F(LocalServerTest, ServerThatServedAHundredThousandConnectionsStillServes) {
  CComPtr<IDispatch> d = Create();
  ASSERT_TRUE(d);
  const LONG server = GetLong(d, u"Pid");
  // Short connections from a few clients at once: each one costs the server a thread.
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
  EXPECT_EQ(GetLong(d, u"Pid"), server);
  CComPtr<IDispatch> later = Create();
  ASSERT_TRUE(later);
  EXPECT_EQ(GetLong(later, u"Pid"), server);
}

}  // namespace
