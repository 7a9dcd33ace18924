// OpenOCD streams the clocks of long RUNTESTs through the remote-bitbang
// server, run in this process, to a port slowed to 100 ns per access: ten
// plays on one server. The port's pace is what the test rests on (the
// stream must outrun it by far), and ten plays of it take longer than the
// default test set allows, which is why it is in the slow set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/Portable.h"
#include "common/ServerInProcess.h"
#include "common/Subprocess.h"

namespace {

using vela::test::ServerInProcess;
using vela::test::UnderValgrind;

std::string OpenOCDPath() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const std::string candidate = std::string(dir) + "/openocd";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "openocd";
}

// OpenOCD streams the clocks of a long RUNTEST far faster than a port at a
// real board's pace takes them, and gives up when its socket stays full:
// the server takes them off the socket at once. Each play ends with the
// IDCODE read and checked, so the TAP state after the stream is right too.
TEST_F(ServerInProcess, StreamedClocksFasterThanThePortNeverMakeOpenOCDGiveUp) {
  // Ten plays of 2 M clocks through a server slowed some fifty times more
  // take longer than any CI allows; the queue is the same code either way.
  if (UnderValgrind()) GTEST_SKIP() << "under valgrind, whose slowdown makes this a test of hours";
  ASSERT_NO_FATAL_FAILURE(Start(100));
  const std::string svf = testing::TempDir() + "/long_runtest_" + std::to_string(getpid()) + ".svf";
  std::ofstream(svf) << "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n"
                        "RUNTEST 2000000 TCK;\n"
                        "SIR 8 TDI (FE);\nSDR 32 TDI (00000000) TDO (09506093) MASK (0FFFFFFF);\n"
                        "SIR 8 TDI (FF);\nSDR 1 TDI (0) TDO (0);\n";
  int failures = 0;
  for (int play = 0; play < 10; ++play) {
    const std::size_t logged = Log().size();
    const vela::test::ProcessResult r = vela::test::RunProcess(
        {OpenOCDPath(), "-c", "adapter driver remote_bitbang", "-c", "remote_bitbang host 127.0.0.1", "-c",
         "remote_bitbang port " + std::to_string(port), "-c", "transport select jtag", "-c",
         "jtag newtap xc tap -irlen 8 -expected-id 0x09506093", "-c", "gdb_port disabled", "-c",
         "tcl_port disabled", "-c", "telnet_port disabled", "-c", "init", "-c", "svf -quiet " + svf, "-c",
         "shutdown"},
        {}, 120);
    const bool ok = r.exitStatus == 0 && r.err.find("errno") == std::string::npos &&
                    r.err.find("svf file programmed successfully") != std::string::npos;
    if (!ok) ++failures;
    EXPECT_TRUE(ok) << "play " << play << ": " << r.err;
    ASSERT_TRUE(WaitForLog(" ended (", 60, logged)) << Log();
  }
  EXPECT_EQ(failures, 0);
  std::remove(svf.c_str());
  // Every play's clocks reached the board: the RUNTEST's 2 M and more.
  std::istringstream lines(Log());
  int sessions = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" bytes, ");
    if (line.find("ended (") == std::string::npos || at == std::string::npos) continue;
    ++sessions;
    EXPECT_GE(std::stoull(line.substr(at + 8)), 2000000u) << line;
  }
  EXPECT_EQ(sessions, 10);
}

}  // namespace
