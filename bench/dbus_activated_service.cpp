// A minimal D-Bus service for the transport benchmark's cold start: the bus daemon starts it on
// the first call to its name; it answers that one call and ends, so that the next call starts
// it again.
#include <systemd/sd-bus.h>

#include <cstdlib>

namespace {

bool g_answered = false;

int OnGet(sd_bus_message* m, void*, sd_bus_error*) {
  g_answered = true;
  return sd_bus_reply_method_return(m, "i", 42);
}

const sd_bus_vtable kVtable[] = {SD_BUS_VTABLE_START(0),
                                 SD_BUS_METHOD("Get", "", "i", OnGet, SD_BUS_VTABLE_UNPRIVILEGED),
                                 SD_BUS_VTABLE_END};

}  // namespace

int main() {
  const char* address = std::getenv("DBUS_STARTER_ADDRESS");
  if (!address) return 2;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0)
    return 1;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(bus, &slot, "/norrik/bench", "org.norrik.Bench", kVtable, nullptr) < 0 ||
      sd_bus_request_name(bus, "org.norrik.Activated", 0) < 0)
    return 1;
  // Bounded: a service nobody calls ends after ten seconds.
  for (int idle = 0; !g_answered && idle < 10;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r > 0) continue;
    if (sd_bus_wait(bus, 1'000'000) == 0) ++idle;
  }
  sd_bus_flush(bus);
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
  return 0;
}
