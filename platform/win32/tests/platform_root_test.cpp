#include "platform/win32/platform_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/endpoint.h"
#include "platform/win32/named_mutex.h"
#include "platform/win32/registry.h"
#include "platform/win32/root_watch.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::ScopedEnvironment;
using norrik::testing::TempRoot;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The names below the root in `folder`, folders and files alike, as paths relative to it.
std::vector<std::string> Contents(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    names.push_back(std::filesystem::relative(it->path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// What a program reads of its root while the root is being removed: the registry, an endpoint,
// a named mutex.
void ReadTheRoot() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Norrik", 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
  DWORD size = 0;
  RegQueryValueExW(HKEY_CURRENT_USER, u"Missing", nullptr, nullptr, nullptr, &size);
  norrik::EndpointExists(u"Reader");
  norrik::SendToEndpoint(u"Reader", 1, nullptr, 0, 100);
  if (HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, u"Reader")) CloseHandle(mutex);
  norrik::PlatformFolder("eventlog");
}

// `rm -rf` empties a root before it removes it: nothing a program reads meanwhile may make a
// folder there again, or the removal fails with "Directory not empty".
TEST(PlatformRoot, ReadsOfARootBeingRemovedMakeNothingThere) {
  TempRoot root;
  ReadTheRoot();
  EXPECT_EQ(Contents(root.path()), std::vector<std::string>{});
  EXPECT_EQ(rmdir(root.path().c_str()), 0);
}

TEST(PlatformRoot, ARootRemovedWhileItIsReadStaysRemoved) {
  TempRoot base;
  const std::string root = base.path() + "/inner";
  ScopedEnvironment inner("NORRIK_ROOT", root.c_str());
  ASSERT_TRUE(norrik::MakePlatformRoot());
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        ReadTheRoot();
        ++reads;
      }
    });
  ASSERT_TRUE(norrik::testing::WaitUntil([&] { return reads > 30; }));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  EXPECT_FALSE(ec) << ec.message();
  // Each reader reads the removed root a few times more.
  const int after = reads + 30;
  EXPECT_TRUE(norrik::testing::WaitUntil([&] { return reads > after; }));
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_FALSE(Exists(root));
}

// A write makes the folders on its own path below the root, and only while the root exists: a
// root that is gone stays gone, and only an explicit MakePlatformRoot (a program's start, a
// command asked to write) makes it again. The run folder and what is in it are private.
TEST(PlatformRoot, AWriteMakesOnlyTheFoldersOnItsPath) {
  TempRoot base;
  const std::string root = base.path() + "/inner";
  ScopedEnvironment inner("NORRIK_ROOT", root.c_str());
  EXPECT_FALSE(norrik::PlatformRootExists());
  EXPECT_EQ(norrik::PlatformFolder("registry"), root + "/registry");
  EXPECT_FALSE(norrik::MakePlatformFoldersFor(root + "/registry/HKLM.reg"));
  EXPECT_FALSE(Exists(root));
  ASSERT_TRUE(norrik::MakePlatformRoot());

  struct Case {
    std::string path;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {root + "/registry/HKLM.reg", {"registry"}},
      {root + "/run/com/server.sock", {"registry", "run", "run/com"}},
      {root + "/run/endpoint.x.lock", {"registry", "run", "run/com"}},
      {root + "/eventlog/central.log", {"eventlog", "registry", "run", "run/com"}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(norrik::MakePlatformFoldersFor(c.path)) << c.path;
    EXPECT_EQ(Contents(root), c.made) << c.path;
  }
  for (const char* folder : {"/run", "/run/com"}) {
    struct stat st;
    ASSERT_EQ(stat((root + folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  // A run folder found open to others is made private by the next write in it.
  ASSERT_EQ(chmod((root + "/run").c_str(), 0755), 0);
  EXPECT_TRUE(norrik::MakePlatformFoldersFor(root + "/run/mutex.x.lock"));
  struct stat st;
  ASSERT_EQ(stat((root + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A path outside the root is its caller's: nothing is made for it.
  EXPECT_FALSE(norrik::MakePlatformFoldersFor(base.path() + "/elsewhere/file"));
  EXPECT_FALSE(Exists(base.path() + "/elsewhere"));
  EXPECT_TRUE(norrik::MakePlatformFoldersFor(base.path() + "/file"));

  std::filesystem::remove_all(root);
  EXPECT_FALSE(norrik::MakePlatformFoldersFor(root + "/eventlog/central.log"));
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

// rm -rf empties the root's folders one after the other: a writer that finds a folder it wrote
// in gone does not make it again (the root's last rmdir would find it and fail), while a folder
// it never had is made as before; a root made anew starts over.
TEST(PlatformRoot, AFolderAWriterHadIsNotMadeAgainOnceRemoved) {
  TempRoot root;
  const std::string socket = root.path() + "/run/com/server.sock";
  ASSERT_TRUE(norrik::MakePlatformFoldersFor(socket));
  std::filesystem::remove_all(root.path() + "/run");
  EXPECT_FALSE(norrik::MakePlatformFoldersFor(socket));
  EXPECT_FALSE(norrik::MakePlatformFoldersFor(root.path() + "/run/loomtrace.log"));
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/run"));
  EXPECT_TRUE(norrik::MakePlatformFoldersFor(root.path() + "/registry/HKLM.reg"));

  std::filesystem::remove_all(root.path());
  ASSERT_TRUE(norrik::MakePlatformRoot());
  EXPECT_TRUE(norrik::MakePlatformFoldersFor(socket));
  EXPECT_TRUE(std::filesystem::is_directory(root.path() + "/run/com"));

  // A root another program made anew (its start, a registration) is served as a new root. The
  // removed one is moved aside first, so that the new one cannot take its inode here.
  std::filesystem::rename(root.path(), root.path() + ".old");
  std::filesystem::create_directory(root.path());
  std::filesystem::remove_all(root.path() + ".old");
  EXPECT_TRUE(norrik::MakePlatformFoldersFor(socket));
  EXPECT_TRUE(std::filesystem::is_directory(root.path() + "/run/com"));
}

}  // namespace
