// Fault drills through the built tool on the simulated board: each fault
// ends in its message and exit status 1, and the board's state file (what a
// user would lose) is never damaged by it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/ScratchDirTest.h"
#include "common/Subprocess.h"

namespace {

using vela::test::ProcessResult;

const char nack[] = "saa7113 MINOR ERROR: Transmission NACK'ed";

class FaultDrill : public vela::test::ScratchDirTest {
 protected:
  FaultDrill() : ScratchDirTest("fault_drill") {}

  void SetUp() override {
    ScratchDirTest::SetUp();
    if (HasFatalFailure()) return;
    // A board whose decoder holds 0x80 in subaddress 0x0A.
    ProcessResult w = Tool({"w", "0a", "80"});
    ASSERT_EQ(w.err, "");
    saved = Contents();
    ASSERT_FALSE(saved.empty());
  }

  // The tool with the board's state file; `shellPrefix` runs it through sh
  // after those commands (limits, signal dispositions).
  ProcessResult Tool(const std::vector<std::string>& args, const std::string& fault = "",
                     const std::string& shellPrefix = "") {
    // Runs that queue for the state file take turns however slow the
    // machine is: the lock's wait is no bound here.
    std::map<std::string, std::string> env{
        {"VELA_PORT", "sim"}, {"VELA_SIM_STATE", stateFile}, {"VELA_SIM_LOCK_WAIT", "3600"}};
    env["VELA_SIM_FAULT"] = fault.empty() ? std::string(vela::test::unsetVariable) : fault;
    std::vector<std::string> argv{VELA_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return vela::test::RunProcess(vela::test::AfterShellCommands(shellPrefix, argv), env, 600);
  }

  std::string Contents() const {
    std::ifstream in(stateFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void ExpectRegisterStillHolds80() {
    ProcessResult r = Tool({"r", "0a", "0"});
    EXPECT_EQ(r.out, "Read byte = 80\n");
    EXPECT_EQ(r.err, "");
  }

  std::string saved;
};

TEST_F(FaultDrill, BusFaultsEndInANackAndLoseNothing) {
  // An absent decoder acknowledges nothing; an SCL line held low never clocks
  // it, so it cannot acknowledge either. Both end after the first byte.
  for (const char* fault : {"decoder-absent", "scl-low"}) {
    for (const char* command : {"w", "r"}) {
      ProcessResult p = Tool({command, "0a", "55"}, fault);
      EXPECT_EQ(p.exitStatus, 1) << fault << " " << command;
      EXPECT_EQ(p.out, "") << fault << " " << command;
      EXPECT_EQ(p.err, nack) << fault << " " << command;
    }
  }
  EXPECT_EQ(Contents(), saved);
  ExpectRegisterStillHolds80();
}

TEST_F(FaultDrill, DamagedStateFileIsRefusedAndLeftAsItIs) {
  struct Damage {
    const char* what;
    std::string contents;
    std::string message;
  };
  const std::string quoted = "\"" + stateFile + "\"";
  const std::string fatal = "saa7113 FATAL ERROR: ";
  const std::string abnormal = "Abnormal termination of program\n";
  const Damage damages[] = {
      {"truncated", saved.substr(0, saved.size() / 2),
       fatal + "VELA_SIM_STATE: state file " + quoted + ": line 2055: no line end (file cut short?)\n" + abnormal},
      {"corrupted", "garbage\n" + saved.substr(8),
       fatal + "VELA_SIM_STATE: state file " + quoted + ": not a state file (first line is not \"VELA-SIM-STATE 1\")\n" +
           abnormal},
  };
  for (const Damage& d : damages) {
    {
      std::ofstream out(stateFile, std::ios::binary | std::ios::trunc);
      out << d.contents;
    }
    ProcessResult p = Tool({"w", "0a", "11"});
    EXPECT_EQ(p.exitStatus, 1) << d.what;
    EXPECT_EQ(p.out, "") << d.what;
    EXPECT_EQ(p.err, d.message) << d.what;
    EXPECT_EQ(Contents(), d.contents) << d.what;
  }
}

#ifndef _WIN32  // file size limits and their signal are POSIX's
TEST_F(FaultDrill, FailedStateWriteKeepsThePreviousFile) {
  // A file-size limit makes the write of the new state fail the way a full
  // disk does, even for root; the signal it raises is ignored so that the
  // write reports the error instead of killing the tool.
  ProcessResult p = Tool({"w", "0a", "11"}, "", "trap '' XFSZ; ulimit -f 64");
  EXPECT_EQ(p.exitStatus, 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "saa7113 MAJOR ERROR: VELA_SIM_STATE: cannot write state file \"" + stateFile + "\" (write): File too large\n");
  EXPECT_EQ(Contents(), saved);
  ExpectRegisterStillHolds80();
  // No temporary file is left beside it.
  std::remove(stateFile.c_str());
  std::remove((stateFile + ".lock").c_str());
  EXPECT_EQ(rmdir(dir.c_str()), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
}
#endif

#ifndef _WIN32  // file size limits and their signal are POSIX's
TEST_F(FaultDrill, FileSizeLimitIsReportedNotFatal) {
  // Without the signal ignored by the shell, the limit's SIGXFSZ would end
  // the tool silently; the save treats it like a full disk.
  ProcessResult p = Tool({"w", "0a", "11"}, "", "ulimit -f 64");
  EXPECT_EQ(p.termSignal, 0);
  EXPECT_EQ(p.exitStatus, 1);
  EXPECT_EQ(p.err, "saa7113 MAJOR ERROR: VELA_SIM_STATE: cannot write state file \"" + stateFile +
                       "\" (write): File too large\n");
  EXPECT_EQ(Contents(), saved);
}
#endif

TEST_F(FaultDrill, ParallelRunsKeepEveryChange) {
  // Each run loads the state at start and saves it at exit: without turns,
  // the last one to save would undo the others' writes.
  constexpr int runs = 8;
  std::vector<std::thread> threads;
  std::vector<ProcessResult> results(runs);
  for (int i = 0; i < runs; ++i) {
    threads.emplace_back([this, i, &results] {
      const std::string subaddress = "0" + std::to_string(i + 1);
      results[static_cast<std::size_t>(i)] = Tool({"w", subaddress, std::to_string(10 + i)});
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < runs; ++i) {
    // A run that waited more than a second says for whom, and nothing else.
    const std::string& err = results[static_cast<std::size_t>(i)].err;
    if (!err.empty()) {
      EXPECT_THAT(err, testing::AllOf(testing::StartsWith("saa7113: waiting for "),
                                      testing::HasSubstr("board.state, used by process "), testing::EndsWith("\n")));
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "run " << i;
    }
    ProcessResult r = Tool({"r", "0" + std::to_string(i + 1), "0"});
    EXPECT_EQ(r.out, "Read byte = " + std::to_string(10 + i) + "\n") << "subaddress " << i + 1;
  }
  ExpectRegisterStillHolds80();
}

}  // namespace
