// The real saa7113.exe through the dlportio backend (Windows only), on the
// simulated board served by a port-driver DLL: named with
// VELA_PORT=dlportio:PATH, and found as dlportio.dll beside the program when
// VELA_PORT is unset.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/Portable.h"
#include "common/Subprocess.h"
#include "vela/startup/PortSetting.h"

namespace {

namespace fs = std::filesystem;
using vela::test::ProcessResult;

// Runs the built programs as child processes against the simulated board and checks their exit
// status, their output and the state file. Each test has a fixture object of its own, so it starts
// with its own folder and no state file. Run hands the file's path and the port setting to the
// child through the environment, so a byte written by one process reaches the next only through
// that file.
class DlPortIoTool : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body; with an empty path the state file would land in
    // the root of the drive.
    ASSERT_FALSE(folder.Path().empty());
    stateFile = folder.Path() + "\\board.state";
  }

  ProcessResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& velaPort) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // An empty velaPort stands for no setting at all, and a fault set in the caller's environment
    // is kept from the child.
    std::map<std::string, std::string> env{{"VELA_SIM_STATE", stateFile},
                                           {"VELA_SIM_FAULT", vela::test::unsetVariable},
                                           {"VELA_PORT", velaPort.empty() ? vela::test::unsetVariable : velaPort}};
    return vela::test::RunProcess(argv, env);
  }

  void ExpectWriteThenReadBack(const std::string& program, const std::string& velaPort) {
    ProcessResult w = Run(program, {"w", "0a", "80"}, velaPort);
    // The tool ends with status 1 after a good run too, so the empty error output is what tells
    // success from failure.
    EXPECT_EQ(w.exitStatus, 1);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(w.err, "");
    // The board's state is written when the DLL is unloaded at exit.
    EXPECT_TRUE(vela::test::FileExists(stateFile));
    ProcessResult r = Run(program, {"r", "0a", "0"}, velaPort);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "Read byte = 80\n");
    EXPECT_EQ(r.err, "");
  }

  vela::test::TempFolder folder{"dlportio_tool"};
  std::string stateFile;
};

TEST_F(DlPortIoTool, NamedDllServesTheTool) {
  ExpectWriteThenReadBack(VELA_TOOL_PATH, "dlportio:" + fs::path(VELA_SIM_DLPORTIO_PATH).make_preferred().string());
}

TEST_F(DlPortIoTool, UnsetSettingLoadsDlportioDllBesideTheProgram) {
  const fs::path program = fs::path(folder.Path()) / "saa7113.exe";
  fs::copy_file(VELA_TOOL_PATH, program);
  fs::copy_file(VELA_SIM_DLPORTIO_PATH, fs::path(folder.Path()) / "dlportio.dll");
  ExpectWriteThenReadBack(program.string(), "");
  ExpectWriteThenReadBack(program.string(), "dlportio");
}

// The board command line takes the same DLL, by --port as by VELA_PORT.
TEST_F(DlPortIoTool, VelaProgramGoesThroughTheDll) {
  const std::string dll = "dlportio:" + fs::path(VELA_SIM_DLPORTIO_PATH).make_preferred().string();
  // VELA_PORT is unset here, so only --port can name the DLL; the get below does the reverse.
  ProcessResult set = Run(VELA_CLI_PATH, {"--port", dll, "decoder", "set", "0x0a", "0x80"}, "");
  EXPECT_EQ(set.exitStatus, 0) << set.err;
  ProcessResult get = Run(VELA_CLI_PATH, {"decoder", "get", "0x0a"}, dll);
  EXPECT_EQ(get.exitStatus, 0) << get.err;
  EXPECT_EQ(get.out, "0x80\n");
  ProcessResult tool = Run(VELA_TOOL_PATH, {"r", "0a", "0"}, dll);
  EXPECT_EQ(tool.out, "Read byte = 80\n");
  // Messages are headed by the program's name, without folder or ".exe".
  ProcessResult missing = Run(VELA_CLI_PATH, {"decoder", "get", "0x0a"}, "dlportio:no-such.dll");
  EXPECT_EQ(missing.exitStatus, 1);
  // rfind from position 0 matches only at the start; the system's text after 126, the Windows code
  // for a module not found, is not compared.
  EXPECT_EQ(missing.err.rfind("vela: VELA_PORT=dlportio: cannot load no-such.dll (error 126: ", 0), 0u) << missing.err;
}

TEST_F(DlPortIoTool, MissingDllIsAFatalErrorAndTouchesNothing) {
  const fs::path program = fs::path(folder.Path()) / "saa7113.exe";
  fs::copy_file(VELA_TOOL_PATH, program);
  ProcessResult p = Run(program.string(), {"r", "0a", "0"}, "");
  EXPECT_EQ(p.exitStatus, 1);
  EXPECT_EQ(p.out, "");
  // VELA_PORT is unset here: the message says the default was tried, and how to choose another.
  const std::string head =
      "saa7113 FATAL ERROR: VELA_PORT is unset, so the default dlportio (the port-driver DLL dlportio.dll at "
      "0x378-0x37A) was tried: cannot load dlportio.dll (error 126: ";
  const std::string end = "(VELA_PORT=sim for the simulated board); to choose another port, set VELA_PORT to one of " +
                          vela::PortSettingChoices() + "\nAbnormal termination of program\n";
  EXPECT_EQ(p.err.rfind(head, 0), 0u) << p.err;
  EXPECT_TRUE(p.err.size() > end.size() && p.err.compare(p.err.size() - end.size(), end.size(), end) == 0) << p.err;
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 2) << p.err;
  EXPECT_FALSE(vela::test::FileExists(stateFile));
}

}  // namespace
