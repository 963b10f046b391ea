#include "platform/win32/file_replace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/program_runner.h"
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

// The number the next temporary of this process will carry, learnt from the name the
// temporary of one watched write in `folder` had; -1 when the watch saw none.
long NextTemporaryNumber(const std::string& folder) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) return -1;
  const std::string probe = "probe";
  const std::string prefix = probe + "." + std::to_string(getpid()) + ".";
  long number = -1;
  if (ReplaceFileContent(folder + "/" + probe, "x")) {
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      const std::string name = event->len ? event->name : "";
      if (name.starts_with(prefix) && name.ends_with(".tmp")) number = std::stol(name.substr(prefix.size())) + 1;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  std::filesystem::remove(folder + "/" + probe);
  return number;
}

// Whatever stands at the names the next temporaries will have (put there by anyone who can
// write the folder) is neither written through nor renamed over the file: the write takes a
// name of its own, and a file outside the folder is never touched.
TEST(FileReplace, WhatStandsAtATemporarysNameIsNeverWrittenThrough) {
  struct Case {
    const char* what;
    std::function<int(const std::string& name, const std::string& outside)> plant;
  };
  const Case cases[] = {
      {"a link to a file outside", [](const std::string& name, const std::string& outside) {
         return symlink((outside + "/victim").c_str(), name.c_str());
       }},
      {"a link to nothing yet", [](const std::string& name, const std::string& outside) {
         return symlink((outside + "/made").c_str(), name.c_str());
       }},
      {"a hard link to a file outside", [](const std::string& name, const std::string& outside) {
         return link((outside + "/victim").c_str(), name.c_str());
       }},
      {"a file", [](const std::string& name, const std::string&) {
         return std::filesystem::copy_file(name.substr(0, name.rfind('/')) + "/data.txt", name) ? 0 : -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot outside;
    outside.Write("victim", "outside");
    TempRoot root;
    const std::string path = root.Write("f/data.txt", "old");
    const long next = NextTemporaryNumber(root.path() + "/f");
    ASSERT_GE(next, 0);
    for (long n = next; n < next + 3; ++n)
      ASSERT_EQ(c.plant(path + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp", outside.path()), 0);
    ASSERT_TRUE(ReplaceFileContent(path, "new"));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(root.Read("f/data.txt"), "new");
    EXPECT_EQ(outside.Read("victim"), "outside");
    EXPECT_FALSE(std::filesystem::exists(outside.path() + "/made"));
  }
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

// A writer's temporary is removed by the next write once its writer has ended, also while the
// ended writer waits to be collected by a parent that has not yet waited for it (a writer
// killed under a script); a running writer's stays, and so does any name no writer gives.
TEST(FileReplace, OnlyTemporariesOfWritersThatDiedAreRemoved) {
  TempRoot root;
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  // Ended, not yet collected.
  ASSERT_TRUE(norrik::testing::WaitUntil(
      [&] {
        std::ifstream stat("/proc/" + std::to_string(ended) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t name = text.rfind(')');
        return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'Z';
      },
      30000));
  const pid_t live = getppid();
  const std::string deadNow = "data.txt." + std::to_string(dead) + ".7.tmp";
  const std::string deadBefore = "data.txt." + std::to_string(dead) + ".tmp";  // as older writers named it
  const std::string endedOne = "data.txt." + std::to_string(ended) + ".0.tmp";
  const std::string liveOne = "data.txt." + std::to_string(live) + ".0.tmp";
  const std::string others[] = {"data.txt.backup.tmp",
                                "data.txt." + std::to_string(dead) + ".x.tmp",
                                "data.txt.0" + std::to_string(dead) + ".0.tmp",
                                "data.txt." + std::to_string(dead) + ".07.tmp",
                                "data.txt.+" + std::to_string(dead) + ".0.tmp",
                                "data.txt." + std::to_string(dead) + "..tmp",
                                "data.txt.0.0.tmp",
                                "other.txt." + std::to_string(dead) + ".0.tmp"};
  for (const std::string& name : {deadNow, deadBefore, endedOne, liveOne}) root.Write("f/" + name, "partial");
  for (const std::string& name : others) root.Write("f/" + name, "partial");
  ASSERT_TRUE(ReplaceFileContent(root.path() + "/f/data.txt", "whole"));
  waitpid(ended, nullptr, 0);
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
