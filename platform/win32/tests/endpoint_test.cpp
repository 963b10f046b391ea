#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>

#include <string>
#include <thread>
#include <vector>

#include "platform/win32/endpoint.h"
#include "platform/win32/process.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::Endpoint;
using norrik::SendToEndpoint;
using norrik::UniqueHandle;
using norrik::testing::HelperPath;
using norrik::testing::TempRoot;

constexpr DWORD kLong = 10000;

class Endpoints : public ::testing::Test {
 protected:
  TempRoot root_;
};

TEST_F(Endpoints, MessagesReachAnotherProcessAndItsAnswerComesBack) {
  UniqueHandle server(norrik::StartProgram(HelperPath(), {"serve-endpoint", "LOOMTRACE/Loomtrace", "2"}));
  ASSERT_TRUE(server);
  ASSERT_TRUE(norrik::WaitForEndpoint(u"LOOMTRACE/Loomtrace", kLong));
  LONG result = 0;
  std::string line = "one text line";
  EXPECT_EQ(SendToEndpoint(u"LOOMTRACE/Loomtrace", 0, line.c_str(), line.size() + 1, kLong, &result),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(result, static_cast<LONG>(line.size() + 1));
  EXPECT_EQ(SendToEndpoint(u"LOOMTRACE/Loomtrace", 2, nullptr, 0, kLong, &result), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(result, 2000);
  ASSERT_EQ(WaitForSingleObject(server.get(), kLong), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(server.get(), &code);
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(norrik::EndpointExists(u"LOOMTRACE/Loomtrace"));
}

TEST_F(Endpoints, OneServerPerNameAndADeadServersNameIsTakenOver) {
  UniqueHandle server(norrik::StartProgram(HelperPath(), {"serve-and-hang", "Taken"}));
  ASSERT_TRUE(norrik::WaitForEndpoint(u"Taken", kLong));
  DWORD error = 0;
  EXPECT_EQ(Endpoint::Create(u"Taken", &error), nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  TerminateProcess(server.get(), 1);
  ASSERT_EQ(WaitForSingleObject(server.get(), kLong), WAIT_OBJECT_0);
  EXPECT_FALSE(norrik::EndpointExists(u"Taken"));
  EXPECT_EQ(SendToEndpoint(u"Taken", 1, nullptr, 0, 100), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  auto mine = Endpoint::Create(u"Taken", &error);
  ASSERT_NE(mine, nullptr);
  EXPECT_TRUE(norrik::EndpointExists(u"Taken"));
}

TEST_F(Endpoints, WaitsAreBoundedOnBothSides) {
  auto endpoint = Endpoint::Create(u"Quiet");
  ASSERT_NE(endpoint, nullptr);
  EXPECT_FALSE(endpoint->ReceiveOne([](const norrik::EndpointMessage&) { return 0; }, 20));
  EXPECT_FALSE(norrik::WaitForEndpoint(u"Nobody", 60));

  // A receiver that never answers: the sender gives up at its bound.
  UniqueHandle hanging(norrik::StartProgram(HelperPath(), {"serve-and-hang", "Silent"}));
  ASSERT_TRUE(norrik::WaitForEndpoint(u"Silent", kLong));
  EXPECT_EQ(SendToEndpoint(u"Silent", 1, "x", 1, 100), static_cast<DWORD>(ERROR_TIMEOUT));
  TerminateProcess(hanging.get(), 1);
  WaitForSingleObject(hanging.get(), kLong);
}

TEST_F(Endpoints, DataIsCheckedAgainstTheLimitAndDeliveredWhole) {
  auto endpoint = Endpoint::Create(u"Big");
  ASSERT_NE(endpoint, nullptr);
  std::vector<BYTE> big(norrik::kMaxEndpointData);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  std::vector<BYTE> received;
  std::thread receiver([&] {
    endpoint->ReceiveOne(
        [&](const norrik::EndpointMessage& m) {
          received = m.data;
          return static_cast<LONG>(m.code);
        },
        kLong);
  });
  LONG result = 0;
  EXPECT_EQ(SendToEndpoint(u"Big", 77, big.data(), big.size(), kLong, &result), static_cast<DWORD>(ERROR_SUCCESS));
  receiver.join();
  EXPECT_EQ(result, 77);
  EXPECT_EQ(received, big);
  big.push_back(0);
  EXPECT_EQ(SendToEndpoint(u"Big", 1, big.data(), big.size(), kLong), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Endpoints, LongAndStrangeNamesStayInsideTheRunFolder) {
  std::u16string longName(300, u'n');
  for (std::u16string name : {longName, std::u16string(u"../../x"), std::u16string(u"\u00E9/\\:*")}) {
    auto endpoint = Endpoint::Create(name);
    ASSERT_NE(endpoint, nullptr);
    std::thread receiver([&] { endpoint->ReceiveOne([](const norrik::EndpointMessage&) { return 5; }, kLong); });
    LONG result = 0;
    EXPECT_EQ(SendToEndpoint(name, 0, nullptr, 0, kLong, &result), static_cast<DWORD>(ERROR_SUCCESS));
    receiver.join();
    EXPECT_EQ(result, 5);
  }
}

TEST_F(Endpoints, WorkUnderARootOf200Characters) {
  std::string deep = root_.path() + "/";
  deep += std::string(200 - deep.size(), 'd');
  root_.MakeFolder(deep.substr(root_.path().size() + 1));
  norrik::testing::ScopedEnvironment deepRoot("NORRIK_ROOT", deep.c_str());
  auto endpoint = Endpoint::Create(u"Deep");
  ASSERT_NE(endpoint, nullptr);
  std::thread receiver([&] { endpoint->ReceiveOne([](const norrik::EndpointMessage& m) { return static_cast<LONG>(m.code); }, kLong); });
  LONG result = 0;
  EXPECT_EQ(SendToEndpoint(u"Deep", 9, nullptr, 0, kLong, &result), static_cast<DWORD>(ERROR_SUCCESS));
  receiver.join();
  EXPECT_EQ(result, 9);
}

}  // namespace

namespace {

TEST_F(Endpoints, ReceiverOutOfDescriptorsPausesAndServesOnceTheyAreBack) {
  auto endpoint = Endpoint::Create(u"Crowded");
  ASSERT_NE(endpoint, nullptr);
  // Another process sends, so that this one's descriptor limit does not hold the sender up.
  UniqueHandle sender(norrik::StartProgram(HelperPath(), {"send-to", "Crowded", "3"}));
  ASSERT_TRUE(sender);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // lets its connection queue up
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  bool handledWhileFull =
      endpoint->ReceiveOne([](const norrik::EndpointMessage& m) { return static_cast<LONG>(m.code); }, 300);
  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(handledWhileFull);
  EXPECT_TRUE(endpoint->ReceiveOne([](const norrik::EndpointMessage& m) { return static_cast<LONG>(m.code); }, kLong));
  ASSERT_EQ(WaitForSingleObject(sender.get(), kLong), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(sender.get(), &code);
  EXPECT_EQ(code, 3u);  // the receiver's answer
}

TEST_F(Endpoints, ReceiverKnowsTheSendersProcess) {
  auto endpoint = Endpoint::Create(u"Who");
  ASSERT_NE(endpoint, nullptr);
  DWORD sender = 0;
  std::thread receiver([&] {
    endpoint->ReceiveOne(
        [&](const norrik::EndpointMessage& m) {
          sender = m.senderProcessId;
          return LONG{0};
        },
        kLong);
  });
  EXPECT_EQ(SendToEndpoint(u"Who", 1, nullptr, 0, kLong), static_cast<DWORD>(ERROR_SUCCESS));
  receiver.join();
  EXPECT_EQ(sender, static_cast<DWORD>(getpid()));
}

}  // namespace
