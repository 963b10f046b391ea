/*
 * Picks loopback UDP ports by binding them for a moment, and writes the files and the registry
 * value a relay is configured from. FreePortBase probes runs of ports through UdpPortFree, which
 * lets go of each port at once, so its result is a snapshot and not a reservation. HeldUdpPorts
 * keeps its sockets bound until it is destroyed. A base that was found can be handed to
 * WriteRelayRoot, which writes it as UDP_PORT_BASE.
 */
#include "testing/relay_root.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "platform/win32/registry.h"

namespace norrik::testing {

bool UdpPortFree(WORD port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // No SO_REUSEADDR is set, so bind fails when another socket holds the port.
  const bool free = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return free;
}

HeldUdpPorts::~HeldUdpPorts() {
  for (int s : sockets_) close(s);
}

bool HeldUdpPorts::Hold(WORD port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return false;
  }
  // Only a bound socket is kept, so the destructor closes each descriptor once.
  sockets_.push_back(s);
  return true;
}

WORD FreePortBase(int count) {
  // Below the range the system hands out for port 0, so that no socket of another test takes one
  // of the ports between this look and the relay's bind.
  unsigned low = 32768, high = 60999;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%u %u", &low, &high) != 2) low = 32768;
    std::fclose(range);
  }
  // Leaves room for the whole run below `low`: with low 32768 and count 7 the span is 22760, so
  // the highest base is 32759 and the last port probed 32766.
  const unsigned first = 10000, span = low > first + 1000 ? low - first - static_cast<unsigned>(count) - 1 : 20000;
  for (unsigned attempt = 0; attempt < 200; ++attempt) {
    // Neighbouring process ids start 97 ports apart, which keeps tests running side by side from
    // probing the same run first. Process id 1000 with span 22760 starts at 10000 + 5960 = 15960
    // and tries 16091 next.
    const WORD base = static_cast<WORD>(first + (static_cast<unsigned>(getpid()) * 97u + attempt * 131u) % span);
    bool free = true;
    for (int i = 0; i <= count && free; ++i) free = UdpPortFree(static_cast<WORD>(base + i));
    if (free) return base;
  }
  return 0;
}

void WriteRelayRoot(const TempRoot& root, const std::vector<RootModule>& modules, WORD portBase,
                    const std::string& commonExtra) {
  std::string units = "[Unit1]\nSlots=8\n";
  std::string models, sections;
  for (const RootModule& m : modules) {
    units += "[Unit1.Slot" + std::to_string(m.slot) + "]\nModuleId=" + std::to_string(m.moduleId) +
             "\nModel=" + (m.model.empty() ? "Other" : m.model) + "\n";
    if (m.model.empty() || models.find(m.model) != std::string::npos) continue;
    models += (models.empty() ? "" : ",") + m.model;
    sections += "[" + m.model + "]\nID=" + std::to_string(m.moduleId) +
                "\nIDLE_V3_3=1\nIDLE_V5=2\nIDLE_V12P=3\nIDLE_V12N=4\nIDLE_V24=5\n";
  }
  root.Write("hardware/units.ini", units);
  root.Write("hardware/platform.ini", "[Controller0]\nModuleId=4917\n[Controller1]\nModuleId=4918\n");
  // "[Norrik]" follows `commonExtra` directly, so a non-empty `commonExtra` has to end with a
  // newline.
  root.Write("drive_c/Relay/Ferrylink.ini", "[Common]\nUDP_PORT_BASE=" + std::to_string(portBase) + "\n" + commonExtra +
                                                "[Norrik]\nModels=" + models + "\n" + sections);
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Lumetra\\Shell\\1.0", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  const std::u16string folder = u"C:\\Relay";
  // The size is in bytes and counts the terminating null: 8 characters and the null make 18.
  RegSetValueExW(key, u"ConfigPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

}  // namespace norrik::testing
