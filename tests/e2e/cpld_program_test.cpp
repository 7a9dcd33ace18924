// The CPLD programming commands as a user runs them, on the simulated board:
// program, verify, read back, erase, blank-check and usercode, the SVF that
// jed2svf writes played by vela svf, the simulated faults, and the command
// lines and files that are refused. The board's waits are fast (its clock
// moves on, the host does not wait) but where Ctrl-C has to find a run under way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/JedecDesign.h"
#include "common/Subprocess.h"
#include "vela/data/JedecFile.h"

namespace {

using vela::test::ProcessResult;
using vela::test::TestDesign;

const std::string warning =
    "vela: warning: the CPLD's outputs float while it is in ISP mode: the RAM and the decoder are cut off until it "
    "is done\n";

// Standard error without the floating-outputs warning.
std::string WithoutWarning(std::string err) {
  // Removes one occurrence, so a warning printed twice would still fail an exact comparison. Text
  // without the warning comes back unchanged.
  const std::size_t at = err.find(warning);
  if (at != std::string::npos) err.erase(at, warning.size());
  return err;
}

class CpldProgram : public testing::Test {
 protected:
  void SetUp() override { dir = vela::test::MakeScratchDir("cpld_e2e"); }
  void TearDown() override {
    // With an error code, a folder that cannot be removed does not throw and fail a test that has
    // passed.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::map<std::string, std::string> Env(const std::string& state, const std::string& chip,
                                         const std::string& fault, const std::string& revision = "") const {
    return {{"VELA_PORT", "sim"},
            {"VELA_SIM_STATE", dir + "/" + state},
            {"VELA_SIM_CHIP", chip},
            {"VELA_SIM_REVISION", revision.empty() ? vela::test::unsetVariable : revision},
            {"VELA_SIM_FAST_WAITS", "1"},
            {"VELA_SIM_FAULT", fault.empty() ? vela::test::unsetVariable : fault},
            {"VELA_SIM_VCD", vela::test::unsetVariable}};
  }
  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VELA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  ProcessResult Run(const std::vector<std::string>& args, const std::string& state = "board.state",
                    const std::string& chip = "xc9572", const std::string& fault = "",
                    const std::string& revision = "") {
    return vela::test::RunProcess(Argv(args), Env(state, chip, fault, revision), 120);
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    // Binary mode keeps Windows from writing LF as CR-LF. The temporary stream closes at the end
    // of this statement, so the text is on disk before a child process opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  JedecFile ReadBack(const std::string& path) {
    std::ifstream is(path, std::ios::binary);
    JedecFile file;
    JedecError error;
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    // After a parse failure the caller's own comparison still runs.
    EXPECT_TRUE(ReadJedec(is, file, error)) << JedecMessage(path, error);
    return file;
  }

  std::string dir;
};

TEST_F(CpldProgram, ProgramReadBackVerifyAndUsercodeAgreeWithTheFile) {
  const JedecFile design = TestDesign(xc9500Devices[1], 11);
  const std::string jed = Write("design.jed", vela::test::JedecText(design));

  ProcessResult r = Run({"program", jed});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, warning);
  char usercode[16];
  std::snprintf(usercode, sizeof usercode, "0x%08X", XC9500Usercode(design.fuses));
  EXPECT_EQ(r.out, "XC9572: programmed from " + jed + ", 5760 words, verified, USERCODE " + usercode + "\n");

  r = Run({"read", dir + "/back.jed"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "XC9572: 41472 fuses read into " + dir + "/back.jed\n");
  const JedecFile back = ReadBack(dir + "/back.jed");
  EXPECT_TRUE(back.fuses == design.fuses);
  EXPECT_EQ(back.device, "XC9572");

  r = Run({"verify", jed});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "XC9572: the fuses match " + jed + "\n");
  // Both reads verify the part; -v says which was used.
  for (const bool wholeWords : {false, true}) {
    r = Run(wholeWords ? std::vector<std::string>{"-v", "verify", "--whole-words", jed}
                       : std::vector<std::string>{"-v", "verify", jed});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr(wholeWords ? "vela: verify: 5760 words, FVFY, each word's echo checked whole"
                                                     : "vela: verify: 5760 words, FVFY then FVFYI, each word's data "
                                                       "and status checked, the first word of each FB alone"));
  }
  r = Run({"blank-check"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_THAT(r.err, testing::HasSubstr("vela: blank-check: not blank: "));
  r = Run({"usercode"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, std::string("XC9572: USERCODE ") + usercode + "\n");
  // A file's USERCODE, with its text when the bytes are printable.
  r = Run({"usercode", jed}, "untouched.state");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, jed + ": USERCODE " + usercode + "\n");
  JedecFile named = design;
  for (unsigned bit = 0; bit < 32; ++bit) named.fuses[XC9500UsercodeFuse(bit)] = (0x7A383074u >> bit & 1) == 0;
  r = Run({"usercode", Write("named.jed", vela::test::JedecText(named))}, "untouched.state");
  EXPECT_EQ(r.out, dir + "/named.jed: USERCODE 0x7A383074 (\"z80t\")\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/untouched.state"));

  // -v says which erase: FBULK from revision 2 on, FERASE below.
  r = Run({"-v", "erase"}, "board.state", "xc9572", "", "2");
  EXPECT_THAT(r.err, testing::HasSubstr("vela: erase: XC9572 revision 2, FBULK of the main and the UIM areas, 2500 "
                                        "ms each\n"));
  EXPECT_EQ(r.out, "XC9572: erased\n");
  r = Run({"-v", "program", jed});
  EXPECT_THAT(r.err, testing::HasSubstr("vela: erase: XC9572 revision 0, FERASE of each FB's main and UIM area (no "
                                        "bulk erase below revision 2), 2500 ms each\n"));
  EXPECT_EQ(r.exitStatus, 0) << r.err;
}

// The same design as an SVF, played into a blank board by the standard
// player, which checks every status and read-back in it; then its
// verify-only form.
TEST_F(CpldProgram, TheSvfsJed2svfWritesLeaveTheFilesFuses) {
  const JedecFile design = TestDesign(xc9500Devices[1], 11);
  const std::string jed = Write("design.jed", vela::test::JedecText(design));
  ProcessResult r = Run({"jed2svf", jed, "-o", dir + "/design.svf"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = Run({"svf", dir + "/design.svf"}, "other.state");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  r = Run({"read", dir + "/other.jed"}, "other.state");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(ReadBack(dir + "/other.jed").fuses == design.fuses);

  // Its verify-only part passes on that board and fails once it is erased.
  r = Run({"jed2svf", jed, "-o", dir + "/verify.svf", "--verify-only"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(Run({"svf", dir + "/verify.svf"}, "other.state").exitStatus, 0);
  r = Run({"erase"}, "other.state");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "XC9572: erased\n");
  EXPECT_EQ(Run({"blank-check"}, "other.state").out, "XC9572: blank\n");
  r = Run({"svf", dir + "/verify.svf"}, "other.state");
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_THAT(r.err, testing::HasSubstr("SDR TDO mismatch"));
}

// A part without the bulk erase ignores FBULK: the player stops at the
// erase's status check; the per-block erase programs it.
TEST_F(CpldProgram, APartWithoutTheBulkEraseTakesThePerBlockEraseSvf) {
  const JedecFile design = TestDesign(xc9500Devices[1], 11);
  const std::string jed = Write("design.jed", vela::test::JedecText(design));
  ProcessResult r = Run({"jed2svf", jed, "-o", dir + "/design.svf"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  r = Run({"svf", dir + "/design.svf"}, "early.state", "xc9572", "", "0");
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_THAT(r.err, testing::HasSubstr("SDR TDO mismatch"));
  r = Run({"jed2svf", "--per-block-erase", jed, "-o", dir + "/early.svf"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(Run({"svf", dir + "/early.svf"}, "early.state", "xc9572", "", "0").exitStatus, 0);
  EXPECT_EQ(Run({"verify", jed}, "early.state").exitStatus, 0);
}

// A read-protecting design verifies in the SVF, then locks the part.
TEST_F(CpldProgram, AReadProtectingSvfVerifiesThenLocksThePart) {
  const JedecFile design = TestDesign(xc9500Devices[1], 11);
  JedecFile locking = design;
  locking.fuses[XC9500ProtectFuses(xc9500Devices[1], true)[0]] = 0;
  const std::string locked = Write("locking.jed", vela::test::JedecText(locking));
  ProcessResult r = Run({"jed2svf", locked, "-o", dir + "/locking.svf"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(r.err, testing::HasSubstr("sets read protection"));
  r = Run({"svf", dir + "/locking.svf"}, "locked.state");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(Run({"verify", locked}, "locked.state").exitStatus, 2);
}

#ifndef _WIN32  // SIGKILL
// A run killed outright (SIGKILL, a crash) in the middle of an erase or of
// programming leaves the part as a real one would be: an erase begun leaves
// its area not known to be erased, and the words programmed stay programmed.
// The old design no longer verifies. The cue is the array's journal beside
// the state file: its first erase, then its first word. The run's waveform
// goes to a FIFO that the test reads while it looks for the cue and leaves
// unread once it is there: the run then stops within the pipe's buffer of
// port accesses, however fast or slow either process runs, and the kill
// lands before the programming ends.
TEST_F(CpldProgram, AProgramKilledInTheEraseOrInProgrammingLeavesThePartHalfDone) {
  const std::string a = Write("a.jed", vela::test::JedecText(TestDesign(xc9500Devices[1], 3)));
  const std::string b = Write("b.jed", vela::test::JedecText(TestDesign(xc9500Devices[1], 4)));
  const std::string journal = dir + "/board.state.journal";
  const std::string wave = dir + "/wave.vcd";
  ASSERT_EQ(::mkfifo(wave.c_str(), 0600), 0) << std::strerror(errno);
  const std::map<std::string, std::string> env = {{"VELA_PORT", "sim"},
                                                  {"VELA_SIM_STATE", dir + "/board.state"},
                                                  {"VELA_SIM_CHIP", "xc9572"},
                                                  {"VELA_SIM_FAULT", vela::test::unsetVariable},
                                                  {"VELA_SIM_VCD", wave}};
  for (const std::string cue : {"\nerase ", "\nword "}) {
    SCOPED_TRACE(cue.substr(1));
    ASSERT_EQ(Run({"program", a}).exitStatus, 0);
    std::string lines;
    {
      const int reader = ::open(wave.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0) << std::strerror(errno);
      vela::test::BackgroundProcess run({VELA_CLI_PATH, "program", b}, env);
      // A guard against a hang only: the run moves on as the waveform is read.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (lines.find(cue) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
        pollfd ready{reader, POLLIN, 0};
        ::poll(&ready, 1, 10);
        char buffer[4096];
        const bool read = ::read(reader, buffer, sizeof buffer) > 0;
        std::ifstream is(journal, std::ios::binary);
        lines.assign(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
        if (!read && !run.Running()) break;
      }
      EXPECT_NE(lines.find(cue), std::string::npos) << lines;
      run.Stop(SIGKILL, 60);
      ::close(reader);
      if (lines.find(cue) == std::string::npos) return;
    }
    std::ifstream is(journal, std::ios::binary);
    lines.assign(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
    // What the journal says the kill cut: an erase begun and not ended, or
    // programming before its last word.
    const std::size_t lastLine = lines.rfind('\n', lines.size() - 2);
    const bool inErase = lines.compare(lastLine + 1, 6, "erase ") == 0;
    std::size_t words = 0;
    for (std::size_t at = 0; (at = lines.find("\nword ", at)) != std::string::npos; ++at) ++words;
    EXPECT_EQ(Run({"verify", a}).exitStatus, 2);
    if (inErase || words != 0) {
      EXPECT_EQ(Run({"blank-check"}).exitStatus, 2);
    }
    if (words < 5760) {
      EXPECT_EQ(Run({"verify", b}).exitStatus, 2);
    }
    // The next run folded the journal into the state file.
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
}
#endif

TEST_F(CpldProgram, EachSimulatedFaultGivesOneLineAndStatus2) {
  JedecFile design = BlankJedec(xc9500Devices[2], "XC95108-10-PC84");
  design.fuses[0] = 0;  // FB 0, row 0, column 0, bit 0: the first word programs a fuse
  const std::string jed = Write("design.jed", vela::test::JedecText(design));
  struct Case {
    const char* fault;
    std::string chip;
    const char* line;
    bool wholeWords = false;
  };
  const char* stuck =
      "vela: program: 1 words still reported a failed status after 32 pulses: FB 0, row 0, column 0 (address "
      "0x00000)\n"
      "vela: verify: FB 0, row 0, column 0 (address 0x00000): fuses 0-7 read 11111111, the file gives 01111111\n"
      "vela: verify: 1 of 9720 words differ from the file\n";
  const Case cases[] = {
      {"fuse-stuck=0:0", "xc95108", stuck},
      {"fuse-stuck=0:0", "xc95108", stuck, true},
      {"erase-fails", "xc95108",
       "vela: erase of the main area of FB 0 failed: status 00 (not finished after 2 erases of 2500 ms)\n"},
      {"write-protected", "xc95108",
       "vela: the XC95108 is write-protected (IR capture bit 2): program and erase refused; --unlock overrides the "
       "protection (an erase at address 0x1AA55) and erases the part\n"},
      {"", "xc9572", "vela: the file is for an XC95108, but the board carries an XC9572 (IDCODE 0x09504093)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + (c.wholeWords ? " --whole-words" : ""));
    std::vector<std::string> args{"program", jed};
    if (c.wholeWords) args.insert(args.begin() + 1, "--whole-words");
    const ProcessResult r = Run(args, std::string("state-") + c.chip + c.fault, c.chip, c.fault);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(WithoutWarning(r.err), c.line);
    EXPECT_EQ(r.out, "");
  }
}

// A write-protected, recycled part: --unlock erases it with a warning, the
// failed status of a word that verifies is a warning, and a file that sets
// protection is warned of before anything is erased.
// The floating-outputs warning comes once the chip is checked, so a wrong
// chip is refused without it, and never under -q.
TEST_F(CpldProgram, TheIspWarningComesAfterTheChipCheckAndNotUnderQuiet) {
  const std::string jed = Write("d.jed", vela::test::JedecText(TestDesign(xc9500Devices[2], 5)));  // an XC95108's
  for (const char* command : {"verify", "read", "blank-check"}) {
    const std::vector<std::string> args =
        std::string(command) == "verify" ? std::vector<std::string>{command, jed}
        : std::string(command) == "read" ? std::vector<std::string>{command, dir + "/back.jed"}
                                         : std::vector<std::string>{command};
    ProcessResult r = Run(args, "chip.state", "xc9572");
    if (std::string(command) == "verify") {
      EXPECT_EQ(r.exitStatus, 2) << r.err;  // the file is an XC95108's
      EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("ISP mode"))) << command;
    }
    std::vector<std::string> quiet{"-q"};
    quiet.insert(quiet.end(), args.begin(), args.end());
    r = Run(quiet, "chip.state", "xc9572");
    EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("ISP mode"))) << command;
  }
  ProcessResult r = Run({"blank-check"}, "chip.state", "xc9572");
  EXPECT_EQ(r.err, warning);
}

TEST_F(CpldProgram, UnlockRecycledPartsAndProtectionAreWarnedOf) {
  JedecFile design = TestDesign(xc9500Devices[2], 12);
  design.fuses[XC9500ProtectFuses(xc9500Devices[2], true)[0]] = 0;
  const std::string jed = Write("locking.jed", vela::test::JedecText(design));
  const std::string protection =
      "vela: warning: " + jed +
      " sets read protection: once programmed, the part reads as all 1s (its design can no longer be read back or "
      "verified) until it is erased\n";
  ProcessResult r = Run({"program", jed}, "locked.state", "xc95108", "write-protected");
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.err.find(protection), 0u) << r.err;
  r = Run({"program", "--unlock", jed}, "locked.state", "xc95108", "write-protected,status-fails=62");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, protection +
                       "vela: warning: --unlock: the XC95108 is write-protected; unlocking it (an erase at address "
                       "0x1AA55) and erasing it\n" +
                       warning +
                       "vela: warning: program: 1 words still reported a failed status after 32 pulses: FB 0, row 3, "
                       "column 2 (address 0x00062); yet every word verifies (recycled parts are known to report so)\n");
  // Verified before it locked itself: the part now reads as all 1s.
  r = Run({"verify", jed}, "locked.state", "xc95108");
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_THAT(r.err, testing::HasSubstr("is read-protected (IR capture bit 3)"));
}

#ifndef _WIN32
// Ctrl-C during the erase stops at a safe point, says where the part is and
// exits 130.
TEST_F(CpldProgram, CtrlCStopsAtASafePointAndSaysThePartsState) {
  const std::string jed = Write("design.jed", vela::test::JedecText(TestDesign(xc9500Devices[1], 13)));
  std::map<std::string, std::string> env = Env("board.state", "xc9572", "", "2");
  env["VELA_SIM_FAST_WAITS"] = "0";
  vela::test::BackgroundProcess run(Argv({"-v", "program", jed}), env);
  ASSERT_TRUE(run.WaitForErr("vela: erase: ", 60)) << run.Err();
  const ProcessResult r = run.Stop(SIGINT, 60);
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  // Where it stopped depends on when the signal came: any safe point.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("\nvela: interrupted: the XC9572 is (as it was: not erased|partly erased \\([01] of 2 areas\\); "
                        "run vela erase or "
                        "vela program again|erased; run vela program again|partly programmed: [0-9]+ of 5760 words; "
                        "run vela program again)\n")))
      << r.err;
  EXPECT_EQ(r.out, "");
}
#endif

TEST_F(CpldProgram, RefusedCommandLinesAndFilesTouchNoBoard) {
  const std::string jed = Write("design.jed", vela::test::JedecText(TestDesign(xc9500Devices[2])));
  std::string broken = vela::test::JedecText(TestDesign(xc9500Devices[2]));
  // Moves one fuse field to the end of the device. The last valid fuse is 69983, so of the digits
  // starting at 69980 the fifth, fuse 69984, is the first one outside. Both strings are 9
  // characters long, so the line numbers stay as they were. If the text had no such field,
  // `replace` would throw.
  broken.replace(broken.find("L0000040 "), 9, "L0069980 ");
  const std::string bad = Write("broken.jed", broken);
  // The literal is split after \x03 because a hex escape takes in every hex digit that follows,
  // and the zeros would become part of it.
  const std::string xl = Write("xl.jed", "\x02QF69984*\nF1*\nN DEVICE XC95108XL-10-TQ100*\n\x03" "0000\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each message is compared in full, including the line number for the file errors. Only the
  // conflicting options add the second line that points to the help.
  const Case cases[] = {
      {{"program", bad}, "vela: " + bad + ":10: fuse 69984 (L69980 from line 10) is past QF 69984\n"},
      {{"program", xl},
       "vela: " + xl + ":3: N DEVICE \"XC95108XL-10-TQ100\": the XC95108XL is a 3.3/2.5 V part, programmed by "
       "another algorithm; only the 5 V XC9536, XC9572 and XC95108 are supported\n"},
      {{"program", dir + "/missing.jed"}, "vela: " + dir + "/missing.jed: No such file or directory\n"},
      {{"program", "--no-erase", jed},
       "vela: --no-erase: not offered: programming can only clear fuses, so every program run erases the CPLD "
       "first\n"},
      {{"program", "--pulse-us", "100", jed},
       "vela: --pulse-us: 100 is below the XC95108's program pulse of 160 us: waits can be made longer, never "
       "shorter\n"},
      {{"erase", "--erase-ms", "1000"},
       "vela: --erase-ms: 1000 is below the erase time of 1300 ms: waits can be made longer, never shorter\n"},
      {{"jed2svf", jed, "-o", dir + "/x.svf", "--erase-only", "--verify-only"},
       "vela: --erase-only excludes --verify-only\n"
       "vela: see 'vela --help', or 'vela COMMAND --help'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The chip matches the good design, so a device mismatch cannot be the cause of a refusal. All
    // cases share one state name, which lets the single check after the loop cover them all.
    const ProcessResult r = Run(c.args, "untouched.state", "xc95108");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // A missing state file is the evidence that no command got as far as the board. The missing SVF
  // shows that the conflicting options were refused before the output was created.
  EXPECT_FALSE(std::filesystem::exists(dir + "/untouched.state"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.svf"));
}

}  // namespace
