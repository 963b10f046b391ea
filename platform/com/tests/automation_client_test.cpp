// End to end: the test server registered with norrik-regsvr on a fresh platform root and called
// by name through norrik-call, checking what each prints and its exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/tests/com_test_support.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::BinPath;
using Outcome = norrik::testing::ProgramRun;

// Runs a program with an argument vector (no shell), waiting at most 60 seconds.
Outcome RunProgram(const std::vector<std::string>& args) {
  return norrik::testing::RunProgramCapturing(args[0], {args.begin() + 1, args.end()}, 60000);
}

class AutomationClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Outcome reg = RunProgram({BinPath("norrik-regsvr"), server});
    ASSERT_EQ(reg.exitCode, 0) << reg.out << reg.err;
    EXPECT_NE(reg.out.find("DllRegisterServer"), std::string::npos);
  }
  Outcome Call(const std::string& expr, const std::string& progId = "Norrik.Sampler") {
    return RunProgram({BinPath("norrik-call"), progId, expr});
  }

  norrik::testing::TempRoot root;
  std::string server = BinPath("libnorrik-testserver.so");
};

TEST_F(AutomationClientTest, PrintsResultsOfMembersCalledByName) {
  struct Case {
    const char* expr;
    const char* out;
  } cases[] = {
      {"Add(2, 3)", "5\n"},
      {"add(-7,2)", "-5\n"},
      {"Divide(1.5, 2)", "0.75\n"},
      {"Name", "Sampler\n"},
      {"Enabled", "False\n"},
      {"Enabled = True", ""},
      {"Name = \"Renamed\"", ""},
      {"Add(\"40\", 2)", "42\n"},                                 // coerced by the server
      {"Split(\"alpha beta gamma\", ?)", "alpha\nbeta gamma\n"},  // out printed after the result
      {"Items.Count", "3\n"},
      {"Items.Item(2).Name", "Beta\n"},
      {"Items[*].Name", "Alpha\nBeta\nGamma\n"},
      {"Items.[*].Index", "1\n2\n3\n"},
      {"ByteCount(bytes(01 4A 00 FF))", "4\n"},
      {"Checksum(bytes(01 4A 00 FF))", "330\n"},  // the member takes the array by reference
      {"@ISamplerStats.Calls", "0\n"},
      {"@{5CBFEF3E-78D7-4D14-939B-210E999B767C}.Calls", "0\n"},
  };
  for (const Case& c : cases) {
    Outcome o = Call(c.expr);
    EXPECT_EQ(o.exitCode, 0) << c.expr << "\n" << o.err;
    EXPECT_EQ(o.out, c.out) << c.expr;
  }
  Outcome byClsid = Call("Add(1, 1)", "{2E199780-501D-4E15-8427-4DA9891CAB83}");
  EXPECT_EQ(byClsid.exitCode, 0) << byClsid.err;
  EXPECT_EQ(byClsid.out, "2\n");
}

TEST_F(AutomationClientTest, ErrorsArePrintedWithCodeDescriptionAndSource) {
  struct Case {
    const char* expr;
    const char* errStart;
  } cases[] = {
      {"Divide(1, 0)", "error 0x80040200: Cannot divide by zero. (Norrik.Sampler.1)\n"},
      {"Name = \"\"", "error 0x80070057: A name cannot be empty. (Norrik.Sampler.1)\n"},
      {"Multiply(2, 3)", "error 0x80020006: "},
      {"Add(\"two\", 3)", "error 0x80020005: "},
      {"Add(1)", "error 0x8002000E: "},
      {"Items = 1", "error 0x80020003: "},
      {"Name.Length", "error 0x80020005: The value of Name is not an object."},
      {"@INotThere.Calls", "error 0x80004002: "},
      {"Add(1, 2", "norrik-call: syntax error at column 9: "},
  };
  for (const Case& c : cases) {
    Outcome o = Call(c.expr);
    EXPECT_EQ(o.exitCode, 1) << c.expr;
    EXPECT_EQ(o.err.rfind(c.errStart, 0), 0u) << c.expr << "\n" << o.err;
  }
  Outcome unknown = Call("Add(1, 1)", "Norrik.NoSuchClass");
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err.rfind("error 0x", 0), 0u) << unknown.err;
}

TEST_F(AutomationClientTest, UnregisteredServerCannotBeCalled) {
  Outcome unreg = RunProgram({BinPath("norrik-regsvr"), "/u", server});
  ASSERT_EQ(unreg.exitCode, 0) << unreg.err;
  EXPECT_NE(unreg.out.find("DllUnregisterServer"), std::string::npos);
  Outcome o = Call("Add(1, 1)");
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, "");
}

TEST(RegisterServerTool, ReportsLibrariesItCannotUse) {
  norrik::testing::TempRoot root;
  EXPECT_EQ(RunProgram({BinPath("norrik-regsvr")}).exitCode, 1);
  EXPECT_EQ(RunProgram({BinPath("norrik-regsvr"), root.path() + "/missing.so"}).exitCode, 1);
  Outcome notServer = RunProgram({BinPath("norrik-regsvr"), BinPath("libnorrik-win32.so")});
  EXPECT_EQ(notServer.exitCode, 1);
  EXPECT_NE(notServer.err.find("DllRegisterServer"), std::string::npos);
}

}  // namespace
