// A platform root set up for the relay: simulated modules in unit 1, the registry value that
// names the relay's configuration folder, and a "Ferrylink.ini" serving the modules' models on a
// run of free UDP ports. For the relay's tests and its benchmark.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/wintypes.h"
#include "testing/temp_root.h"

namespace norrik::testing {

// One simulated module of unit 1 (slots 0 to 7).
struct RootModule {
  int slot;
  int moduleId;
  std::string model;  // a model name the relay knows, or "" for a module it does not serve
};

// Whether 127.0.0.1:`port` can be bound this moment.
bool UdpPortFree(WORD port);

// UDP ports of 127.0.0.1 held while the object lives, as another program would hold them.
class HeldUdpPorts {
 public:
  HeldUdpPorts() = default;
  ~HeldUdpPorts();
  HeldUdpPorts(const HeldUdpPorts&) = delete;
  HeldUdpPorts& operator=(const HeldUdpPorts&) = delete;
  // Binds 127.0.0.1:`port`; false when it cannot (the port is taken).
  bool Hold(WORD port);

 private:
  std::vector<int> sockets_;
};

// A port base whose ports base .. base+count are free on 127.0.0.1 this moment (slots count from
// 0), looked for between 10000 and the ports the system hands out for port 0; 0 when none was
// found.
WORD FreePortBase(int count);

// Writes the hardware description (a Norrik platform, unit 1 with 8 slots and the modules), the
// registry value "ConfigPath" (C:\Relay) and C:\Relay\Ferrylink.ini with the port base, the
// extra lines for "Common" and every distinct model of the modules in "Norrik".
void WriteRelayRoot(const TempRoot& root, const std::vector<RootModule>& modules, WORD portBase,
                    const std::string& commonExtra = "BIND_ADDRESS=127.0.0.1\n");

}  // namespace norrik::testing
