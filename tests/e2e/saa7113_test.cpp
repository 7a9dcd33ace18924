#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/ScratchDirTest.h"
#include "common/Subprocess.h"
#include "vela/startup/PortSetting.h"

namespace {

using vela::test::ProcessResult;
using vela::test::RunProcess;

const std::string usageText =
    "saa7113\n\t[R|W] subaddr data: read/write subaddress in the SAA7113\nVersion number unavailable!!\n";

// The tool on the simulated board, with a state file that carries the
// decoder's registers from one run to the next.
class Saa7113 : public vela::test::ScratchDirTest {
 protected:
  Saa7113() : ScratchDirTest("saa7113_e2e") {}

  ProcessResult Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{VELA_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace("VELA_PORT", "sim");
    env.emplace("VELA_SIM_STATE", stateFile);
    env.emplace("VELA_SIM_FAULT", vela::test::unsetVariable);
    return RunProcess(argv, env);
  }

  bool StateFileExists() const { return access(stateFile.c_str(), F_OK) == 0; }

};

TEST_F(Saa7113, WrittenRegisterIsReadBack) {
  ProcessResult w = Run({"w", "0a", "80"});
  EXPECT_EQ(w.exitStatus, 1);
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.err, "");
  EXPECT_TRUE(StateFileExists());

  ProcessResult r = Run({"R", "0a", "0"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "Read byte = 80\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Saa7113, LongCommandWordAndPrefixedNumbersTakeTheLow8Bits) {
  ProcessResult w = Run({"write", "0x10", "0x1ff"});
  EXPECT_EQ(w.exitStatus, 1);
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.err, "");

  ProcessResult r = Run({"read", "110", "0"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "Read byte = ff\n");
}

TEST_F(Saa7113, UnknownCommandOpensThePortAndSaysSo) {
  ProcessResult x = Run({"x", "0", "0"});
  EXPECT_EQ(x.exitStatus, 1);
  EXPECT_EQ(x.out, "unknow command: x\n");
  EXPECT_EQ(x.err, "");
  EXPECT_TRUE(StateFileExists());  // the port was opened before the command was looked at
}

TEST_F(Saa7113, SilentDecoderIsAMinorErrorAndPrintsNothing) {
  for (const char* command : {"r", "w"}) {
    ProcessResult p = Run({command, "0a", "80"}, {{"VELA_SIM_FAULT", "decoder-absent"}});
    EXPECT_EQ(p.exitStatus, 1) << command;
    EXPECT_EQ(p.out, "") << command;
    EXPECT_EQ(p.err, "saa7113 MINOR ERROR: Transmission NACK'ed") << command;
  }
}

// Start-up failures and the simulator's own reports go through the one
// reporter: every line headed by the program's name, outside text escaped.
TEST_F(Saa7113, ErrorsOfTheBackendAreHeadedByTheProgramName) {
  const std::string abnormal = "Abnormal termination of program\n";
  const std::string lostDir = dir + "/lost\ndir";
  const std::string shownDir = dir + "/lost\\x0Adir";
#ifdef _WIN32
  const std::string noFolder = "Invalid argument";  // Windows refuses a line feed in a name outright
#else
  const std::string noFolder = "No such file or directory";
#endif
  const struct {
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {{{"VELA_PORT", "bogus"}},
       "saa7113 FATAL ERROR: VELA_PORT: unknown value \"bogus\"; use " + vela::PortSettingChoices() + "\n" + abnormal},
      {{{"VELA_SIM_VIDEO", "secam\x9B"}},
       "saa7113 FATAL ERROR: VELA_SIM_VIDEO: unknown video source \"secam\\x9B\" (use none, pal, ntsc or secam, "
       "optionally followed by :0 to :3 or :svideo0 to :svideo3)\n" + abnormal},
      // A state file in a folder that is not there is refused before the
      // run (its temporary file cannot be made), the path on one line.
      {{{"VELA_SIM_STATE", lostDir + "/board.state"}},
       "saa7113 FATAL ERROR: VELA_SIM_STATE: state file \"" + shownDir +
           "/board.state\" cannot create a file beside it: " + noFolder + "\n" + abnormal},
  };
  for (const auto& c : cases) {
    ProcessResult p = Run({"w", "0a", "80"}, c.env);
    EXPECT_EQ(p.exitStatus, 1);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, c.err);
  }
}

TEST_F(Saa7113, BadCommandLinesGiveTheUsageWithoutTouchingTheBoard) {
  const std::vector<std::vector<std::string>> cases = {{"w", "0a"}, {"", "0a", "80"}, {"w", "0a", "zz"}};
  for (const auto& args : cases) {
    ProcessResult p = Run(args);
    EXPECT_EQ(p.exitStatus, 1) << args.size();
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, usageText);
  }
  EXPECT_FALSE(StateFileExists());
}

}  // namespace
