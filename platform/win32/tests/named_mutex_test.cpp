#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/win32/named_mutex.h"
#include "platform/win32/process.h"
#include "platform/win32/text.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"
#include "platform/win32/threads.h"

namespace {

using norrik::UniqueHandle;
using norrik::testing::HelperPath;
using norrik::testing::TempRoot;
using norrik::testing::WaitForFile;

constexpr DWORD kLong = 10000;

class NamedMutex : public ::testing::Test {
 protected:
  TempRoot root_;
};

TEST_F(NamedMutex, SecondCreateOpensTheSameMutexAndSaysItExisted) {
  UniqueHandle first(CreateMutexW(nullptr, TRUE, u"QuozSrvMutex"));
  ASSERT_TRUE(first);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  UniqueHandle second(CreateMutexW(nullptr, FALSE, u"QuozSrvMutex"));
  ASSERT_TRUE(second);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  UniqueHandle opened(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"QuozSrvMutex"));
  EXPECT_TRUE(opened);

  // The creator owns it through any handle; another thread cannot take it until released.
  DWORD otherResult = 0;
  std::thread([&] { otherResult = WaitForSingleObject(second.get(), 0); }).join();
  EXPECT_EQ(otherResult, static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(opened.get()));
  std::thread([&] {
    otherResult = WaitForSingleObject(second.get(), kLong);
    ReleaseMutex(second.get());
  }).join();
  EXPECT_EQ(otherResult, WAIT_OBJECT_0);
}

TEST_F(NamedMutex, OpeningAMutexNobodyHoldsFailsAndNamesAreCaseSensitive) {
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"PellionTarvoManager"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  UniqueHandle held(CreateMutexA(nullptr, FALSE, "PellionWrenchbay"));
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "pellionwrenchbay"), nullptr);
  // Closing the last handle ends the mutex.
  held.reset();
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "PellionWrenchbay"), nullptr);
}

TEST_F(NamedMutex, OwnerMayWaitAgainAndOnlyTheOwnerMayRelease) {
  UniqueHandle m(CreateMutexW(nullptr, FALSE, u"Recursive"));
  ASSERT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
  BOOL foreignRelease = TRUE;
  DWORD foreignError = 0;
  std::thread([&] {
    foreignRelease = ReleaseMutex(m.get());
    foreignError = GetLastError();
  }).join();
  EXPECT_FALSE(foreignRelease);
  EXPECT_EQ(foreignError, static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(ReleaseMutex(m.get()));
  EXPECT_TRUE(ReleaseMutex(m.get()));
  EXPECT_FALSE(ReleaseMutex(m.get()));
}

TEST_F(NamedMutex, UnnamedMutexWorksWithinTheProcess) {
  UniqueHandle m(CreateMutexW(nullptr, TRUE, nullptr));
  DWORD result = 0;
  std::thread([&] { result = WaitForSingleObject(m.get(), 10); }).join();
  EXPECT_EQ(result, static_cast<DWORD>(WAIT_TIMEOUT));
  ReleaseMutex(m.get());
}

DWORD TakeAndEnd(LPVOID p) { return WaitForSingleObject(static_cast<HANDLE>(p), kLong); }

TEST_F(NamedMutex, ThreadEndingWhileOwningLeavesItAbandoned) {
  UniqueHandle m(CreateMutexW(nullptr, FALSE, u"AbandonedByThread"));
  UniqueHandle thread(CreateThread(nullptr, 0, TakeAndEnd, m.get(), 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(thread.get(), kLong), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m.get(), kLong), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m.get()));
  EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
  ReleaseMutex(m.get());
}

TEST_F(NamedMutex, MutexHeldByAKilledProcessIsFreeAgain) {
  std::string ready = root_.path() + "/held";
  UniqueHandle child(norrik::StartProgram(HelperPath(), {"hold-mutex", "QuozSrvMutex", ready}));
  ASSERT_TRUE(child);
  ASSERT_TRUE(WaitForFile(ready));

  UniqueHandle m(CreateMutexW(nullptr, FALSE, u"QuozSrvMutex"));
  ASSERT_TRUE(m);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(m.get(), 30), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(TerminateProcess(child.get(), 1));
  ASSERT_EQ(WaitForSingleObject(child.get(), kLong), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m.get(), kLong), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m.get()));
}

TEST_F(NamedMutex, ReleaseInAnotherProcessWakesTheWaiterHere) {
  std::string ready = root_.path() + "/owned";
  UniqueHandle child(norrik::StartProgram(HelperPath(), {"own-then-release", "Local\\Shared", ready}));
  ASSERT_TRUE(child);
  ASSERT_TRUE(WaitForFile(ready));
  UniqueHandle m(OpenMutexW(SYNCHRONIZE, FALSE, u"Shared"));  // the namespace prefix is dropped
  ASSERT_TRUE(m);
  EXPECT_EQ(WaitForSingleObject(m.get(), kLong), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m.get()));
  ASSERT_EQ(WaitForSingleObject(child.get(), kLong), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(child.get(), &code);
  EXPECT_EQ(code, 0u);
}

TEST_F(NamedMutex, NamesCannotReachOutsideTheRunFolder) {
  for (const char16_t* name : {u"../../escape", u"/etc/passwd", u"a\\..\\b", u"..", u"x/y"}) {
    UniqueHandle m(CreateMutexW(nullptr, FALSE, name));
    ASSERT_TRUE(m) << norrik::Utf16ToUtf8(name);
  }
  // Every lock file sits directly in run/, and nothing else appeared in the root.
  int runEntries = 0;
  DIR* dir = opendir((root_.path() + "/run").c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    EXPECT_EQ(n.rfind("mutex.", 0), 0u) << n;
    EXPECT_EQ(n.find('/'), std::string::npos);
    ++runEntries;
  }
  closedir(dir);
  EXPECT_EQ(runEntries, 5);
  std::string longName(MAX_PATH + 1, 'x');
  std::u16string wideLong(longName.begin(), longName.end());
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, wideLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  std::u16string longest(MAX_PATH, u'\u00e9');
  UniqueHandle m(CreateMutexW(nullptr, FALSE, longest.c_str()));
  EXPECT_TRUE(m);
}

}  // namespace
