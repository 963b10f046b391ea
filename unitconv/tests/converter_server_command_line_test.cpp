// The converter from the command line, as an operator meets it: registered with norrik-regsvr on
// a fresh platform root and called with norrik-call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using Outcome = norrik::testing::ProgramRun;

// Runs `args` (no shell) on the test's platform root; gives up after 60 s.
Outcome RunProgram(const std::vector<std::string>& args) {
  return norrik::testing::RunProgramCapturing(args[0], {args.begin() + 1, args.end()}, 60000);
}

std::string Bin(const char* name) { return norrik::testing::BinPath(name); }

class ConverterCommandLine : public ::testing::Test {
 protected:
  Outcome Call(const std::string& expression) {
    return RunProgram({Bin("norrik-call"), "Lumetra.Scalewright.1", expression});
  }

  norrik::testing::TempRoot m_root;
};

TEST_F(ConverterCommandLine, RegistersConvertsAndReportsOnAFreshRoot) {
  const Outcome reg = RunProgram({Bin("norrik-regsvr"), Bin("libscalewright.so")});
  ASSERT_EQ(reg.exitCode, 0) << reg.out << reg.err;

  struct Case {
    const char* expression;
    const char* printed;
  } cases[] = {
      {"Convert(1, 81003, 80000)", "1000\n"},   // kilofeet to feet
      {"Convert(1, 80003, 80000)", "0.001\n"},  // 80003 is milli-foot
      {"UnitFromName(\"km\")", "1003\n"},
      {"UnitFromName(\"DBMW\")", "220003\n"},
      {"NameFromUnit(81003)", "kft\n"},
      {"NameFromUnit(170000)", "hour\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = Call(c.expression);
    EXPECT_EQ(o.exitCode, 0) << c.expression << ": " << o.err;
    EXPECT_EQ(o.out, c.printed) << c.expression;
  }

  const Outcome impossible = Call("Convert(1, 0, 10000)");
  EXPECT_EQ(impossible.exitCode, 1);
  EXPECT_NE((impossible.out + impossible.err)
                .find("error 0xC0041000: Impossible to convert \"m\" to \"g\". "
                      "(Lumetra.Scalewright.1)"),
            std::string::npos)
      << impossible.out << impossible.err;

  const Outcome noSymbol = Call("NameFromUnit(80003)");
  EXPECT_EQ(noSymbol.exitCode, 1);
  EXPECT_NE((noSymbol.out + noSymbol.err).find("error 0x80070057"), std::string::npos);

  const Outcome unreg = RunProgram({Bin("norrik-regsvr"), "/u", Bin("libscalewright.so")});
  EXPECT_EQ(unreg.exitCode, 0) << unreg.out << unreg.err;
  EXPECT_NE(Call("Convert(1, 81003, 80000)").exitCode, 0) << "unregistered, it cannot be created";
}

}  // namespace
