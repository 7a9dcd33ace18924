// The vela program end to end on the simulated board, with objcopy and
// saa7113 as the outside witnesses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vela/board/XC95PinTables.h"
#include "common/Portable.h"
#include "common/ScratchDirTest.h"
#include "common/Subprocess.h"
#include "common/SvfText.h"
#include "vela/data/RAMScanRegister.h"
#include "vela/sim/SimStateFile.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using namespace vela::test;

// Transfers of the whole RAM bit-bang about a million scans: give them room
// in slow (sanitizer) builds.
constexpr int wholeRamTimeout = 280;

// Every line the program writes on standard error starts with its name.
void ExpectHeadedLines(const std::string& err) {
  // An empty text passes, as getline finds no line in it. A blank line fails, because it does not
  // start with the name.
  std::istringstream lines(err);
  // rfind with position 0 can match only at the start of the line, so this is a starts-with test:
  // "vela MAJOR ERROR: ..." passes, "error in vela" does not.
  std::string line;
  while (std::getline(lines, line)) EXPECT_EQ(line.rfind("vela", 0), 0u) << "line: " << line;
}

// Fixture that runs the built program as a child process. One run hands its board to the next
// through the file at `stateFile`, so a test can set a register in one run and read it in another,
// or write the board with SetRam and look at it afterwards with State. A test that needs a board
// without history removes that file first.
class Vela : public vela::test::ScratchDirTest {
 protected:
  Vela() : ScratchDirTest("vela_e2e") {}

  // emplace leaves a key that is already there alone, so what the test passes in wins over these
  // defaults. A test that gives VELA_PORT=bogus keeps it, and one that gives nothing gets the
  // simulated port, this test's own state file, no fault and the default chip, whatever the
  // caller's shell had set.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> env) const {
    env.emplace("VELA_PORT", "sim");
    env.emplace("VELA_SIM_STATE", stateFile);
    env.emplace("VELA_SIM_FAULT", vela::test::unsetVariable);
    env.emplace("VELA_SIM_CHIP", vela::test::unsetVariable);
    return env;
  }

  // Runs the program with `args` and checks its standard error for headed lines on the way, so the
  // tests get that check without asking for it. The exit status is left to the caller. `timeout`
  // has to be raised for transfers of the whole RAM.
  ProcessResult Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                    int timeout = 60) {
    std::vector<std::string> argv{VELA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunProcess(argv, Env(std::move(env)), timeout);
    ExpectHeadedLines(r.err);
    return r;
  }

  // Runs the register tool on the same simulated board as Run, through the same state file. Its
  // standard error is not checked for the program's name, since this is another program.
  ProcessResult Tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VELA_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, Env({}));
  }

  // An outside program (objcopy); its standard error must stay empty.
  void Shell(const std::string& command) {
    // The redirection is added after the command's last word, so `command` should be a single
    // command; it may redirect its own standard output. Paths stand in single quotes and so must
    // not hold one themselves.
    const std::string errFile = dir + "/shell.err";
    // A fatal assertion needs a function that returns void, and it leaves only this function: the
    // calling test goes on with the failure recorded.
    ASSERT_EQ(std::system((command + " 2>'" + errFile + "'").c_str()), 0) << command;
    EXPECT_EQ(ReadFile(errFile), "") << command;
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // A standard hex file of `bytes` at address 0, as objcopy writes it.
  std::string ObjcopyHex(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // A raw binary carries no addresses, so objcopy counts from 0. The path comes back even if
    // objcopy failed; Shell has recorded the failure by then.
    WriteFile(Path(name + ".bin"), std::string(bytes.begin(), bytes.end()));
    Shell("objcopy -I binary -O ihex '" + Path(name + ".bin") + "' '" + Path(name) + "'");
    return Path(name);
  }

  // Reads the board as the last run left it on disk, so the run must have ended. If the file
  // cannot be loaded the test is marked failed and the caller gets what LoadSimState left in
  // `state`. EXPECT is used because a function with a result cannot hold an ASSERT.
  vela::sim::SimState State() {
    vela::sim::SimState state;
    std::string error;
    EXPECT_TRUE(vela::sim::LoadSimState(stateFile, state, error)) << error;
    return state;
  }

  void SetRam(const std::vector<std::uint8_t>& bytes) {
    // Starts from a default state, so whatever the file held before is replaced, registers
    // included. `bytes` must not be longer than the RAM, because std::copy does not check; a
    // shorter one leaves the rest of the RAM at its default.
    vela::sim::SimState state;
    std::copy(bytes.begin(), bytes.end(), state.ram.begin());
    std::string error;
    ASSERT_TRUE(vela::sim::SaveSimState(stateFile, state, error)) << error;
  }

  // Serves as the witness that a run did not touch the board: tests of refused input expect no
  // file here afterwards. That holds only if no earlier run in the same test has made one.
  bool StateFileExists() const { return access(stateFile.c_str(), F_OK) == 0; }

  ProcessResult SendClock(const std::vector<std::string>& args, std::uint16_t valueWord, std::uint16_t controlWord);

};

TEST_F(Vela, IdentifyNamesTheChipOrPrintsTheUnknownIdcodeInHex) {
  struct Case {
    std::map<std::string, std::string> env;
    int status;
    std::string out;
    std::string err;
  };
  // 0xF9506093 differs from 0x09506093 in the top four bits alone, the version field of an IDCODE,
  // and still names the XC95108. 0x12345679 has another part number and is refused with status 2.
  // With TDO stuck at 1 the 32 bits read as ones, which is reported as no answer and not as an
  // unknown chip.
  const Case cases[] = {
      {{}, 0, "XC95108 (IDCODE 0x09506093)\n", ""},
      {{{"VELA_SIM_CHIP", "XC9572"}}, 0, "XC9572 (IDCODE 0x09504093)\n", ""},  // as vela prints it
      {{{"VELA_SIM_CHIP", "xc9572"}}, 0, "XC9572 (IDCODE 0x09504093)\n", ""},
      {{{"VELA_SIM_FAULT", "idcode=f9506093"}}, 0, "XC95108 (IDCODE 0xF9506093)\n", ""},
      {{{"VELA_SIM_FAULT", "idcode=12345679"}}, 2, "", "vela: unknown chip: IDCODE 0x12345679"},
      {{{"VELA_SIM_FAULT", "tdo1"}}, 2, "", "vela: no chip answers on the JTAG chain: IDCODE reads 0xFFFFFFFF"},
  };
  for (const Case& c : cases) {
    std::remove(stateFile.c_str());  // each case a board of its own chip
    ProcessResult r = Run({"identify"}, c.env);
    EXPECT_EQ(r.exitStatus, c.status) << c.out << c.err;
    EXPECT_EQ(r.out, c.out);
    // An empty expectation needs its own comparison: HasSubstr("") matches any text and would let
    // an unexpected message through.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.err));
      EXPECT_THAT(r.err, Not(HasSubstr("0000000000000000")));  // never the capture in binary
      // Exactly one newline: the failure is told in a single line, with nothing after it.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
  }
}

// A new user's runs name no state file: the board keeps its registers from one
// run to the next in the user's state folder, made on the first run;
// VELA_SIM_STATE=none is a fresh board every time.
TEST_F(Vela, BoardKeepsItsStateInTheUserStateFolder) {
  const std::string home = Path("home");
  // Only the home folder itself is made here. The folders below it, .local/state/vela, are left
  // for the program to make on the first `set`.
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  const std::string unset = vela::test::unsetVariable;
  // These entries have to name VELA_SIM_STATE explicitly, or Env would fill in the test's own
  // state file and the search for the user's folder would not run at all.
  std::map<std::string, std::string> user{{"VELA_SIM_STATE", unset}, {"XDG_STATE_HOME", unset}, {"HOME", home}};
  ProcessResult set = Run({"decoder", "set", "0x0a", "0x80"}, user);
  EXPECT_EQ(set.exitStatus, 0) << set.err;
  EXPECT_EQ(Run({"decoder", "get", "0x0a"}, user).out, "0x80\n");
  EXPECT_TRUE(vela::test::FileExists(home + "/.local/state/vela/sim.state"));

  // With "none" a read gives 0x00 although the user's file holds 0x80, and a write of 0x55
  // succeeds but is gone when the run ends.
  std::map<std::string, std::string> fresh = user;
  fresh["VELA_SIM_STATE"] = "none";
  EXPECT_EQ(Run({"decoder", "get", "0x0a"}, fresh).out, "0x00\n");
  EXPECT_EQ(Run({"decoder", "set", "0x0a", "0x55"}, fresh).exitStatus, 0);
  EXPECT_EQ(Run({"decoder", "get", "0x0a"}, user).out, "0x80\n");  // none left it alone

  // XDG_STATE_HOME, where set, is the state folder.
  std::map<std::string, std::string> xdg = user;
  // Neither xdg nor xdg/state exists yet, so the program has to make more than one level. The
  // first read gives 0x00 and not 0x80, which shows that HOME's file is no longer looked at once
  // XDG_STATE_HOME is set.
  xdg["XDG_STATE_HOME"] = Path("xdg/state");
  EXPECT_EQ(Run({"decoder", "get", "0x0a"}, xdg).out, "0x00\n");
  EXPECT_EQ(Run({"decoder", "set", "0x0a", "0x33"}, xdg).exitStatus, 0);
  EXPECT_EQ(Run({"decoder", "get", "0x0a"}, xdg).out, "0x33\n");
  EXPECT_TRUE(vela::test::FileExists(Path("xdg/state/vela/sim.state")));

  // With neither variable there is no place for the file. This is a setup error, status 1, and not
  // a silent fall back to a fresh board.
  std::map<std::string, std::string> homeless{{"VELA_SIM_STATE", unset}, {"XDG_STATE_HOME", unset}, {"HOME", unset}};
  ProcessResult r = Run({"decoder", "get", "0x0a"}, homeless);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("VELA_SIM_STATE: no folder for the state file: neither XDG_STATE_HOME nor HOME "
                               "names an absolute folder (set VELA_SIM_STATE to a file, or to none for a fresh "
                               "board on every run)\n"));
}

// Files from the source tree, read in place. Tests that change one write the changed copy to the
// scratch folder.
std::string DataFile(const std::string& name) { return std::string(VELA_SOURCE_DIR) + "/tests/data/" + name; }

TEST_F(Vela, SvfPlaysTheVendorFilesOnTheirChipsAndStopsAtAMismatch) {
  struct Case {
    std::string chip;
    std::string file;
    int status;
    std::string err;
  };
  // In the third case the mask 0x0FFFFFFF drops the version digit from the comparison: 0x09506093
  // is expected and 0x09504093 captured, which differ in bit 13. The same mask lets the first case
  // pass, where the chip answers 0x09506093 to an expected 0xF9506093. The message shows the
  // expected value unmasked, as the file has it.
  const Case cases[] = {
      {"xc95108", "xc95108_vendor.svf", 0, ""},
      {"xc9572", "xc9572_vendor.svf", 0, ""},
      // The other chip's file: its IDCODE check is the first to fail.
      {"xc9572", "xc95108_vendor.svf", 2,
       "vela MAJOR ERROR: " + DataFile("xc95108_vendor.svf") +
           ":21: SDR TDO mismatch: expected 0xF9506093, captured 0x09504093, mask 0x0FFFFFFF\n"},
  };
  for (const Case& c : cases) {
    // Without this the second case would find the XC95108 saved by the first one in the state
    // file, while VELA_SIM_CHIP asks for an XC9572.
    std::remove(stateFile.c_str());
    ProcessResult r = Run({"svf", DataFile(c.file)}, {{"VELA_SIM_CHIP", c.chip}});
    EXPECT_EQ(r.exitStatus, c.status) << c.file << " on " << c.chip << ": " << r.err;
    // One line on success, with the time; none on a mismatch.
    if (c.status == 0) {
      EXPECT_THAT(r.out, testing::StartsWith(DataFile(c.file) + ": 32 statements played, "));
      EXPECT_THAT(r.out, testing::ContainsRegex(" scan bits, TDO checked, in [0-9]+\\.[0-9] s\n$"));
    } else {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);  // and no progress on a pipe
  }
  std::remove(stateFile.c_str());
  ProcessResult quiet = Run({"-q", "svf", DataFile("xc95108_vendor.svf")}, {{"VELA_SIM_CHIP", "xc95108"}});
  EXPECT_EQ(quiet.exitStatus, 0) << quiet.err;
  // Joining the two streams checks both at once: the sum is empty only if each of them is.
  EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST_F(Vela, SvfTdoMismatchIsStatusTwoAndNoVerifyPlaysOn) {
  // One part-number bit of the IDCODE check changed (0x9506 to 0x9516).
  std::string text = ReadFile(DataFile("xc95108_vendor.svf"));
  const std::size_t at = text.find("TDO (f9506093)");
  // Must be fatal: replace() with npos as its position throws, which would hide that the data file
  // no longer holds this text.
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 14, "TDO (f9516093)");
  WriteFile(Path("wrong_id.svf"), text);

  // Under the mask 0x0FFFFFFF the values are 0x09516093 and 0x09506093. They differ in bit 16,
  // which the mask keeps, so the changed bit is seen and the status is 2, for a board that does
  // not answer as expected.
  ProcessResult checked = Run({"svf", Path("wrong_id.svf")});
  EXPECT_EQ(checked.exitStatus, 2);
  EXPECT_EQ(checked.err, "vela MAJOR ERROR: " + Path("wrong_id.svf") +
                             ":21: SDR TDO mismatch: expected 0xF9516093, captured 0x09506093, mask 0x0FFFFFFF\n");
  // The same file on the same board ends with status 0 and no message, so --no-verify drops the
  // comparison itself and does not merely turn it into a warning.
  ProcessResult unchecked = Run({"svf", "--no-verify", Path("wrong_id.svf")});
  EXPECT_EQ(unchecked.exitStatus, 0) << unchecked.err;
  EXPECT_EQ(unchecked.err, "");
}

TEST_F(Vela, SvfCheckCountsTheFileWithoutStartingAPort) {
  // No backend at all: a port setting that cannot start does not matter.
  ProcessResult r = Run({"svf", "--check", DataFile("xc95108_vendor.svf")}, {{"VELA_PORT", "bogus"}});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // Every ';' ends a statement; the scan bits are summed in the player's
  // integration test.
  EXPECT_EQ(r.out, DataFile("xc95108_vendor.svf") + ": 32 statements, 4942 scan bits\n");
  EXPECT_EQ(r.err, "");

  // The error names the line of the bad digit, 6, and also the line its statement began on, 5,
  // since an SVF statement may run over several lines.
  ProcessResult broken = Run({"svf", "--check", DataFile("broken_hex_digit.svf")}, {{"VELA_PORT", "bogus"}});
  EXPECT_EQ(broken.exitStatus, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_THAT(broken.err, HasSubstr("broken_hex_digit.svf:6: 'g' is not a hex digit (statement from line 5)"));

  // Both comment signs of SVF, with DOS line ends. A file with no statement is no error: --check
  // counts 0 and ends with status 0.
  WriteFile(Path("comments.svf"), "// nothing but\r\n! comments\r\n");
  ProcessResult none = Run({"svf", "--check", Path("comments.svf")}, {{"VELA_PORT", "bogus"}});
  EXPECT_EQ(none.exitStatus, 0);
  EXPECT_EQ(none.out, Path("comments.svf") + ": 0 statements, 0 scan bits\n");
  // Has to stand before the next run, the first one in this test that goes to the simulated port.
  EXPECT_FALSE(StateFileExists());
  ProcessResult played = Run({"svf", Path("comments.svf")});
  EXPECT_EQ(played.exitStatus, 0);
  // When playing, an empty file still gives status 0, but it is said on standard error, so that a
  // user does not take it for a programmed chip.
  EXPECT_EQ(played.err, "vela: " + Path("comments.svf") + ": holds no SVF statement; nothing played\n");
}

// A NUL byte is XCOMPLETE, which no XSVF file starts with: NUL bytes before
// text, or a file of nothing but NUL bytes (what a crash leaves), are
// refused, not "played" with nothing sent. An XSVF file without a scan is
// said like an SVF file without a statement.
TEST_F(Vela, NulLedFilesAreRefusedAndAnXsvfWithoutScanIsSaid) {
  const std::string svfText = "SIR 8 TDI (FE);\n";
  // The strings that hold NUL bytes are built with an explicit length. From a plain literal
  // std::string would stop at the first NUL, and "\x04\0\0\0\x0A\0" would shrink from six bytes to
  // one.
  const struct {
    const char* name;
    std::string bytes;
    int status;
    std::string err;  // after "vela: FILE: "
  } cases[] = {
      {"nul.svf", std::string(1, '\0') + svfText, 1,
       "starts with 1 NUL byte before text: neither SVF nor XSVF (an XSVF file does not start with XCOMPLETE); "
       "nothing played\n"},
      {"zeros.xsvf", std::string(4096, '\0'), 1,
       "holds nothing but 4096 NUL bytes: neither SVF nor XSVF (an XSVF file does not start with XCOMPLETE); "
       "nothing played\n"},
      // XRUNTEST 10, XCOMPLETE
      {"noscan.xsvf", std::string("\x04\0\0\0\x0A\0", 6), 0, "holds no XSVF scan; nothing played\n"},
  };
  // The refused files end with status 1, the XSVF file without a scan with 0. The whole message is
  // compared, so the singular "1 NUL byte" and the plural "4096 NUL bytes" are checked as well.
  for (const auto& c : cases) {
    WriteFile(Path(c.name), c.bytes);
    ProcessResult r = Run({"svf", Path(c.name)});
    EXPECT_EQ(r.exitStatus, c.status) << c.name;
    EXPECT_EQ(r.err, "vela: " + Path(c.name) + ": " + c.err) << c.name;
  }
  // Told the format, a NUL-led file is read as that format.
  ProcessResult asXsvf = Run({"svf", "--format", "xsvf", Path("zeros.xsvf")});
  // Byte offsets count from 0. Byte 0 is taken as XCOMPLETE, which ends the file, so the NUL at
  // byte 1 is the first one too many.
  EXPECT_EQ(asXsvf.exitStatus, 1);
  EXPECT_THAT(asXsvf.err, HasSubstr("zeros.xsvf: byte 1: data after XCOMPLETE, which ends an XSVF file"));
}

TEST_F(Vela, SvfErrorsInTheFileAreStatusOneNamingFileAndLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An expected text that ends in a newline is the whole of standard error; one without is a part
  // to be found in it. The loop below tells them apart by the last character.
  const Case cases[] = {
      {{"svf", DataFile("broken_unknown_command.svf")}, "broken_unknown_command.svf:5: unknown command 'SDRX'"},
      {{"svf", DataFile("broken_trst_on.svf")}, "broken_trst_on.svf:5: TRST ON: the board has no TRST line"},
      {{"svf", Path("none.svf")}, "vela: " + Path("none.svf") + ": No such file or directory\n"},
      {{"svf", dir}, "vela: " + dir + ": is a folder\n"},
      {{"svf", "--subset", Path("none.svf")}, "vela: " + Path("none.svf") + ": No such file or directory\n"},
      {{"svf", "--subset", "--check", DataFile("xc95108_vendor.svf")}, "--check excludes --subset"},
  };
  for (const Case& c : cases) {
    std::remove(stateFile.c_str());
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exitStatus, 1) << c.err;
    EXPECT_EQ(r.out, "");
    // back() needs a text that is not empty, which holds for the cases above. A new case must give
    // one too.
    if (c.err.back() == '\n') {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.err));
    }
    EXPECT_FALSE(StateFileExists()) << c.err;  // checked before the port opens
  }
  // The whole file is checked before the port opens: behind a port that
  // cannot start, the file's error is the one reported.
  ProcessResult noPort = Run({"svf", DataFile("broken_cut.svf")}, {{"VELA_PORT", "ppdev:" + Path("no-such-port")}});
  // Both the file and the port are bad here, and the status is the same for either. It takes the
  // two text checks below to tell which of them was found first.
  EXPECT_EQ(noPort.exitStatus, 1);
  EXPECT_THAT(noPort.err, HasSubstr("broken_cut.svf:"));
  EXPECT_THAT(noPort.err, Not(HasSubstr("no-such-port")));
}

TEST_F(Vela, SvfSubsetPlaysWithTheLibrarysLineBasedPlayer) {
  // One statement a line without ';', as the subset player reads it: EXTEST,
  // then a RAM byte written through the boundary-scan cells (address and
  // data driven, write enable pulsed low).
  const XC95PinTable& table = xc95PinTables[0];
  // The column positions below are those of table entry 0. If the tables were put in another
  // order, the image would fit another chip than the simulated board's default one, so the test
  // stops here.
  ASSERT_EQ(table.chipTypePrefix, "95108");
  std::string svf = "HIR 0\nTIR 0\nHDR 0\nTDR 0\nSIR 8 TDI (00)\n";
  // Three scans make one write: address and data are set up with write enable high, it goes low,
  // then high again. The address and data are the same in all three images, so they hold steady
  // around both edges of the pulse.
  for (unsigned we : {1u, 0u, 1u}) {
    RAMScanRegister image(table.bsrLength, table.addrPos, table.dataPos, table.ctrlPos);
    // 0x1ABCD lies above 0xFFFF, so the seventeenth address line takes part as well; 0xA5 mixes
    // ones and zeros.
    image.DriveAddress(0x1ABCD);
    image.DriveData(0xA5);
    image.DriveControls(0, 1, we);
    svf += "SDR " + std::to_string(table.bsrLength) + " TDI " + HexValue(image) + "\n";
  }
  WriteFile(Path("subset.svf"), svf);

  ProcessResult subset = Run({"svf", "--subset", Path("subset.svf")});
  ASSERT_EQ(subset.exitStatus, 0) << subset.err;
  EXPECT_EQ(subset.out, Path("subset.svf") + ": played to its end by the subset player (TDO not checked)\n");
  EXPECT_EQ(subset.err, "");  // the library's '+' marks and line end stay hidden
  // The subset player does not compare TDO, so its status says nothing about the effect. The byte
  // in the saved RAM is the proof that the scans reached the pins.
  EXPECT_EQ(State().ram[0x1ABCD], 0xA5);

  // Each player refuses what only the other reads.
  ProcessResult standard = Run({"svf", Path("subset.svf")});
  EXPECT_EQ(standard.exitStatus, 1);
  EXPECT_THAT(standard.err, HasSubstr("subset.svf:2: 'TIR' is not TDI, TDO, MASK or SMASK (statement from line 1)"));
  ProcessResult vendor = Run({"svf", "--subset", DataFile("xc95108_vendor.svf")});
  EXPECT_EQ(vendor.exitStatus, 1);
  EXPECT_THAT(vendor.err, HasSubstr("vela FATAL ERROR: unknown SVF command: FREQUENCY"));
}

TEST_F(Vela, Svf2XsvfWritesAFileThatSvfTellsByContentAndPlaysAlike) {
  const std::string xsvf = Path("vendor.xsvf");
  // Its 1500-bit scans are more than small players take: no limit here.
  ProcessResult convert =
      Run({"svf2xsvf", "--max-scan-bytes", "0", DataFile("xc95108_vendor.svf"), "-o", xsvf}, {{"VELA_PORT", "bogus"}});
  // A check that XSVF has no way to express is no failure: the file is written and the loss is
  // told in one line. The comparison is exact, so any other message would show up here.
  ASSERT_EQ(convert.exitStatus, 0) << convert.err;
  // The file's protect check is an SIR with TDO, which XSVF cannot check.
  EXPECT_EQ(convert.out + convert.err, "vela: " + DataFile("xc95108_vendor.svf") +
                                           ": 1 SIR TDO check left out: XSVF checks no instruction scan\n");
  EXPECT_FALSE(StateFileExists());  // no port touched

  // The converted file has another number of commands than the SVF has statements, 36 against 32,
  // so the sum of the scan bits is what shows that no scan was lost.
  ProcessResult check = Run({"svf", "--check", xsvf}, {{"VELA_PORT", "bogus"}});
  EXPECT_EQ(check.exitStatus, 0) << check.err;
  EXPECT_THAT(check.out, HasSubstr(xsvf + ": "));
  EXPECT_THAT(check.out, HasSubstr(" XSVF commands, 4942 scan bits\n"));  // as many bits as the SVF's

  ProcessResult played = Run({"svf", xsvf}, {{"VELA_SIM_CHIP", "xc95108"}});
  EXPECT_EQ(played.exitStatus, 0) << played.err;
  EXPECT_EQ(played.err, "");
  EXPECT_THAT(played.out, testing::StartsWith(xsvf + ": 36 XSVF commands played, 4942 scan bits, TDO checked, in "));
  std::remove(stateFile.c_str());  // a board of the other chip, not the XC95108 just programmed replaced
  ProcessResult other = Run({"svf", xsvf}, {{"VELA_SIM_CHIP", "xc9572"}});
  // The same mismatch as with the SVF file, and the same status 2. An XSVF file has no lines, so
  // the place is given as a byte offset and the command's name.
  EXPECT_EQ(other.exitStatus, 2);
  EXPECT_EQ(other.err, "vela MAJOR ERROR: " + xsvf +
                           ": byte 19 (XSDRTDO): TDO mismatch: expected 0xF9506093, captured 0x09504093, mask 0x0FFFFFFF\n");

  // --format overrides the content.
  ProcessResult asText = Run({"svf", "--check", "--format", "svf", xsvf});
  // Read as text, the file fails on its first bytes, 07 and 00. They appear escaped in the
  // message, so that control characters do not reach the user's terminal.
  EXPECT_EQ(asText.exitStatus, 1);
  EXPECT_THAT(asText.err, HasSubstr(xsvf + ":1: unknown command '\\x07\\x00"));
  ProcessResult asBinary = Run({"svf", "--check", "--format", "xsvf", DataFile("xc95108_vendor.svf")});
  EXPECT_EQ(asBinary.exitStatus, 1);
  EXPECT_THAT(asBinary.err, HasSubstr("xc95108_vendor.svf: byte 0: unknown XSVF opcode 0x"));
  EXPECT_EQ(Run({"svf", "--format", "bin", xsvf}).exitStatus, 1);
  ProcessResult badRate = Run({"svf", "--frequency", "fast", xsvf});
  // A rate that is no number and a rate too small get different messages. 1e-300 is a valid
  // positive number, so it passes the first check and is stopped by the limit of 1 Hz.
  EXPECT_EQ(badRate.exitStatus, 1);
  EXPECT_THAT(badRate.err, HasSubstr("--frequency: 'fast' is not a positive number of Hz"));
  ProcessResult slowRate = Run({"svf", "--frequency", "1e-300", xsvf});
  EXPECT_EQ(slowRate.exitStatus, 1);
  EXPECT_THAT(slowRate.err, HasSubstr("--frequency: '1e-300' is below 1 Hz: no part is clocked that slowly"));
  // Exponent notation is accepted, with a capital E too: 2E6 is 2 MHz.
  ProcessResult capped = Run({"svf", "--frequency", "2E6", xsvf}, {{"VELA_SIM_CHIP", "xc95108"}});
  EXPECT_EQ(capped.exitStatus, 0) << capped.err;

  // A broken SVF file writes nothing and leaves an old output as it was.
  WriteFile(Path("old.xsvf"), "old");
  ProcessResult broken = Run({"svf2xsvf", DataFile("broken_hex_digit.svf"), "-o", Path("old.xsvf")});
  EXPECT_EQ(broken.exitStatus, 1);
  EXPECT_THAT(broken.err, HasSubstr("broken_hex_digit.svf:6: 'g' is not a hex digit"));
  // The SVF error is found before the output is replaced, so a user who converts a broken file
  // keeps the last good one.
  EXPECT_EQ(ReadFile(Path("old.xsvf")), "old");
  // The output is first written to a new file in the same folder. That is why a missing folder
  // shows up as a failure to create "a file beside it".
  ProcessResult noFolder = Run({"svf2xsvf", DataFile("xc95108_vendor.svf"), "-o", Path("none/x.xsvf")});
  EXPECT_EQ(noFolder.exitStatus, 1);
  EXPECT_THAT(noFolder.err, HasSubstr("cannot create a file beside it"));
}

TEST_F(Vela, StateThatCannotBeSavedIsAFailure) {
  // A file-size limit makes the simulated board's save fail at the end of the
  // run, after the command's own work succeeded.
  std::vector<std::string> argv =
      vela::test::AfterShellCommands("trap '' XFSZ; ulimit -f 64", {VELA_CLI_PATH, "identify"});
  ProcessResult r = RunProcess(argv, Env({}));
  EXPECT_EQ(r.exitStatus, 1);
  // The chip's name is already out when the save fails, but the status is 1 all the same: a later
  // run would find a board other than the one this run left.
  EXPECT_EQ(r.out, "XC95108 (IDCODE 0x09506093)\n");
  EXPECT_EQ(r.err, "vela MAJOR ERROR: VELA_SIM_STATE: cannot write state file \"" + stateFile +
                       "\" (write): File too large\n");
}

TEST_F(Vela, RamLoadTakesWhatObjcopyWrites) {
  const std::vector<std::uint8_t> bytes = RandomBytes(128 * 1024, 1);
  const std::string hex = ObjcopyHex("random.hex", bytes);
  // The read-back is a whole-RAM upload, which RamSaveWritesWhatObjcopyReadsBack
  // runs; left out here, the load stays within a sanitizer build's time.
  ProcessResult r = Run({"ram", "load", "--no-verify", hex}, {}, wholeRamTimeout);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(r.out, testing::StartsWith("ram load: 131072 bytes from " + hex + " written, not verified (--no-verify), in "));
  EXPECT_EQ(r.err, "");  // no progress on a pipe, and no library progress marks
  // Compares the whole RAM, 131072 bytes, so a load that stopped early or wrapped at 64 KB shows
  // up although the program did not read it back.
  EXPECT_EQ(State().ram, bytes);
}

TEST_F(Vela, RamSaveWritesWhatObjcopyReadsBack) {
  const std::vector<std::uint8_t> bytes = RandomBytes(128 * 1024, 2);
  SetRam(bytes);
  ProcessResult r = Run({"ram", "save", Path("saved.hex")}, {}, wholeRamTimeout);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string saved = ReadFile(Path("saved.hex"));
  // The end-of-file record is 11 characters and a newline, 12 in all. substr throws if the file is
  // shorter than that.
  EXPECT_EQ(saved.substr(saved.size() - 12), ":00000001FF\n");
  Shell("objcopy -I ihex -O binary '" + Path("saved.hex") + "' '" + Path("saved.bin") + "'");
  WriteFile(Path("random.bin"), std::string(bytes.begin(), bytes.end()));
  // cmp ends with a status other than 0 at the first difference or if the lengths differ, and
  // Shell turns that into a failure. Comparing files keeps 128 KiB of binary out of the test's
  // messages.
  Shell("cmp '" + Path("saved.bin") + "' '" + Path("random.bin") + "'");
  // srec_info is a second outside reader of the same file; only its status and its standard error
  // count, so its report is thrown away.
  Shell("srec_info '" + Path("saved.hex") + "' -intel >/dev/null");
}

TEST_F(Vela, RamSaveOfARangeWritesThatRangeOnly) {
  std::vector<std::uint8_t> bytes = RandomBytes(128 * 1024, 3);
  SetRam(bytes);
  // Across the 64 KB boundary, neither end on a 16-byte record boundary.
  ProcessResult r = Run({"ram", "save", Path("part.hex"), "--from", "FFF5", "--to", "0x10023"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  Shell("objcopy -I ihex -O binary '" + Path("part.hex") + "' '" + Path("part.bin") + "'");
  // objcopy starts the binary at the lowest address in the hex file, so byte 0 of part.bin is RAM
  // address 0xFFF5 and no padding comes before it.
  EXPECT_EQ(ReadFile(Path("part.bin")), std::string(bytes.begin() + 0xFFF5, bytes.begin() + 0x10023));
  // Record addresses have 16 bits, so the part from 0x10000 on needs an extended linear address
  // record with the upper half 0x0001. Its bytes 02, 04 and 01 add up to 07, which makes the
  // checksum F9.
  EXPECT_THAT(ReadFile(Path("part.hex")), HasSubstr(":020000040001F9\n"));
}

TEST_F(Vela, RamVerifyCatchesOneChangedByte) {
  std::vector<std::uint8_t> bytes = RandomBytes(4096, 4);
  SetRam(bytes);
  ProcessResult same = Run({"ram", "verify", ObjcopyHex("same.hex", bytes)});
  EXPECT_EQ(same.exitStatus, 0) << same.err;
  EXPECT_EQ(same.err, "");

  // Flipping one bit makes the byte differ whatever random value it had. The RAM keeps the old
  // one, so this address alone must be reported.
  bytes[0x7A3] ^= 0x10;
  ProcessResult changed = Run({"ram", "verify", ObjcopyHex("changed.hex", bytes)});
  EXPECT_EQ(changed.exitStatus, 2);
  // The text stops before the two values, which depend on the random data.
  EXPECT_THAT(changed.err, HasSubstr("changed.hex: 0x007A3: file 0x"));
  EXPECT_THAT(changed.err, HasSubstr("1 of 4096 bytes differ"));
}

TEST_F(Vela, FormatVelaReadsTheBoardsOwnRecordsAndOnlyThem) {
  // Raw data without checksum (another first character, and ':' with type
  // 4), and an extended segment address record moving the rest up 64 KB.
  const std::string board = "=0200100A0B\n:03002004112233\n:020000021000EC\n:0100050041B9\n";
  WriteFile(Path("board.hex"), board);
  ProcessResult r = Run({"ram", "load", "--format", "vela", Path("board.hex")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(r.out, testing::StartsWith("ram load: 6 bytes from " + Path("board.hex") + " written and verified in "));
  EXPECT_EQ(Run({"-q", "ram", "load", "--format", "vela", Path("board.hex")}).out, "");
  const vela::sim::SimState state = State();
  EXPECT_EQ(state.ram[0x10], 0x0A);
  EXPECT_EQ(state.ram[0x11], 0x0B);
  EXPECT_EQ(state.ram[0x20], 0x11);
  EXPECT_EQ(state.ram[0x22], 0x33);
  // The address that shows the segment record was applied; without the base the byte would be at
  // 0x00005.
  EXPECT_EQ(state.ram[0x10005], 0x41);

  // The same file read as standard Intel hex: refused at its first line,
  // and the raw type-4 record on its own as well.
  ProcessResult standard = Run({"ram", "load", Path("board.hex")});
  EXPECT_EQ(standard.exitStatus, 1);
  EXPECT_THAT(standard.err, HasSubstr("board.hex:1: a record should start with ':'"));
  WriteFile(Path("raw4.hex"), ":03002004112233\n:00000001FF\n");
  ProcessResult raw4 = Run({"ram", "load", Path("raw4.hex")});
  EXPECT_EQ(raw4.exitStatus, 1);
  // A standard reader takes the last byte, 33, as the checksum. That leaves 11 and 22 as data, two
  // bytes against a count of three.
  EXPECT_THAT(raw4.err, HasSubstr("raw4.hex:1: byte count 0x03 does not match the 2 data bytes"));
}

TEST_F(Vela, BadFilesAreRefusedWholeBeforeTheBoardIsTouched) {
  struct Case {
    std::string text;
    std::string err;
  };
  // Records here are right but for the one thing each case tests. The sum of :0100000041 is 0x42,
  // so its checksum is BE and BF is refused. In the last two cases the upper half 0x0002 gives
  // 0x20000, one past the RAM's last address 0x1FFFF, and segment 0xF000 gives 0xF0000.
  const Case cases[] = {
      {":0100000041BF\n:00000001FF\n", "f.hex:1: invalid checksum 0xBF (0xBE expected)"},
      {":0100000041BE\n", "f.hex: no end-of-file record"},
      {":0100000041BE\n:00000001FF\n:0100010041BD\n", "f.hex:3: more records after the end-of-file record"},
      {":0100000041BE\n:0100000042BD\n:00000001FF\n", "f.hex:2: address 0x00000 is given a second time"},
      {":0100000041BE\n:01000006FFFA\n:00000001FF\n", "f.hex:2: record type 0x06"},
      {":0200000041BE\n:00000001FF\n", "f.hex:1: byte count 0x02 does not match the 1 data bytes"},
      {"0100000041BE\n:00000001FF\n", "f.hex:1: a record should start with ':'"},
      // Valid until the 17 address lines run out: nothing at all is written.
      {":0100000041BE\n:020000040002F8\n:0100000041BE\n:00000001FF\n", "f.hex:3: data at 0x20000, beyond"},
      {":02000002F0000C\n:0100000041BE\n:00000001FF\n", "f.hex:2: data at 0xF0000, beyond"},
  };
  for (const Case& c : cases) {
    WriteFile(Path("f.hex"), c.text);
    ProcessResult r = Run({"ram", "load", Path("f.hex")});
    EXPECT_EQ(r.exitStatus, 1) << c.text;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.text;
    // Nothing removes the file between the cases, so the first case reported here is the one that
    // touched the board.
    EXPECT_FALSE(StateFileExists()) << "the board was touched for " << c.text;
  }
  ProcessResult missing = Run({"ram", "verify", Path("none.hex")});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_THAT(missing.err, HasSubstr("none.hex: No such file or directory"));
  EXPECT_FALSE(StateFileExists());
}

TEST_F(Vela, SaveKeepsTheOldFileWhenTheRamReadsBackWrongAddresses) {
  WriteFile(Path("old.hex"), "old contents\n");
  // With address line A2 stuck at 1, address 0 reaches cell 4. Of the 0x40 addresses half have
  // that bit clear, enough to run into the limit on repeated messages.
  ProcessResult r = Run({"ram", "save", Path("old.hex"), "--to", "0x40"}, {{"VELA_SIM_FAULT", "addr2=1"}});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_THAT(r.err, HasSubstr("MINOR ERROR: specified memory address = 0 but actual address = 4"));
  EXPECT_THAT(r.err, HasSubstr("further messages like these not shown"));
  // The wrong data must not replace a good file: the save ends with status 2 and the old contents
  // stay.
  EXPECT_EQ(ReadFile(Path("old.hex")), "old contents\n");
  ProcessResult ls = RunProcess({"/bin/sh", "-c", "ls '" + dir + "'"});
  EXPECT_THAT(ls.out, Not(HasSubstr("old.hex.")));  // no temporary file left

  // An unknown chip stops every RAM command before its transfer.
  WriteFile(Path("ok.hex"), ":0100000041BE\n:00000001FF\n");
  for (const char* command : {"save", "load", "verify"}) {
    // `save` is pointed at the old file, so the check after the loop also covers a save stopped by
    // an unknown chip. `load` and `verify` need a valid file, or its error would be reported with
    // status 1 in place of the chip's.
    const std::string file = std::string(command) == "save" ? "old.hex" : "ok.hex";
    // Seven digits are given and the message shows eight: the IDCODE is printed padded with a
    // leading zero.
    ProcessResult unknown = Run({"ram", command, Path(file)}, {{"VELA_SIM_FAULT", "idcode=1234567"}});
    EXPECT_EQ(unknown.exitStatus, 2) << command;
    EXPECT_THAT(unknown.err, HasSubstr("vela: unknown chip: IDCODE 0x01234567")) << command;
  }
  EXPECT_EQ(ReadFile(Path("old.hex")), "old contents\n");
}

TEST_F(Vela, DecoderDumpMatchesTheRegisterTool) {
  // Registers in different rows of the dump. Each is written by a run of its own, and the dump is
  // one more run, so the values also pass through the state file.
  const std::map<unsigned, unsigned> written = {{0x01, 0x08}, {0x0A, 0x80}, {0x0E, 0x41}, {0x42, 0x7F}, {0x5E, 0xFF}};
  for (const auto& [reg, value] : written) {
    char sub[8], hex[8];
    std::snprintf(sub, sizeof sub, "%x", reg);  // hexadecimal without 0x, as i2cset takes it
    std::snprintf(hex, sizeof hex, "0x%02x", value);
    ProcessResult w = Run({"decoder", "set", sub, hex});
    ASSERT_EQ(w.exitStatus, 0) << w.err;
  }
  ProcessResult dump = Run({"decoder", "dump"});
  ASSERT_EQ(dump.exitStatus, 0) << dump.err;
  std::istringstream table(dump.out);
  std::string header;
  std::getline(table, header);
  EXPECT_EQ(header, "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
  std::vector<std::string> cells(256);
  std::string row;
  // The count is tested before the read, so no seventeenth line is read and `row` still holds the
  // last row, f0, after the loop.
  for (unsigned r = 0; r < 16 && std::getline(table, row); ++r) {
    char label[8];
    std::snprintf(label, sizeof label, "%02x: ", r * 16);
    ASSERT_EQ(row.substr(0, 4), label);
    // A row has a label of 4 characters and then 3 for each register, two digits and a space.
    // Register 0x0A is thus read from column 4 + 3 * 10 = 34 of the first row.
    for (unsigned i = 0; i < 16; ++i) cells[r * 16 + i] = row.substr(4 + 3 * i, 2);
  }
  // The last cell ends in column 50. From column 52 on there are three spaces and then the 16
  // characters of the text column.
  EXPECT_EQ(row.substr(52), "   ................");
  // The register tool, one run per register, on the identification, the
  // registers written, the status register, a reserved one and the last.
  for (unsigned reg : {0x00u, 0x01u, 0x0Au, 0x0Eu, 0x1Fu, 0x42u, 0x5Eu, 0x60u, 0x99u, 0xFFu}) {
    char sub[8];
    std::snprintf(sub, sizeof sub, "%02x", reg);
    ProcessResult r = Tool({"r", sub, "0"});
    std::string expected = cells[reg];
    // 0x08 stands as "08" in the dump and as "8" in the tool's output. One zero is taken off, so
    // "00" still leaves "0".
    if (expected[0] == '0') expected.erase(0, 1);  // the tool prints no leading zero
    EXPECT_EQ(r.out, "Read byte = " + expected + "\n") << "register " << sub;
  }
}

TEST_F(Vela, DecoderGetSetAndId) {
  EXPECT_EQ(Run({"decoder", "set", "0x0a", "c8"}).exitStatus, 0);
  // Written as "0x0a" and read as "0A": the same register. The value comes back in lower case with
  // 0x, however it was typed.
  ProcessResult get = Run({"decoder", "get", "0A"});
  EXPECT_EQ(get.exitStatus, 0);
  EXPECT_EQ(get.out, "0xc8\n");
  ProcessResult id = Run({"decoder", "id"});
  EXPECT_EQ(id.exitStatus, 0) << id.err;
  EXPECT_EQ(id.out, "SAA7113 version 1\n");
  // The identification index is left at 0: subaddress 0x00 reads as before.
  EXPECT_EQ(Run({"decoder", "get", "0"}).out, "0x11\n");

  // One command of each kind of access, so that none of them reports success or prints a value
  // when the decoder does not answer.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"decoder", "get", "0"}, {"decoder", "set", "0", "0"}, {"decoder", "dump"}, {"decoder", "id"}}) {
    ProcessResult r = Run(args, {{"VELA_SIM_FAULT", "decoder-absent"}});
    EXPECT_EQ(r.exitStatus, 2) << args[1];
    EXPECT_EQ(r.out, "");
    // One NACK, one line.
    EXPECT_EQ(r.err, "vela: the decoder does not acknowledge at I2C address 0x25 (absent, or the bus is held?)\n");
  }
}

TEST_F(Vela, DecoderInitLocksOnlyOnTheSourcesInputAndStandard) {
  // `video` names the source and, after a colon, the input it is connected to. "pal:1" fails
  // without --input, so input 1 is not the default. A SECAM source locks when that standard is
  // asked for and does not with the automatic choice.
  const struct {
    const char* video;
    std::vector<std::string> init;
    int status;
    // In the status byte 0x20 stands for 60 Hz, which is the difference between 0x81 and 0xa1, and
    // 0x40 for not locked. 0x80 and 0x01 are the interlaced and ready bits, both missing in 0x40.
    const char* out;
  } cases[] = {
      {"pal", {"--standard", "pal"}, 0, "0x81: locked, 50 Hz, interlaced, ready\n"},
      {"ntsc", {"--standard", "NTSC"}, 0, "0xa1: locked, 60 Hz, interlaced, ready\n"},
      {"ntsc:svideo1", {"--standard", "ntsc", "--input", "svideo1"}, 0, "0xa1: locked, 60 Hz, interlaced, ready\n"},
      {"pal:2", {"--input", "2"}, 0, "0x81: locked, 50 Hz, interlaced, ready\n"},  // auto
      {"secam", {"--standard", "secam"}, 0, "0x81: locked, 50 Hz, interlaced, ready\n"},
      {"ntsc", {"--standard", "pal"}, 2, "0x40: not locked, 50 Hz, not interlaced, not ready\n"},
      {"pal:1", {"--standard", "pal"}, 2, "0x40: not locked, 50 Hz, not interlaced, not ready\n"},
      {"secam", {}, 2, "0x40: not locked, 50 Hz, not interlaced, not ready\n"},
      {"none", {"--standard", "pal"}, 2, "0x40: not locked, 50 Hz, not interlaced, not ready\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video);
    std::vector<std::string> args{"decoder", "init"};
    args.insert(args.end(), c.init.begin(), c.init.end());
    ProcessResult init = Run(args, {{"VELA_SIM_VIDEO", c.video}});
    // `init` succeeds without a picture too: it answers for the registers, which it has read back.
    // Whether the decoder locks is for the `status` run to say, on the setup that the state file
    // carries over.
    EXPECT_EQ(init.exitStatus, 0) << init.err;
    EXPECT_THAT(init.out, HasSubstr("registers written and read back"));
    ProcessResult status = Run({"decoder", "status"}, {{"VELA_SIM_VIDEO", c.video}});
    EXPECT_EQ(status.exitStatus, c.status) << status.err;
    EXPECT_EQ(status.out, c.out);
  }
  // The setup itself, as the registers hold it after an NTSC init on S-video 1.
  ASSERT_EQ(Run({"decoder", "init", "--standard", "ntsc", "--input", "SVIDEO1"}).exitStatus, 0);
  const vela::sim::SimState state = State();
  EXPECT_EQ(state.decoderRegisters[0x02], 0xC7);  // INPUT1: the recommended C0, mode 7
  EXPECT_EQ(state.decoderRegisters[0x09], 0x81);  // LUMA: chroma trap bypassed for S-video
  EXPECT_EQ(state.decoderRegisters[0x08], 0x68);  // SYNC: 60 Hz forced
  EXPECT_EQ(state.decoderRegisters[0x57], 0xFF);  // the slicer idle
}

TEST_F(Vela, DecoderSetWithAMaskAndADumpOfARange) {
  ASSERT_EQ(Run({"decoder", "set", "hue", "a5"}).exitStatus, 0);
  ASSERT_EQ(Run({"decoder", "set", "HUE", "0x0f", "-m", "0x3c", "-y"}).exitStatus, 0);
  // 0xa5 without the mask bits 0x3c is 0x81, and 0x0f within them is 0x0c; together they make
  // 0x8d. A plain write would have left 0x0f.
  EXPECT_EQ(Run({"decoder", "get", "0d"}).out, "0x8d\n");  // a5 with bits 5..2 from 0f
  ProcessResult dump = Run({"decoder", "dump", "--range", "0c-hue"});
  EXPECT_EQ(dump.exitStatus, 0) << dump.err;
  // The range may mix a number and a name: 0c to hue, which is 0d. Columns outside it stay blank
  // but keep their place. In the text column 0x00 shows as '.' and 0x8d as '?'.
  EXPECT_EQ(dump.out,
            "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
            "00:                                     00 8d                      .?  \n");
}

TEST_F(Vela, DecoderRegisterFileRoundTrip) {
  ASSERT_EQ(Run({"decoder", "init", "--standard", "ntsc"}).exitStatus, 0);
  ASSERT_EQ(Run({"decoder", "set", "brightness", "9a"}).exitStatus, 0);
  const std::string saved = Path("setup.regs");
  ProcessResult save = Run({"decoder", "save", saved});
  ASSERT_EQ(save.exitStatus, 0) << save.err;
  const std::string text = ReadFile(saved);
  // The newline in front ties the name to the start of a line. The value is the one set after the
  // init, so the file holds the registers as they are and not the init's table.
  EXPECT_THAT(text, HasSubstr("\nBRIGHTNESS    0x9a\n"));
  EXPECT_THAT(text, HasSubstr("\nLINE24        0xff\n"));
  // STATUS is read-only, and `load` refuses such a register. If `save` wrote it, its own files
  // could not be loaded again.
  EXPECT_THAT(text, Not(HasSubstr("STATUS")));

  // Another setup, then the file again: every register as saved.
  ASSERT_EQ(Run({"decoder", "init", "--standard", "pal", "--input", "svideo3"}).exitStatus, 0);
  // Taken between the PAL setup and the load, for the comparison at the end: it shows that the
  // load changed registers and did not just find them as the file has them.
  const vela::sim::SimState before = State();
  ProcessResult load = Run({"decoder", "load", saved});
  ASSERT_EQ(load.exitStatus, 0) << load.err;
  EXPECT_EQ(load.out, "51 registers written from " + saved + " and read back\n");
  ASSERT_EQ(Run({"decoder", "save", Path("again.regs")}).exitStatus, 0);
  EXPECT_EQ(ReadFile(Path("again.regs")), text);
  EXPECT_NE(before.decoderRegisters, State().decoderRegisters);

  // Names in any case, numbers, comments and blank lines; a bad line stops
  // the load before anything is written.
  WriteFile(Path("some.regs"), "# a few\n\nhue 12   # tint\n0b 0x40\n");
  ASSERT_EQ(Run({"decoder", "load", Path("some.regs")}).exitStatus, 0);
  EXPECT_EQ(Run({"decoder", "get", "HUE"}).out, "0x12\n");
  const struct {
    const char* text;
    const char* err;
  } bad[] = {
      {"hue 12\nhue\n", ":2: expected NAME-or-REG VALUE"},
      {"hue 12\nstatus 0\n", ":2: STATUS (0x1F) is read-only or reserved"},
      {"hue 12\n14 0\n", ":2: 0x14 is read-only or reserved"},
      {"hue 12 13\n", ":1: expected NAME-or-REG VALUE"},
      {"hue 123\n", ":1: \"123\": out of range (0 to 0xFF)"},
      {"tint 12\n", ":1: \"tint\": no register of that name"},
      {"hue 12\n# again\nHUE 13\n", ":3: HUE (0x0D) is given twice, first on line 1"},
      {"# nothing but\n\n# comments\n", ": holds no register; nothing written"},
  };
  for (const auto& c : bad) {
    WriteFile(Path("bad.regs"), c.text);
    ProcessResult r = Run({"decoder", "load", Path("bad.regs")});
    EXPECT_EQ(r.exitStatus, 1) << c.text;
    EXPECT_THAT(r.err, HasSubstr(Path("bad.regs") + c.err));
    EXPECT_EQ(Run({"decoder", "get", "HUE"}).out, "0x12\n") << "written before the file was checked";
  }
}

// The simulated board times the frames on its own clock, which the sender's
// waits and accesses move: the frames arrive as sent, however loaded the
// machine, so one run must leave the words.
ProcessResult Vela::SendClock(const std::vector<std::string>& args, std::uint16_t valueWord,
                              std::uint16_t controlWord) {
  // VELA_SIM_STATS makes the program add the line about the simulated clock to standard error,
  // where the frames are counted: one for the value word, one for the control word.
  ProcessResult r = Run(args, {{"VELA_SIM_STATS", "1"}});
  const vela::sim::SimState state = State();
  EXPECT_THAT(r.err, HasSubstr("frames this run: 2 taken, 0 refused\n"));
  EXPECT_EQ(state.clock.valueWord, valueWord);
  EXPECT_EQ(state.clock.controlWord, controlWord);
  return r;
}

TEST_F(Vela, ClockSendsTheDivisorTheReceiverKeeps) {
  // The value word is the counter less 2: 300 gives 298, and further down 257 gives 255, 27 gives
  // 25 and 513 gives 511. The control word is 0x38 with the prescaler at /2.
  ProcessResult r = SendClock({"clock", "600"}, 298, 0x38);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "clock divisor 600 sent: prescaler /2, counter 300, divides by 600\n");
  EXPECT_THAT(r.err, HasSubstr("vela: simulated clock: value word 0x12a (counter 300), control word 0x038 "
                               "(prescaler /2); frames this run: 2 taken, 0 refused\n"));

  // An odd divisor above 513 loses its low bit to the prescaler: said.
  r = SendClock({"clock", "515"}, 255, 0x38);
  EXPECT_EQ(r.out, "clock divisor 515 sent: prescaler /2, counter 257, divides by 514, not 515 (the nearest the "
                   "prescaler gives)\n");

  // 27000000 / 1000000 = 27 exactly, small enough to do without the prescaler.
  r = SendClock({"clock", "--frequency", "1000000", "--master", "27000000"}, 25, 0x34);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "clock divisor 27 sent: prescaler /1, counter 27, divides by 27: 1000000 Hz from 27000000 Hz\n");
  // 10000 Hz would take a divisor of 2700, but without the prescaler the counter ends at 513.
  // --nearest accepts that: 27000000 / 513 = 52631.579 Hz.
  r = SendClock({"clock", "--frequency", "10000", "--master", "27000000", "--no-prescale", "--nearest"}, 511, 0x35);
  EXPECT_EQ(r.out,
            "clock divisor 513 sent: prescaler /1, counter 513, divides by 513: 52631.579 Hz from 27000000 Hz\n");
}

TEST_F(Vela, SelfTestPassesOnAGoodBoardOfEitherChip) {
  for (const char* chip : {"xc95108", "xc9572"}) {
    std::remove(stateFile.c_str());  // a board of that chip, not the other one replaced
    ProcessResult r = Run({"test"}, {{"VELA_SIM_CHIP", chip}});
    EXPECT_EQ(r.exitStatus, 0) << chip << r.err << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, Not(HasSubstr("FAILED")));
    EXPECT_THAT(r.out, HasSubstr(std::string("passed  JTAG boundary scan: ") +
                                 (chip == std::string("xc9572") ? "216 bits (216 for the XC9572)"
                                                                : "324 bits (324 for the XC95108)")));
    EXPECT_THAT(r.out, HasSubstr("passed  RAM address lines A0-A16: walked at 0 and each 2^k, pins sampled\n"));
    // The number of checks, one line each. It has to be changed when a check is added, and it
    // notices one that drops out without a FAILED line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10);
  }
}

// Each fault fails its own check, naming the line, and no other check but
// the ones that need the faulty part.
TEST_F(Vela, SelfTestNamesTheFaultOfEachFaultyBoard) {
  // `failed` holds the beginnings of the lines expected, in the order the program prints them. A
  // data line stuck at a level fails the address check as well, because the address walk reads
  // through the data lines. A stuck TDO fails the four JTAG checks and leaves the RAM wiring
  // untested.
  const struct {
    const char* fault;
    std::vector<std::string> failed;
  } cases[] = {
      {"addr5=0", {"RAM address lines A0-A16: A5 stuck at 0"}},
      {"addr16=1", {"RAM address lines A0-A16: A16 stuck at 1"}},
      {"addr2=addr11", {"RAM address lines A0-A16: A2 and A11 shorted"}},
      {"data3=1", {"RAM data lines D0-D7: D3 stuck at 1", "RAM address lines A0-A16: pins sampled; the walk needs"}},
      {"data7=0", {"RAM data lines D0-D7: D7 stuck at 0", "RAM address lines"}},
      {"tdo0",
       {"JTAG IDCODE: 0x00000000 (TDO stuck", "JTAG IR capture: 0x00", "JTAG BYPASS: no marker",
        "JTAG boundary scan: no marker", "RAM wiring: not tested"}},
      {"tdo1",
       {"JTAG IDCODE: 0xFFFFFFFF (TDO stuck", "JTAG IR capture: 0xFF", "JTAG BYPASS: ones where zeros",
        "JTAG boundary scan: ones where zeros", "RAM wiring: not tested"}},
      {"idcode=09608093", {"JTAG IDCODE: 0x09608093 (not an XC9572 or XC95108)", "JTAG boundary scan: 324 bits (216 or 324",
                           "RAM wiring: not tested"}},
      {"decoder-absent", {"decoder: no acknowledge at I2C address 0x25"}},
      {"scl-low", {"decoder: no acknowledge at I2C address 0x25"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ProcessResult r = Run({"test"}, {{"VELA_SIM_FAULT", c.fault}});
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    std::vector<std::string> failed;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      // "FAILED  " is 8 characters long with its two spaces; what is left starts with the name of
      // the check.
      if (line.rfind("FAILED  ", 0) == 0) failed.push_back(line.substr(8));
    }
    // Fatal, because the loop below uses one index for both lists. It also catches an extra
    // failure that no entry expects.
    ASSERT_EQ(failed.size(), c.failed.size()) << r.out;
    for (std::size_t i = 0; i < failed.size(); ++i) EXPECT_EQ(failed[i].rfind(c.failed[i], 0), 0u) << failed[i];
    EXPECT_EQ(r.err, "vela: test: " + std::to_string(c.failed.size()) +
                         (c.failed.size() == 1 ? " check failed\n" : " checks failed\n"));
  }
}

TEST_F(Vela, UsageErrorsNameTheArgumentAndNeverTouchThePort) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // 2055 is the largest divisor accepted, yet 2052 is the largest one made: 2052 = 4 * 513, and
  // the low two bits of 2055 are lost to the prescaler. Hence 27000000 / 2052 = 13157.895 Hz as
  // the lowest rate. RAM ends differ by one: --from goes up to 0x1FFFF, --to, which is left out of
  // the range, up to 0x20000.
  const Case cases[] = {
      {{}, "vela: A subcommand is required"},
      {{"flash"}, "vela: unknown command \"flash\""},
      {{"ram"}, "A subcommand is required"},
      {{"ram", "load"}, "FILE is required"},
      {{"decoder", "get", "0x100"}, "vela: REG: \"0x100\": out of range (0 to 0xFF)"},
      {{"decoder", "get", "brightnes"}, "REG: \"brightnes\": no register of that name, nor a hexadecimal number"},
      {{"decoder", "get", "-1"}, "REG"},
      {{"decoder", "set", "1", "0x1FF"}, "VALUE: \"0x1FF\": out of range"},
      {{"decoder", "set", "1", "5x"}, "VALUE: \"5x\": not a hexadecimal number"},
      {{"decoder", "set", "1", "5", "--mask", "g"}, "--mask: \"g\": not a hexadecimal number"},
      {{"decoder", "dump", "--range", "10"}, "--range: \"10\": give FIRST-LAST"},
      {{"decoder", "dump", "--range", "hue-0a"}, "--range: \"hue-0a\": the first register is above the last"},
      {{"decoder", "init", "--standard", "pal60"}, "--standard: \"pal60\": use pal, ntsc, secam or auto"},
      {{"decoder", "init", "--input", "svideo4"}, "--input: \"svideo4\": use 0 to 3"},
      {{"clock", "0"}, "DIVISOR: 0 is out of range (1 to 2055)"},
      // Frequencies that no divisor makes within 1%, and the nearest either side.
      {{"clock", "--frequency", "1000", "--master", "27000000"},
       "--frequency: 1000 Hz cannot be made from 27000000 Hz within 1%: the nearest below is none (the board "
       "divides by no more), above 13157.895 Hz (divisor 2052); --nearest sends the nearer"},
      {{"clock", "--frequency", "10000", "--master", "27000000", "--no-prescale"},
       "--frequency: 10000 Hz cannot be made from 27000000 Hz within 1%: the nearest below is none (the board "
       "divides by no more), above 52631.579 Hz (divisor 513); --nearest sends the nearer"},
      {{"clock", "--frequency", "900000", "--master", "1000000"},
       "--frequency: 900000 Hz cannot be made from 1000000 Hz within 1%: the nearest below is 500000 Hz (divisor 2), "
       "above 1000000 Hz (divisor 1); --nearest sends the nearer"},
      {{"clock", "--frequency", "2000000", "--master", "1000000"},
       "--frequency: 2000000 Hz cannot be made from 1000000 Hz within 1%: the nearest below is 1000000 Hz (divisor "
       "1), above none (the board divides by no less); --nearest sends the nearer"},
      {{"clock", "514", "--no-prescale"}, "DIVISOR: 514 is out of range (1 to 513 with --no-prescale)"},
      {{"clock", "99999999999999999999"}, "DIVISOR: \"99999999999999999999\": out of range (1 to 2055)"},
      {{"clock", "--frequency", "1000"}, "--master: --frequency and --master go together"},
      {{"clock", "5", "--frequency", "1000", "--master", "1000000"}, "DIVISOR: give a divisor or --frequency"},
      {{"decoder", "get", "1", "2"}, "not expected"},
      {{"ram", "save", "x.hex", "--to", "0x20001"}, "--to: \"0x20001\": out of range (1 to 0x20000)"},
      {{"ram", "save", "x.hex", "--to", "0"}, "--to: \"0\": out of range (1 to 0x20000)"},
      {{"ram", "save", "x.hex", "--to", "1000g"}, "--to: \"1000g\": not a hexadecimal number"},
      {{"ram", "load", "--at", "100", "x.hex"}, "--at: places a --format bin file only"},
      {{"ram", "save", "x.hex", "--from", "0x20000"}, "--from: \"0x20000\": out of range (0 to 0x1FFFF)"},
      {{"ram", "save", "x.hex", "--from", "10", "--to", "0x10"}, "--to: 0x00010 is not above --from 0x00010"},
      {{"ram", "load", "--format", "elf", "x.hex"}, "--format"},
      {{"ram", "save", "--format", "vela", "x.hex"}, "--format"},
      {{"--port", "usb", "identify"}, "--port: unknown value \"usb\""},
      {{"--port", "ppdev:", "identify"}, "--port"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exitStatus, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.err));
    // No case removes the file, so a single run that opened the board fails here for its own case
    // first.
    EXPECT_FALSE(StateFileExists()) << c.err;
  }
}

TEST_F(Vela, HelpAndVersion) {
  ProcessResult help = Run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_THAT(help.out, HasSubstr("identify"));
  EXPECT_THAT(help.out, HasSubstr("Exit status: 0 success; 1 usage or setup error"));
  ProcessResult ramHelp = Run({"ram", "save", "--help"});
  EXPECT_EQ(ramHelp.exitStatus, 0);
  EXPECT_THAT(ramHelp.out, HasSubstr("--from"));
  ProcessResult version = Run({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  // The pattern has to match the whole output, so nothing may come before the name; what follows
  // the two numbers is left open.
  EXPECT_THAT(version.out, testing::MatchesRegex("vela [0-9]+\\.[0-9]+.*\n"));
  // Holds for the three runs above: help and version are answered without opening the port.
  EXPECT_FALSE(StateFileExists());
}

// The probe names the port and checks each line; a fault names the line to look at.
TEST_F(Vela, PortProbeNamesTheLineThatDoesNotAnswer) {
  struct Case {
    const char* fault;
    const char* failing;  // the check that fails, or null for none
  };
  // The probe gives the decoder's address as 0x4A, the byte sent on the bus for a write. This is
  // the 7-bit address 0x25 of the other messages, shifted left by one bit.
  const Case cases[] = {
      {"", nullptr},
      {"tdo1", "FAIL TDO on pin 11 stays high: check the cable, TCK on pin 14 and the board's power\n"},
      {"tdo0", "FAIL TDO on pin 11 stays low: check the cable, TCK on pin 14 and the board's power\n"},
      {"decoder-absent", "FAIL the decoder does not acknowledge 0x4A: check SCL on pin 2, SDA on pins 3 and 15, "
                         "and the decoder's power\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run({"port", "probe"}, {{"VELA_SIM_FAULT", c.fault}});
    EXPECT_THAT(r.out, testing::StartsWith("port: the simulated board")) << c.fault;
    EXPECT_THAT(r.out, HasSubstr("(VELA_PORT=" + vela::test::SimPortSetting() + ")\n"));
    // A good board must show the four lines as ok and no FAIL at all. For a faulty one the failing
    // line is looked up; the report goes to standard output in both cases.
    if (c.failing == nullptr) {
      EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
      EXPECT_THAT(r.out, HasSubstr("ok   TDO follows the chain's BYPASS bit"));
      EXPECT_THAT(r.out, HasSubstr("ok   IDCODE 0x09506093: XC95108\n"));
      EXPECT_THAT(r.out, HasSubstr("ok   SDA read back on pin 15 follows SDA driven on pin 3\n"));
      EXPECT_THAT(r.out, HasSubstr("ok   the decoder acknowledges its address 0x4A"));
      EXPECT_THAT(r.out, Not(HasSubstr("FAIL")));
    } else {
      EXPECT_EQ(r.exitStatus, 2) << c.fault;
      EXPECT_THAT(r.out, HasSubstr(c.failing)) << c.fault;
    }
  }
}

// The FTDI adapter's settings: the rate said by -v, bad values refused with
// the variable's name before the board is touched.
TEST_F(Vela, FtdiSettingsAreCheckedAndSaid) {
  // The port's name is taken in any case and said in lower case. 1000 kHz is shown as 1 MHz.
  ProcessResult slow = Run({"-v", "identify"}, {{"VELA_PORT", "SIM:FTDI"}, {"VELA_FTDI_KHZ", "1000"}});
  EXPECT_EQ(slow.exitStatus, 0) << slow.err;
  EXPECT_THAT(slow.err, HasSubstr("vela: port: the simulated board behind a simulated FTDI adapter, TCK 1 MHz "
                                  "(VELA_PORT=sim:ftdi)\n"));
  const struct {
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {{{"VELA_FTDI_KHZ", "40000"}},
       "vela: VELA_FTDI_KHZ: \"40000\" is no TCK rate of an FTDI adapter; give kHz from 1 to 30000 (unset: 6000)\n"},
      {{{"VELA_FTDI_WIRING", "sda=ADBUS1"}},
       "vela: VELA_FTDI_WIRING: ADBUS1 is a JTAG pin of the MPSSE engine; put sda on ADBUS4-ADBUS7 or ACBUS0-ACBUS7\n"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env = c.env;
    // The cases are constant, so the port is added to a copy. The message must be the whole of
    // standard error: the bad setting ends the run before anything else is reported.
    env.emplace("VELA_PORT", "sim:ftdi");
    ProcessResult r = Run({"identify"}, env);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Vela, PortOptionOverridesVelaPort) {
  // The device in VELA_PORT does not exist, so success means that the option was used in its
  // place. The last run of this test shows that the same setting fails on its own.
  ProcessResult r = Run({"--port", "sim", "identify"}, {{"VELA_PORT", "ppdev:/nonexistent/parport"}});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  ProcessResult after = Run({"identify", "--port", "sim", "-q"}, {{"VELA_PORT", "ppdev:/nonexistent/parport"}});
  EXPECT_EQ(after.exitStatus, 0) << after.err;  // global options go after the command too
  // Writes to /dev/full fail as on a full disk. It takes a shell to redirect there. The command
  // itself works, but a result that did not reach its reader counts as a failure.
  ProcessResult full = RunProcess({"/bin/sh", "-c", std::string(VELA_CLI_PATH) + " --port sim identify >/dev/full"});
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_THAT(full.err, HasSubstr("vela: standard output: write error"));
  ProcessResult bad = Run({"identify"}, {{"VELA_PORT", "ppdev:/nonexistent/parport"}});
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_THAT(bad.err, HasSubstr("vela: VELA_PORT=ppdev: cannot open /nonexistent/parport"));
}

TEST_F(Vela, ProgressShowsOnATerminalOnly) {
  const std::string hex = ObjcopyHex("p.hex", RandomBytes(2048, 5));
  std::vector<std::string> argv{VELA_CLI_PATH, "ram", "load", hex};
  ProcessResult terminal = RunProcessOnTerminal(argv, Env({}));
  EXPECT_EQ(terminal.exitStatus, 0);
  // 2048 bytes are the 2.0 KiB of the message. The carriage return in front draws each state over
  // the last one, so the first and the final state are both in the captured text.
  EXPECT_THAT(terminal.err, HasSubstr("\rvela: ram load   0% 0.0 KiB of 2.0 KiB"));
  EXPECT_THAT(terminal.err, HasSubstr("\rvela: ram load 100% 2.0 KiB of 2.0 KiB"));
  EXPECT_THAT(terminal.err, Not(HasSubstr(".....")));  // the library's marks stay hidden

  // Placed right after the program's name, ahead of the command, and on a terminal, where progress
  // would otherwise be drawn.
  argv.insert(argv.begin() + 1, "-q");
  ProcessResult quiet = RunProcessOnTerminal(argv, Env({}));
  EXPECT_EQ(quiet.exitStatus, 0);
  EXPECT_EQ(quiet.err, "");
  // On a pipe: see RamLoadTakesWhatObjcopyWrites.

  // An SVF play counts the file's bytes for the percent, and its statements.
  ProcessResult svf = RunProcessOnTerminal({VELA_CLI_PATH, "svf", DataFile("xc95108_vendor.svf")}, Env({}));
  EXPECT_EQ(svf.exitStatus, 0);
  EXPECT_THAT(svf.err, HasSubstr("\rvela: svf   0% 0.0 KiB of 5.0 KiB, 0 statements"));
  EXPECT_THAT(svf.err, HasSubstr("\rvela: svf 100% 5.0 KiB of 5.0 KiB, 32 statements, "));
  ProcessResult quietSvf = RunProcessOnTerminal({VELA_CLI_PATH, "-q", "svf", DataFile("xc95108_vendor.svf")}, Env({}));
  EXPECT_EQ(quietSvf.exitStatus, 0);
  EXPECT_EQ(quietSvf.err, "");

  // A fatal message from the subset player ends the program at once; the
  // line is cleared before it and never drawn again: the message stays last.
  WriteFile(Path("fatal.svf"), "SIR 8 TDI (fe)\nFOO 32\n");
  ProcessResult fatal = RunProcessOnTerminal({VELA_CLI_PATH, "svf", "--subset", Path("fatal.svf")}, Env({}));
  EXPECT_EQ(fatal.exitStatus, 1);
  EXPECT_THAT(fatal.err, HasSubstr("vela FATAL ERROR: unknown SVF command: FOO\r\n"));
  // The carriage return and the escape sequence, which erases to the end of the line, take the
  // progress line away before the message. The "\r\n" at the line ends comes from the terminal,
  // which adds the carriage return to the program's newline.
  EXPECT_THAT(fatal.err, testing::EndsWith("\r\x1b[Kvela FATAL ERROR: unknown SVF command: FOO\r\n"
                                           "vela: Abnormal termination of program\r\n"));
}

}  // namespace
