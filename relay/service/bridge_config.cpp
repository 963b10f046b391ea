/*
 * Loads the relay's settings and module table from an ini file whose folder comes from the
 * registry. Read drives the load in a fixed order: it stores the path that the later steps read
 * through, then takes the port base, the settings and the platform's module lists.
 * ReadConfigNumber keeps an absent key (false) apart from a bad value (true with an empty
 * optional), so each caller decides whether absence is an error. Lookups then search the table by
 * module identifier.
 */
#include "relay/service/bridge_config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/ini.h"
#include "platform/win32/paths.h"
#include "platform/win32/text.h"
#include "relay/service/service_shell.h"

namespace {

constexpr DWORD kValueBufferBytes = 200;
constexpr DWORD kSectionBufferChars = 32767;
// The transport's logs are capped at 1 GiB at most.
constexpr DWORD kMaxLogKb = 1u << 20;

constexpr const char* kKnownModels[] = {"Norrik-2200", "Norrik-2210", "Norrik-2220", "Norrik-2230",
                                        "Norrik-2710", "Norrik-2715", "Norrik-2720", "Tarvo-2710"};
// The order matters: ParseModuleSection takes index 0 as the module identifier and copies indexes
// 1 to 5 into the idle array as they stand.
constexpr const char* kModelKeys[] = {"ID", "IDLE_V3_3", "IDLE_V5", "IDLE_V12P", "IDLE_V12N", "IDLE_V24"};

void ReportInvalidField(const char* field) {
  ShowErrorBox(std::string("Invalid value provided for ") + field + " field in " + kConfigFileName +
               " configuration file");
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

bool CRegistryKey::Open(HKEY root, const std::string& path) {
  Close();
  HKEY key = nullptr;
  m_lResult = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
  m_Path = path;
  m_dwType = 0;
  m_dwSize = 0;
  if (m_lResult != ERROR_SUCCESS) return false;
  m_hKey = key;
  m_bOpened = true;
  return true;
}

// Registry strings need not end in a zero, so the length is bounded by the size the query reported
// as well as by the first zero. A REG_EXPAND_SZ value is returned as stored, with its variables
// unexpanded.
bool CRegistryKey::QueryString(const char* name, std::string* text) {
  if (!m_bOpened) return false;
  char buffer[kValueBufferBytes] = {};
  m_dwSize = kValueBufferBytes;
  m_lResult = RegQueryValueExA(m_hKey, name, nullptr, &m_dwType, reinterpret_cast<BYTE*>(buffer), &m_dwSize);
  if (m_lResult != ERROR_SUCCESS || (m_dwType != REG_SZ && m_dwType != REG_EXPAND_SZ)) return false;
  *text = std::string(buffer, strnlen(buffer, std::min<DWORD>(m_dwSize, kValueBufferBytes)));
  return true;
}

void CRegistryKey::Close() {
  // Until Open succeeds, m_hKey is the root given to the constructor, which is not this object's
  // to close; m_bOpened tells the two apart.
  if (m_bOpened) RegCloseKey(m_hKey);
  m_bOpened = false;
}

std::optional<std::string> GetConfigFilePath() {
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  std::string folder;
  if (!key.Open(HKEY_LOCAL_MACHINE, kConfigKeyPath) || !key.QueryString(kConfigPathValue, &folder)) return std::nullopt;
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  return folder + kConfigFileName;
}

std::optional<DWORD> ParseConfigNumber(const std::string& text, DWORD most) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::size_t first = hex ? 2 : 0;
  if (first == text.size()) return std::nullopt;
  const unsigned long long base = hex ? 16 : 10;
  unsigned long long value = 0;
  for (std::size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * base + digit;
    // Checking after every digit keeps value within 32 bits, so the next multiplication cannot
    // overflow 64. "0x1F" goes 1, then 1 * 16 + 15 = 31: it passes with `most` 31 and is refused
    // with 30.
    if (value > most) return std::nullopt;
  }
  return static_cast<DWORD>(value);
}

bool ReadConfigNumber(const std::string& iniPath, const char* section, const char* key, DWORD most,
                      std::optional<DWORD>* number) {
  char text[kValueBufferBytes];
  // A value that fills the buffer may have been cut: it is no number, never a shorter one.
  const DWORD length = GetPrivateProfileStringA(section, key, "", text, sizeof text, iniPath.c_str());
  // An absent key and an empty value both end here with *number untouched, so a default the caller
  // put there survives.
  if (length == 0) return false;
  *number = length + 1 < sizeof text ? ParseConfigNumber(text, most) : std::nullopt;
  return true;
}

DWORD UdpPortFor(WORD base, BYTE unit, BYTE slot) {
  if (base == 0) return 0;
  // Base 5000, unit 2, slot 3 give 5000 + 10 + 3 = 5013. Base 65535, unit 1, slot 1 give 65536,
  // which IsUsablePort can refuse because the sum was not cut to 16 bits.
  return static_cast<DWORD>(base) + 10u * (static_cast<DWORD>(unit) - 1u) + slot;
}

bool IsUsablePort(DWORD port) { return port != 0 && port <= 65535; }

bool IsKnownModel(const std::string& name) {
  return std::any_of(std::begin(kKnownModels), std::end(kKnownModels), [&](const char* m) { return name == m; });
}

bool CRelayConfiguration::Read(DWORD platformType) {
  std::optional<std::string> path = GetConfigFilePath();
  if (!path) {
    ShowErrorBox("Unable to obtain from the registry the path for the configuration file");
    return false;
  }
  m_IniPath = *path;
  // The ini calls answer for a missing file as for a missing key; without this test the error box
  // would blame UDP_PORT_BASE.
  if (!norrik::FileCanBeOpenedForReading(norrik::AnsiToUtf16(m_IniPath))) {
    ShowErrorBox("Unable to open the configuration file " + m_IniPath);
    return false;
  }
  std::optional<DWORD> base;
  if (!ReadConfigNumber(m_IniPath, "Common", "UDP_PORT_BASE", kMaxPortBase, &base) || !base || *base == 0) {
    ReportInvalidField("UDP_PORT_BASE");
    return false;
  }
  m_wPortBase = static_cast<WORD>(*base);
  if (!ReadSettings()) return false;
  // Type 1 reads both sections, Norrik first. A type other than 1, 4, 6 and 7 reads neither and
  // still succeeds, adding no module.
  if ((platformType == kPlatformOther || platformType == kPlatformNorrik) && !ReadPlatformSection("Norrik"))
    return false;
  if ((platformType == kPlatformOther || platformType == kPlatformTarvo || platformType == kPlatformTarvoPowered) &&
      !ReadPlatformSection("Tarvo"))
    return false;
  return true;
}

bool CRelayConfiguration::ReadSettings() {
  const char* ini = m_IniPath.c_str();
  char text[1024];
  GetPrivateProfileStringA("Common", "BIND_ADDRESS", "", text, sizeof text, ini);
  if (text[0] != '\0') {
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1) {
      ReportInvalidField("BIND_ADDRESS");
      return false;
    }
    m_Settings.bindAddress = address.s_addr;
  }
  // Starts at 1 so that an absent key leaves the check on.
  std::optional<DWORD> check = 1;
  if (ReadConfigNumber(m_IniPath, "Common", "CHECK_PEER_ADDRESS", 1, &check) && !check) {
    ReportInvalidField("CHECK_PEER_ADDRESS");
    return false;
  }
  m_Settings.checkPeerAddress = *check == 1;
  // The default covers an absent key; a key present without a value gives an empty string, which
  // is refused below.
  GetPrivateProfileStringA("Common", "LOG_FOLDER", "C:\\", text, sizeof text, ini);
  m_Settings.logFolder = text;
  if (m_Settings.logFolder.empty()) {
    ReportInvalidField("LOG_FOLDER");
    return false;
  }
  std::optional<DWORD> logKb;
  if (ReadConfigNumber(m_IniPath, "Common", "LOG_MAX_KB", kMaxLogKb, &logKb)) {
    if (!logKb || *logKb == 0) {
      ReportInvalidField("LOG_MAX_KB");
      return false;
    }
    // kMaxLogKb keeps the product within a DWORD: 1048576 * 1024 is 2^30.
    m_Settings.logLimitBytes = *logKb * 1024u;
  }
  return true;
}

bool CRelayConfiguration::ReadPlatformSection(const char* section) {
  std::string text(kSectionBufferChars, '\0');
  DWORD length = GetPrivateProfileSectionA(section, text.data(), kSectionBufferChars, m_IniPath.c_str());
  // An absent section gives length 0, and ParseModuleSection rejects empty text, so a section the
  // platform type calls for must exist.
  text.resize(length);
  return ParseModuleSection(text);
}

bool CRelayConfiguration::ParseModuleSection(const std::string& sectionText) {
  // Entries are separated by zero characters. The list of models is taken from the first entry,
  // whatever its key is called.
  const std::string entry = sectionText.substr(0, sectionText.find('\0'));
  const std::size_t equals = entry.find('=');
  if (equals == std::string::npos || equals + 1 == entry.size()) {
    ShowErrorBox(std::string("Invalid section in ") + kConfigFileName + " configuration file.");
    return false;
  }
  std::string rest = entry.substr(equals + 1);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string name = Trimmed(rest.substr(0, comma));
    // One comma after the last name leaves rest empty and is accepted; two commas in a row give an
    // empty name, which IsKnownModel refuses.
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    if (!IsKnownModel(name)) {
      ShowErrorBox(name + " is an invalid module name. " + kConfigFileName + " configuration file is invalid");
      return false;
    }
    DWORD values[6];
    for (int i = 0; i < 6; ++i) {
      std::optional<DWORD> value;
      if (!ReadConfigNumber(m_IniPath, name.c_str(), kModelKeys[i], i == 0 ? kMaxModuleId : kMaxIdleValue, &value) ||
          !value) {
        ShowErrorBox("Value(s) in section " + name + " of " + kConfigFileName + " configuration file are invalid");
        return false;
      }
      values[i] = *value;
    }
    ConfiguredModule module;
    module.wModuleId = static_cast<WORD>(values[0]);
    std::copy(values + 1, values + 6, module.idle.begin());
    m_Modules.push_back(module);
  }
  return true;
}

// Of duplicates the first listed wins. The pointer goes into m_Modules, so it must not be kept
// across a push_back.
const ConfiguredModule* CRelayConfiguration::Find(WORD moduleId) const {
  for (const ConfiguredModule& module : m_Modules)
    if (module.wModuleId == moduleId) return &module;
  return nullptr;
}

bool CRelayConfiguration::IsConfiguredModule(WORD moduleId) const { return Find(moduleId) != nullptr; }

bool CRelayConfiguration::GetModuleConfig(WORD moduleId, std::array<DWORD, 5>* idle) const {
  const ConfiguredModule* module = Find(moduleId);
  if (!module || !idle) return false;
  *idle = module->idle;
  return true;
}
