// Both roots read through the automation client, from the model server started on demand on a
// platform root that the test builds: the store's drop-in files and the description files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/win32/tests/run_program.h"
#include "platform/win32/tests/temp_root.h"

namespace {

std::string Bin(const char* name) { return std::string(std::getenv("NORRIK_BIN")) + "/" + name; }

// Runs a program of the build with its standard output in a file; returns what it printed, or
// "<exit N>" when it failed.
std::string Output(const norrik::testing::TempRoot& root, const std::vector<std::string>& command) {
  const std::string out = root.path() + "/out.txt";
  const int saved = dup(1);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  const int code = norrik::testing::RunProgram(Bin(command[0].c_str()), {command.begin() + 1, command.end()});
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  return code == 0 ? text.str() : "<exit " + std::to_string(code) + ">" + text.str();
}

// Process ids of the servers publishing classes under the root (run/com/p<pid>.sock).
std::vector<pid_t> Servers(const std::string& root) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/run/com", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 6 && name[0] == 'p' && name.ends_with(".sock")) pids.push_back(std::atoi(name.c_str() + 1));
  }
  return pids;
}

TEST(RootsThroughClient, ProductsAndUnitTypesComeFromDropInFiles) {
  norrik::testing::TempRoot root;
  setenv("NORRIK_LOOMTRACE", "", 1);
  const std::string products = "knobstore/{C6FC81E0-AF18-11D4-8560-00D0B7834D49}/";
  root.Write(products + "10-alpha.conf",
             "LocalPath=C:\\Program Files\\Alpha\nHelpPath=C:\\Program Files\\Alpha\\Help\n"
             "ProductData=C:\\Program Files\\Alpha\\Alpha.xml\n");
  root.Write("drive_c/Program Files/Alpha/Alpha.xml",
             "<Product><Name>Alpha Suite</Name><Protection>true</Protection><Icon>alpha.ico</Icon></Product>");
  root.Write(products + "20-beta.conf", "ProductData=C:\\Beta\\Beta.xml\n");
  root.Write("drive_c/Beta/Beta.xml", "<Product><Name>Beta Suite</Name></Product>");
  const std::string units = "knobstore/{B9621663-F2CA-4E47-95AB-9413B3B98638}/";
  root.Write(units + "10-main.conf", "UnitTypeData=C:\\Units\\main.xml\n");
  root.Write("drive_c/Units/main.xml",
             "<UnitType><Name>Main</Name><NumberOfSlot>2</NumberOfSlot><HotSwapType>noHS</HotSwapType></UnitType>");

  ASSERT_EQ(Output(root, {"norrik-regsvr", Bin("libnorrik-knobstore.so")}).rfind("<exit", 0), std::string::npos);
  ASSERT_EQ(Output(root, {"Cadastre", "/RegServer"}), "");
  const char* kProducts = "Lumetra.Cadastre.InstalledProductCollection";
  struct Case {
    std::vector<std::string> command;
    std::string printed;
  } cases[] = {
      {{"norrik-call", kProducts, "[*].Name"}, "Alpha Suite\nBeta Suite\n"},
      {{"norrik-call", kProducts, "Item(1).Icon"}, "C:\\Program Files\\Alpha\\alpha.ico\n"},
      {{"norrik-call", kProducts, "Item(2).DataPath"}, "C:\\Beta\\\n"},
      {{"norrik-call", kProducts, "Item(1).Protection"}, "True\n"},
      {{"norrik-call", kProducts, "@IERInstalledProductQuery.InstalledProductFromName(\"Alpha Suite\").HelpPath"},
       "C:\\Program Files\\Alpha\\Help\\\n"},
      {{"norrik-call", "Cadastre.UnitTypeCollection", "[*].Name"}, "Main\n"},
      {{"norrik-call", "Cadastre.UnitTypeCollection", "Item(1).HotSwapType"}, "1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Output(root, c.command), c.printed) << c.command.back();

  // The server ends by itself once its clients have gone; none is left behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<pid_t> servers = Servers(root.path());
  while (!servers.empty() && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(servers, [](pid_t pid) { return kill(pid, 0) != 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (pid_t pid : servers) kill(pid, SIGKILL);
  EXPECT_TRUE(servers.empty());
  unsetenv("NORRIK_LOOMTRACE");
}

}  // namespace
