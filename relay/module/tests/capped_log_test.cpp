#include "relay/module/capped_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/file_size_limit.h"
#include "testing/temp_root.h"

namespace {

// On a full disk a dump stops part way: the log keeps whole lines only, and what is written once
// there is room again starts on a line of its own.
TEST(CappedLog, KeepsWholeLinesOnAFullDisk) {
  norrik::testing::TempRoot root;
  const std::string path = root.path() + "/badCheckSum.log";
  ASSERT_TRUE(AppendCappedLog(path, "*** first dump\n01 02 03\n", 1 << 20));
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  {
    norrik::testing::FileSizeLimit full(static_cast<std::size_t>(before.st_size) + 10);
    EXPECT_FALSE(AppendCappedLog(path, "*** second dump\n04 05 06\n", 1 << 20));
  }
  ASSERT_TRUE(AppendCappedLog(path, "*** Lpbk Off\n", 1 << 20));
  EXPECT_EQ(root.Read("badCheckSum.log"), "*** first dump\r\n01 02 03\r\n*** Lpbk Off\r\n");
}

}  // namespace
