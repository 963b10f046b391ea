// The relay's configuration: the registry value that names its folder, the ini file
// "Ferrylink.ini" in it, and the table of configured modules the stacks are built from.
//
// A load reads everything once: the file's path, the port base and the settings of "Common",
// then the module models of the platform's sections. Every error is reported with ShowErrorBox
// and ends the load; models read before the error stay in the table. A number that is missing
// where it must be given, or is not a number in its range (ParseConfigNumber), is an error.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/registry.h"

inline constexpr char kConfigFileName[] = "Ferrylink.ini";
inline constexpr char kConfigKeyPath[] = "SOFTWARE\\Lumetra\\Shell\\1.0";
inline constexpr char kConfigPathValue[] = "ConfigPath";

// Platform types.
inline constexpr DWORD kPlatformOther = 1;
inline constexpr DWORD kPlatformNorrik = 4;
inline constexpr DWORD kPlatformTarvo = 6;
inline constexpr DWORD kPlatformTarvoPowered = 7;

// A registry key opened for reading, closed with the object.
class CRegistryKey {
 public:
  explicit CRegistryKey(HKEY root) : m_hKey(root) {}
  ~CRegistryKey() { Close(); }
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  // Opens root\path with KEY_READ; remembers the result.
  bool Open(HKEY root, const std::string& path);
  // Reads a string value of at most 200 bytes (its terminating zero included) into `text`
  // (Windows-1252, as every text of the relay). A longer value, another type or a missing one
  // answers false.
  bool QueryString(const char* name, std::string* text);
  void Close();

  LONG GetLastResult() const { return m_lResult; }

 private:
  LONG m_lResult = 0;
  DWORD m_dwType = 0;
  DWORD m_dwSize = 0;
  HKEY m_hKey;
  bool m_bOpened = false;
  std::string m_Path;
};

// The ini file's path: the folder named by "ConfigPath", a "\" unless it ends with one (or with
// "/"), and "Ferrylink.ini". Nothing when the key or the value cannot be read.
std::optional<std::string> GetConfigFilePath();

// A number of the file: decimal digits, or hexadecimal ones after "0x", from 0 to `most`.
// Nothing for anything else: a sign, other characters after the digits, a value past `most`.
std::optional<DWORD> ParseConfigNumber(const std::string& text, DWORD most);
// Whether the key has a value (one that is not empty); when it has, *number is that value read by
// ParseConfigNumber, which may be nothing.
bool ReadConfigNumber(const std::string& iniPath, const char* section, const char* key, DWORD most,
                      std::optional<DWORD>* number);

// The ranges of the file's numbers.
inline constexpr DWORD kMaxPortBase = 65535;      // UDP_PORT_BASE, which must not be 0 either
inline constexpr DWORD kMaxModuleId = 65535;      // a model's ID
inline constexpr DWORD kMaxIdleValue = 0x7FFFFFFF;  // a model's IDLE_ values

// The port of the module at unit and slot: base + 10 * (unit - 1) + slot, in 32 bits. A result
// of 0 (a base of 0) or above 65535 is no port.
DWORD UdpPortFor(WORD base, BYTE unit, BYTE slot);
bool IsUsablePort(DWORD port);

// One of the eight model names the relay serves, compared exactly.
bool IsKnownModel(const std::string& name);

// One listed model: its identifier and five idle values.
struct ConfiguredModule {
  WORD wModuleId = 0;
  std::array<DWORD, 5> idle{};  // IDLE_V3_3, IDLE_V5, IDLE_V12P, IDLE_V12N, IDLE_V24
};

// The optional settings of "Common".
struct RelaySettings {
  DWORD bindAddress = 0;          // BIND_ADDRESS, network byte order; 0 every interface
  bool checkPeerAddress = true;   // CHECK_PEER_ADDRESS (0 switches the check off)
  std::string logFolder = "C:\\";  // LOG_FOLDER
  DWORD logLimitBytes = 0;        // LOG_MAX_KB * 1024; 0 the transport's own default
};

class CRelayConfiguration {
 public:
  // Steps of the load before the modules: the path, the file, the port base, the settings, and
  // for the platform type the sections "Norrik" (types 1 and 4) and "Tarvo" (types 1, 6 and 7).
  // False after the first error, which has been reported.
  bool Read(DWORD platformType);

  // Appends the models of one platform section (its text as GetPrivateProfileSection gives it).
  bool ParseModuleSection(const std::string& sectionText);

  bool IsConfiguredModule(WORD moduleId) const;
  bool GetModuleConfig(WORD moduleId, std::array<DWORD, 5>* idle) const;

  const std::string& IniPath() const { return m_IniPath; }
  WORD PortBase() const { return m_wPortBase; }
  const RelaySettings& Settings() const { return m_Settings; }
  const std::vector<ConfiguredModule>& Modules() const { return m_Modules; }

 private:
  bool ReadSettings();
  bool ReadPlatformSection(const char* section);
  const ConfiguredModule* Find(WORD moduleId) const;

  std::string m_IniPath;
  WORD m_wPortBase = 0;
  RelaySettings m_Settings;
  std::vector<ConfiguredModule> m_Modules;  // in the file's order; duplicates stay
};
