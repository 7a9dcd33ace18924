// The remote-bitbang server on the simulated board, driven by Debian's
// OpenOCD, an independent JTAG master: identification, scans of the bypass
// and boundary registers, RAM access under EXTEST checked against our own
// board class, an SVF file played both ways; and raw clients that break the
// protocol. Every server listens on a free loopback port and is stopped (or
// killed) before its test ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vela/board/SVFToXSVF.h"
#include "vela/board/StandardSVF.h"
#include "vela/board/XC95PinTables.h"
#include "vela/board/XC95Port.h"
#include "common/IspFlowSvf.h"
#include "common/JedecDesign.h"
#include "common/LoopbackClient.h"
#include "common/RemoteBitbangFixture.h"
#include "common/ScratchDirTest.h"
#include "common/Subprocess.h"
#include "common/SvfText.h"
#include "vela/data/RAMScanRegister.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimStateFile.h"

namespace {

using vela::sim::Chip;
using vela::test::BackgroundProcess;
using vela::test::ChipSetting;
using vela::test::Contents;
using vela::test::IdcodeOf;
using vela::test::ProcessResult;
using vela::test::RemoteBitbang;
using vela::test::Serve;
using vela::test::serverName;
using vela::test::serverSeconds;

const XC95PinTable& TableOf(Chip chip) { return xc95PinTables[chip == Chip::XC95108 ? 0 : 1]; }

// A raw protocol client, connected as it is made; reads time out after 10 s.
class Client : public vela::test::LoopbackClient {
 public:
  explicit Client(int port) : LoopbackClient(port, 10), connected(Connect()) {}

  bool Connected() const { return connected; }
  // True when the server closed the connection (rather than the read timing out).
  bool ClosedByServer() {
    char c;
    return recv(fd, &c, 1, 0) == 0;
  }

 private:
  bool connected;
};

// Lines OpenOCD wrote on standard output (what `puts` prints).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(RemoteBitbang, OpenOCDFindsTheCpldByItsIdcode) {
  struct Case {
    Chip chip;
    std::string expectedId;
    bool matches;
  };
  const Case cases[] = {
      {Chip::XC95108, "0x09506093", true},
      {Chip::XC9572, "0x09504093", true},
      {Chip::XC9572, "0x09506093", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ChipSetting(c.chip)) + " expecting " + c.expectedId);
    std::remove(stateFile.c_str());
    ASSERT_NO_FATAL_FAILURE(StartServer(c.chip));
    const ProcessResult r = OpenOCD({}, c.expectedId);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr(std::string("tap/device found: ") + IdcodeOf(c.chip)));
    if (c.matches) {
      EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("UNEXPECTED")));
      EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("Error")));
    } else {
      EXPECT_THAT(r.err, testing::HasSubstr("UNEXPECTED"));
    }
    const ProcessResult s = StopServer();
    EXPECT_THAT(s.err, testing::ContainsRegex(serverName + ": remote-bitbang: session from 127\\.0\\.0\\.1:[0-9]+ "
                                              "ended \\(quit\\): [1-9][0-9]* bytes, [1-9][0-9]* TCK cycles\n"));
  }
}

TEST_F(RemoteBitbang, BypassIsOneBitAndTheBoundaryRegisterHasEachChipsLength) {
  for (const Chip chip : {Chip::XC95108, Chip::XC9572}) {
    SCOPED_TRACE(ChipSetting(chip));
    const unsigned length = TableOf(chip).bsrLength;
    ASSERT_NO_FATAL_FAILURE(StartServer(chip));
    // The 8 bits shifted in first come out after as many bits as the
    // register holds; BYPASS captures 0 and delays by one.
    const ProcessResult r = OpenOCD({"irscan xc.tap 0xff", "puts [drscan xc.tap 8 0xa5]", "irscan xc.tap 0x01",
                                     "puts [drscan xc.tap " + std::to_string(length + 8) + " 0xa5]"},
                                    IdcodeOf(chip));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "4a");
    Bitstream captured(length + 8);
    ASSERT_TRUE(vela::test::BitsFromHex(lines[1], captured)) << lines[1];
    unsigned last8 = 0;
    for (unsigned i = 0; i < 8; ++i) last8 |= captured.GetBit(length + i) << i;
    EXPECT_EQ(last8, 0xA5u);
    StopServer();
  }
}

class RemoteBitbangExtest : public RemoteBitbang, public testing::WithParamInterface<Chip> {};

TEST_P(RemoteBitbangExtest, OpenOCDAndOurBoardClassMeetInTheRam) {
  const Chip chip = GetParam();
  const XC95PinTable& table = TableOf(chip);
  const unsigned ours = 0x1234, theirs = 0x1A077;
  {
    // Our board class stores 0x5A, and the state file takes it to the server.
    vela::sim::SimBoard sim(chip);
    vela::ScopedPortDriver guard(sim);
    std::ostringstream errText;
    VelaError err(errText);
    XC95Port board(&err, 1);
    std::istringstream hex(":01123400" "5A" "5F\n:00000001FF\n");
    ASSERT_TRUE(board.DownloadRAM(hex));
    ASSERT_EQ(sim.GetRamByte(ours), 0x5A);
    std::string error;
    ASSERT_TRUE(vela::sim::SaveSimState(stateFile, sim.Snapshot(), error)) << error;
  }

  ASSERT_NO_FATAL_FAILURE(StartServer(chip));
  const std::string length = std::to_string(table.bsrLength);
  Bitstream strobe(table.bsrLength), release(table.bsrLength);
  vela::test::ReadByteImages(table, ours, strobe, release);
  std::vector<std::string> commands{"irscan xc.tap 0x00",  // EXTEST
                                    "drscan xc.tap " + length + " 0x" + vela::test::HexDigits(strobe),
                                    "puts [drscan xc.tap " + length + " 0x" + vela::test::HexDigits(release) + "]"};
  // OpenOCD stores 0xC3 the way a RAM write goes: address and data on the
  // pins, write enable low, then high; then the RAM deselected.
  RAMScanRegister image(table.bsrLength, table.addrPos, table.dataPos, table.ctrlPos);
  for (unsigned we : {1u, 0u, 1u}) {
    image.Clear();
    image.DriveAddress(theirs);
    image.DriveData(0xC3);
    image.DriveControls(0, 1, we);
    commands.push_back("drscan xc.tap " + length + " 0x" + vela::test::HexDigits(image));
  }
  image.Clear();
  image.DriveControls(1, 1, 1);
  commands.push_back("drscan xc.tap " + length + " 0x" + vela::test::HexDigits(image));
  const ProcessResult r = OpenOCD(commands, IdcodeOf(chip));
  ASSERT_EQ(r.exitStatus, 0) << r.err;

  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  RAMScanRegister sampled(table.bsrLength, table.addrPos, table.dataPos, table.ctrlPos);
  ASSERT_TRUE(vela::test::BitsFromHex(lines[0], sampled)) << lines[0];
  EXPECT_EQ(sampled.GetSampledAddress(), ours);
  EXPECT_EQ(sampled.GetSampledData(), 0x5Au);

  StopServer();
  // Our board class reads back what OpenOCD stored, from the state file the
  // server left.
  vela::sim::SimBoard sim(chip);
  sim.Restore(LoadState());
  vela::ScopedPortDriver guard(sim);
  std::ostringstream errText;
  VelaError err(errText);
  XC95Port board(&err, 1);
  std::ostringstream upload;
  ASSERT_TRUE(board.UploadRAM(upload, theirs & ~0xFu, (theirs & ~0xFu) + 16));
  EXPECT_EQ(errText.str(), "");
  // One segment record, then the data record: bytes from offset 9 on.
  const std::vector<std::string> records = Lines(upload.str());
  ASSERT_EQ(records.size(), 2u) << upload.str();
  EXPECT_EQ(records[1].substr(9 + 2 * (theirs & 0xF), 2), "C3") << records[1];
  EXPECT_EQ(sim.GetRamByte(ours), 0x5A);  // OpenOCD's scans left our byte alone
}

INSTANTIATE_TEST_SUITE_P(BothChips, RemoteBitbangExtest, testing::Values(Chip::XC95108, Chip::XC9572),
                         [](const auto& info) { return std::string(ChipSetting(info.param)); });

// An SVF file as vendor tools write it, one statement a line: it checks the
// IDCODE, stores bytes under EXTEST and reads them back with TDO checks.
// With `failing`, the last check expects a byte the RAM does not hold. (It is
// the last statement because OpenOCD's player sends the statements after a
// failing check before it stops: it compares TDO when its queue runs, and a
// state written after the mismatch would differ from our player's, which
// stops at once.)
std::string RamCheckSvf(bool failing) {
  const XC95PinTable& table = xc95PinTables[0];
  const std::vector<std::pair<unsigned, unsigned>> bytes = {{0x00010, 0x3C}, {0x0ABCD, 0xA5}, {0x1FFFF, 0x81}};
  std::string svf =
      "// XC95108 RAM check\n"
      "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n"
      "HIR 0;\nHDR 0;\nTIR 0;\nTDR 0;\n"
      "SIR 8 TDI (fe) SMASK (ff) ;\n"
      "SDR 32 TDI (00000000) SMASK (ffffffff) TDO (f9506093) MASK (0fffffff) ;\n"
      "RUNTEST 100 TCK;\n"
      "SIR 8 TDI (00) ;\n";
  for (const auto& [address, data] : bytes) svf += vela::test::WriteByteSvf(table, address, data);
  svf += "RUNTEST 10 TCK;\n";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool wrong = failing && i + 1 == bytes.size();
    svf += vela::test::ReadByteSvf(table, bytes[i].first, wrong ? bytes[i].second ^ 0x10 : bytes[i].second);
  }
  return svf;
}

std::string DataFile(const std::string& name) {
  return Contents(std::string(VELA_SOURCE_DIR) + "/tests/data/" + name);
}

// The line a TDO mismatch was found on: in OpenOCD's words, or in our player's.
std::string MismatchLine(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "none";
}

std::string WithoutCpldLines(const std::string& state) {
  std::istringstream in(state);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "cpld-") != 0) kept += line + "\n";
  }
  return kept;
}

TEST_F(RemoteBitbang, OpenOCDAndOurStandardPlayerAgreeOnAnSvfFile) {
  struct Case {
    const char* name;
    std::string svf;
    Chip chip;
    bool passes;
  };
  const Case cases[] = {
      {"ram_check.svf", RamCheckSvf(false), Chip::XC95108, true},
      {"ram_check_failing.svf", RamCheckSvf(true), Chip::XC95108, false},
      {"xc95108_vendor.svf", DataFile("xc95108_vendor.svf"), Chip::XC95108, true},
      {"xc9572_vendor.svf", DataFile("xc9572_vendor.svf"), Chip::XC9572, true},
      {"xc95108_vendor.svf", DataFile("xc95108_vendor.svf"), Chip::XC9572, false},  // another IDCODE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on the " + ChipSetting(c.chip));
    ASSERT_FALSE(c.svf.empty());
    const std::string svfPath = dir + "/play.svf";
    {
      std::ofstream svf(svfPath, std::ios::binary);
      svf << c.svf;
    }
    std::remove(stateFile.c_str());
    ASSERT_NO_FATAL_FAILURE(StartServer(c.chip));
    const ProcessResult r = OpenOCD({"svf " + svfPath}, IdcodeOf(c.chip));
    StopServer();
    const std::string throughOpenOCD = Contents(stateFile);
    ASSERT_FALSE(throughOpenOCD.empty());

    // The same file by our standard player, in process, from power-on.
    vela::sim::SimBoard sim(c.chip);
    vela::ScopedPortDriver guard(sim);
    std::ostringstream errText;
    VelaError err(errText);
    err.SetName("vela");
    XC95Port board(&err, 1);
    std::istringstream in(c.svf);
    SVFOptions options;
    options.fileName = c.name;
    const SVFResult ours = PlayStandardSVF(board, in, options);

    EXPECT_EQ(r.exitStatus == 0, c.passes) << r.err;
    EXPECT_EQ(ours.Ok(), c.passes) << errText.str();
    if (!c.passes) {
      EXPECT_EQ(ours.outcome, SVFOutcome::TDOMismatch) << errText.str();
      const std::string line = MismatchLine(r.err, "tdo check error at line ([0-9]+)");
      EXPECT_NE(line, "none") << r.err;
      EXPECT_EQ(MismatchLine(errText.str(), std::string(c.name) + ":([0-9]+): S[DI]R TDO mismatch"), line)
          << errText.str();
    }
    if (c.svf == RamCheckSvf(c.passes)) {
      EXPECT_EQ(sim.GetRamByte(0x0ABCD), 0xA5);  // the states compared below are not two empty RAMs
    }
    const std::string inProcess = dir + "/inprocess.state";
    std::string error;
    ASSERT_TRUE(vela::sim::SaveSimState(inProcess, sim.Snapshot(), error)) << error;
    // OpenOCD compares TDO only when it flushes its queue, so it plays a few
    // statements past a mismatch (in the vendor files, into ISP mode, which
    // marks the CPLD's array touched): a failing play compares the rest.
    EXPECT_TRUE((c.passes ? Contents(inProcess) : WithoutCpldLines(Contents(inProcess))) ==
                (c.passes ? throughOpenOCD : WithoutCpldLines(throughOpenOCD)))
        << "state files differ";
  }
}

// The programming flow of our own (erase, program, verify) through OpenOCD
// leaves the same state file as `vela svf` does.
TEST_F(RemoteBitbang, OpenOCDProgramsTheCpldAsOurPlayerDoes) {
  for (const Chip chip : {Chip::XC9572, Chip::XC95108}) {
    SCOPED_TRACE(ChipSetting(chip));
    std::remove(stateFile.c_str());
    // The waits in clocks: OpenOCD sleeps a RUNTEST's time on its own side,
    // while the simulated board's time is that of its port accesses.
    const std::string svf = vela::test::IspFlowSvf(chip, vela::test::SmallIspDesign(chip), {true, "", true, ""});
    const std::string svfPath = dir + "/flow.svf";
    {
      std::ofstream out(svfPath, std::ios::binary);
      out << svf;
    }
    ASSERT_NO_FATAL_FAILURE(StartServer(chip));
    const ProcessResult r = OpenOCD({"svf -quiet " + svfPath}, IdcodeOf(chip));
    StopServer();
    EXPECT_EQ(r.exitStatus, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
    EXPECT_NE(r.err.find("svf file programmed successfully"), std::string::npos);

    const std::string ourState = dir + "/ours.state";
    std::remove(ourState.c_str());
    const ProcessResult ours = vela::test::RunProcess(
        {VELA_CLI_PATH, "svf", svfPath},
        {{"VELA_PORT", "sim"}, {"VELA_SIM_STATE", ourState}, {"VELA_SIM_CHIP", ChipSetting(chip)},
         {"VELA_SIM_FAULT", vela::test::unsetVariable}},
        120);
    EXPECT_EQ(ours.exitStatus, 0) << ours.err;
    const std::string throughOpenOCD = Contents(stateFile);
    EXPECT_NE(throughOpenOCD.find("cpld-fuses 0000 "), std::string::npos);
    EXPECT_TRUE(Contents(ourState) == throughOpenOCD) << "state files differ";
  }
}

// Files where the standard player once departed from the standard (header
// and trailer order, scans split over a Pause state), and XSVF written by
// our converter (XSVF within the opcodes OpenOCD plays), through OpenOCD's
// svf and xsvf commands and through our players, on the same simulated
// XC95108: the same verdict, the same failing statement (line, or XSVF byte
// offset), byte-identical state files. Each row is printed as the
// cross-check table.
TEST_F(RemoteBitbang, OpenOCDAndOurPlayersAgreeOnPatternsPausesAndXsvf) {
  const std::string idcode = "SDR 32 TDI (00000000) TDO (09506093) MASK (0FFFFFFF);\n";
  const std::string pauseDr = "SIR 8 TDI (FE);\nENDDR DRPAUSE;\nSDR 16 TDI (0000) TDO (6093);\n";
  struct Case {
    const char* name;
    std::string svf;
    bool xsvf;  // converted by our converter, played by both as XSVF
    Chip chip;
    bool passes;
    bool openocdPasses;  // differs only where OpenOCD departs from the reference player
  };
  const Case cases[] = {
      {"hir.svf", "HIR 3 TDI (0);\nSIR 8 TDI (FE);\n" + idcode, false, Chip::XC95108, true, true},
      {"tir.svf", "TIR 3 TDI (7);\nSIR 8 TDI (FE);\n" + idcode, false, Chip::XC95108, false, false},
      {"hdr_tdr.svf", "SIR 8 TDI (FE);\nHDR 4 TDI (0) TDO (3) MASK (F);\nTDR 2 TDI (0) TDO (0);\n"
                      "SDR 32 TDI (00000000) TDO (00950609);\n", false, Chip::XC95108, true, true},
      {"hdr_tdr_failing.svf", "SIR 8 TDI (FE);\nHDR 4 TDI (0) TDO (3) MASK (F);\nTDR 2 TDI (3) TDO (0);\n"
                              "SDR 32 TDI (00000001) TDO (00950609);\n", false, Chip::XC95108, false, false},
      {"pause_dr.svf", pauseDr + "SDR 16 TDI (0000) TDO (0950);\nENDDR IDLE;\nSDR 1 TDI (0);\n", false,
       Chip::XC95108, true, true},
      {"pause_dr_failing.svf", pauseDr + "SDR 16 TDI (0000) TDO (0951);\nENDDR IDLE;\nSDR 1 TDI (0);\n", false,
       Chip::XC95108, false, false},
      {"pause_ir.svf", "ENDIR IRPAUSE;\nSIR 4 TDI (E);\nSIR 4 TDI (F);\nENDIR IDLE;\n" + idcode, false,
       Chip::XC95108, true, true},
      {"hir.xsvf", "HIR 3 TDI (0);\nSIR 8 TDI (FE);\n" + idcode, true, Chip::XC95108, true, true},
      // OpenOCD's xsvf leaves Pause-DR through Update and captures again
      // (the reference player goes Exit2 -> Shift-DR): its check of the
      // second half sees the first half again.
      {"pause_dr.xsvf", pauseDr + "SDR 16 TDI (0000) TDO (0950);\nENDDR IDLE;\nSDR 1 TDI (0);\n", true,
       Chip::XC95108, true, false},
      {"ram_check.xsvf", RamCheckSvf(false), true, Chip::XC95108, true, true},
      {"ram_check_failing.xsvf", RamCheckSvf(true), true, Chip::XC95108, false, false},
      {"xc95108_vendor.xsvf", DataFile("xc95108_vendor.svf"), true, Chip::XC95108, true, true},
      {"xc95108_vendor.xsvf", DataFile("xc95108_vendor.svf"), true, Chip::XC9572, false, false},
  };
  std::printf("| file | chip | OpenOCD | ours | failing statement (OpenOCD / ours) | state files |\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on the " + ChipSetting(c.chip));
    std::string file = c.svf;
    std::ostringstream errText;
    VelaError err(errText);
    err.SetName("vela");
    if (c.xsvf) {
      std::istringstream in(c.svf);
      std::ostringstream out;
      // The vendor files' 1500-bit scans are more than small players take: no limit here.
      ASSERT_TRUE(ConvertSVFToXSVF(err, in, out, SVFOptions(), XSVFWriteOptions{false, 0}).svf.Ok()) << errText.str();
      file = out.str();
    }
    const std::string path = dir + "/" + c.name;
    {
      std::ofstream out(path, std::ios::binary);
      out << file;
    }
    std::remove(stateFile.c_str());
    ASSERT_NO_FATAL_FAILURE(StartServer(c.chip));
    const ProcessResult r = OpenOCD({(c.xsvf ? "xsvf xc.tap " : "svf ") + path}, IdcodeOf(c.chip));
    StopServer();
    const std::string throughOpenOCD = Contents(stateFile);
    ASSERT_FALSE(throughOpenOCD.empty());

    vela::sim::SimBoard sim(c.chip);
    vela::ScopedPortDriver guard(sim);
    XC95Port board(&err, 1);
    std::istringstream in(file);
    SVFOptions options;
    options.fileName = c.name;
    const SVFResult ours = c.xsvf ? PlayXSVF(board, in, options) : PlayStandardSVF(board, in, options);

    // OpenOCD's xsvf ends with status 0 after a mismatch too: its own words decide.
    const bool openocdPassed = r.exitStatus == 0 && r.err.find("file programmed successfully") != std::string::npos;
    EXPECT_EQ(openocdPassed, c.openocdPasses) << r.err;
    EXPECT_EQ(ours.Ok(), c.passes) << errText.str();
    std::string theirs = "-", our = "-";
    if (!c.passes && !c.openocdPasses) {
      EXPECT_EQ(ours.outcome, SVFOutcome::TDOMismatch) << errText.str();
      theirs = c.xsvf ? MismatchLine(r.err, "somewhere near offset ([0-9]+)")
                      : MismatchLine(r.err, "tdo check error at line ([0-9]+)");
      our = c.xsvf ? MismatchLine(errText.str(), std::string(c.name) + ": byte ([0-9]+) \\(XSDRTDO\\): TDO mismatch")
                   : MismatchLine(errText.str(), std::string(c.name) + ":([0-9]+): S[DI]R TDO mismatch");
      EXPECT_NE(theirs, "none") << r.err;
      EXPECT_EQ(our, theirs) << errText.str();
    }
    const std::string inProcess = dir + "/inprocess.state";
    std::string error;
    ASSERT_TRUE(vela::sim::SaveSimState(inProcess, sim.Snapshot(), error)) << error;
    const bool same = Contents(inProcess) == throughOpenOCD;
    EXPECT_TRUE(same) << "state files differ";
    std::printf("| %s | %s | %s | %s | %s / %s | %s |\n", c.name, ChipSetting(c.chip), openocdPassed ? "pass" : "fail",
                ours.Ok() ? "pass" : "fail", theirs.c_str(), our.c_str(), same ? "identical" : "differ");
  }
}

// Five TMS-high clocks to Test-Logic-Reset, then on to Shift-DR with the
// IDCODE selected, then `bits` clocks of shifting, each with a TDO read.
std::string IntoShiftDR(unsigned bits) {
  std::string s;
  auto clock = [&s](int tms, int tdi) {
    s += static_cast<char>('0' + tms * 2 + tdi);
    s += static_cast<char>('4' + tms * 2 + tdi);
  };
  for (int i = 0; i < 5; ++i) clock(1, 0);
  for (int tms : {0, 1, 0, 0}) clock(tms, 0);
  for (unsigned i = 0; i < bits; ++i) {
    s += '0';
    s += 'R';
    s += '4';
  }
  return s;
}

TEST_F(RemoteBitbang, AnUnknownByteEndsItsSessionAndTheServerServesTheNextClient) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  for (const char byte : {'X', 'O', '\x1b', '\xff'}) {
    Client client(port);
    ASSERT_TRUE(client.Connected());
    // The read before the bad byte is answered; nothing after it is.
    ASSERT_TRUE(client.Send(std::string("R") + byte + "R"));
    const std::string answer = client.Receive(2);
    EXPECT_TRUE(answer == "0" || answer == "1") << answer;
    EXPECT_TRUE(client.ClosedByServer());
  }
  // The last raw session's end is logged before OpenOCD comes (see below).
  ASSERT_TRUE(server->WaitForErr("0xff): 2 bytes", serverSeconds)) << server->Err();
  const ProcessResult r = OpenOCD({});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("UNEXPECTED")));
  const ProcessResult s = StopServer();
  for (const char* named : {"'X' (0x58)", "'O' (0x4f)", "'\\x1B' (0x1b)", "0xff"}) {
    EXPECT_THAT(s.err, testing::HasSubstr(std::string("ended (unknown command byte ") + named + "): 2 bytes, 0 TCK"));
  }
  EXPECT_EQ(s.err.find('\x1b'), std::string::npos);
}

TEST_F(RemoteBitbang, AClientThatLeavesMidScanDoesNotStopTheNext) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  {
    Client client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(IntoShiftDR(16)));
    // The low half of the XC95108's IDCODE, 0x6093, bit 0 first.
    std::string expected;
    for (int i = 0; i < 16; ++i) expected += (0x6093 >> i) & 1 ? '1' : '0';
    EXPECT_EQ(client.Receive(16), expected);
  }
  // The first session's end is logged before OpenOCD comes, so that the end
  // OpenOCD's run waits for is its own.
  ASSERT_TRUE(server->WaitForErr("ended (client disconnected)", serverSeconds)) << server->Err();
  const ProcessResult r = OpenOCD({});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(r.err, testing::HasSubstr("tap/device found: 0x09506093"));
  const ProcessResult s = StopServer();
  EXPECT_THAT(s.err, testing::HasSubstr("ended (client disconnected): 66 bytes, 25 TCK cycles"));
  EXPECT_THAT(s.err, testing::HasSubstr("ended (quit)"));
}

TEST_F(RemoteBitbang, ASecondClientIsRefusedWhileTheFirstGoesOn) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Client first(port);
  ASSERT_TRUE(first.Connected());
  ASSERT_TRUE(first.Send("R"));
  ASSERT_EQ(first.Receive(1).size(), 1u);  // the first one is being served
  {
    Client second(port);
    ASSERT_TRUE(second.Connected());  // the kernel takes it; the server then closes it
    EXPECT_TRUE(second.ClosedByServer());
  }
  ASSERT_TRUE(first.Send(IntoShiftDR(32)));
  std::string idcode;
  for (int i = 0; i < 32; ++i) idcode += (0x09506093u >> i) & 1 ? '1' : '0';
  EXPECT_EQ(first.Receive(32), idcode);
  ASSERT_TRUE(first.Send("Q"));
  EXPECT_TRUE(first.ClosedByServer());
  const ProcessResult s = StopServer();
  EXPECT_THAT(s.err, testing::ContainsRegex("remote-bitbang: refused 127\\.0\\.0\\.1:[0-9]+: serving 127\\.0\\.0\\.1:"
                                            "[0-9]+ \\(one client at a time\\)\n"));
  EXPECT_THAT(s.err, testing::HasSubstr("ended (quit): 116 bytes, 41 TCK cycles"));
}

TEST_F(RemoteBitbang, AFloodOfWritesWithoutReadsIsTakenWhole) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Client client(port);
  ASSERT_TRUE(client.Connected());
  std::string flood;
  for (int i = 0; i < 256 * 1024; ++i) flood += "04";
  ASSERT_TRUE(client.Send(flood + "R"));
  EXPECT_EQ(client.Receive(1).size(), 1u);
  ASSERT_TRUE(client.Send("Q"));
  EXPECT_TRUE(client.ClosedByServer());
  const ProcessResult s = StopServer();
  EXPECT_THAT(s.err, testing::HasSubstr("ended (quit): 524290 bytes, 262144 TCK cycles"));
}

TEST_F(RemoteBitbang, SignalsEndTheServerCleanlyAndTheStateFileIsWritten) {
  for (const int signal : {SIGINT, SIGTERM}) {
    for (const bool withClient : {false, true}) {
      SCOPED_TRACE(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") + (withClient ? " mid-session" : " idle"));
      std::remove(stateFile.c_str());
      ASSERT_NO_FATAL_FAILURE(StartServer());
      std::unique_ptr<Client> client;
      if (withClient) {
        client = std::make_unique<Client>(port);
        ASSERT_TRUE(client->Connected());
        ASSERT_TRUE(client->Send("0404R"));
        ASSERT_EQ(client->Receive(1).size(), 1u);
      }
      const ProcessResult s = StopServer(signal);
      EXPECT_EQ(s.termSignal, 0);
      if (withClient) {
        EXPECT_THAT(s.err, testing::HasSubstr("ended (server stopped): 5 bytes, 2 TCK cycles"));
        EXPECT_TRUE(client->ClosedByServer());
      }
      struct stat info;
      EXPECT_EQ(stat(stateFile.c_str(), &info), 0) << "no state file";
      LoadState();
    }
  }
}

TEST_F(RemoteBitbang, QuietSilencesTheLogButNotTheFaults) {
  // A port that was free a moment ago: with --quiet the server does not say
  // which one it took.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  port = ntohs(address.sin_port);
  close(probe);

  server = std::make_unique<BackgroundProcess>(
      Serve({"--quiet", "--listen", "127.0.0.1:" + std::to_string(port)}),
      BoardEnvironment(Chip::XC95108));
  std::unique_ptr<Client> client;
  for (int attempt = 0; attempt < 100; ++attempt) {
    client = std::make_unique<Client>(port);
    if (client->Connected()) break;
    usleep(50 * 1000);
  }
  ASSERT_TRUE(client->Connected());
  ASSERT_TRUE(client->Send("04RQ"));
  EXPECT_EQ(client->Receive(2).size(), 1u);
  client = std::make_unique<Client>(port);
  ASSERT_TRUE(client->Connected());
  ASSERT_TRUE(client->Send("Z"));
  EXPECT_TRUE(client->ClosedByServer());
  const ProcessResult s = StopServer();
  EXPECT_THAT(s.err, testing::ContainsRegex("^" + serverName +
                                            ": remote-bitbang: session from 127\\.0\\.0\\.1:[0-9]+ ended "
                                            "\\(unknown command byte 'Z' \\(0x5a\\)\\): 1 bytes, 0 TCK cycles\n$"));
}

TEST_F(RemoteBitbang, AnAddressThatCannotBeListenedOnEndsWithStatusOne) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string taken = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string listen;
    std::string says;
  };
  const Case cases[] = {
      {taken, serverName + " MAJOR ERROR: cannot listen on \"127.0.0.1\" port " + std::to_string(port) +
                  ": Address already in use\n"},
      {"127.0.0.1", serverName + ": listen address \"127.0.0.1\" has no port"},
      // A documentation address: no interface of this host has it.
      {"192.0.2.1:4567", serverName + " MAJOR ERROR: cannot listen on \"192.0.2.1\" port 4567: Cannot assign"},
  };
  for (const Case& c : cases) {
    // A state file of its own: the running server holds the lock on the
    // test's for as long as it serves.
    const ProcessResult r = vela::test::RunProcess(
        Serve({"--listen", c.listen}), BoardEnvironment(Chip::XC95108, dir + "/other.state"), serverSeconds);
    EXPECT_EQ(r.exitStatus, 1) << c.listen;
    EXPECT_THAT(r.err, testing::HasSubstr(c.says));
  }
  StopServer();
}

}  // namespace
