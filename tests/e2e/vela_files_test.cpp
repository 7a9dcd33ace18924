// The vela program's files end to end on the simulated board: S-record and
// raw binary images checked against srec_cat and objcopy, standard input and
// output, pipes and process substitution, the read-back after a load, -v,
// and Ctrl-C or SIGTERM in the middle of the work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/Portable.h"
#include "common/ScratchDirTest.h"
#include "common/Subprocess.h"
#include "vela/startup/PortSetting.h"
#include "vela/sim/SimStateFile.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using namespace vela::test;

std::string DataFile(const std::string& name) { return std::string(VELA_SOURCE_DIR) + "/tests/data/" + name; }

class VelaFiles : public vela::test::ScratchDirTest {
 protected:
  VelaFiles() : ScratchDirTest("vela_files") {}

  std::map<std::string, std::string> Env(std::map<std::string, std::string> env = {}) const {
    // emplace does not replace an existing key, so what a test passes wins: with VELA_SIM_FAULT
    // set to addr3=1 by the caller, the default for it below is ignored.
    env.emplace("VELA_PORT", "sim");
    env.emplace("VELA_SIM_STATE", stateFile);
    env.emplace("VELA_SIM_FAULT", vela::test::unsetVariable);
    env.emplace("VELA_SIM_CHIP", vela::test::unsetVariable);
    return env;
  }

  ProcessResult Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{VELA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, Env(std::move(env)));
  }

  // A command line for bash, with the program as $V.
  ProcessResult Bash(const std::string& command) {
    // The cd lets commands use bare names such as in.hex, and bash is named because plain sh may
    // lack <(...). Without pipefail a pipeline's status is that of its last command, so "$V ... |
    // cmp" reports the comparison, not the program.
    return RunProcess({"/bin/bash", "-c", "V=" + std::string(VELA_CLI_PATH) + "; cd '" + dir + "' && " + command},
                      Env());
  }

  // An outside program (srec_cat, objcopy); its standard error must stay empty.
  void Shell(const std::string& command) {
    const std::string errFile = dir + "/shell.err";
    // An ASSERT in a helper leaves only the helper; the calling test goes on and its later checks
    // run.
    ASSERT_EQ(std::system(("cd '" + dir + "' && " + command + " 2>'" + errFile + "'").c_str()), 0) << command;
    EXPECT_EQ(ReadFile(errFile), "") << command;
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  std::vector<std::uint8_t> Ram() {
    // Reads the state file directly instead of through "ram save", so a mistake in loading cannot
    // be hidden by a matching one in saving.
    vela::sim::SimState state;
    std::string error;
    EXPECT_TRUE(vela::sim::LoadSimState(stateFile, state, error)) << error;
    return state.ram;
  }
  // The end is exclusive: 0xFC00 to 0x10400 gives 0x800 bytes. The range must lie within the RAM,
  // since the iterators are not checked.
  std::string RamBytes(std::uint32_t from, std::uint32_t to) {
    const std::vector<std::uint8_t> ram = Ram();
    return std::string(ram.begin() + from, ram.begin() + to);
  }

};

TEST_F(VelaFiles, SRecordsAndRawBytesMeetSrecCatAndObjcopy) {
  // Across the 64 KB boundary: srec_cat and objcopy write S2 records there.
  const std::string bytes = RandomText(0x800, 1);
  WriteFile(Path("in.bin"), bytes);
  Shell("srec_cat in.bin -binary -offset 0xFC00 -o a.srec");
  ProcessResult load = Run({"ram", "load", "--format", "srec", Path("a.srec")});
  ASSERT_EQ(load.exitStatus, 0) << load.err;
  EXPECT_EQ(RamBytes(0xFC00, 0x10400), bytes);
  Shell("objcopy -I binary -O srec --change-addresses 0xFC00 in.bin b.srec");
  ProcessResult verify = Run({"ram", "verify", "--format", "srec", Path("b.srec")});
  EXPECT_EQ(verify.exitStatus, 0) << verify.err;
  // 16- and 32-bit addresses, as srec_cat writes them when told to.
  Shell("srec_cat in.bin -binary -crop 0 0x100 -offset 0x100 -address-length=2 -o s1.srec");
  Shell("srec_cat in.bin -binary -offset 0xFC00 -address-length=4 -o s3.srec");
  EXPECT_THAT(ReadFile(Path("s1.srec")), HasSubstr("\nS1"));
  EXPECT_THAT(ReadFile(Path("s3.srec")), HasSubstr("\nS3"));
  EXPECT_EQ(Run({"ram", "verify", "--format", "srec", Path("s3.srec")}).exitStatus, 0);
  EXPECT_EQ(Run({"ram", "load", "--format", "srec", Path("s1.srec")}).exitStatus, 0);
  EXPECT_EQ(RamBytes(0x100, 0x200), bytes.substr(0, 0x100));

  // Our S-records and raw bytes, read by both tools.
  ProcessResult save = Run({"ram", "save", "--format", "srec", "--from", "FC00", "--to", "10400", Path("out.srec")});
  ASSERT_EQ(save.exitStatus, 0) << save.err;
  Shell("srec_cat out.srec -offset -0xFC00 -o out1.bin -binary");
  Shell("objcopy -I srec -O binary out.srec out2.bin");
  EXPECT_EQ(ReadFile(Path("out1.bin")), bytes);
  EXPECT_EQ(ReadFile(Path("out2.bin")), bytes);
  ProcessResult raw = Run({"ram", "save", "--format", "bin", "--from", "0xFC00", "--to", "0x10400", Path("out.bin")});
  ASSERT_EQ(raw.exitStatus, 0) << raw.err;
  EXPECT_EQ(ReadFile(Path("out.bin")), bytes);

  // Raw bytes placed with --at, checked through srec_cat's Intel hex of them.
  WriteFile(Path("top.bin"), bytes.substr(0, 0x400));
  ProcessResult at = Run({"ram", "load", "--format", "bin", "--at", "1FC00", Path("top.bin")});
  ASSERT_EQ(at.exitStatus, 0) << at.err;
  Shell("srec_cat top.bin -binary -offset 0x1FC00 -o top.hex -intel");
  EXPECT_EQ(Run({"ram", "verify", Path("top.hex")}).exitStatus, 0);
  EXPECT_EQ(Run({"ram", "verify", "--format", "bin", "--at", "0x1FC00", Path("top.bin")}).exitStatus, 0);
  ProcessResult past = Run({"ram", "load", "--format", "bin", "--at", "1FC01", Path("top.bin")});
  EXPECT_EQ(past.exitStatus, 1);
  EXPECT_THAT(past.err, HasSubstr("1024 bytes from 0x1FC01 run to 0x20000, beyond the last address 0x1FFFF"));

  // A checksum srec_cat would refuse is refused here too, naming the line.
  std::string text = ReadFile(Path("a.srec"));
  const std::size_t second = text.find('\n') + 1;
  const std::size_t end = text.find('\n', second);
  text[end - 1] = text[end - 1] == '0' ? '1' : '0';
  WriteFile(Path("bad.srec"), text);
  ASSERT_NE(std::system(("srec_info '" + Path("bad.srec") + "' >/dev/null 2>&1").c_str()), 0);
  ProcessResult bad = Run({"ram", "load", "--format", "srec", Path("bad.srec")});
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_THAT(bad.err, HasSubstr(Path("bad.srec") + ":2: invalid checksum"));
}

TEST_F(VelaFiles, AFileOfAnotherFormatGetsAHint) {
  WriteFile(Path("data.bin"), std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10) + RandomText(200, 2));
  WriteFile(Path("data.srec"), "S00600004844521B\nS1051234AABB4F\nS9030000FC\n");
  WriteFile(Path("data.hex"), ":0100000041BE\n:00000001FF\n");
  struct Case {
    std::vector<std::string> args;
    std::string hint;
  };
  const Case cases[] = {
      {{"ram", "load", Path("data.bin")}, "data.bin: this looks like a binary file: use --format bin"},
      {{"ram", "verify", Path("data.srec")}, "data.srec: this looks like an S-record file: use --format srec"},
      {{"ram", "load", "--format", "srec", Path("data.hex")}, "this looks like an Intel hex file: use --format ihex"},
      // Raw bytes that read whole as a hex file are no raw bytes.
      {{"ram", "load", "--format", "bin", Path("data.hex")}, "this looks like an Intel hex file: use --format ihex"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exitStatus, 1) << c.hint;
    EXPECT_THAT(r.err, HasSubstr(c.hint));
    EXPECT_EQ(access(stateFile.c_str(), F_OK), -1) << "the board was touched: " << c.hint;
  }
  // No hint where the file is what was asked for, only wrong.
  WriteFile(Path("cut.hex"), ":0100000041BE\n");
  EXPECT_THAT(Run({"ram", "load", Path("cut.hex")}).err, Not(HasSubstr("looks like")));
}

TEST_F(VelaFiles, DashIsStandardInputOrOutputAndPipesAreReadWhole) {
  const std::string bytes = RandomText(0x200, 3);
  WriteFile(Path("in.bin"), bytes);
  Shell("srec_cat in.bin -binary -offset 0x40 -o in.hex -intel");
  ProcessResult load = Bash("$V ram load - < in.hex");
  ASSERT_EQ(load.exitStatus, 0) << load.err;
  EXPECT_EQ(RamBytes(0x40, 0x240), bytes);
  EXPECT_EQ(Bash("cat in.hex | $V ram verify -").exitStatus, 0);
  EXPECT_EQ(Bash("$V ram verify --format srec <(srec_cat in.hex -intel -o - )").exitStatus, 0);
  ProcessResult out = Bash("$V ram save --format bin --from 40 --to 240 - | cmp - in.bin");
  EXPECT_EQ(out.exitStatus, 0) << out.err << out.out;
  EXPECT_EQ(access(Path("-").c_str(), F_OK), -1);  // no file named "-"
  ProcessResult hex = Bash("$V ram save --from 40 --to 240 - | srec_cat - -intel -offset -0x40 -o - -binary | cmp - in.bin");
  EXPECT_EQ(hex.exitStatus, 0) << hex.err << hex.out;

  const std::string svf = DataFile("xc95108_vendor.svf");
  EXPECT_EQ(Bash("$V svf - < '" + svf + "'").exitStatus, 0);
  ProcessResult substituted = Bash("$V svf <(cat '" + svf + "')");
  EXPECT_EQ(substituted.exitStatus, 0) << substituted.err;
  ProcessResult check = Bash("cat '" + svf + "' | $V svf --check -");
  EXPECT_EQ(check.out, "standard input: 32 statements, 4942 scan bits\n");
  ProcessResult broken = Bash("$V svf - < '" + DataFile("broken_unknown_command.svf") + "'");
  EXPECT_EQ(broken.exitStatus, 1);
  EXPECT_THAT(broken.err, HasSubstr("standard input:5: unknown command 'SDRX'"));
}

// vela svf checks a file and then plays it, reading it twice from the
// disk and never holding it; input that cannot be read again is held once.
TEST_F(VelaFiles, SvfStreamsAFileAndHoldsOtherInputOnce) {
  // A child's peak counts the memory of the process that forked it until it
  // runs the program: under valgrind, valgrind's own.
  if (vela::test::UnderValgrind()) GTEST_SKIP() << "under valgrind, whose memory the children's peaks include";
  // About 40 MB of comments before one statement: the check and the play
  // each read all of it.
  std::string svf;
  const std::string comment = "// a comment line, no statement on it, and some words to make it long\n";
  svf.reserve(600000 * comment.size() + 20);
  for (int i = 0; i < 600000; ++i) svf += comment;
  svf += "SIR 8 TDI (01);\n";
  WriteFile(Path("long.svf"), svf);
  const long sizeKiB = static_cast<long>(svf.size() / 1024);
  std::string().swap(svf);

  const ProcessResult file = Run({"-v", "svf", Path("long.svf")});
  ASSERT_EQ(file.exitStatus, 0) << file.err;
  EXPECT_THAT(file.err, HasSubstr("svf play of " + Path("long.svf") + ": "));
  const ProcessResult input = Bash("$V svf - < long.svf");
  ASSERT_EQ(input.exitStatus, 0) << input.err;
  const ProcessResult pipe = Bash("cat long.svf | $V svf -");
  ASSERT_EQ(pipe.exitStatus, 0) << pipe.err;
  EXPECT_LT(file.peakResidentKiB + sizeKiB / 2, input.peakResidentKiB);
  EXPECT_LT(input.peakResidentKiB, file.peakResidentKiB + sizeKiB * 3 / 2);
  EXPECT_LT(pipe.peakResidentKiB, file.peakResidentKiB + sizeKiB * 3 / 2);
}

TEST_F(VelaFiles, RamLoadReadsBackAndNoVerifySkipsIt) {
  WriteFile(Path("in.bin"), RandomText(0x100, 4));
  // Address line 3 stuck high: every write lands on another address.
  ProcessResult faulty = Run({"ram", "load", "--format", "bin", Path("in.bin")}, {{"VELA_SIM_FAULT", "addr3=1"}});
  EXPECT_EQ(faulty.exitStatus, 2);
  EXPECT_THAT(faulty.err, HasSubstr("bytes differ from " + Path("in.bin")));
  ProcessResult skipped =
      Run({"ram", "load", "--no-verify", "--format", "bin", Path("in.bin")}, {{"VELA_SIM_FAULT", "addr3=1"}});
  EXPECT_EQ(skipped.exitStatus, 0) << skipped.err;
  EXPECT_EQ(skipped.err, "");
}

TEST_F(VelaFiles, VerboseSaysPortChipStepsAndAccesses) {
  ProcessResult r = Run({"-v", "ram", "save", "--to", "10", "-"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  vela::PortSetting port;
  std::string error;
  ASSERT_TRUE(vela::ParsePortSetting(vela::test::SimPortSetting().c_str(), port, error));
  const std::string rate = port.kind == vela::PortSetting::Kind::SimFtdi ? ", TCK 6 MHz" : "";
  EXPECT_THAT(r.err, HasSubstr("vela: port: " + vela::DescribePortSetting(port) + rate + " (VELA_PORT=" + port.Text() +
                               ")\n"));
  EXPECT_THAT(r.err, testing::ContainsRegex("vela: chip: XC95108 \\(IDCODE 0x09506093\\): [0-9.]+ s, [1-9][0-9]* port accesses\n"));
  EXPECT_THAT(r.err, testing::ContainsRegex("vela: ram save: 16 bytes read: [0-9.]+ s, [1-9][0-9]* port accesses\n"));
  EXPECT_THAT(r.err, testing::ContainsRegex("vela: port accesses in all: [1-9][0-9]* \\([0-9]+ reads, [0-9]+ writes\\)\n"));
  EXPECT_THAT(Run({"ram", "save", "--to", "10", "-"}).err, "");
  // The count of -v is the board's own, scans made in one call included.
  ProcessResult both = Run({"-v", "ram", "save", "--to", "10", "-"}, {{"VELA_SIM_STATS", "1"}});
  unsigned long long total = 0, reads = 0, writes = 0, simReads = 0, simWrites = 0;
  const std::size_t all = both.err.find("vela: port accesses in all: ");
  const std::size_t sim = both.err.find("vela: simulated port: ");
  ASSERT_TRUE(all != std::string::npos && sim != std::string::npos) << both.err;
  ASSERT_EQ(std::sscanf(both.err.c_str() + all, "vela: port accesses in all: %llu (%llu reads, %llu writes)", &total,
                        &reads, &writes), 3);
  ASSERT_EQ(std::sscanf(both.err.c_str() + sim, "vela: simulated port: %llu reads, %llu writes", &simReads,
                        &simWrites), 2);
  EXPECT_EQ(reads, simReads);
  EXPECT_EQ(writes, simWrites);
  // -y, which i2cset scripts pass, is taken and changes nothing.
  EXPECT_EQ(Run({"-y", "identify"}).out, "XC95108 (IDCODE 0x09506093)\n");
}

TEST_F(VelaFiles, HelpSaysWhichBaseEachNumberTakes) {
  ProcessResult top = Run({"--help"});
  EXPECT_THAT(top.out, HasSubstr("RAM addresses are hexadecimal, with or without 0x; counts and times are decimal"));
  ProcessResult save = Run({"ram", "save", "--help"});
  EXPECT_THAT(save.out, HasSubstr("first address saved, hexadecimal"));
  EXPECT_THAT(save.out, HasSubstr("1 to 20000"));
  EXPECT_THAT(Run({"ram", "load", "--help"}).out, HasSubstr("hexadecimal (default 0)"));
  EXPECT_THAT(Run({"ram", "verify", "--help"}).out, HasSubstr("Addresses are hexadecimal"));
  // The exit statuses once in every help; a note on arguments only where
  // there are arguments.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"serve"}, {"serve", "remote-bitbang"}, {"ram", "load"}, {"decoder", "dump"},
        {"identify"}}) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    const std::string out = Run(args).out;
    const std::string exit = "Exit status: 0 success";
    const std::size_t first = out.find(exit);
    EXPECT_NE(first, std::string::npos) << command.back();
    // Searching on from just past the first hit proves there is no second. If there was no first,
    // npos + 1 wraps to 0 and this search also finds nothing, so only the check above fails.
    EXPECT_EQ(out.find(exit, first + 1), std::string::npos) << command.back();
  }
  EXPECT_THAT(Run({"decoder", "dump", "--help"}).out, Not(HasSubstr("REG")));
  EXPECT_THAT(Run({"decoder", "id", "--help"}).out, Not(HasSubstr("REG")));
}

// Waits until the file at `path` holds `text`, for at most `seconds`: the
// simulated board's waveform, written through as the run goes, shows what
// the board has done so far.
bool WaitForFileText(const std::string& path, const std::string& text, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::ifstream in;
  std::string tail;
  while (std::chrono::steady_clock::now() < end) {
    if (!in.is_open()) in.open(path, std::ios::binary);
    if (in.is_open()) {
      in.clear();
      char buffer[65536];
      in.read(buffer, sizeof buffer);
      tail.append(buffer, static_cast<std::size_t>(in.gcount()));
      if (tail.find(text) != std::string::npos) return true;
      if (tail.size() > text.size()) tail.erase(0, tail.size() - text.size());
      if (in.gcount() == static_cast<std::streamsize>(sizeof buffer)) continue;
    }
    usleep(2000);
  }
  return false;
}

// A chip asked for other than the kept board's replaces it: said once, on
// the run that does it, naming the fuses lost when the part held any; the
// RAM stays. -v says which board the state holds.
TEST_F(VelaFiles, AChipOtherThanTheKeptBoardsIsSaidAndVerboseNamesTheBoard) {
  const std::string kept = "vela: VELA_SIM_CHIP: the board kept in \"" + stateFile + "\" had an ";
  ASSERT_EQ(Run({"identify"}).exitStatus, 0);  // a new board: the default, an XC95108, never programmed
  const ProcessResult blank = Run({"identify"}, {{"VELA_SIM_CHIP", "xc9572"}});
  EXPECT_EQ(blank.exitStatus, 0) << blank.err;
  EXPECT_EQ(blank.err, kept + "XC95108; it now has a blank XC9572 in its place, and keeps it\n");

  const std::string data = Path("data.bin");
  WriteFile(data, std::string(300, '\x5A'));
  ASSERT_EQ(Run({"-q", "ram", "load", "--format", "bin", data}).exitStatus, 0);
  ASSERT_EQ(Run({"erase"}).exitStatus, 0);  // the XC9572's fuses now count
  const ProcessResult changed = Run({"identify"}, {{"VELA_SIM_CHIP", "xc95108"}});
  EXPECT_EQ(changed.exitStatus, 0) << changed.err;
  EXPECT_EQ(changed.err, kept + "XC9572; it now has a blank XC95108 in its place (the XC9572's fuses are "
                                "dropped), and keeps it\n");
  EXPECT_EQ(Run({"identify"}, {{"VELA_SIM_CHIP", "xc95108"}}).err, "");  // the same chip again: nothing to say
  EXPECT_EQ(Run({"-q", "ram", "verify", "--format", "bin", data}).exitStatus, 0);  // the RAM kept its data
  const ProcessResult verbose = Run({"-v", "identify"});
  EXPECT_THAT(verbose.err, HasSubstr("vela: simulated board: an XC95108, kept in \"" + stateFile + "\"\n"));
}

// A run stopped by a signal once `cue` appeared on its standard error. Each
// run here lasts minutes after its cue, so the signal finds it at work.
ProcessResult StopAfter(BackgroundProcess& run, const std::string& cue, int signal) {
  EXPECT_TRUE(run.WaitForErr(cue, 60)) << run.Err();
  return run.Stop(signal, 60);
}

// The self-test's march stops at the next byte, and a decoder set-up at the
// next register write, saying how far it came. A port access of a
// millisecond makes the set-up last seconds, so the signal comes during it.
TEST_F(VelaFiles, CtrlCStopsTheMarchAndTheDecoderSetUpAndSaysHowFarTheyCame) {
  ASSERT_EQ(Run({"decoder", "save", Path("regs")}).exitStatus, 0);
  const struct {
    std::vector<std::string> args;
    const char* cue;
    std::map<std::string, std::string> env;
    const char* said;  // a regular expression
  } cases[] = {
      {{"test", "--full"}, "vela: port:", {}, "test --full: the RAM march stopped after [0-9]+ of [0-9]+ bytes; "
                                                "the checks before it are above"},
      {{"decoder", "init", "--standard", "pal"}, "vela: port:", {{"VELA_SIM_PORT_NS", "1000000"}},
       "decoder init: [0-9]+ of [0-9]+ register writes done, none read back"},
      {{"decoder", "load", Path("regs")}, "vela: port:", {{"VELA_SIM_PORT_NS", "1000000"}},
       "decoder load: [0-9]+ of [0-9]+ register writes done, none read back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> argv{VELA_CLI_PATH, "-v"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    BackgroundProcess run(argv, Env(c.env));
    const ProcessResult r = StopAfter(run, c.cue, SIGINT);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    EXPECT_THAT(r.err, testing::ContainsRegex(std::string("vela: interrupted: ") + c.said + "\n"));
  }
}

TEST_F(VelaFiles, CtrlCOrSigtermFinishesTheByteOrStatementAndSaysHowFarItCame) {
  const std::string bytes = RandomText(0x20000, 5);
  WriteFile(Path("all.bin"), bytes);
  // The transfers on a port paced to a real one's microsecond (minutes for
  // the whole RAM), signalled once the waveform shows the RAM's first write
  // enable, or read: the RAM has begun to change hands.
  const auto paced = [this](const std::string& wave) {
    return Env({{"VELA_SIM_PORT_NS", "1000"}, {"VELA_SIM_VCD", Path(wave)}});
  };
  {
    BackgroundProcess load({VELA_CLI_PATH, "-v", "ram", "load", "--format", "bin", Path("all.bin")}, paced("load.vcd"));
    EXPECT_TRUE(load.WaitForErr("vela: port:", 60)) << load.Err();  // the waveform file is made by then
    EXPECT_TRUE(WaitForFileText(Path("load.vcd"), "\n0)\n", 60)) << "WE never went low";
    const ProcessResult r = load.Stop(SIGINT, 60);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    const std::string head = "vela: interrupted: RAM written from 0x00000 to 0x";
    const std::size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_THAT(r.err, HasSubstr(" of 0x1FFFF\n"));
    const unsigned long last = std::strtoul(r.err.c_str() + at + head.size(), nullptr, 16);
    ASSERT_LT(last, 0x1FFFFu);
    // Written up to that byte, and nothing after it; the board's state kept.
    EXPECT_EQ(RamBytes(0, static_cast<std::uint32_t>(last + 1)), bytes.substr(0, last + 1));
    EXPECT_EQ(RamBytes(static_cast<std::uint32_t>(last + 1), 0x20000), std::string(0x20000 - last - 1, '\0'));
  }
  {
    BackgroundProcess save({VELA_CLI_PATH, "-v", "ram", "save", Path("saved.hex")}, paced("save.vcd"));
    EXPECT_TRUE(save.WaitForErr("vela: port:", 60)) << save.Err();
    EXPECT_TRUE(WaitForFileText(Path("save.vcd"), "\n0(\n", 60)) << "OE never went low";
    const ProcessResult r = save.Stop(SIGTERM, 60);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    EXPECT_THAT(r.err, testing::ContainsRegex("vela: interrupted: RAM read from 0x00000 to 0x[0-9A-F]{5} of 0x1FFFF; " +
                                              Path("saved.hex") + " not written\n"));
    EXPECT_EQ(access(Path("saved.hex").c_str(), F_OK), -1);
  }
  {
    // An hour's wait first, in real time: Ctrl-C ends it (the run would
    // outlast Stop's minute and be killed otherwise).
    std::string svf = "RUNTEST 3600 SEC;\n";
    for (int i = 1; i < 20000; ++i) svf += "RUNTEST 1000 TCK;\n";
    WriteFile(Path("long.svf"), svf);
    BackgroundProcess play({VELA_CLI_PATH, "-v", "svf", Path("long.svf")}, Env({{"VELA_SIM_FAST_WAITS", "0"}}));
    const ProcessResult r = StopAfter(play, "vela: port:", SIGINT);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    EXPECT_THAT(r.err, testing::ContainsRegex("vela: interrupted: " + Path("long.svf") +
                                              " played to line [01], [01] of 20000 statements\n"));
    // One statement a line: the line named is the last statement played.
    unsigned line = 0, statements = 0;
    const std::size_t at = r.err.find(" played to line ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(r.err.c_str() + at, " played to line %u, %u of", &line, &statements), 2);
    EXPECT_EQ(line, statements);
    // A slow rate: an hour's clocks at 1 Hz, each a second's wait that
    // Ctrl-C ends.
    WriteFile(Path("slow.svf"), "FREQUENCY 1 HZ;\nRUNTEST 3600 TCK;\n");
    BackgroundProcess slow({VELA_CLI_PATH, "-v", "svf", Path("slow.svf")}, Env({{"VELA_SIM_FAST_WAITS", "0"}}));
    const ProcessResult f = StopAfter(slow, "vela: port:", SIGINT);
    EXPECT_EQ(f.exitStatus, 130) << f.err;
    EXPECT_THAT(f.err, testing::ContainsRegex("vela: interrupted: " + Path("slow.svf") + " played to line [0-9]"));
    // The subset player waits a millisecond a line here, in real time: 20 s.
    WriteFile(Path("long.svf"), svf.substr(svf.find('\n') + 1) + "RUNTEST 1000 TCK;\n");
    BackgroundProcess subset({VELA_CLI_PATH, "-v", "svf", "--subset", Path("long.svf")},
                             Env({{"VELA_SIM_FAST_WAITS", "0"}}));
    const ProcessResult s = StopAfter(subset, "vela: port:", SIGTERM);
    EXPECT_EQ(s.exitStatus, 130) << s.err;
    EXPECT_THAT(s.err, testing::ContainsRegex("vela: interrupted: " + Path("long.svf") + " played to line [0-9]+\n"));
  }
}

}  // namespace
