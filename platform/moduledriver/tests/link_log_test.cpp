#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/hardware/hardware.h"
#include "platform/moduledriver/simulated_module.h"
#include "testing/file_size_limit.h"
#include "testing/temp_root.h"

namespace {

using norrik::moduledriver::LinkLogFile;

// On a full disk a module's batch of lines stops part way: its link log keeps whole lines only,
// and the lines written once there is room again start on a line of their own.
TEST(LinkLog, KeepsWholeLinesOnAFullDisk) {
  norrik::testing::TempRoot root;
  const std::string name = norrik::hardware::LinkLogName(1, 2);
  const std::string relative = "hardware/" + name;
  LinkLogFile log(name);
  log.Append("05:07:45.459 link control 00 03 00\n");
  struct stat before {};
  ASSERT_EQ(stat((root.path() + "/" + relative).c_str(), &before), 0);
  {
    norrik::testing::FileSizeLimit full(static_cast<std::size_t>(before.st_size) + 20);
    log.Append("05:07:45.460 frame in, flags 01, 6 bytes: 04 02 00 0D 0C 01\n05:07:45.460 answer queued\n");
  }
  log.Append("05:07:45.470 power 02\n");
  EXPECT_EQ(root.Read(relative), "05:07:45.459 link control 00 03 00\n05:07:45.470 power 02\n");
}

// A link planted at the log's name is not followed out of the root.
TEST(LinkLog, DoesNotFollowALinkAtItsName) {
  norrik::testing::TempRoot outside;
  const std::string victim = outside.Write("victim.txt", "kept\n");
  norrik::testing::TempRoot root;
  const std::string name = norrik::hardware::LinkLogName(1, 2);
  root.MakeFolder("hardware/links");
  ASSERT_EQ(symlink(victim.c_str(), (root.path() + "/hardware/" + name).c_str()), 0);
  LinkLogFile log(name);
  log.Append("05:07:45.459 link control 00 03 00\n");
  EXPECT_EQ(outside.Read("victim.txt"), "kept\n");
}

}  // namespace
