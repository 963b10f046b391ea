// The relay's configuration: the registry value, the ini file and its sections, as a table of
// files and what each gives (the message shown, the models kept); the port rule.
#include "relay/service/bridge_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/message_box.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

namespace {

// A model section with all six keys.
std::string Model(const std::string& name, int id, int first = 1) {
  // The text ends with a newline so that sections can be joined with +. Model("Norrik-2200", 7,
  // 11) gives ID 7 and the idle values 11, 2, 3, 4, 5; a different first value tells two sections
  // with the same ID apart.
  return "[" + name + "]\nID=" + std::to_string(id) + "\nIDLE_V3_3=" + std::to_string(first) +
         "\nIDLE_V5=2\nIDLE_V12P=3\nIDLE_V12N=4\nIDLE_V24=5\n";
}

// A failed ASSERT in here leaves only this helper: the test is marked as failed, but its caller
// goes on.
void SetConfigPath(const std::string& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Lumetra\\Shell\\1.0", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::u16string text = norrik::Utf8ToUtf16(folder);
  // The size of a REG_SZ value is in bytes and includes the terminator: "C:\Relay" has 8
  // characters, so (8 + 1) * 2 = 18 bytes.
  ASSERT_EQ(RegSetValueExW(key, u"ConfigPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class RelayConfiguration : public ::testing::Test {
 protected:
  // Collects the messages instead of showing them, so a test can compare their exact text and
  // number. The hook captures this fixture, so TearDown has to remove it before the fixture is
  // gone.
  void SetUp() override {
    norrik::SetMessageBoxHook([this](const std::string& text, const std::string& caption, UINT) {
      messages_.push_back(text);
      EXPECT_EQ(caption, "Lumetra Ferrylink");
      return IDOK;
    });
  }
  void TearDown() override { norrik::SetMessageBoxHook(nullptr); }

  // Writes the file into C:\Relay\ and names that folder in the registry.
  void WriteConfig(const std::string& ini) {
    SetConfigPath("C:\\Relay");
    // The temporary root's drive_c folder stands for drive C:, so this is the file the
    // configuration finds under C:\Relay.
    root_.Write("drive_c/Relay/Ferrylink.ini", ini);
  }

  norrik::testing::TempRoot root_;
  std::vector<std::string> messages_;
};

// Ends inside the [Common] section, so a case can append further settings of that section
// directly, before it opens another.
const std::string kCommon = "[Common]\nUDP_PORT_BASE=5000\n";

struct Case {
  std::string name;
  std::string ini;
  DWORD platformType;
  std::string message;               // empty: the load succeeds
  // Compared after failed loads too: models read before the error stay in the table.
  std::vector<WORD> moduleIds;       // the table after the load
};

TEST_F(RelayConfiguration, FilesAndWhatTheyGive) {
  // An empty message means that Read must answer true; otherwise it must answer false and show
  // exactly that one message. Some cases pin down what a failed load leaves behind: when
  // Norrik-2200 lacks a value, the 2210 read before it remains, and kPlatformOther keeps 2200 from
  // [Norrik] although the missing [Tarvo] then fails the load. The hexadecimal base 0xCF08 is
  // 53000.
  std::vector<Case> cases = {
      {"two models with blanks around the comma", kCommon + "[Norrik]\nModels= Norrik-2200 , Tarvo-2710\n" +
                                                      Model("Norrik-2200", 2200) + Model("Tarvo-2710", 2710),
       kPlatformNorrik, "", {2200, 2710}},
      {"only the first entry counts, its key is free", kCommon + "[Norrik]\nList=Norrik-2210\nOther=Norrik-2200\n" +
                                                          Model("Norrik-2210", 2210),
       kPlatformNorrik, "", {2210}},
      {"a port base of 65536 is past the ports", "[Common]\nUDP_PORT_BASE=65536\n", kPlatformNorrik,
       "Invalid value provided for UDP_PORT_BASE field in Ferrylink.ini configuration file", {}},
      {"a port base in hexadecimal", "[Common]\nUDP_PORT_BASE=0xCF08\n[Norrik]\nModels=Norrik-2200\n" +
                                         Model("Norrik-2200", 2200),
       kPlatformNorrik, "", {2200}},
      {"no port base", "[Common]\n", kPlatformNorrik,
       "Invalid value provided for UDP_PORT_BASE field in Ferrylink.ini configuration file", {}},
      {"nothing after the equals sign", kCommon + "[Norrik]\nModels=\n", kPlatformNorrik,
       "Invalid section in Ferrylink.ini configuration file.", {}},
      {"no section at all", kCommon, kPlatformNorrik, "Invalid section in Ferrylink.ini configuration file.", {}},
      {"a name in small letters", kCommon + "[Norrik]\nModels=norrik-2200\n" + Model("norrik-2200", 2200),
       kPlatformNorrik, "norrik-2200 is an invalid module name. Ferrylink.ini configuration file is invalid", {}},
      {"a section without IDLE_V24, after a good model",
       kCommon + "[Norrik]\nModels=Norrik-2210,Norrik-2200\n" + Model("Norrik-2210", 2210) +
           "[Norrik-2200]\nID=2200\nIDLE_V3_3=1\nIDLE_V5=2\nIDLE_V12P=3\nIDLE_V12N=4\n",
       kPlatformNorrik, "Value(s) in section Norrik-2200 of Ferrylink.ini configuration file are invalid", {2210}},
      {"an ID of -1", kCommon + "[Norrik]\nModels=Norrik-2200\n" + Model("Norrik-2200", -1), kPlatformNorrik,
       "Value(s) in section Norrik-2200 of Ferrylink.ini configuration file are invalid", {}},
      {"type 1 needs both sections", kCommon + "[Norrik]\nModels=Norrik-2200\n" + Model("Norrik-2200", 2200),
       kPlatformOther, "Invalid section in Ferrylink.ini configuration file.", {2200}},
      {"type 4 does not read Tarvo", kCommon + "[Norrik]\nModels=Norrik-2200\n[Tarvo]\nModels=bad\n" +
                                          Model("Norrik-2200", 2200),
       kPlatformNorrik, "", {2200}},
      {"types 6 and 7 read only Tarvo", kCommon + "[Tarvo]\nModels=Tarvo-2710\n" + Model("Tarvo-2710", 2710),
       kPlatformTarvoPowered, "", {2710}},
      {"a bind address that is no address", kCommon + "BIND_ADDRESS=localhost\n", kPlatformNorrik,
       "Invalid value provided for BIND_ADDRESS field in Ferrylink.ini configuration file", {}},
      {"a peer check other than 0 or 1", kCommon + "CHECK_PEER_ADDRESS=2\n", kPlatformNorrik,
       "Invalid value provided for CHECK_PEER_ADDRESS field in Ferrylink.ini configuration file", {}},
      {"a log cap of 0", kCommon + "LOG_MAX_KB=0\n", kPlatformNorrik,
       "Invalid value provided for LOG_MAX_KB field in Ferrylink.ini configuration file", {}},
  };
  // Numbers that are no number in their range never wrap into one.
  const std::string kPortError = "Invalid value provided for UDP_PORT_BASE field in Ferrylink.ini configuration file";
  // 118536 is 65536 + 53000, so cut to 16 bits it would pass as the usable port 53000, and -2
  // would pass as 65534. The others are zero, trailing letters, no digits at all, a bare
  // hexadecimal prefix and a number too long for 64 bits.
  for (const char* base : {"118536", "-2", "0", "53000abc", "lots", "0x", "99999999999999999999999"})
    cases.push_back({base, std::string("[Common]\nUDP_PORT_BASE=") + base + "\n", kPlatformNorrik, kPortError, {}});
  const std::string kModelError = "Value(s) in section Norrik-2200 of Ferrylink.ini configuration file are invalid";
  const std::string kList = kCommon + "[Norrik]\nModels=Norrik-2200\n";
  // The same for the ID: 67736 is 65536 + 2200 and would wrap to the valid 2200.
  for (const char* id : {"67736", "-2200", "2200x"})
    cases.push_back({id, kList + "[Norrik-2200]\nID=" + id + "\nIDLE_V3_3=1\nIDLE_V5=2\nIDLE_V12P=3\nIDLE_V12N=4\nIDLE_V24=5\n",
                     kPlatformNorrik, kModelError, {}});
  // 2147483648 is one more than the largest idle value, which the next case shows to be accepted.
  // A fraction is refused, not rounded.
  for (const char* idle : {"lots", "-5", "2147483648", "1.5"})
    cases.push_back({idle, kList + "[Norrik-2200]\nID=2200\nIDLE_V3_3=1\nIDLE_V5=2\nIDLE_V12P=3\nIDLE_V12N=4\nIDLE_V24=" +
                               idle + "\n",
                     kPlatformNorrik, kModelError, {}});
  // The upper ends that must still load: 65535 for an ID and 2147483647 for an idle value. Idle
  // values may also be 0 or hexadecimal.
  cases.push_back({"the largest values", kList + "[Norrik-2200]\nID=65535\nIDLE_V3_3=2147483647\nIDLE_V5=0x10\n"
                                                 "IDLE_V12P=0\nIDLE_V12N=0\nIDLE_V24=0\n",
                   kPlatformNorrik, "", {65535}});
  // 4294967360 is 2^32 + 64, which would wrap to a harmless-looking 64 in 32 bits; 1048577 is one
  // more than 1024 * 1024. The message names the setting at fault.
  for (const auto& [setting, value] : std::vector<std::pair<std::string, std::string>>{
           {"CHECK_PEER_ADDRESS", "1x"}, {"CHECK_PEER_ADDRESS", "-1"}, {"LOG_MAX_KB", "64k"},
           {"LOG_MAX_KB", "1048577"}, {"LOG_MAX_KB", "4294967360"}})
    cases.push_back({"a setting out of range", kCommon + setting + "=" + value + "\n", kPlatformNorrik,
                     "Invalid value provided for " + setting + " field in Ferrylink.ini configuration file", {}});
  // A key with nothing after the equals sign brings no error here, unlike an empty Models list.
  cases.push_back({"empty settings are missing ones", kCommon + "CHECK_PEER_ADDRESS=\nLOG_MAX_KB=\n" +
                                                          "[Norrik]\nModels=Norrik-2200\n" + Model("Norrik-2200", 2200),
                   kPlatformNorrik, "", {2200}});
  for (const Case& c : cases) {
    // Several cases share a name, so the file's text goes into the trace to tell which one failed.
    SCOPED_TRACE(c.name + (" | " + c.ini));
    // The fixture is shared by all cases of the loop; without this the messages of earlier cases
    // would count against the next.
    messages_.clear();
    WriteConfig(c.ini);
    CRelayConfiguration config;
    EXPECT_EQ(config.Read(c.platformType), c.message.empty());
    EXPECT_EQ(messages_, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    std::vector<WORD> ids;
    for (const ConfiguredModule& m : config.Modules()) ids.push_back(m.wModuleId);
    // Compares the order as well: modules must stand in the table as the Models list names them,
    // such as 2200 before 2710.
    EXPECT_EQ(ids, c.moduleIds);
  }
}

TEST_F(RelayConfiguration, TheRegistryValueAndTheFileMustBeThere) {
  // Has to run before the first SetConfigPath of this test, as it expects the registry value to be
  // absent.
  CRelayConfiguration missingValue;
  EXPECT_FALSE(missingValue.Read(kPlatformNorrik));
  // A value that is too long gives the same message as a missing one.
  SetConfigPath(std::string(200, 'x'));  // 201 bytes with its terminator
  CRelayConfiguration longValue;
  EXPECT_FALSE(longValue.Read(kPlatformNorrik));
  // This folder ends in a backslash while WriteConfig's does not. The expected path has just one
  // before the file name, so both spellings must work.
  SetConfigPath("C:\\Nowhere\\");
  CRelayConfiguration missingFile;
  EXPECT_FALSE(missingFile.Read(kPlatformNorrik));
  // Nothing clears the messages between the three loads, so this checks one message for each and
  // their order.
  EXPECT_EQ(messages_, (std::vector<std::string>{"Unable to obtain from the registry the path for the configuration file",
                                                 "Unable to obtain from the registry the path for the configuration file",
                                                 "Unable to open the configuration file C:\\Nowhere\\Ferrylink.ini"}));
}

TEST_F(RelayConfiguration, SettingsOfCommonAndTheFirstOfTwoEqualIdentifiers) {
  // Both models carry ID 7, which the load accepts. The first idle value, 11 or 22, shows whose
  // section a lookup by ID returns.
  WriteConfig(kCommon + "BIND_ADDRESS=127.0.0.1\nCHECK_PEER_ADDRESS=0\nLOG_FOLDER=C:\\Logs\nLOG_MAX_KB=64\n" +
              "[Norrik]\nModels=Norrik-2200,Norrik-2210\n" + Model("Norrik-2200", 7, 11) + Model("Norrik-2210", 7, 22));
  CRelayConfiguration config;
  ASSERT_TRUE(config.Read(kPlatformNorrik));
  // In network byte order the address lies in memory as 7F 00 00 01, which a little-endian DWORD
  // reads as 0x0100007F.
  EXPECT_EQ(config.Settings().bindAddress, 0x0100007Fu);
  EXPECT_FALSE(config.Settings().checkPeerAddress);
  EXPECT_EQ(config.Settings().logFolder, "C:\\Logs");
  // The file gives the cap in units of 1024 bytes and the settings hold bytes: 64 becomes 65536.
  EXPECT_EQ(config.Settings().logLimitBytes, 64u * 1024u);
  EXPECT_EQ(config.PortBase(), 5000);
  std::array<DWORD, 5> idle{};
  ASSERT_TRUE(config.GetModuleConfig(7, &idle));
  EXPECT_EQ(idle, (std::array<DWORD, 5>{11, 2, 3, 4, 5}));
  EXPECT_FALSE(config.IsConfiguredModule(8));
  EXPECT_FALSE(config.GetModuleConfig(8, &idle));

  CRelayConfiguration defaults;
  // Replaces the first file, whose values have all been checked by now. Only the port base is
  // given, so the checks below see the defaults; a limit of 0 can only come from leaving the key
  // out, since LOG_MAX_KB=0 is refused.
  WriteConfig(kCommon + "[Norrik]\nModels=Norrik-2200\n" + Model("Norrik-2200", 2200));
  ASSERT_TRUE(defaults.Read(kPlatformNorrik));
  EXPECT_EQ(defaults.Settings().bindAddress, 0u);
  EXPECT_TRUE(defaults.Settings().checkPeerAddress);
  EXPECT_EQ(defaults.Settings().logFolder, "C:\\");
  EXPECT_EQ(defaults.Settings().logLimitBytes, 0u);
}

TEST(ConfigNumber, DigitsInRangeOrNothing) {
  struct Number {
    const char* text;
    DWORD most;
    std::optional<DWORD> value;
  };
  // The bounds are inclusive: 0XfF is 255 and passes a limit of 255, while 0x100 is 256 and does
  // not. Signs, blanks and exponents are refused even where the digits alone would do. The last
  // entry is ten times 2^64, which would come out as 0 in wrapping 64-bit arithmetic.
  const Number numbers[] = {
      {"0", 65535, 0},           {"65535", 65535, 65535},       {"65536", 65535, std::nullopt},
      {"0x10", 65535, 16},       {"0XfF", 255, 255},            {"0x100", 255, std::nullopt},
      {"007", 10, 7},            {"4294967295", 0xFFFFFFFF, 0xFFFFFFFFu},
      {"", 65535, std::nullopt}, {"0x", 65535, std::nullopt},   {"-2", 65535, std::nullopt},
      {"+5", 65535, std::nullopt}, {"53000abc", 65535, std::nullopt}, {"5 ", 65535, std::nullopt},
      {"1e3", 65535, std::nullopt}, {"0x1g", 65535, std::nullopt},
      {"184467440737095516160", 0xFFFFFFFF, std::nullopt},
  };
  // The quotes make the trailing blank of "5 " visible in a failure message.
  for (const Number& n : numbers) EXPECT_EQ(ParseConfigNumber(n.text, n.most), n.value) << '"' << n.text << '"';
}

TEST(UdpPort, BasePlusTenPerUnitPlusSlotAndNoWrap) {
  EXPECT_EQ(UdpPortFor(5000, 1, 1), 5001u);
  EXPECT_EQ(UdpPortFor(5000, 1, 3), 5003u);
  // Unit 2, slot 1 gives 5000 + 10 * (2 - 1) + 1 = 5011; units count from 1.
  EXPECT_EQ(UdpPortFor(5000, 2, 1), 5011u);
  // A base of 0 stays 0 instead of becoming port 1, so a stack asked for any free port keeps that
  // meaning.
  EXPECT_EQ(UdpPortFor(0, 1, 1), 0u);
  // The result is wider than a port so that IsUsablePort can still see the overflow. Cut to 16
  // bits, base 65535 with slot 2 would turn into port 1.
  EXPECT_EQ(UdpPortFor(65535, 1, 1), 65536u);
  EXPECT_FALSE(IsUsablePort(UdpPortFor(65535, 1, 1)));
  EXPECT_FALSE(IsUsablePort(0));
  EXPECT_TRUE(IsUsablePort(65535));
  EXPECT_TRUE(IsKnownModel("Tarvo-2710"));
  // The name must match exactly, trailing blank included; the blanks around names in a Models list
  // are removed before this check.
  EXPECT_FALSE(IsKnownModel("Norrik-2200 "));
}

}  // namespace
