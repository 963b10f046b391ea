#include "platform/win32/platform_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/win32/root_watch.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::ScopedEnvironment;
using norrik::testing::TempRoot;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A root that is gone stays gone: folders below it are made only while it exists, and only an
// explicit MakePlatformRoot (a program's start, a command asked to write) makes it again.
TEST(PlatformRoot, FoldersAreMadeOnlyBelowARootThatExists) {
  TempRoot base;
  const std::string root = base.path() + "/inner";
  ScopedEnvironment inner("NORRIK_ROOT", root.c_str());
  EXPECT_FALSE(norrik::PlatformRootExists());
  EXPECT_EQ(norrik::PlatformFolder("registry"), root + "/registry");
  EXPECT_FALSE(Exists(root));
  ASSERT_TRUE(norrik::MakePlatformRoot());
  EXPECT_TRUE(norrik::PlatformRootExists());
  EXPECT_EQ(norrik::PlatformFolder("run"), root + "/run");
  struct stat st;
  ASSERT_EQ(stat((root + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove_all(root);
  norrik::PlatformFolder("eventlog");
  EXPECT_FALSE(Exists(root));
}

TEST(PlatformRoot, TheWatchTellsOnceWhenTheRootGoes) {
  TempRoot base;
  const std::string root = base.path() + "/inner";
  ScopedEnvironment inner("NORRIK_ROOT", root.c_str());
  {
    // Missing from the start: told at once.
    std::atomic<int> told{0};
    norrik::RootWatch watch([&] { ++told; });
    EXPECT_TRUE(norrik::testing::WaitUntil([&] { return told == 1; }));
  }
  ASSERT_TRUE(norrik::MakePlatformRoot());
  std::atomic<int> told{0};
  norrik::RootWatch watch([&] { ++told; });
  const norrik::RootPresence presence;
  EXPECT_TRUE(presence.Present());
  EXPECT_EQ(told, 0);
  // Removed and made again in its place: another folder, so the root this process used is gone.
  std::filesystem::remove_all(root);
  ASSERT_TRUE(norrik::MakePlatformRoot());
  EXPECT_FALSE(presence.Present());
  EXPECT_TRUE(norrik::testing::WaitUntil([&] { return told == 1; }));
}

}  // namespace
