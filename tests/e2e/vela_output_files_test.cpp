// The files vela writes and reads, as a user (or a mistake) names them: links,
// FIFOs, the simulated board's own files, names that cannot take a file,
// interrupted saves, empty inputs and an output that cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/Portable.h"
#include "common/ScratchDirTest.h"
#include "common/Subprocess.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using namespace vela::test;

constexpr const char* oneByteHex = ":0100000041BE\n:00000001FF\n";

class VelaFiles : public vela::test::ScratchDirTest {
 protected:
  VelaFiles() : ScratchDirTest("vela_files") {}

  std::map<std::string, std::string> Env() const {
    return {{"VELA_PORT", "sim"},
            {"VELA_SIM_STATE", stateFile},
            {"VELA_SIM_FAULT", vela::test::unsetVariable},
            {"VELA_SIM_VCD", vela::test::unsetVariable},
            {"VELA_SIM_CHIP", vela::test::unsetVariable}};
  }
  ProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VELA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, Env(), 120);
  }
  // A shell command line with $VELA the program.
  ProcessResult Shell(const std::string& script) {
    std::map<std::string, std::string> env = Env();
    env["VELA"] = VELA_CLI_PATH;
    return RunProcess({"/bin/sh", "-c", script}, env, 120);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  bool StateFileExists() const { return ::access(stateFile.c_str(), F_OK) == 0; }
  std::string Listing() { return RunProcess({"/bin/ls", "-A", dir}).out; }

};

// A link stays a link and its target gets the records; a FIFO is written in
// place, for whoever reads it.
TEST_F(VelaFiles, RamSaveFollowsLinksAndWritesFifosInPlace) {
  WriteFile(Path("target.hex"), "old\n");
  ASSERT_EQ(::symlink("target.hex", Path("link.hex").c_str()), 0);
  ProcessResult linked = Run({"ram", "save", Path("link.hex"), "--to", "0x10"});
  ASSERT_EQ(linked.exitStatus, 0) << linked.err;
  struct stat info;
  ASSERT_EQ(::lstat(Path("link.hex").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_THAT(ReadFile(Path("target.hex")), testing::EndsWith(":00000001FF\n"));

  // The reader is there before the save starts (a few records fit in the
  // FIFO's buffer), and reads them once the writer has gone.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ProcessResult fifo = Run({"ram", "save", Path("fifo"), "--to", "0x10"});
  ASSERT_EQ(fifo.exitStatus, 0) << fifo.err;
  std::string fromFifo;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) fromFifo.append(buffer, static_cast<std::size_t>(n));
  ::close(reader);
  ASSERT_EQ(::lstat(Path("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(fromFifo, ReadFile(Path("target.hex")));
  EXPECT_THAT(Listing(), Not(HasSubstr("vela-save")));
}

// An output onto a FIFO that no process reads is refused at once, before the
// board is touched, instead of waiting for a reader for ever with the
// signals held and the simulated board's lock taken.
TEST_F(VelaFiles, OutputsOntoAFifoWithoutReaderAreRefused) {
  ASSERT_EQ(Run({"read", Path("design.jed")}).exitStatus, 0);
  WriteFile(Path("one.svf"), "SIR 8 TDI (01);\n");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"ram", "save", Path("fifo"), "--to", "0x10"},
      {"read", Path("fifo")},
      {"decoder", "save", Path("fifo")},
      {"jed2svf", Path("design.jed"), "-o", Path("fifo")},
      {"svf2xsvf", Path("one.svf"), "-o", Path("fifo")},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    ProcessResult r = Run(command);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(Path("fifo") + ": is a FIFO that no process reads")) << r.err;
  }
}

// "-" is standard input or output for every file argument, and a pipe
// (bash's <(...)) is read whole as a file is: each pipeline's output is
// checked by the command that reads it. No file named "-" is ever made.
TEST_F(VelaFiles, DashIsStandardInputOrOutputForEveryFile) {
  ASSERT_EQ(Run({"read", Path("design.jed")}).exitStatus, 0);
  WriteFile(Path("one.svf"), "SIR 8 TDI (01);\n");
  const struct {
    const char* script;
    const char* out;  // what the last command of the pipeline says
  } cases[] = {
      {"\"$VELA\" read - | \"$VELA\" verify -", ": the fuses match standard input\n"},
      {"\"$VELA\" verify <(cat design.jed)", ": the fuses match /dev/fd/"},
      {"\"$VELA\" program - < design.jed", ": programmed from standard input, "},
      {"\"$VELA\" jed2svf design.jed -o - | \"$VELA\" svf --check -", "standard input: "},
      {"\"$VELA\" svf2xsvf - -o - < one.svf | \"$VELA\" svf --check -", "standard input: 3 XSVF commands, 8 scan bits"},
      {"\"$VELA\" decoder save - | \"$VELA\" decoder load -", "registers written from standard input and read back"},
  };
  std::map<std::string, std::string> env = Env();
  env["VELA"] = VELA_CLI_PATH;
  for (const auto& c : cases) {
    ProcessResult r = RunProcess({"/bin/bash", "-o", "pipefail", "-c", "cd '" + dir + "' && " + c.script}, env, 120);
    EXPECT_EQ(r.exitStatus, 0) << c.script << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out)) << c.script;
  }
  EXPECT_THAT(Listing(), Not(HasSubstr("-\n")));
}

// One fault, one wording, whatever the command: a folder where a file
// should be, and a file that is not there.
TEST_F(VelaFiles, OneFaultGetsOneWordingInEveryCommand) {
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"svf", "F"},         {"svf", "--subset", "F"}, {"svf2xsvf", "F", "-o", Path("x.xsvf")},
      {"ram", "load", "F"}, {"ram", "verify", "F"},   {"verify", "F"},
      {"program", "F"},     {"jed2svf", "F", "-o", Path("x.svf")}, {"decoder", "load", "F"},
  };
  for (const auto& [name, said] : {std::pair<std::string, std::string>{"folder", "is a folder"},
                                   {"missing", "No such file or directory"}}) {
    for (std::vector<std::string> args : commands) {
      for (std::string& arg : args) {
        if (arg == "F") arg = Path(name);
      }
      SCOPED_TRACE(args[0] + " " + args[1] + " on the " + name);
      ProcessResult r = Run(args);
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.err, "vela: " + Path(name) + ": " + said + "\n");
    }
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ram", "save", Path("folder")}, {"read", Path("folder")}, {"decoder", "save", Path("folder")}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(Run(args).err, "vela: " + Path("folder") + ": is a folder\n");
  }
}

// An interrupt in the middle of the upload leaves no temporary file (none
// is made until the records are complete); one that a killed save left
// is removed by the next save of the same file, while a file a save still
// holds (locked) is kept.
TEST_F(VelaFiles, InterruptedSavesLeaveNoTemporaryFile) {
  for (const int signal : {SIGINT, SIGTERM}) {
    // On a port paced to a real one's microsecond the whole RAM takes
    // minutes: the signal comes once the chip is known, in the transfer.
    std::map<std::string, std::string> env = Env();
    env["VELA_SIM_PORT_NS"] = "1000";
    vela::test::BackgroundProcess save({VELA_CLI_PATH, "-v", "ram", "save", Path("out.hex")}, env);
    EXPECT_TRUE(save.WaitForErr("vela: chip:", 60)) << save.Err();
    const ProcessResult r = save.Stop(signal, 60);
    EXPECT_EQ(r.exitStatus, 130) << signal << ": " << r.err;
    EXPECT_THAT(Listing(), Not(HasSubstr("out.hex"))) << signal;
  }
  WriteFile(Path("out.hex.vela-save-Ab12Cd"), "killed");
  WriteFile(Path("out.hex.vela-save-Live00"), "saving");
  WriteFile(Path("out.hex.backup"), "mine");
  const int live = ::open(Path("out.hex.vela-save-Live00").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  ProcessResult r = Run({"ram", "save", Path("out.hex"), "--to", "0x10"});
  ::close(live);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::string listing = Listing();
  EXPECT_THAT(listing, Not(HasSubstr("Ab12Cd")));
  EXPECT_THAT(listing, HasSubstr("out.hex.vela-save-Live00"));
  EXPECT_THAT(listing, HasSubstr("out.hex.backup"));
}

// The simulated board writes its state file (and the waveform) itself: a
// save into one of them would be overwritten, or would break the lock.
TEST_F(VelaFiles, RamSaveRefusesTheSimulatedBoardsOwnFiles) {
  ASSERT_EQ(Run({"identify"}).exitStatus, 0);
  const std::string state = ReadFile(stateFile);
  ASSERT_EQ(::symlink(stateFile.c_str(), Path("state-link").c_str()), 0);
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {stateFile, "is the state file that VELA_SIM_STATE names"},
      {Path("state-link"), "is the state file that VELA_SIM_STATE names"},
      {stateFile + ".lock", "is the lock of the state file"},
  };
  for (const auto& c : cases) {
    ProcessResult r = Run({"ram", "save", c.name, "--to", "0x10"});
    EXPECT_EQ(r.exitStatus, 1) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.reason)) << c.name;
  }
  EXPECT_EQ(ReadFile(stateFile), state);
  std::map<std::string, std::string> env = Env();
  env["VELA_SIM_VCD"] = Path("wave.vcd");
  ProcessResult vcd = RunProcess({VELA_CLI_PATH, "ram", "save", Path("wave.vcd"), "--to", "0x10"}, env);
  EXPECT_EQ(vcd.exitStatus, 1);
  EXPECT_THAT(vcd.err, HasSubstr("is the waveform file that VELA_SIM_VCD names"));
}

// A name that cannot take the file is refused before the first port access
// (the simulated board then never starts, and leaves no state file).
TEST_F(VelaFiles, RamSaveRefusesANameThatCannotTakeTheFileBeforeTouchingTheBoard) {
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
  const struct {
    std::string name;
    std::string err;
  } cases[] = {
      {Path("folder"), "folder: is a folder"},
      {Path("new") + "/", "it names a folder, not a file"},
      {Path("folder") + "/", "it names a folder, not a file"},
      {"", "an empty file name"},
      {Path(std::string(250, 'n')), "cannot create a file beside it: File name too long"},
      {Path("none") + "/out.hex", "cannot create a file beside it: No such file or directory"},
  };
  for (const auto& c : cases) {
    ProcessResult r = Run({"ram", "save", c.name, "--to", "0x10"});
    EXPECT_EQ(r.exitStatus, 1) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.name;
    EXPECT_FALSE(StateFileExists()) << "the board was touched for " << c.name;
  }
  if (::geteuid() == 0) return;  // root writes into any folder
  ASSERT_EQ(::chmod(Path("folder").c_str(), 0500), 0);
  ProcessResult r = Run({"ram", "save", Path("folder") + "/out.hex", "--to", "0x10"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot create a file beside it: Permission denied"));
  EXPECT_FALSE(StateFileExists());
}

// A hex file without data is most likely the wrong file: named, status 1.
TEST_F(VelaFiles, AHexFileWithoutDataIsRefused) {
  for (const std::string& text : {std::string(":00000001FF\n"), std::string(":020000040001F9\n:00000001FF\n")}) {
    WriteFile(Path("empty.hex"), text);
    for (const char* command : {"load", "verify"}) {
      ProcessResult r = Run({"ram", command, Path("empty.hex")});
      EXPECT_EQ(r.exitStatus, 1) << command;
      EXPECT_EQ(r.err, "vela: " + Path("empty.hex") + " holds no data record\n") << command;
    }
  }
  EXPECT_FALSE(StateFileExists());
  WriteFile(Path("one.hex"), oneByteHex);
  EXPECT_EQ(Run({"ram", "load", Path("one.hex")}).exitStatus, 0);
}

// --help and --version fail as every other command does when their text
// cannot be written.
TEST_F(VelaFiles, HelpAndVersionThatCannotBeWrittenFail) {
  for (const char* args : {"--help", "--version", "ram save --help"}) {
    ProcessResult r = Shell(std::string("\"$VELA\" ") + args + " > /dev/full");
    EXPECT_EQ(r.exitStatus, 1) << args;
    EXPECT_EQ(r.err, "vela: standard output: write error\n") << args;
  }
  EXPECT_EQ(Shell("\"$VELA\" --help > /dev/null").exitStatus, 0);
}

}  // namespace
