// Every file the platform's programs read or write under the root, replaced by what a hostile
// local user can put there: each program ends, within its bound, with an error that names the
// file, and never hangs in an open, reads without end or aborts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/platform_file.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/root_processes.h"
#include "testing/temp_root.h"

namespace {

using norrik::PlatformFileKind;

enum class Hostile { kFifo, kDevZero, kFolder, kOverCap };

const char* Name(Hostile h) {
  switch (h) {
    case Hostile::kFifo:
      return "a named pipe";
    case Hostile::kDevZero:
      return "a link to /dev/zero";
    case Hostile::kFolder:
      return "a folder";
    case Hostile::kOverCap:
      return "a file over the cap";
  }
  return "";
}

// Puts `hostile` at `relative` below the root (its folders made). A file over the cap is sparse:
// it costs no disk.
void Place(const norrik::testing::TempRoot& root, const std::string& relative, Hostile hostile, std::size_t cap) {
  const std::string path = root.path() + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::remove_all(path);
  switch (hostile) {
    case Hostile::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case Hostile::kDevZero:
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
      break;
    case Hostile::kFolder:
      ASSERT_TRUE(std::filesystem::create_directory(path));
      break;
    case Hostile::kOverCap: {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, static_cast<off_t>(cap) + 1), 0);
      close(fd);
      break;
    }
  }
}

struct Row {
  const char* file;                // below the root
  PlatformFileKind kind;           // for its cap
  const char* program;
  std::vector<std::string> args;
};

TEST(HostileFiles, EveryProgramEndsWithAClearError) {
  const std::vector<Row> rows = {
      {"registry/HKCR.reg", PlatformFileKind::kHive, "norrik-reg", {"query", "HKCR\\CLSID"}},
      {"registry/HKLM.reg", PlatformFileKind::kHive, "norrik-reg", {"add", "HKLM\\Software\\X", "/v", "A", "/d", "1", "/f"}},
      {"hardware/units.ini", PlatformFileKind::kHardware, "norrik-hw", {"show"}},
      {"hardware/platform.ini", PlatformFileKind::kHardware, "norrik-hw", {"show"}},
      {"hardware/power.ini", PlatformFileKind::kHardware, "norrik-hw", {"show"}},
      {"hardware/units.ini", PlatformFileKind::kHardware, "norrik-hw", {"plug", "1", "0", "4201", "Source"}},
      {"hardware/power.ini", PlatformFileKind::kHardware, "norrik-hw", {"power", "ACLineIn", "1"}},
      {"hardware/links/unit1-slot0.log", PlatformFileKind::kLog, "norrik-hw", {"link", "1", "0"}},
  };
  for (const Row& row : rows) {
    for (Hostile hostile : {Hostile::kFifo, Hostile::kDevZero, Hostile::kFolder, Hostile::kOverCap}) {
      SCOPED_TRACE(std::string(row.file) + " as " + Name(hostile) + " through " + row.program);
      norrik::testing::TempRoot root;
      Place(root, row.file, hostile, norrik::PlatformFileCap(row.kind));
      const auto run = norrik::testing::RunProgramCapturing(norrik::testing::BinPath(row.program), row.args, 120000);
      EXPECT_EQ(run.exitCode, 1) << run.err;  // -1: it had to be killed
      const std::string reason = hostile == Hostile::kOverCap ? " is larger than the limit of " : " is not a regular file";
      EXPECT_NE(run.err.find(root.path() + "/" + row.file + reason), std::string::npos) << run.err;
    }
  }
}

// A profile that cannot be read is, to the profile functions, one that is not there: the GPIB
// controller lists no instruments, at once.
TEST(HostileFiles, AProfileThatCannotBeReadIsMissing) {
  for (Hostile hostile : {Hostile::kFifo, Hostile::kDevZero, Hostile::kFolder, Hostile::kOverCap}) {
    SCOPED_TRACE(std::string("hardware/gpib.ini as ") + Name(hostile));
    norrik::testing::TempRoot root;
    Place(root, "hardware/gpib.ini", hostile, norrik::PlatformFileCap(PlatformFileKind::kProfile));
    const auto run = norrik::testing::RunProgramCapturing(norrik::testing::BinPath("norrik-gpib"), {"list"}, 120000);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// The model server's side: its store entries and documents, and the logs and lock files it and
// its client write. An entry that cannot be read is left out (and logged); a log or trace that
// cannot be written costs its lines, never the call; a class log that cannot be opened costs the
// server its output, never the start, and the client's event log names it.
TEST(HostileFiles, TheModelServerLeavesOutWhatItCannotRead) {
  norrik::testing::TempRoot root;
  norrik::testing::ScopedEnvironment quiet("NORRIK_LOOMTRACE_QUIET_MS", "200");
  const std::string products = "knobstore/{C6FC81E0-AF18-11D4-8560-00D0B7834D49}/";
  const std::string originals[][2] = {
      {products + "10-alpha.conf", "ProductData=C:\\Alpha.xml\n"},
      {"drive_c/Alpha.xml", "<Product><Name>Alpha</Name></Product>"},
      {products + "20-beta.conf", "ProductData=C:\\Beta.xml\n"},
      {"drive_c/Beta.xml", "<Product><Name>Beta</Name></Product>"},
  };
  for (const auto& [file, content] : originals) root.Write(file, content);
  const auto run = [](const std::vector<std::string>& command) {
    // Only a guard against a hang: each call starts a server and its trace viewer, which a loaded
    // machine can take many seconds over.
    return norrik::testing::RunProgramCapturing(norrik::testing::BinPath(command[0]), {command.begin() + 1, command.end()},
                                                90000);
  };
  for (const char* library : {"libnorrik-knobstore.so", "libnorrik-tallyrec.so"})
    ASSERT_EQ(run({"norrik-regsvr", norrik::testing::BinPath(library)}).exitCode, 0);
  ASSERT_EQ(run({"Cadastre", "/RegServer"}).exitCode, 0);

  const std::vector<Hostile> all = {Hostile::kFifo, Hostile::kDevZero, Hostile::kFolder, Hostile::kOverCap};
  const std::vector<Hostile> written = {Hostile::kFifo, Hostile::kDevZero, Hostile::kFolder};
  struct Case {
    std::string file;
    PlatformFileKind kind;
    std::vector<Hostile> hostiles;
    std::string printed;  // by the client, on standard output
  } cases[] = {
      {products + "20-beta.conf", PlatformFileKind::kStore, all, "Alpha\n"},
      {"drive_c/Beta.xml", PlatformFileKind::kDocument, all, "Alpha\n"},
      {"eventlog/central.log", PlatformFileKind::kLog, written, "Alpha\nBeta\n"},
      {"run/loomtrace.log", PlatformFileKind::kLog, written, "Alpha\nBeta\n"},
      {"run/endpoint.Loomtrace.lock", PlatformFileKind::kLog, written, "Alpha\nBeta\n"},
      {"run/com/{7749D64E-A8BD-11D4-8560-00D0B7834D49}.start", PlatformFileKind::kLog, written, ""},
      {"run/com/{7749D64E-A8BD-11D4-8560-00D0B7834D49}.log", PlatformFileKind::kLog, written, "Alpha\nBeta\n"},
  };
  for (const Case& c : cases) {
    for (Hostile hostile : c.hostiles) {
      SCOPED_TRACE(c.file + " as " + Name(hostile));
      Place(root, c.file, hostile, norrik::PlatformFileCap(c.kind));
      const auto call = run({"norrik-call", "Lumetra.Cadastre.InstalledProductCollection", "[*].Name"});
      EXPECT_EQ(call.exitCode, c.printed.empty() ? 1 : 0) << call.err;
      EXPECT_EQ(call.out, c.printed);
      if (c.printed.empty()) {
        EXPECT_NE(call.err.find("error 0x80080005"), std::string::npos) << call.err;
      }
      if (c.file.ends_with(".log") && c.file.starts_with("run/com/")) {
        std::string entries;
        for (const auto& log : std::filesystem::directory_iterator(root.path() + "/eventlog"))
          entries += root.Read("eventlog/" + log.path().filename().string());
        EXPECT_NE(entries.find(c.file.substr(c.file.rfind('/') + 1)), std::string::npos) << entries;
      }
      // Each case starts the server afresh, with the file as it was.
      norrik::testing::EndProcessesForRoot(root.path());
      std::filesystem::remove_all(root.path() + "/" + c.file);
      for (const auto& [file, content] : originals)
        if (file == c.file) root.Write(file, content);
    }
  }
}

}  // namespace

namespace {

// On a root that was removed, a tool that would only read ends with a message and makes
// nothing; one asked to write makes the root, as on a first start.
TEST(RemovedRoot, ToolsThatReadEndWithAMessageAndMakeNothing) {
  norrik::testing::TempRoot base;
  const std::string root = base.path() + "/removed";
  norrik::testing::ScopedEnvironment removed("NORRIK_ROOT", root.c_str());
  const std::vector<std::vector<std::string>> reading = {
      {"norrik-reg", "query", "HKCR\\CLSID"},
      {"norrik-hw", "show"},
      {"norrik-gpib", "list"},
      {"norrik-call", "Lumetra.Cadastre.InstalledProductCollection", "Count"},
      {"norrik-regsvr", "/u", norrik::testing::BinPath("libnorrik-knobstore.so")},
  };
  for (const auto& command : reading) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const auto run = norrik::testing::RunProgramCapturing(norrik::testing::BinPath(command[0]),
                                                          {command.begin() + 1, command.end()}, 20000);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, command[0] + ": the platform root " + root + " does not exist\n");
    EXPECT_FALSE(std::filesystem::exists(root));
  }
  const auto add = norrik::testing::RunProgramCapturing(norrik::testing::BinPath("norrik-reg"),
                                                        {"add", "HKLM\\Software\\X", "/v", "A", "/d", "1", "/f"}, 20000);
  EXPECT_EQ(add.exitCode, 0) << add.err;
  EXPECT_TRUE(std::filesystem::exists(root + "/registry/HKLM.reg"));
}

}  // namespace
