#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/file_size_limit.h"
#include "testing/temp_root.h"

using norrik::testing::TempRoot;

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);

namespace {

CComPtr<IEventLog> NewEventLog() {
  CComPtr<IClassFactory> factory;
  EXPECT_EQ(DllGetClassObject(TallyrecLib::CLSID_EventLog, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)),
            S_OK);
  CComPtr<IEventLog> log;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IEventLog, reinterpret_cast<void**>(&log)), S_OK);
  return log;
}

// Runs `processes` child processes that each write `entries` entries to the central log, of
// type p (the writer's number) and a text of `length` times the letter 'a' + p, and waits for
// them; each must have written all.
void WriteFromProcesses(int processes, int entries, std::size_t length) {
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CComPtr<IEventLog> log = NewEventLog();
      CComQIPtr<ICentralizedEventLog>(log.p)->put_UseCentralizedLog(TRUE);
      CComBSTR bstr(std::u16string(length, static_cast<char16_t>(u'a' + p)).c_str());
      for (int i = 0; i < entries; ++i)
        if (log->WriteEntry(p, i, bstr) != S_OK) _exit(1);
      log.Release();
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

void Write(IEventLog* log, LONG type, const char16_t* text) {
  CComBSTR bstr(text);
  EXPECT_EQ(log->WriteEntry(type, 0, bstr), S_OK);
}

}  // namespace

TEST(EventLogFile, EntryKeepsTimeProcessTypeIdAndTextOnOneLine) {
  TempRoot root;
  CComPtr<IEventLog> log = NewEventLog();
  CComQIPtr<ICentralizedEventLog> central(log.p);
  ASSERT_TRUE(central);
  ASSERT_EQ(central->put_UseCentralizedLog(TRUE), S_OK);
  CComBSTR text(u"CDR: XML ERROR on Line 3\tat Pos 7.\r\nsecond \\ line");
  ASSERT_EQ(log->WriteEntry(1, 42, text), S_OK);
  ASSERT_EQ(log->WriteEntry(0, 0, nullptr), S_OK);

  auto entries = norrik::ReadEventLogEntries(norrik::CentralEventLogPath());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, 1);
  EXPECT_EQ(entries[0].id, 42);
  EXPECT_EQ(entries[0].process, getpid());
  EXPECT_EQ(entries[0].time.size(), 23u);
  EXPECT_EQ(entries[0].text, u"CDR: XML ERROR on Line 3\tat Pos 7.\r\nsecond \\ line");
  EXPECT_EQ(entries[1].text, u"");
}

TEST(EventLogFile, CentralSwitchChoosesBetweenProgramLogAndCentralLog) {
  TempRoot root;
  CComPtr<IEventLog> log = NewEventLog();
  CComQIPtr<ICentralizedEventLog> central(log.p);
  BOOL use = TRUE;
  ASSERT_EQ(central->get_UseCentralizedLog(&use), S_OK);
  EXPECT_EQ(use, FALSE);
  EXPECT_EQ(central->get_UseCentralizedLog(nullptr), E_POINTER);
  Write(log, 0, u"local");
  central->put_UseCentralizedLog(TRUE);
  Write(log, 0, u"central");

  auto centralEntries = norrik::ReadEventLogEntries(norrik::CentralEventLogPath());
  ASSERT_EQ(centralEntries.size(), 1u);
  EXPECT_EQ(centralEntries[0].text, u"central");
  auto programEntries =
      norrik::ReadEventLogEntries(norrik::ProgramEventLogPath(centralEntries[0].program));
  ASSERT_EQ(programEntries.size(), 1u);
  EXPECT_EQ(programEntries[0].text, u"local");
}

// A log past its cap (4 MiB) is renamed to ".old" once and begun again, however many processes
// write to it: no entry is split or lost in the turn, and the two files stay within twice the cap.
TEST(EventLogFile, LogPastItsCapIsRotatedOnceWithoutLosingAnEntry) {
  TempRoot root;
  constexpr int kProcesses = 4;
  constexpr int kEntries = 60;
  constexpr std::size_t kText = 20000;  // 4 x 60 entries of 20 kB: past the cap, not past twice it
  WriteFromProcesses(kProcesses, kEntries, kText);
  const std::string path = norrik::CentralEventLogPath();
  auto entries = norrik::ReadEventLogEntries(path + ".old");
  EXPECT_FALSE(entries.empty());
  for (auto& e : norrik::ReadEventLogEntries(path)) entries.push_back(std::move(e));
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kProcesses * kEntries));
  for (const auto& e : entries) EXPECT_EQ(e.text, std::u16string(kText, static_cast<char16_t>(u'a' + e.type)));
  struct stat current {}, old {};
  ASSERT_EQ(stat(path.c_str(), &current), 0);
  ASSERT_EQ(stat((path + ".old").c_str(), &old), 0);
  EXPECT_LE(current.st_size, 4 << 20);
  EXPECT_LE(old.st_size, 4 << 20);
}

TEST(EventLogFile, SeveralProcessesWritingAtOnceLoseAndSplitNoEntry) {
  TempRoot root;
  constexpr int kProcesses = 4;
  constexpr int kEntries = 200;
  WriteFromProcesses(kProcesses, kEntries, 300);
  auto entries = norrik::ReadEventLogEntries(norrik::CentralEventLogPath());
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kProcesses * kEntries));
  std::map<LONG, int> perWriter;
  for (const auto& e : entries) {
    EXPECT_EQ(e.text, std::u16string(300, static_cast<char16_t>(u'a' + e.type)));
    ++perWriter[e.type];
  }
  for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(perWriter[p], kEntries);
}

// On a full disk an entry stops part way: the log keeps whole entries only, and the entry written
// once there is room again stands on a line of its own (no line of eleven fields).
TEST(EventLogFile, EntryOnAFullDiskIsWrittenWholeOrNotAtAll) {
  TempRoot root;
  CComPtr<IEventLog> log = NewEventLog();
  CComQIPtr<ICentralizedEventLog>(log.p)->put_UseCentralizedLog(TRUE);
  Write(log, 0, u"first");
  struct stat before {};
  ASSERT_EQ(stat(norrik::CentralEventLogPath().c_str(), &before), 0);
  {
    norrik::testing::FileSizeLimit full(static_cast<std::size_t>(before.st_size) + 40);  // past its time and process
    CComBSTR text(u"CInstalledProduct::Installed: an entry far longer than the room left");
    EXPECT_EQ(log->WriteEntry(1, 2, text), E_FAIL);
  }
  Write(log, 0, u"third");
  std::istringstream lines(root.Read("eventlog/central.log"));
  std::vector<std::string> texts;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
    EXPECT_EQ(line.find('\t'), std::string("2026-12-18 05:07:45.460").size()) << line;
    texts.push_back(line.substr(line.rfind('\t') + 1));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "third"}));
}

// A link planted at the log's name is never followed: the entry is not written, and the file the
// link names outside the root stays as it was.
TEST(EventLogFile, LinkAtTheLogsNameIsNotFollowed) {
  TempRoot outside;
  const std::string victim = outside.Write("victim.txt", "kept\n");
  TempRoot root;
  root.MakeFolder("eventlog");
  ASSERT_EQ(symlink(victim.c_str(), norrik::CentralEventLogPath().c_str()), 0);
  CComPtr<IEventLog> log = NewEventLog();
  CComQIPtr<ICentralizedEventLog>(log.p)->put_UseCentralizedLog(TRUE);
  CComBSTR text(u"entry");
  EXPECT_EQ(log->WriteEntry(0, 0, text), E_FAIL);
  EXPECT_EQ(outside.Read("victim.txt"), "kept\n");
}

// A root or log folder removed under a program that logs stays removed: its next entries fail
// rather than make the folder again (a removal of the whole root would otherwise fail with
// "Directory not empty" and leave the log behind).
TEST(EventLogFile, RemovedLogFolderOrRootIsNotMadeAgain) {
  for (const char* removed : {"eventlog", ""}) {
    SCOPED_TRACE(removed);
    TempRoot root;
    CComPtr<IEventLog> log = NewEventLog();
    CComQIPtr<ICentralizedEventLog>(log.p)->put_UseCentralizedLog(TRUE);
    Write(log, 0, u"before");
    std::filesystem::remove_all(root.path() + "/" + removed);
    CComBSTR text(u"after");
    EXPECT_EQ(log->WriteEntry(0, 0, text), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/eventlog"));
    EXPECT_EQ(std::filesystem::exists(root.path()), *removed != 0);
  }
}

// A log removed under a writer that wrote it (a root being emptied by `rm -rf`) is not made
// again by that writer, so the folder stays empty and can be removed; a log that another writer
// rotated (renamed to ".old" past its cap) is written on in the new file, whether that writer
// has begun it yet or not, as is a log whose folder was made anew (a new root).
TEST(EventLogFile, ALogRemovedUnderItsWriterStaysRemovedWhileARotatedOneGoesOn) {
  struct Case {
    const char* name;
    // What another process does to the log (at `path`) after this writer's first entry.
    std::function<void(const std::string& path)> meanwhile;
    bool written;                     // whether the next entry is written
    std::vector<std::u16string> now;  // the texts the log then holds
  };
  const Case cases[] = {
      {"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, false, {}},
      {"rotated, no new log begun yet",
       [](const std::string& path) { ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0); },
       true,
       {u"after"}},
      {"rotated, the new log begun by its rotator",
       [](const std::string& path) {
         ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0);
         std::ofstream(path) << "2026-12-18 10:00:00.000\t1\tother\t0\t0\tother\n";
       },
       true,
       {u"other", u"after"}},
      {"folder made anew",
       [](const std::string& path) {
         // Moved away rather than removed, so that the new folder cannot be given its inode.
         const std::string folder = path.substr(0, path.rfind('/'));
         ASSERT_EQ(rename(folder.c_str(), (folder + ".gone").c_str()), 0);
         ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
       },
       true,
       {u"after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string path = norrik::CentralEventLogPath();
    CComPtr<IEventLog> log = NewEventLog();
    CComQIPtr<ICentralizedEventLog>(log.p)->put_UseCentralizedLog(TRUE);
    Write(log, 0, u"before");
    c.meanwhile(path);
    CComBSTR after(u"after");
    EXPECT_EQ(log->WriteEntry(0, 0, after), c.written ? S_OK : E_FAIL);
    std::vector<std::u16string> texts;
    for (const auto& entry : norrik::ReadEventLogEntries(path)) texts.push_back(entry.text);
    EXPECT_EQ(texts, c.now);
    if (!c.written) {
      // Nothing was made again: the emptied folder can be removed.
      EXPECT_FALSE(std::filesystem::exists(path));
      EXPECT_EQ(rmdir(path.substr(0, path.rfind('/')).c_str()), 0);
      continue;
    }
    // The writer follows the file it wrote last: removed in turn, that one stays removed too.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(log->WriteEntry(0, 0, after), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();
extern "C" HRESULT DllCanUnloadNow();

TEST(EventLogServer, RegistersAsInProcessServerAndUnregistersCleanly) {
  TempRoot root;
  ASSERT_EQ(DllRegisterServer(), S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT,
                          u"CLSID\\{8D9ACCD0-9F66-11D4-8560-00D0B7834D49}\\InprocServer32", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  char16_t path[1024] = {};
  DWORD cb = sizeof(path);
  ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &cb),
            ERROR_SUCCESS);
  RegCloseKey(key);
  std::string library = norrik::Utf16ToUtf8(path);
  EXPECT_EQ(library.front(), '/');
  EXPECT_NE(library.find("norrik-tallyrec"), std::string::npos);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"Tallyrec.EventLog", &clsid), S_OK);
  EXPECT_EQ(clsid, TallyrecLib::CLSID_EventLog);

  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{8D9ACCD0-9F66-11D4-8560-00D0B7834D49}", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
}

TEST(EventLogServer, LibraryCanUnloadOnlyWhenNoObjectLives) {
  TempRoot root;
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  {
    CComPtr<IEventLog> log = NewEventLog();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(EventLogFile, TypedWritersWriteTheirTypeToTheFileTheTargetNames) {
  TempRoot root;
  CComPtr<IEventLog> log = NewEventLog();
  CComQIPtr<ILog> typed(log.p);
  CComQIPtr<IEventLogTarget> target(log.p);
  ASSERT_TRUE(typed);
  ASSERT_TRUE(target);
  // Until told otherwise the log is this program's own file in the root's event log folder.
  CComBSTR path;
  ASSERT_EQ(target->get_LogFile(&path), S_OK);
  EXPECT_EQ(norrik::Utf16ToUtf8(std::u16string(path.m_str)),
            root.path() + "/eventlog/" + program_invocation_short_name + ".log");
  path.Empty();
  CComQIPtr<ICentralizedEventLog>(log.p)->put_UseCentralizedLog(TRUE);
  ASSERT_EQ(target->get_LogFile(&path), S_OK);
  EXPECT_EQ(norrik::Utf16ToUtf8(std::u16string(path.m_str)), norrik::CentralEventLogPath());
  EXPECT_EQ(target->get_LogFile(nullptr), E_POINTER);

  const struct {
    HRESULT (ILog::*write)(LONG, BSTR);
    LONG type;
  } cases[] = {{&ILog::LogInformation, EVENTLOG_INFORMATION_TYPE},
               {&ILog::LogWarning, EVENTLOG_WARNING_TYPE},
               {&ILog::LogError, EVENTLOG_ERROR_TYPE}};
  for (const auto& c : cases) {
    CComBSTR text(u"entry");
    ASSERT_EQ((typed.p->*c.write)(7, text), S_OK);
  }
  auto entries = norrik::ReadEventLogEntries(norrik::CentralEventLogPath());
  ASSERT_EQ(entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].type, cases[i].type);
    EXPECT_EQ(entries[i].id, 7);
    EXPECT_EQ(entries[i].text, u"entry");
  }
}
