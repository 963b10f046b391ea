#include "platform/win32/file_replace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_root.h"

namespace norrik {
namespace {

using namespace std::chrono_literals;
using norrik::testing::TempRoot;

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

TEST(FileReplace, NewContentIsLaterThanTheOldEvenWhenTheOldIsAhead) {
  TempRoot root;
  const std::string path = root.Write("f/data.txt", "first");
  struct timespec ahead[2];
  clock_gettime(CLOCK_REALTIME, &ahead[0]);
  ahead[0].tv_sec += 3600;
  ahead[1] = ahead[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ahead, 0), 0);
  for (const char* content : {"secnd", "third"}) {
    struct stat before, after, written;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_TRUE(ReplaceFileContent(path, content, &written));
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_TRUE(Later(after.st_mtim, before.st_mtim)) << content;
    // What the writer is told is the file now there.
    EXPECT_EQ(written.st_ino, after.st_ino);
    EXPECT_EQ(written.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(root.Read("f/data.txt"), content);
  }
  EXPECT_EQ(FolderEntries(root.path() + "/f"), std::vector<std::string>{"data.txt"});
}

TEST(FileReplace, AFailedWriteLeavesNoTemporary) {
  TempRoot root;
  root.MakeFolder("f/taken");
  root.Write("f/taken/inside", "x");
  EXPECT_FALSE(ReplaceFileContent(root.path() + "/f/taken", "text"));  // a folder is not replaced
  EXPECT_FALSE(ReplaceFileContent(root.path() + "/none/data.txt", "text"));
  EXPECT_EQ(FolderEntries(root.path() + "/f"), std::vector<std::string>{"taken"});
}

TEST(FileReplace, WritersAtOnceNeverMixTheirContents) {
  TempRoot root;
  const std::string path = root.path() + "/f.txt";
  std::vector<std::string> contents;
  for (int w = 0; w < 4; ++w) contents.push_back(std::string(1000 * (w + 1), static_cast<char>('a' + w)));
  std::vector<std::thread> writers;
  for (const std::string& content : contents)
    writers.emplace_back([&path, &content] {
      for (int i = 0; i < 30; ++i) ASSERT_TRUE(ReplaceFileContent(path, content));
    });
  for (auto& writer : writers) writer.join();
  EXPECT_NE(std::find(contents.begin(), contents.end(), root.Read("f.txt")), contents.end());
  EXPECT_EQ(FolderEntries(root.path()), std::vector<std::string>{"f.txt"});
}

TEST(FileReplace, OnlyTemporariesOfWritersThatDiedAreRemoved) {
  TempRoot root;
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const pid_t live = getppid();
  const std::string deadNow = "data.txt." + std::to_string(dead) + ".7.tmp";
  const std::string deadBefore = "data.txt." + std::to_string(dead) + ".tmp";  // as older writers named it
  const std::string liveOne = "data.txt." + std::to_string(live) + ".0.tmp";
  const std::string others[] = {"data.txt.backup.tmp", "data.txt." + std::to_string(dead) + ".x.tmp",
                                "other.txt." + std::to_string(dead) + ".0.tmp"};
  for (const std::string& name : {deadNow, deadBefore, liveOne}) root.Write("f/" + name, "partial");
  for (const std::string& name : others) root.Write("f/" + name, "partial");
  ASSERT_TRUE(ReplaceFileContent(root.path() + "/f/data.txt", "whole"));
  std::vector<std::string> expected(std::begin(others), std::end(others));
  expected.push_back("data.txt");
  expected.push_back(liveOne);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderEntries(root.path() + "/f"), expected);
}

TEST(FileLockTest, AHeldLockIsWaitedForWithinItsBound) {
  TempRoot root;
  const std::string path = root.path() + "/w.lock";
  {
    FileLock first(path, 1s);
    ASSERT_TRUE(first.Held());
    FileLock second(path, 20ms);  // another holder in this very process waits as well
    EXPECT_FALSE(second.Held());
  }
  // Released when the holder goes; a waiter that is still within its bound then gets it.
  auto holder = std::make_unique<FileLock>(path, 1s);
  ASSERT_TRUE(holder->Held());
  std::thread release([&holder] {
    std::this_thread::sleep_for(30ms);
    holder.reset();
  });
  FileLock waiter(path, 10s);
  release.join();
  EXPECT_TRUE(waiter.Held());
}

TEST(FileLockTest, SharedLocksGoTogetherAndKeepAnExclusiveOneOut) {
  TempRoot root;
  const std::string path = root.Write("s.lock", "");
  const int a = open(path.c_str(), O_RDWR | O_CLOEXEC), b = open(path.c_str(), O_RDWR | O_CLOEXEC),
            c = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0);
  const auto soon = [] { return std::chrono::steady_clock::now() + 20ms; };
  EXPECT_TRUE(LockFileBounded(a, LOCK_SH, soon()));
  EXPECT_TRUE(LockFileBounded(b, LOCK_SH, soon()));
  EXPECT_FALSE(LockFileBounded(c, LOCK_EX, soon()));
  close(a);
  close(b);
  EXPECT_TRUE(LockFileBounded(c, LOCK_EX, soon()));
  EXPECT_FALSE(LockFileBounded(-1, LOCK_EX, soon()));  // not a lock that can ever be had
  close(c);
}

}  // namespace
}  // namespace norrik
