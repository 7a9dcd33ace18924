#ifndef VELA_TESTS_COMMON_REMOTE_BITBANG_FIXTURE_H
#define VELA_TESTS_COMMON_REMOTE_BITBANG_FIXTURE_H

// The remote-bitbang server on the simulated board with Debian's OpenOCD as
// its client, for the end-to-end tests and the slow ones: the server on a
// free loopback port, OpenOCD on it with the CPLD declared, the board's
// environment and its state file. POSIX only, as the server's tests are.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/ScratchDirTest.h"
#include "common/Subprocess.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimStateFile.h"

namespace vela::test {

using vela::sim::Chip;

// The program that serves, and the name that heads its lines.
inline const std::string serverName = "vela";
inline std::vector<std::string> Serve(const std::vector<std::string>& options) {
  std::vector<std::string> argv{VELA_CLI_PATH, "serve", "remote-bitbang"};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

// Guards against a hang only: a loaded machine may take minutes over one play.
inline constexpr int openocdSeconds = 240;
inline constexpr int serverSeconds = 60;

inline std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string OpenOCDPath() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/openocd";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "openocd";  // RunProcess then fails with exit status 127, which the test shows
}

inline const char* ChipSetting(Chip chip) { return chip == Chip::XC95108 ? "xc95108" : "xc9572"; }
inline const char* IdcodeOf(Chip chip) { return chip == Chip::XC95108 ? "0x09506093" : "0x09504093"; }

class RemoteBitbang : public vela::test::ScratchDirTest {
 protected:
  RemoteBitbang() : ScratchDirTest("remote_bitbang") {}

  void TearDown() override {
    server.reset();  // before its state files go
    ScratchDirTest::TearDown();
  }

  // The simulated board with the chip given, keeping its state in `state`
  // (the test's state file unless another is named).
  std::map<std::string, std::string> BoardEnvironment(Chip chip, const std::string& state = "") const {
    const std::string unset = vela::test::unsetVariable;
    return {{"VELA_PORT", "sim"},
            {"VELA_SIM_STATE", state.empty() ? stateFile : state},
            {"VELA_SIM_CHIP", ChipSetting(chip)},
            {"VELA_SIM_FAULT", unset},
            {"VELA_SIM_VCD", unset},
            {"VELA_SIM_VIDEO", unset}};
  }

  // The server on the simulated board, on a loopback port the system picks;
  // its listening line tells which.
  void StartServer(Chip chip = Chip::XC95108) {
    server = std::make_unique<BackgroundProcess>(
        Serve({"--listen", "127.0.0.1:0"}), BoardEnvironment(chip));
    const std::string listening = "remote-bitbang: listening on 127.0.0.1:";
    ASSERT_TRUE(server->WaitForErr(listening, serverSeconds)) << server->Err();
    const std::size_t at = server->Err().find(listening) + listening.size();
    ASSERT_TRUE(server->WaitForErr("\n", serverSeconds, at)) << server->Err();
    port = std::atoi(server->Err().c_str() + at);
    ASSERT_GT(port, 0);
  }

  // OpenOCD on the server's port with the CPLD declared, then `commands`,
  // then shutdown. Its own servers stay closed, so that runs in parallel
  // never meet on their ports.
  ProcessResult OpenOCD(const std::vector<std::string>& commands, const std::string& expectedId = "0x09506093") {
    std::vector<std::string> argv{OpenOCDPath()};
    const std::vector<std::string> setup{"adapter driver remote_bitbang",
                                         "remote_bitbang host 127.0.0.1",
                                         "remote_bitbang port " + std::to_string(port),
                                         "transport select jtag",
                                         "jtag newtap xc tap -irlen 8 -expected-id " + expectedId,
                                         "gdb_port disabled",
                                         "tcl_port disabled",
                                         "telnet_port disabled",
                                         "init"};
    for (const auto* list : {&setup, &commands}) {
      for (const std::string& c : *list) {
        argv.push_back("-c");
        argv.push_back(c);
      }
    }
    argv.push_back("-c");
    argv.push_back("shutdown");
    const std::size_t logged = server->Err().size();
    ProcessResult r = vela::test::RunProcess(argv, {}, openocdSeconds);
    // OpenOCD may exit before the server has taken its last byte: the
    // session's line shows that it has, so a stop that follows never cuts in.
    EXPECT_TRUE(server->WaitForErr(" ended (", serverSeconds, logged)) << server->Err();
    return r;
  }

  // SIGTERM, and the clean end that it must give.
  ProcessResult StopServer(int signal = SIGTERM) {
    ProcessResult r = server->Stop(signal, serverSeconds);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r;
  }

  vela::sim::SimState LoadState() {
    vela::sim::SimState state;
    std::string error;
    EXPECT_TRUE(vela::sim::LoadSimState(stateFile, state, error)) << error;
    return state;
  }

  std::unique_ptr<BackgroundProcess> server;
  int port = 0;
};

}  // namespace vela::test

#endif
