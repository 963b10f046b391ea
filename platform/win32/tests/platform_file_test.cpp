#include "platform/win32/platform_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/file_replace.h"
#include "testing/file_size_limit.h"
#include "testing/temp_root.h"

namespace {

using norrik::FileError;
using norrik::FileFault;
using norrik::PlatformFileKind;

class PlatformFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return root_.path() + "/" + name; }
  norrik::testing::TempRoot root_;
};

// Whatever stands where a file is expected, reading it ends at once with the fault and nothing
// read: a named pipe nobody writes to would block a plain open, a link to /dev/zero never ends.
TEST_F(PlatformFileTest, ReadsOnlyRegularFilesWithinTheirCap) {
  root_.Write("plain.ini", "[A]\nB=1\n");
  root_.Write("empty.ini", "");
  root_.Write("big.conf", std::string(norrik::PlatformFileCap(PlatformFileKind::kStore) + 1, 'x'));
  root_.Write("full.conf", std::string(norrik::PlatformFileCap(PlatformFileKind::kStore), 'x'));
  ASSERT_EQ(mkfifo(Path("pipe.ini").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", Path("zero.ini").c_str()), 0);
  ASSERT_EQ(symlink(Path("plain.ini").c_str(), Path("link.ini").c_str()), 0);
  root_.MakeFolder("folder.ini");
  struct Case {
    const char* name;
    PlatformFileKind kind;
    FileFault fault;
    std::size_t bytes;
    const char* text;  // the end of the error's text
  } cases[] = {
      {"plain.ini", PlatformFileKind::kHardware, FileFault::kNone, 8, ""},
      {"empty.ini", PlatformFileKind::kHardware, FileFault::kNone, 0, ""},
      {"link.ini", PlatformFileKind::kHardware, FileFault::kNone, 8, ""},
      {"full.conf", PlatformFileKind::kStore, FileFault::kNone, 1u << 20, ""},
      {"missing.ini", PlatformFileKind::kHardware, FileFault::kMissing, 0, " does not exist"},
      {"pipe.ini", PlatformFileKind::kHardware, FileFault::kNotRegular, 0, " is not a regular file"},
      {"zero.ini", PlatformFileKind::kProfile, FileFault::kNotRegular, 0, " is not a regular file"},
      {"folder.ini", PlatformFileKind::kHive, FileFault::kNotRegular, 0, " is not a regular file"},
      {"big.conf", PlatformFileKind::kStore, FileFault::kTooLarge, 0, " is larger than the limit of 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = "stale";
    FileError error;
    const bool ok = norrik::ReadPlatformFile(Path(c.name), c.kind, content, &error);
    EXPECT_EQ(ok, c.fault == FileFault::kNone);
    EXPECT_EQ(error.fault, c.fault);
    EXPECT_EQ(content.size(), c.bytes);
    if (!ok) {
      EXPECT_EQ(error.Text(), Path(c.name) + c.text);
    }
  }
}

// Writers open through the helper too: a named pipe, with or without a reader, or a folder in
// place of a log or lock file is refused, never written into or waited on.
TEST_F(PlatformFileTest, OpensForWritingOnlyRegularFiles) {
  ASSERT_EQ(mkfifo(Path("pipe.log").c_str(), 0600), 0);
  root_.MakeFolder("folder.lock");
  ASSERT_EQ(symlink("/dev/null", Path("null.log").c_str()), 0);
  for (const char* name : {"pipe.log", "folder.lock", "null.log"}) {
    SCOPED_TRACE(name);
    FileError error;
    EXPECT_EQ(norrik::OpenPlatformFile(Path(name), O_WRONLY | O_APPEND | O_CREAT, &error), -1);
    EXPECT_EQ(error.fault, FileFault::kNotRegular);
    EXPECT_EQ(error.Win32Code(), static_cast<DWORD>(ERROR_INVALID_DATA));
  }
  // With a reader waiting on the pipe, the open succeeds at the system's level and is refused.
  const int reader = open(Path("pipe.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  FileError error;
  EXPECT_EQ(norrik::OpenPlatformFile(Path("pipe.log"), O_WRONLY | O_APPEND, &error), -1);
  EXPECT_EQ(error.fault, FileFault::kNotRegular);
  close(reader);
  // A new file is made with the mode asked for, and its descriptor is not inherited.
  const int fd = norrik::OpenPlatformFile(Path("new.lock"), O_RDWR | O_CREAT, nullptr, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  // Handed back blocking, unless the caller asked for it non-blocking.
  EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  close(fd);
  const int looked = norrik::OpenPlatformFile(Path("new.lock"), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(looked, 0);
  EXPECT_TRUE(fcntl(looked, F_GETFL) & O_NONBLOCK);
  close(looked);
  struct stat st;
  ASSERT_EQ(stat(Path("new.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(umask(0))));
}

// A link planted at a log's or lock's name would have a writer append to any file its user may
// write, or open a device read-write: an open for writing refuses it and leaves its target as it
// was. Reading through a link stays as it was (see above).
TEST_F(PlatformFileTest, WritersRefuseALinkAtTheirName) {
  norrik::testing::TempRoot outside;
  const std::string target = outside.Write("victim.txt", "kept\n");
  ASSERT_EQ(symlink(target.c_str(), Path("central.log").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), Path("HKLM.reg.lock").c_str()), 0);
  for (int flags : {O_WRONLY | O_APPEND | O_CREAT, O_RDWR | O_CREAT, O_RDWR}) {
    FileError error;
    EXPECT_EQ(norrik::OpenPlatformFile(Path("central.log"), flags, &error), -1) << flags;
    EXPECT_EQ(error.fault, FileFault::kNotRegular) << flags;
  }
  FileError error;
  EXPECT_FALSE(norrik::AppendPlatformFile(Path("central.log"), "entry\n", &error));
  EXPECT_EQ(error.Text(), Path("central.log") + " is not a regular file");
  EXPECT_FALSE(norrik::FileLock(Path("HKLM.reg.lock"), std::chrono::milliseconds(100)).Held());
  EXPECT_EQ(outside.Read("victim.txt"), "kept\n");
}

// On a full disk a write stops part way: the file keeps only whole lines, the failure says why,
// and once there is room again the next line starts on a line of its own.
TEST_F(PlatformFileTest, AppendWritesWholeLinesOrNothing) {
  const std::string path = Path("class.log");
  ASSERT_TRUE(norrik::AppendPlatformFile(path, "first\r\n"));
  {
    norrik::testing::FileSizeLimit full(12);
    FileError error;
    EXPECT_FALSE(norrik::AppendPlatformFile(path, "second line\r\n", &error));
    EXPECT_EQ(error.fault, FileFault::kUnwritable);
    EXPECT_EQ(error.Text(), path + " cannot be written: " + std::strerror(EFBIG));
    EXPECT_EQ(root_.Read("class.log"), "first\r\n");
  }
  ASSERT_TRUE(norrik::AppendPlatformFile(path, "third\r\n"));
  EXPECT_EQ(root_.Read("class.log"), "first\r\nthird\r\n");
}

// A line torn before (by a writer that died, or one that knew no better) is ended first, with
// the line break the new lines use.
TEST_F(PlatformFileTest, AppendStartsAfterATornLineOnALineOfItsOwn) {
  struct Case {
    const char* before;
    const char* lines;
    const char* after;
  } cases[] = {
      {"", "a\n", "a\n"},
      {"a\n", "b\n", "a\nb\n"},
      {"a\nto", "b\nc\n", "a\nto\nb\nc\n"},
      {"a\r\nto", "b\r\n", "a\r\nto\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    const std::string path = root_.Write("torn.log", c.before);
    ASSERT_TRUE(norrik::AppendPlatformFile(path, c.lines));
    EXPECT_EQ(root_.Read("torn.log"), c.after);
  }
}

}  // namespace
