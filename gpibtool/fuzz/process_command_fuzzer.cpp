// Drives CSimpleDevice::ProcessCommand as the bus does: every input is one message delivered
// with event 1 (the first byte picks the library's reason, the second a count beyond the
// message when odd), followed by a read and a serial poll.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "gpibtool/ni_binding.h"
#include "gpibtool/simple_device.h"
#include "platform/nidevice/test_controller.h"
#include "testing/temp_root.h"

namespace {

class NoDisplays : public CMessageDisplays {
 public:
  void ShowInMessage(const char*) override {}
  void ShowOutMessage(const char*) override {}
};

struct Bench {
  Bench() {
    if (!root.RemoveWhenProcessEnds()) abort();
    root.Write("hardware/gpib-board", "fuzz board\n");
    static const NiDeviceBinding linked{CreateNiDeviceInterfaceObj, DeleteNiDeviceInterfaceObj};
    SetNiDeviceBindingForTesting(&linked);
    device = std::make_unique<CSimpleDevice>(12, 255, 0, &displays);
  }
  // First, so that the root outlives the device and the bus, and is removed when the run ends
  // (by its watcher when a job of a forked run ends with _Exit).
  norrik::testing::TempRoot root;
  NoDisplays displays;
  norrik::nidevice::TestController bus;
  std::unique_ptr<CSimpleDevice> device;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bench bench;
  if (size < 2) return 0;
  std::int32_t reason = static_cast<std::int8_t>(data[0]);
  std::optional<std::uint32_t> count;
  if (data[1] & 1) count = 0xFFFFFFF0u;
  std::string_view message(reinterpret_cast<const char*>(data + 2), size - 2);
  bench.bus.Write(12, message, reason, count);
  bench.bus.Read(12);
  bench.bus.SerialPoll(12);
  return 0;
}
