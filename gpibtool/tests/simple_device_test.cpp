// The simple GPIB device on the library stand-in: what a controller on the bus sees.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gpibtool/simple_device.h"
#include "gpibtool/tests/library_fixture.h"

namespace {

using norrik::nidevice::kBusNoAnswer;
constexpr int kAddress = 12;

// Displays that keep every text they were given, from whichever thread.
class RecordingDisplays : public CMessageDisplays {
 public:
  void ShowInMessage(const char* text) override { Add(in, text); }
  void ShowOutMessage(const char* text) override { Add(out, text); }
  std::vector<std::string> In() { return Copy(in); }
  std::vector<std::string> Out() { return Copy(out); }

 private:
  void Add(std::vector<std::string>& to, const char* text) {
    std::lock_guard<std::mutex> hold(lock);
    to.push_back(text);
  }
  std::vector<std::string> Copy(const std::vector<std::string>& from) {
    std::lock_guard<std::mutex> hold(lock);
    return from;
  }
  std::mutex lock;
  std::vector<std::string> in, out;
};

class SimpleDevice : public busprobe::testing::LibraryFixture {
 protected:
  void SetUp() override {
    device = std::make_unique<CSimpleDevice>(kAddress, 255, 0, &displays);
    LONG status = -1;
    bool working = false;
    device->GetStatus(&status, &working);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(working);
  }
  // Sends one message and reads the answer; "<none>" when nothing is queued.
  std::string Ask(const std::string& message, std::int32_t reason = 2) {
    auto written = bus.Write(kAddress, message, reason);
    EXPECT_EQ(written.status, 0) << message;
    auto answer = bus.Read(kAddress);
    if (answer.status == kBusNoAnswer) return "<none>";
    EXPECT_EQ(answer.status, 0);
    return std::string(answer.data.begin(), answer.data.end());
  }
  LONG Status() {
    LONG status = -1;
    device->GetStatus(&status, nullptr);
    return status;
  }
  RecordingDisplays displays;
  std::unique_ptr<CSimpleDevice> device;
};

TEST_F(SimpleDevice, AnswersTheFirstCommandOnlyWhenItStandsAlone) {
  const std::string idn = CSimpleDevice::kIdentification;
  const std::pair<std::string, std::string> cases[] = {
      {"*IDN?", idn},
      {"*idn?", idn},
      {"*IdN?\r\n", idn},
      {"*IDN?;*SRE?", idn},
      {";;*IDN?", idn},
      {" \t*IDN?  ", idn},
      {"*SRE?", "0"},
      {"*IDN? extra", "<none>"},
      {"*IDN", "<none>"},
      {"IDN?", "<none>"},
      {"*SRE? 1", "<none>"},
      {"*RST", "<none>"},
      {";;;", "<none>"},
      {" \r\n\t", "<none>"},
      {std::string("*IDN?\0", 6), "<none>"},  // a zero is a byte of the word, not its end
      {std::string("*IDN?\0;x", 8), "<none>"},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(Ask(message), expected) << "[" << message << "]";
  EXPECT_EQ(Status(), 0);
}

TEST_F(SimpleDevice, SreTakesOneDecimalWordFromZeroTo255) {
  const std::pair<const char*, std::string> cases[] = {
      {"*SRE 16", "16"},  {"*sre 255", "255"}, {"*SRE +7", "7"},    {"*SRE 0", "0"},
      {"*SRE 256", "0"},  {"*SRE -1", "0"},    {"*SRE 12abc", "0"}, {"*SRE 1 2", "0"},
      {"*SRE", "0"},      {"*SRE +", "0"},     {"*SRE 99999999999999999999", "0"},
      {"*SRE\t32\r\n", "32"}, {"*SRE 64;*SRE 1", "64"},
  };
  for (const auto& [message, expected] : cases) {
    ASSERT_EQ(Ask("*SRE 0"), "<none>");
    EXPECT_EQ(Ask(message), "<none>") << message;  // setting never answers
    EXPECT_EQ(Ask("*SRE?"), expected) << message;
  }
}

TEST_F(SimpleDevice, ServiceIsRequestedForAnAnswerWhenMavIsEnabledAndPollClearsIt) {
  Ask("*SRE 16");
  ASSERT_EQ(bus.Write(kAddress, "*IDN?").data, std::vector<std::uint8_t>{1});  // an answer waits
  EXPECT_TRUE(bus.ServiceRequested(kAddress));
  EXPECT_TRUE(device->ServiceRequestPending());
  auto poll = bus.SerialPoll(kAddress);
  ASSERT_EQ(poll.status, 0);
  EXPECT_EQ(poll.data, std::vector<std::uint8_t>{0x50});  // RQS from the driver, MAV from the device
  EXPECT_FALSE(device->ServiceRequestPending());
  EXPECT_FALSE(bus.ServiceRequested(kAddress));
  EXPECT_EQ(bus.Read(kAddress).status, 0);
  EXPECT_EQ(bus.SerialPoll(kAddress).data, std::vector<std::uint8_t>{0});

  // Read before any poll: sending the answer clears the request on the bus.
  bus.Write(kAddress, "*IDN?");
  ASSERT_TRUE(bus.ServiceRequested(kAddress));
  EXPECT_EQ(bus.Read(kAddress).status, 0);
  EXPECT_FALSE(bus.ServiceRequested(kAddress));
  EXPECT_EQ(bus.CallsOf(kNiEntryClearServiceRequest).size(), 1u);

  // Without SRE's MAV bit nobody is asked for service.
  Ask("*SRE 32");
  bus.Write(kAddress, "*IDN?");
  EXPECT_FALSE(bus.ServiceRequested(kAddress));
  EXPECT_EQ(bus.SerialPoll(kAddress).data, std::vector<std::uint8_t>{0x10});
}

TEST_F(SimpleDevice, ASecondQueryBeforeTheReadFailsWith18AndKeepsTheFirstAnswer) {
  Ask("*SRE 7");
  ASSERT_EQ(bus.Write(kAddress, "*SRE?").status, 0);
  ASSERT_EQ(bus.Write(kAddress, "*IDN?").status, 0);
  bool working = true;
  LONG status = 0;
  device->GetStatus(&status, &working);
  // The 18 clears the working flag; the repost that follows is the last step and succeeds, so
  // the status code ends as its 0. The queued answer was not touched.
  EXPECT_FALSE(working);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(bus.CallsOf(kNiEntryQueueResponse).size(), 1u);  // the second never reached the library
  auto answer = bus.Read(kAddress);
  EXPECT_EQ(std::string(answer.data.begin(), answer.data.end()), "7");
  EXPECT_EQ(bus.Read(kAddress).status, kBusNoAnswer);
}

TEST_F(SimpleDevice, DisplaysShowWhatCameAndWentCutTo199Bytes) {
  EXPECT_EQ(Ask("*IDN?"), CSimpleDevice::kIdentification);
  EXPECT_EQ(displays.In(), std::vector<std::string>{"*IDN?"});
  EXPECT_EQ(displays.Out(), (std::vector<std::string>{"", CSimpleDevice::kIdentification}));

  // An empty message changes neither display and gets no answer.
  EXPECT_EQ(Ask(""), "<none>");
  EXPECT_EQ(displays.In().size(), 1u);
  EXPECT_EQ(displays.Out().size(), 2u);

  // A whole buffer of 4096 bytes without a terminator is parsed by its length.
  std::string full = "*IDN?" + std::string(4096 - 5, ' ');
  EXPECT_EQ(Ask(full), CSimpleDevice::kIdentification);
  EXPECT_EQ(displays.In().back(), full.substr(0, 199));
}

TEST_F(SimpleDevice, ReasonsDecideWhetherAMessageIsProcessed) {
  const std::string idn = CSimpleDevice::kIdentification;
  struct Case {
    std::int32_t reason;
    std::string answer;
  } cases[] = {
      {2, idn},         // a whole message
      {0, "<none>"},    // not processed
      {1, "<none>"},
      {3, "<none>"},    // the buffer filled before the end
      {4, "<none>"},    // processed, then the answer is withdrawn
      {6, "<none>"},
      {7, "<none>"},    // unknown reasons are not processed
      {-5, "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask("*IDN?", c.reason), c.answer) << c.reason;
  EXPECT_EQ(device->StatusByte(), 0);
  EXPECT_EQ(Status(), 0);  // every message was followed by a good repost
}

TEST_F(SimpleDevice, MessagesBeyondTheBufferAreCutAndCountsAreClamped) {
  const std::string idn = CSimpleDevice::kIdentification;
  std::string big = "*IDN?" + std::string(6000, ';');
  EXPECT_EQ(Ask(big), idn);  // the first 4096 bytes arrive
  EXPECT_EQ(Ask(big, 3), "<none>");  // cut before its end: not processed
  // A count far beyond the buffer reads 4096 bytes: "*IDN?" and what the last message left.
  auto written = bus.Write(kAddress, "*IDN?", 2, 0xFFFFFFFFu);
  EXPECT_EQ(written.status, 0);
  auto answer = bus.Read(kAddress);
  EXPECT_EQ(std::string(answer.data.begin(), answer.data.end()), idn);
  EXPECT_EQ(Status(), 0);
}

TEST_F(SimpleDevice, AnEventWithoutItsBufferFailsTheRepostWith14) {
  CDeviceLink* link = device.get();
  EXPECT_EQ(CDeviceLink::NiEvent1Callback(2, 5, link, 0), 0);
  bool working = true;
  LONG status = 0;
  device->GetStatus(&status, &working);
  EXPECT_EQ(status, 14);
  EXPECT_FALSE(working);
}

TEST_F(SimpleDevice, DeletingTheDeviceTakesItOffTheBusWhileAControllerTalks) {
  std::thread controller([this] {
    for (int i = 0; i < 200; ++i) {
      auto reply = bus.Write(kAddress, i % 2 ? "*IDN?" : "*SRE?");
      if (reply.status == norrik::nidevice::kBusNoDevice) return;
      bus.Read(kAddress);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  device.reset();
  controller.join();
  EXPECT_EQ(bus.Write(kAddress, "*IDN?").status, norrik::nidevice::kBusNoDevice);
  EXPECT_FALSE(norrik::nidevice::DeviceServes(kAddress));
}

// Every status has its name but the one that has none; values outside the enumeration are unknown.
TEST(StatusText, EachStatusHasItsName) {
  const std::pair<LONG, const char*> table[] = {
      {kNiStatusSuccess, "NIDEVICE_STATUS_SUCCESS"},
      {kNiStatusDeviceAlreadyExists, "NIDEVICE_STATUS_DEVICE_ALREADY_EXISTS"},
      {kNiStatusDeviceNotEnabled, "NIDEVICE_STATUS_DEVICE_NOT_ENABLED"},
      {kNiStatusAlreadyCreated, "Unknown Status Code"},
      {kNiStatusDeviceSettingsInvalid, "NIDEVICE_STATUS_DEVICE_SETTINGS_INVALID"},
      {kNiStatusDriverFault, "NIDEVICE_STATUS_DRIVER_FAULT"},
      {kNiStatusEventMsgLoopEnabled, "NIDEVICE_STATUS_EVENT_MSG_LOOP_ENABLED"},
      {kNiStatusEventMsgUnavailable, "NIDEVICE_STATUS_EVENT_MSG_UNAVAILABLE"},
      {kNiStatusHardwareDisabled, "NIDEVICE_STATUS_HARDWARE_DISABLED"},
      {kNiStatusHardwareInitializationFault, "NIDEVICE_STATUS_HARDWARE_INITIALIZATION_FAULT"},
      {kNiStatusHardwareNotFound, "NIDEVICE_STATUS_HARDWARE_NOT_FOUND"},
      {kNiStatusInputQueueAlreadyEnabled, "NIDEVICE_STATUS_INPUT_QUEUE_ALREADY_ENABLED"},
      {kNiStatusInputQueueBusy, "NIDEVICE_STATUS_INPUT_QUEUE_BUSY"},
      {kNiStatusInsufficientMemory, "NIDEVICE_STATUS_INSUFFICIENT_MEMORY"},
      {kNiStatusMsgBufferInvalid, "NIDEVICE_STATUS_MSG_BUFFER_INVALID"},
      {kNiStatusMsgBufferNotOn32BitBoundary, "NIDEVICE_STATUS_MSG_BUFFER_NOT_ON_32BIT_BOUNDARY"},
      {kNiStatusMsgBufferSizeInvalid, "NIDEVICE_STATUS_MSG_BUFFER_SIZE_INVALID"},
      {kNiStatusMultiThreadNotSupported, "NIDEVICE_STATUS_MULTI_THREAD_NOT_SUPPORTED"},
      {kNiStatusResponseMsgAlreadyQueued, "NIDEVICE_STATUS_RESPONSE_MSG_ALREADY_QUEUED"},
      {kNiStatusResponseMsgNotQueued, "NIDEVICE_STATUS_RESPONSE_MSG_NOT_QUEUED"},
      {kNiStatusOutputQueueBusy, "NIDEVICE_STATUS_OUTPUT_QUEUE_BUSY"},
      {kNiStatusStbRequestedEventEnabled, "NIDEVICE_STATUS_STB_REQUESTED_EVENT_ENABLED"},
      {kNiStatusStbRequestedEventNotEnabled, "NIDEVICE_STATUS_STB_REQUESTED_EVENT_NOT_ENABLED"},
      {-1, "Unknown Status Code"},
      {23, "Unknown Status Code"},
  };
  for (const auto& [status, name] : table) {
    char text[64];
    StatusToText(status, text, sizeof text);
    EXPECT_STREQ(text, name) << status;
  }
}

using SimpleDeviceSetUp = busprobe::testing::LibraryFixture;

TEST_F(SimpleDeviceSetUp, FailuresLeaveADeviceThatDoesNotWork) {
  RecordingDisplays displays;
  struct Case {
    int entry;
    std::int32_t result;
    LONG status;
  } cases[] = {
      {norrik::nidevice::kCallCreate, -1, 10},
      {kNiEntryEnable, -11, 1},
      {kNiEntryPostInput, -20, 11},
  };
  for (const Case& c : cases) {
    bus.InjectResult(c.entry, c.result);
    CSimpleDevice device(kAddress, 255, 0, &displays);
    LONG status = 0;
    bool working = true;
    device.GetStatus(&status, &working);
    EXPECT_EQ(status, c.status) << c.entry;
    EXPECT_FALSE(working);
  }
  // Event 3 and 4 callbacks: the fourth install is event 4, the fifth event 3.
  for (int skip : {3, 4}) {
    for (int i = 0; i < skip; ++i) bus.InjectResult(kNiEntryInstallEvent, 0);
    bus.InjectResult(kNiEntryInstallEvent, -12);
    CSimpleDevice device(kAddress, 255, 0, &displays);
    LONG status = 0;
    device.GetStatus(&status, nullptr);
    EXPECT_EQ(status, 4) << skip;
  }
  // Two devices on one address: the second finds it served.
  CSimpleDevice first(kAddress, 255, 0, &displays);
  CSimpleDevice second(kAddress, 255, 0, &displays);
  LONG status = 0;
  second.GetStatus(&status, nullptr);
  EXPECT_EQ(status, 1);
}

}  // namespace
