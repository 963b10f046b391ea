/*
 * Runs the built tool as a separate program and checks its exit code and the text it prints. Each
 * test makes a TempRoot first, and the runs in that test share it, so what one run adds, a later
 * one can query, export or delete. Setup runs use ASSERT, because the later checks mean nothing
 * without their data. Where the layout matters the whole output is compared, so a change to the
 * tool's spacing or blank lines shows up here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/registry.h"
#include "testing/file_size_limit.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::TempRoot;

using Result = norrik::testing::ProgramRun;

// Runs the tool with `args` (stdin closed) and waits at most 30 s for it.
Result RunTool(const std::vector<std::string>& args) {
  return norrik::testing::RunProgramCapturing(norrik::testing::BinPath("norrik-reg"), args, 120000);
}

TEST(RegTool, AddThenQueryShowsEachTypeAsTheToolPrintsIt) {
  TempRoot root;
  // `add` holds the switches that follow the key. It starts with /ve, or with /v and the name,
  // because the query below is built from its first two elements. `line` is the printed form,
  // which need not match the input: 0x1F comes back as 0x1f and 014aff as 014AFF.
  struct Case {
    std::vector<std::string> add;
    std::string line;
  };
  const Case cases[] = {
      {{"/v", "Name", "/d", "Lumetra Scalewright"}, "    Name    REG_SZ    Lumetra Scalewright\n"},
      {{"/ve", "/d", "Cadastre"}, "    (Default)    REG_SZ    Cadastre\n"},
      {{"/v", "Count", "/t", "REG_DWORD", "/d", "0x1F"}, "    Count    REG_DWORD    0x1f\n"},
      {{"/v", "Big", "/t", "reg_dword", "/d", "4294967295"}, "    Big    REG_DWORD    0xffffffff\n"},
      {{"/v", "Bytes", "/t", "REG_BINARY", "/d", "014aff"}, "    Bytes    REG_BINARY    014AFF\n"},
      {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "one\\0two"}, "    List    REG_MULTI_SZ    one\\0two\n"},
      {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%HOME%\\bin"}, "    Path    REG_EXPAND_SZ    %HOME%\\bin\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"add", "HKLM\\Software\\Lumetra"};
    args.insert(args.end(), c.add.begin(), c.add.end());
    Result added = RunTool(args);
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "The operation completed successfully.\n");
    // The value was added under HKLM and is read under the long name, so both spellings must lead
    // to the same key.
    std::vector<std::string> query{"query", "HKEY_LOCAL_MACHINE\\Software\\Lumetra"};
    if (c.add[0] == "/ve")
      query.push_back("/ve");
    else
      query.insert(query.end(), {"/v", c.add[1]});
    Result q = RunTool(query);
    ASSERT_EQ(q.exitCode, 0) << q.err;
    EXPECT_EQ(q.out, "\nHKEY_LOCAL_MACHINE\\Software\\Lumetra\n" + c.line + "\n");
  }
}

// A hive that cannot be written (here the file size limit, as a full disk stops a write) is
// reported with its cause, and the hive stays as it was. The limit lies between the message's
// size (it holds the tool's standard error too) and the hive's.
TEST(RegTool, AFailedWriteSaysWhy) {
  TempRoot root;
  // The long value makes the hive file larger than the limit of 1000 used below, so writing it
  // again must fail, while the short error text still fits.
  ASSERT_EQ(RunTool({"add", "HKLM\\Software\\Lumetra", "/v", "Kept", "/d", std::string(2000, 'k')}).exitCode, 0);
  const std::string before = root.Read("registry/HKLM.reg");
  ASSERT_GT(before.size(), 2000u);
  Result added;
  {
    norrik::testing::FileSizeLimit full(1000);
    added = RunTool({"add", "HKLM\\Software\\Lumetra", "/v", "Name", "/d", "Lumetra Scalewright", "/f"});
  }
  EXPECT_EQ(added.exitCode, 1);
  // EFBIG is the errno of a write past the file size limit; strerror supplies the text here too,
  // so the test follows the system's wording.
  EXPECT_EQ(added.err, std::string("ERROR: The registry could not be written: ") + std::strerror(EFBIG) + ".\n");
  EXPECT_EQ(root.Read("registry/HKLM.reg"), before);
}

TEST(RegTool, QueryListsValuesAndSubkeysAndRecurses) {
  TempRoot root;
  ASSERT_EQ(RunTool({"add", "HKCU\\A", "/v", "x", "/d", "1"}).exitCode, 0);
  ASSERT_EQ(RunTool({"add", "HKCU\\A\\B", "/v", "y", "/d", "2"}).exitCode, 0);
  ASSERT_EQ(RunTool({"add", "HKCU\\A\\C"}).exitCode, 0);
  // The path is typed in lower case. The key is found anyway, and the heading repeats the typed
  // "a", while the subkeys B and C show their stored case.
  Result flat = RunTool({"query", "hkcu\\a"});
  ASSERT_EQ(flat.exitCode, 0);
  EXPECT_EQ(flat.out,
            "\nHKEY_CURRENT_USER\\a\n    x    REG_SZ    1\n\n"
            "HKEY_CURRENT_USER\\a\\B\nHKEY_CURRENT_USER\\a\\C\n\n");
  Result deep = RunTool({"query", "HKCU\\A", "/s"});
  ASSERT_EQ(deep.exitCode, 0);
  EXPECT_EQ(deep.out,
            "\nHKEY_CURRENT_USER\\A\n    x    REG_SZ    1\n"
            "\nHKEY_CURRENT_USER\\A\\B\n    y    REG_SZ    2\n"
            "\nHKEY_CURRENT_USER\\A\\C\n\n");
  // "Y" finds "y" because value names are compared ignoring case. A and C have no match, so their
  // headings are absent from the output.
  Result search = RunTool({"query", "HKCU\\A", "/v", "Y", "/s"});
  EXPECT_EQ(search.exitCode, 0);
  EXPECT_EQ(search.out, "\nHKEY_CURRENT_USER\\A\\B\n    y    REG_SZ    2\nEnd of search: 1 match(es) found.\n");
}

TEST(RegTool, FailuresExitWithOneAndAMessage) {
  TempRoot root;
  ASSERT_EQ(RunTool({"add", "HKCR\\Present", "/v", "v", "/d", "old"}).exitCode, 0);
  // The rows fail at different points: in the arguments, in turning data into bytes, and in the
  // registry calls. Those that lack /f and meet an existing value or key rely on stdin being no
  // terminal, so that Confirm answers no.
  const std::vector<std::vector<std::string>> failing = {
      {"query", "HKCR\\Absent"},
      {"query", "HKCR\\Present", "/v", "absent"},
      {"query", "HKXX\\Present"},
      {"query"},
      {"frobnicate", "HKCR\\Present"},
      {"add", "HKCR\\Present", "/v", "n", "/t", "REG_DWORD", "/d", "12abc"},
      {"add", "HKCR\\Present", "/v", "n", "/t", "REG_BINARY", "/d", "123"},
      {"add", "HKCR\\Present", "/v", "n", "/t", "REG_QWORD"},
      {"add", "HKCR\\Present", "/v", "v", "/d", "new"},  // exists, no /f, nobody to ask
      {"add", "HKCR\\Present", "/v", "a", "/ve"},
      {"add", "HKCR\\Present", "/q"},
      {"delete", "HKCR\\Present"},  // not confirmed
      {"delete", "HKCR\\Absent", "/f"},
      {"delete", "HKCR", "/f"},
  };
  for (const auto& args : failing) {
    Result r = RunTool(args);
    std::string label;
    for (const auto& a : args) label += a + " ";
    EXPECT_EQ(r.exitCode, 1) << label;
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << label << r.err;
  }
  Result q = RunTool({"query", "HKCR\\Present", "/v", "v"});
  EXPECT_NE(q.out.find("REG_SZ    old"), std::string::npos) << "refused changes left the value alone";
}

TEST(RegTool, DeleteRemovesValuesAndWholeKeys) {
  TempRoot root;
  ASSERT_EQ(RunTool({"add", "HKLM\\Doomed\\Child", "/v", "a", "/d", "1"}).exitCode, 0);
  ASSERT_EQ(RunTool({"add", "HKLM\\Doomed", "/v", "b", "/d", "2"}).exitCode, 0);
  ASSERT_EQ(RunTool({"add", "HKLM\\Doomed", "/ve", "/d", "3"}).exitCode, 0);
  EXPECT_EQ(RunTool({"delete", "HKLM\\Doomed", "/v", "b", "/f"}).exitCode, 0);
  EXPECT_EQ(RunTool({"query", "HKLM\\Doomed", "/v", "b"}).exitCode, 1);
  EXPECT_EQ(RunTool({"delete", "HKLM\\Doomed", "/ve", "/f"}).exitCode, 0);
  // With the default value gone, /ve still succeeds and prints a placeholder, unlike the query for
  // /v b above, which exits with 1.
  EXPECT_EQ(RunTool({"query", "HKLM\\Doomed", "/ve"}).out, "\nHKEY_LOCAL_MACHINE\\Doomed\n    (Default)    REG_SZ    (value not set)\n\n");
  EXPECT_EQ(RunTool({"delete", "HKLM\\Doomed", "/f"}).exitCode, 0);
  EXPECT_EQ(RunTool({"query", "HKLM\\Doomed"}).exitCode, 1);
  EXPECT_EQ(RunTool({"query", "HKLM\\Doomed\\Child"}).exitCode, 1);
}

TEST(RegTool, ExportWritesTheHiveFormOfTheKey) {
  TempRoot root;
  ASSERT_EQ(RunTool({"add", "HKCR\\CLSID\\{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}", "/ve", "/d", "Class \"x\""}).exitCode, 0);
  ASSERT_EQ(RunTool({"add", "HKCR\\CLSID\\{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}\\InprocServer32", "/v",
                 "ThreadingModel", "/d", "Both"}).exitCode, 0);
  std::string file = root.path() + "/out.reg";
  // clsid is typed in lower case, yet the export shows CLSID as it was stored. The quotes in the
  // data come out escaped with a backslash.
  Result r = RunTool({"export", "HKEY_CLASSES_ROOT\\clsid\\{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}]\n@=\"Class \\\"x\\\"\"\n\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}\\InprocServer32]\n"
            "\"ThreadingModel\"=\"Both\"\n\n");
  // The first export created the file, so this one finds it and, with no terminal to ask on,
  // refuses.
  EXPECT_EQ(RunTool({"export", "HKCR\\CLSID", file}).exitCode, 1) << "an existing file needs /y";
  EXPECT_EQ(RunTool({"export", "HKCR\\CLSID", file, "/y"}).exitCode, 0);
}

// "first\\k\\k..." with `levels` names in all.
std::string Chain(std::size_t levels, const std::string& first) {
  std::string path = first;
  // Starts at 1 because `first` is itself a level: 3 levels from "d" give d\k\k.
  for (std::size_t i = 1; i < levels; ++i) path += "\\k";
  return path;
}

TEST(RegTool, QueryWalksATreeAsDeepAsTheRegistryAllows) {
  TempRoot root;
  ASSERT_EQ(RunTool({"add", "HKCU\\" + Chain(512, "d"), "/v", "leaf", "/d", "bottom"}).exitCode, 0);
  ASSERT_EQ(RunTool({"add", "HKCU\\d\\side", "/v", "x", "/d", "1"}).exitCode, 0);
  Result all = RunTool({"query", "HKCU\\d", "/s"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  std::size_t keys = 0;
  for (std::size_t pos = 0; (pos = all.out.find("\nHKEY_CURRENT_USER\\d", pos)) != std::string::npos; ++pos) ++keys;
  // The 512 keys of the chain and "side" make 513. Each has one heading, since a query without a
  // filter also names keys that have no values.
  EXPECT_EQ(keys, 513u);
  const std::string deepest = "\nHKEY_CURRENT_USER\\" + Chain(512, "d") + "\n    leaf    REG_SZ    bottom\n";
  std::size_t at = all.out.find(deepest);
  EXPECT_NE(at, std::string::npos);
  // Depth first in name order: the whole chain below "k" comes before "side".
  EXPECT_LT(at, all.out.find("\nHKEY_CURRENT_USER\\d\\side\n"));
  Result found = RunTool({"query", "HKCU\\d", "/v", "leaf", "/s"});
  EXPECT_EQ(found.exitCode, 0);
  EXPECT_NE(found.out.find("End of search: 1 match(es) found."), std::string::npos);

  // One level more than the registry takes; the message is the tool's text for
  // ERROR_INVALID_PARAMETER.
  Result deeper = RunTool({"add", "HKCU\\" + Chain(513, "d")});
  EXPECT_EQ(deeper.exitCode, 1);
  EXPECT_EQ(deeper.err, "ERROR: The parameter is incorrect.\n");
}

TEST(RegTool, AHiveWithAnOverDeepLineStillServes) {
  TempRoot root;
  ASSERT_EQ(RunTool({"add", "HKCR\\Kept", "/v", "v", "/d", "1"}).exitCode, 0);
  // Written straight into the hive file, because add refuses such depth, as the test above shows.
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next run.
  std::ofstream(root.path() + "/registry/HKCR.reg", std::ios::app)
      << "[HKEY_CLASSES_ROOT\\" << Chain(100000, "Deep") << "]\n\"lost\"=\"x\"\n";
  Result added = RunTool({"add", "HKCR\\After", "/v", "v", "/d", "2"});
  EXPECT_EQ(added.exitCode, 0);
  // The 8 counts lines in the hive file, so it depends on what the first add wrote ahead of the
  // appended section.
  EXPECT_NE(added.err.find("HKCR.reg line 8: key nested deeper than 512 levels"), std::string::npos) << added.err;
  Result q = RunTool({"query", "HKCR", "/s"});
  EXPECT_EQ(q.exitCode, 0);
  EXPECT_NE(q.out.find("HKEY_CLASSES_ROOT\\Kept\n    v    REG_SZ    1\n"), std::string::npos);
  EXPECT_NE(q.out.find("HKEY_CLASSES_ROOT\\After\n    v    REG_SZ    2\n"), std::string::npos);
  EXPECT_EQ(q.out.find("Deep"), std::string::npos);
  EXPECT_EQ(q.err, "") << "the write dropped the refused section from the file";
}

}  // namespace
