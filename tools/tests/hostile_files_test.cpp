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
#include "testing/program_runner.h"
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
      {"hardware/units.ini", PlatformFileKind::kHardware, "norrik-hw", {"plug", "1", "0", "4201", "Source"}},
      {"hardware/power.ini", PlatformFileKind::kHardware, "norrik-hw", {"power", "ACLineIn", "1"}},
      {"hardware/links/unit1-slot0.log", PlatformFileKind::kLog, "norrik-hw", {"link", "1", "0"}},
  };
  for (const Row& row : rows) {
    for (Hostile hostile : {Hostile::kFifo, Hostile::kDevZero, Hostile::kFolder, Hostile::kOverCap}) {
      SCOPED_TRACE(std::string(row.file) + " as " + Name(hostile) + " through " + row.program);
      norrik::testing::TempRoot root;
      Place(root, row.file, hostile, norrik::PlatformFileCap(row.kind));
      const auto run = norrik::testing::RunProgramCapturing(norrik::testing::BinPath(row.program), row.args, 20000);
      EXPECT_EQ(run.exitCode, 1) << run.err;  // -1: it had to be killed
      const std::string reason = hostile == Hostile::kOverCap ? " is larger than the limit of " : " is not a regular file";
      EXPECT_NE(run.err.find(root.path() + "/" + row.file + reason), std::string::npos) << run.err;
    }
  }
}

}  // namespace
