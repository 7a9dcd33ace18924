// A programming flow of our own, written as CPLD tools write it, played by
// `vela svf` on the simulated board: every TDO check passes, the state file
// holds exactly the fuses programmed, and each programming fault shows in the
// TDO check of its status.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/IspFlowSvf.h"
#include "common/ScratchDirTest.h"
#include "common/Subprocess.h"
#include "vela/sim/SimStateFile.h"

namespace {

using vela::sim::Chip;
using vela::test::IspFlowOptions;
using vela::test::IspFlowSvf;
using vela::test::IspWord;
using vela::test::ProcessResult;

class IspFlow : public vela::test::ScratchDirTest {
 protected:
  IspFlow() : ScratchDirTest("vela_isp") {}

  ProcessResult Play(Chip chip, const std::string& svf, const std::string& fault = "") {
    const std::string path = dir + "/flow.svf";
    {
      std::ofstream out(path, std::ios::binary);
      out << svf;
    }
    svfPath = path;
    std::map<std::string, std::string> env{{"VELA_PORT", "sim"},
                                           {"VELA_SIM_STATE", stateFile},
                                           {"VELA_SIM_CHIP", chip == Chip::XC9572 ? "xc9572" : "xc95108"},
                                           {"VELA_SIM_FAULT", fault.empty() ? vela::test::unsetVariable : fault}};
    return vela::test::RunProcess({VELA_CLI_PATH, "svf", path}, env, 120);
  }

  vela::sim::SimState State() {
    vela::sim::SimState state;
    std::string error;
    EXPECT_TRUE(vela::sim::LoadSimState(stateFile, state, error)) << error;
    return state;
  }

  std::string svfPath;
};

TEST_F(IspFlow, ErasesProgramsAndVerifiesBothChips) {
  for (Chip chip : {Chip::XC9572, Chip::XC95108}) {
    SCOPED_TRACE(chip == Chip::XC9572 ? "XC9572" : "XC95108");
    std::remove(stateFile.c_str());
    // A part programmed before: the erase must clear it.
    ProcessResult first = Play(chip, IspFlowSvf(chip, {{0x00001, 0x00}, {0x01001, 0x00}}, {false, "", false, ""}));
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    ProcessResult r = Play(chip, IspFlowSvf(chip, vela::test::SmallIspDesign(chip)));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const vela::sim::SimState state = State();
    EXPECT_TRUE(state.cpld.touched);
    EXPECT_EQ(state.cpld.words, vela::test::ProgrammedArray(chip, vela::test::SmallIspDesign(chip)));
    EXPECT_FALSE(state.cpld.readProtected);
    EXPECT_FALSE(state.cpld.writeProtected);
  }
}

// A pulse shorter than the part needs aborts, and the next word's status
// check says so; a fault of the part shows in the check of its operation.
TEST_F(IspFlow, AFailedOperationStopsAtItsStatusCheck) {
  // The XC9572's 320 us leave the cut-short pulse (ten clocks, some
  // microseconds) far below the time even on a loaded machine.
  const Chip chip = Chip::XC9572;
  const std::vector<IspWord> words{{0x00000, 0x5A}, {0x00001, 0x0F}, {0x00002, 0xF0}};
  const std::string shortPulse = IspFlowSvf(chip, words, {false, "RUNTEST 10 TCK;", false, ""});
  const std::string flow = IspFlowSvf(chip, words);
  const struct {
    const char* name;
    std::string svf;
    std::string fault;
    std::string failing;  // the statement whose check fails
    std::string captured;  // the status bits: only the bits under MASK are read from TDO
  } cases[] = {
      {"a pulse cut short", shortPulse, "", "SDR 27 TDI (000043e) TDO", "0x0000001"},
      {"a stuck fuse", flow, "fuse-stuck=1:4", "SDR 27 TDI (0000bc2) TDO", "0x0000001"},
      {"an erase that fails", flow, "erase-fails", "SDR 27 TDI (03ffffe) TDO", "0x0000000"},
      {"a write-protected part", flow, "write-protected", "SDR 27 TDI (03ffffe) TDO", "0x0000002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(stateFile.c_str());
    const ProcessResult r = Play(chip, c.svf, c.fault);
    const unsigned line = vela::test::LineOf(c.svf, c.failing);
    ASSERT_NE(line, 0u);
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_NE(r.err.find("vela MAJOR ERROR: " + svfPath + ":" + std::to_string(line) +
                         ": SDR TDO mismatch: expected 0x0000003, captured " + c.captured + ", mask 0x0000003\n"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
