/*
 * Checks how the simulated board's state is written to a text file, read back, guarded by a lock
 * and kept whole when something goes wrong. Tests build a state with SampleState or TouchedState,
 * save it to a path in the fixture's scratch folder, and compare the reloaded state or exact file
 * text. Refusals are tested by damaging a good saved file and matching the whole error message, so
 * changing the format or a message means changing the expected line numbers and texts here. A
 * failed load must leave the caller's state as it was, and a failed save must leave the old file
 * and no temporary. POSIX and Windows behaviour that differs is tested under conditional
 * compilation.
 */
#include "vela/sim/SimStateFile.h"
#include "vela/sim/SimStateLock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#else
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "common/Portable.h"
#include "common/Subprocess.h"
#include "vela/sim/SimIsp.h"

namespace vela::sim {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// The generator has a fixed seed, so each call returns the same state and a test can call it again
// for the expected value instead of keeping a copy. The CPLD and the clock stay at their defaults,
// which is why a file saved from it has neither cpld nor clock lines.
SimState SampleState() {
  SimState state;
  state.chip = Chip::XC9572;
  std::mt19937 random(7);
  // RAM is filled before the registers from one generator; swapping the two loops would change the
  // contents of both.
  for (auto& byte : state.ram) byte = static_cast<std::uint8_t>(random());
  for (auto& byte : state.decoderRegisters) byte = static_cast<std::uint8_t>(random());
  // Needs a hex letter, not just a decimal digit, so that the layout test also pins lower case: it
  // is written as "decoder-index b".
  state.decoderIdIndex = 0xB;
  return state;
}

// Compares field by field. A field added to the state must be added here too, or the round-trip
// tests would pass while the file loses it.
bool SameState(const SimState& a, const SimState& b) {
  return a.chip == b.chip && a.decoderRegisters == b.decoderRegisters &&
         a.decoderIdIndex == b.decoderIdIndex && a.ram == b.ram && a.cpld.touched == b.cpld.touched &&
         a.cpld.words == b.cpld.words && a.cpld.readProtected == b.cpld.readProtected &&
         a.cpld.writeProtected == b.cpld.writeProtected && a.cpld.usercode == b.cpld.usercode &&
         a.clock.valueWord == b.clock.valueWord && a.clock.controlWord == b.clock.controlWord;
}

// A CPLD that in-system programming touched: blank but for `programmed`
// (word index, value) and the configuration given.
SimState TouchedState(Chip chip, std::initializer_list<std::pair<unsigned, std::uint8_t>> programmed) {
  // The sample state underneath makes the text before the cpld lines the same as that of an
  // untouched XC9572, which the compact-array test relies on. The write-protect flag is left at
  // its default and is expected in the file as 0.
  SimState state = SampleState();
  state.chip = chip;
  state.cpld.touched = true;
  for (unsigned i = 0; i < IspWordCount(chip); ++i) {
    // A blank fuse reads 1, so a blank word has all the bits of its width set: 6 fuses give (1 <<
    // 6) - 1 = 0x3f, 8 fuses give 0xff. A value of 0x3e in a 6-fuse word therefore has just fuse 0
    // programmed.
    state.cpld.words.push_back(static_cast<std::uint8_t>((1u << IspWordWidth(chip, i)) - 1));
  }
  // The index is not checked, so it must be below the chip's word count: 5760 for the XC9572, 9720
  // for the XC95108.
  for (const auto& [index, value] : programmed) state.cpld.words[index] = value;
  state.cpld.readProtected = true;
  state.cpld.usercode = 0x12ab00ff;
  return state;
}

// Gives each test its own folder, so counting the folder's entries shows whether a save left
// something behind.
class SimStateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vela::test::MakeScratchDir("vela-state");
    ASSERT_FALSE(dir.empty());
    // Only the name is set here; the file does not exist until a test creates it. Tests for a
    // missing file, and the one that makes a FIFO under this name, depend on that.
    path = (dir / "board.state").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // Counts direct entries only: a subfolder counts as one whatever it holds. After a clean save
  // the result is 1, the state file itself. A lock file would count as well.
  unsigned EntriesInDir() const {
    return static_cast<unsigned>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  fs::path dir;
  std::string path;
};

// Saves and loads two states that differ in chip, RAM and registers.
TEST_F(SimStateFileTest, RoundTrip) {
  SimState saved = SampleState();
  std::string error;
  ASSERT_TRUE(SaveSimState(path, saved, error)) << error;
  SimState loaded;
  ASSERT_TRUE(LoadSimState(path, loaded, error)) << error;
  EXPECT_TRUE(SameState(saved, loaded));

  // Loaded into the object that still holds the first state, so a load that skipped zero bytes or
  // kept the old chip would show up as a difference.
  SimState other;  // the other chip, all zeros
  ASSERT_TRUE(SaveSimState(path, other, error)) << error;
  ASSERT_TRUE(LoadSimState(path, loaded, error)) << error;
  EXPECT_TRUE(SameState(other, loaded));
}

TEST_F(SimStateFileTest, SavedFileLayoutAndPermissions) {
  std::string error;
  ASSERT_TRUE(SaveSimState(path, SampleState(), error)) << error;
  std::string text = ReadFile(path);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "VELA-SIM-STATE 1");
  std::getline(lines, line);
  EXPECT_EQ(line, "chip xc9572");
  std::getline(lines, line);
  EXPECT_EQ(line, "decoder-index b");
  // Three header lines, then 32 bytes to a line: decoder offsets 00 to e0 make 8 lines and RAM
  // offsets 00000 to 1ffe0 make 4096, 4107 in all. The line numbers expected in the error tests
  // follow from this.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 8 + 4096);
  EXPECT_EQ(text.find('\r'), std::string::npos) << "written in text mode";
#ifndef _WIN32
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits but keeps the set-id and sticky bits, so one of those set by
  // mistake would fail the comparison.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
#endif
  EXPECT_EQ(EntriesInDir(), 1u) << "temporary file left behind";
}

// The writer uses lower case, but the reader must accept both. Only ram lines are changed, so the
// file read back mixes upper-case RAM digits with lower-case decoder digits.
TEST_F(SimStateFileTest, UpperCaseHexIsRead) {
  std::string error;
  SimState saved = SampleState();
  ASSERT_TRUE(SaveSimState(path, saved, error)) << error;
  std::string text = ReadFile(path);
  // Upper-case every data digit (keys and offsets stay as written).
  for (std::size_t pos = text.find("\nram "); pos != std::string::npos; pos = text.find("\nram ", pos + 1)) {
    // The match starts at the newline before the line, so the data begins 11 characters on: the
    // newline, "ram ", five offset digits and a space. The loop needs the newline that ends each
    // saved line to stop.
    for (std::size_t i = pos + 11; text[i] != '\n'; ++i) {
      text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
  }
  WriteFile(path, text);
  SimState loaded;
  ASSERT_TRUE(LoadSimState(path, loaded, error)) << error;
  EXPECT_TRUE(SameState(saved, loaded));
}

TEST_F(SimStateFileTest, UnopenableFileIsReported) {
  SimState state = SampleState();
  std::string error;
  EXPECT_FALSE(LoadSimState(path, state, error));
  EXPECT_EQ(error, "cannot open state file \"" + path + "\": No such file or directory");
  // The state went in filled, and a failed open must not clear it.
  EXPECT_TRUE(SameState(state, SampleState()));
}

// A FIFO (or a terminal) would block the open or the read until some other
// process writes to it; it is refused at once instead. The alarm turns a
// hang into a failure. (Windows has no FIFO in the file system.)
TEST_F(SimStateFileTest, NonRegularFileIsRefusedWithoutWaiting) {
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string expected = "state file \"" + path + "\" is not a regular file";
  // Runs in a child process, because a blocked open could not be ended from within the test. If
  // the load hangs, SIGALRM kills the child, which is not an exit with code 0; a wrong result or
  // message exits with 2.
  EXPECT_EXIT(
      {
        ::alarm(5);
        SimState state;
        std::string error;
        bool loaded = LoadSimState(path, state, error);
        std::exit(!loaded && error == expected ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
#endif
  std::string error;
  SimState state;
  // A folder can be opened for reading on some systems, so it has to be refused by its type, with
  // the same message as the FIFO.
  EXPECT_FALSE(LoadSimState(dir.string(), state, error));
  EXPECT_EQ(error, "state file \"" + dir.string() + "\" is not a regular file");
}

// Replaces the last line that starts with the prefix and keeps its newline, so later line numbers
// do not move. The prefix must occur after a newline: with no match, npos + 1 wraps to 0 and the
// first line would be replaced instead.
std::string ReplaceLine(const std::string& text, const std::string& prefix, const std::string& line) {
  std::size_t start = text.rfind("\n" + prefix, text.npos) + 1;
  std::size_t end = text.find('\n', start);
  return text.substr(0, start) + line + text.substr(end);
}

// The searched text must be present: otherwise find returns npos and replace throws
// std::out_of_range, so a changed file format fails the test instead of passing an undamaged file
// on.
std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// One way to damage a good file. The function receives the text of a saved sample state and
// returns the damaged text; the lambdas capture nothing, so they convert to a plain function
// pointer.
struct Malformed {
  const char* name;
  std::string (*make)(const std::string& good);
  const char* reason;  // expected after the file name
};

// The last RAM line with zero data, 74 characters without its newline. Its length serves to cut
// the last line off a file; substr(10) gives the 64 data digits, and substr(12) gives 62, leaving
// room for one replaced byte or making a line that is too short.
const std::string ramLine =
    "ram 1ffe0 0000000000000000000000000000000000000000000000000000000000000000";

const Malformed malformedCases[] = {
    {"empty", [](const std::string&) { return std::string(); }, ": empty file"},
    {"truncated mid-line", [](const std::string& g) { return g.substr(0, g.size() / 2); },
     ": line 2055: no line end (file cut short?)"},
    {"truncated at a line end",
     [](const std::string& g) { return g.substr(0, g.size() - ramLine.size() - 1); },
     ": missing ram line at offset 1ffe0"},
    {"bad magic", [](const std::string& g) { return ReplaceFirst(g, "VELA-SIM-STATE 1", "VELA-SIM-STATS 1"); },
     ": not a state file (first line is not \"VELA-SIM-STATE 1\")"},
    {"other version", [](const std::string& g) { return ReplaceFirst(g, "VELA-SIM-STATE 1", "VELA-SIM-STATE 2"); },
     ": unsupported version 2 (this build reads \"VELA-SIM-STATE 1\")"},
    {"binary junk", [](const std::string&) { return std::string("\x7f" "ELF\x02\x01\x01\0\0", 9); },
     ": not a state file (first line is not \"VELA-SIM-STATE 1\")"},
    {"bad hex digit", [](const std::string& g) { return ReplaceLine(g, "ram 00020 ", "ram 00020 0g" + ramLine.substr(12)); },
     ": line 13: bad hex digit in ram line"},
    {"sign in hex", [](const std::string& g) { return ReplaceLine(g, "decoder 20 ", "decoder 20 -1" + ramLine.substr(12)); },
     ": line 5: bad hex digit in decoder line"},
    {"short data line", [](const std::string& g) { return ReplaceLine(g, "ram 00040 ", "ram 00040 " + ramLine.substr(12)); },
     ": line 14: ram line holds 62 hex digits, not 64"},
    {"long data line",
     [](const std::string& g) { return ReplaceLine(g, "ram 00040 ", "ram 00040 " + ramLine.substr(10) + "00"); },
     ": line 14: ram line holds 66 hex digits, not 64"},
    {"unaligned offset", [](const std::string& g) { return ReplaceLine(g, "ram 00040 ", "ram 00041 " + ramLine.substr(10)); },
     ": line 14: ram offset 00041 is not a line start (a multiple of 20 up to 1ffe0)"},
    {"offset out of range", [](const std::string& g) { return ReplaceLine(g, "decoder e0 ", "decoder ff " + ramLine.substr(10)); },
     ": line 11: decoder offset ff is not a line start (a multiple of 20 up to e0)"},
    {"short offset", [](const std::string& g) { return ReplaceLine(g, "ram 00040 ", "ram 0040 " + ramLine.substr(10)); },
     ": line 14: ram line needs an offset of 5 hex digits"},
    {"duplicate data line", [](const std::string& g) { return ReplaceLine(g, "ram 00040 ", "ram 00020 " + ramLine.substr(10)); },
     ": line 14: duplicate ram line at offset 00020"},
    {"duplicate key", [](const std::string& g) { return ReplaceFirst(g, "decoder-index b", "chip xc95108"); },
     ": line 3: duplicate key \"chip\""},
    {"missing key", [](const std::string& g) { return ReplaceFirst(g, "decoder-index b\n", ""); },
     ": missing key \"decoder-index\""},
    {"index too wide", [](const std::string& g) { return ReplaceFirst(g, "decoder-index b", "decoder-index 10"); },
     ": line 3: decoder-index must be one hex digit, not \"10\""},
    {"unknown chip", [](const std::string& g) { return ReplaceFirst(g, "chip xc9572", "chip xc9536"); },
     ": line 2: unknown chip \"xc9536\" (xc95108 or xc9572)"},
    {"unknown key", [](const std::string& g) { return ReplaceFirst(g, "chip xc9572", "chips xc9572"); },
     ": line 2: unknown key \"chips\""},
    {"trailing line", [](const std::string& g) { return g + "junk here\n"; },
     ": line 4108: unknown key \"junk\""},
    {"junk in place of the last line",
     [](const std::string& g) { return g.substr(0, g.size() - ramLine.size() - 1) + "junk here\n"; },
     ": line 4107: unknown key \"junk\""},
    {"trailing blank line", [](const std::string& g) { return g + "\n"; }, ": line 4108: empty line"},
    {"trailing bytes without line end", [](const std::string& g) { return g + "x"; },
     ": line 4108: no line end (file cut short?)"},
    {"carriage return", [](const std::string& g) { return ReplaceFirst(g, "xc9572\n", "xc9572\r\n"); },
     ": line 2: unexpected character 0x0d"},
    // Read in text mode, the file would end at the Ctrl-Z.
    {"Ctrl-Z", [](const std::string& g) { return ReplaceFirst(g, "xc9572\n", "xc9572\x1a\n"); },
     ": line 2: unexpected character 0x1a"},
    {"trailing bytes past the line end", [](const std::string& g) { return g + std::string(300000, '0'); },
     ": line 4108: no line end (file cut short?)"},
    // Reading stops well past the largest valid file.
    {"far larger than the format", [](const std::string& g) { return g + std::string(400000, '0'); },
     " is larger than a state file can be (332576 bytes at most)"},
};

// The clock's words are kept once it took them; a file without them (as
// every file before the clock) is a clock never set.
TEST_F(SimStateFileTest, ClockWordsAreKeptWhenSet) {
  // Both words are non-zero and fit 9 bits; 0x038 also shows that short values are padded to three
  // digits.
  SimState saved = SampleState();
  saved.clock.valueWord = 0x12A;
  saved.clock.controlWord = 0x038;
  std::string error;
  ASSERT_TRUE(SaveSimState(path, saved, error)) << error;
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("\nclock-value 12a\nclock-control 038\n"), std::string::npos);
  SimState loaded;
  ASSERT_TRUE(LoadSimState(path, loaded, error)) << error;
  EXPECT_TRUE(SameState(saved, loaded));

  const struct {
    std::string text;
    std::string reason;
  } bad[] = {
      {ReplaceFirst(text, "clock-value 12a", "clock-value 200"),
       ": line 4108: clock-value must be three hex digits up to 1ff (a 9-bit word), not \"200\""},
      {ReplaceFirst(text, "clock-value 12a", "clock-control 034"), ": line 4109: duplicate key \"clock-control\""},
  };
  for (const auto& c : bad) {
    WriteFile(path, c.text);
    EXPECT_FALSE(LoadSimState(path, loaded, error));
    EXPECT_EQ(error, "state file \"" + path + "\"" + c.reason);
  }
}

TEST_F(SimStateFileTest, MalformedFilesAreRefusedAndKept) {
  std::string error;
  ASSERT_TRUE(SaveSimState(path, SampleState(), error)) << error;
  const std::string good = ReadFile(path);
  // The two cases with long tails lie on either side of the reader's limit: 307853 + 300000 bytes
  // is still reported for its missing line end, while 307853 + 400000 is reported for its size.
  // Moving that limit can change which message appears.
  for (const Malformed& c : malformedCases) {
    SCOPED_TRACE(c.name);
    const std::string bad = c.make(good);
    WriteFile(path, bad);
    SimState state;  // power-on state: must stay as it is
    // Marks the state, so a failed load that reset it to power-on values would be caught as well
    // as one that copied part of the file.
    state.ram[5] = 0x55;
    error.clear();
    EXPECT_FALSE(LoadSimState(path, state, error));
    EXPECT_EQ(error, "state file \"" + path + "\"" + c.reason);
    // The message must stay on one line even when the file holds control characters; a carriage
    // return is named as 0x0d.
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(state.ram[5], 0x55);
    EXPECT_EQ(state.ram[0x20], 0x00);
    // The good file names the XC9572 and index b, so these two defaults prove that header lines
    // read before the fault were not already applied.
    EXPECT_EQ(state.chip, Chip::XC95108);
    EXPECT_EQ(state.decoderIdIndex, 0);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both contents, hundreds of
    // kilobytes, on a failure.
    EXPECT_TRUE(ReadFile(path) == bad) << "file changed";
  }
}

// The largest valid file is one of the XC95108 with decoder index 0..f: a
// file just longer than it is refused for what is wrong with it, not its size.
TEST_F(SimStateFileTest, FilesJustPastTheLargestAreRefusedForTheirFault) {
  SimState largest = TouchedState(Chip::XC95108, {});
  for (auto& word : largest.cpld.words) word = 0;  // every fuse programmed: every array line written
  std::string error;
  ASSERT_TRUE(SaveSimState(path, largest, error)) << error;
  const std::string good = ReadFile(path);
  // The sum is 307854 bytes for the base lines with the longer chip name, 64 for the three cpld
  // keys, 303 full array lines of 81 bytes and a last one of 65. A change here means the format
  // changed, and the reader's size limit may have to follow.
  ASSERT_EQ(good.size(), 332526u);
  std::string crlf;
  // Adds one byte for each of the 4414 lines, giving 336940 bytes. That is more than the 332576
  // named in the size message, yet the carriage return must be what is reported.
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const struct {
    const char* name;
    std::string contents;
    const char* reason;
  } cases[] = {
      {"CR-LF line ends", crlf, ": line 1: unexpected character 0x0d"},
      {"one CR", ReplaceFirst(good, "xc95108\n", "xc95108\r\n"), ": line 2: unexpected character 0x0d"},
      {"duplicate key", ReplaceFirst(good, "decoder-index b\n", "decoder-index b\nchip xc95108\n"),
       ": line 4: duplicate key \"chip\""},
      {"blank line", ReplaceFirst(good, "xc95108\n", "xc95108\n\n"), ": line 3: empty line"},
      {"two-digit index", ReplaceFirst(good, "decoder-index b", "decoder-index 10"),
       ": line 3: decoder-index must be one hex digit, not \"10\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the table itself: a case that did not make the file longer would not test the size
    // check at all.
    ASSERT_GT(c.contents.size(), good.size());
    WriteFile(path, c.contents);
    SimState state;
    EXPECT_FALSE(LoadSimState(path, state, error));
    EXPECT_EQ(error, "state file \"" + path + "\"" + c.reason);
  }
}

// The array is written only for a part ISP touched, one line for each 32
// words holding a programmed fuse; an old file stays as it was.
TEST_F(SimStateFileTest, TheCpldArrayIsKeptCompactlyAndOnlyWhenTouched) {
  std::string error;
  ASSERT_TRUE(SaveSimState(path, SampleState(), error)) << error;
  const std::string untouched = ReadFile(path);
  EXPECT_EQ(untouched.find("cpld"), std::string::npos);
  SimState loaded;
  ASSERT_TRUE(LoadSimState(path, loaded, error)) << error;
  EXPECT_FALSE(loaded.cpld.touched);

  // The XC95108's last line holds 24 words (9720 = 303 * 32 + 24).
  for (const SimState& saved : {TouchedState(Chip::XC9572, {}), TouchedState(Chip::XC9572, {{0, 0x00}, {40, 0x3e}}),
                                TouchedState(Chip::XC95108, {{9719, 0x05}})}) {
    ASSERT_TRUE(SaveSimState(path, saved, error)) << error;
    const std::string text = ReadFile(path);
    // An XC9572 file must begin with exactly the untouched file, the cpld lines coming after it.
    // The XC95108 state is left out because its chip line differs.
    if (saved.chip == Chip::XC9572) {
      ASSERT_EQ(text.compare(0, untouched.size(), untouched), 0);
    }
    ASSERT_TRUE(LoadSimState(path, loaded, error)) << error;
    EXPECT_TRUE(SameState(saved, loaded));
    const std::string tail = text.substr(text.find("cpld-"));
    if (saved.cpld.words[0] == 0) {
      EXPECT_EQ(tail,
                "cpld-read-protect 1\ncpld-write-protect 0\ncpld-usercode 12ab00ff\n"
                "cpld-fuses 0000 00ffffffffffffffff3f3f3f3f3f3fffffffffffffffffff3f3f3f3f3f3fffff\n"
                "cpld-fuses 0020 ffffffffffffff3f3e3f3f3f3fffffffffffffffffff3f3f3f3f3f3fffffffff\n");
    } else if (saved.chip == Chip::XC95108) {
      // 9719 falls in the line at 9719 / 32 * 32 = 9696 = 0x25e0, as its 24th and last word. No
      // other array line is written, so the load has to fill the unlisted words with their blank
      // values.
      EXPECT_EQ(tail.substr(tail.find("cpld-fuses")), "cpld-fuses 25e0 7f7f7f7fff7f7f7f7fff7f7f7f7fff7f7f7f7fff7f7f7f05\n");
    } else {
      // Touched but blank: the three keys are written without any array line, which still tells
      // this part from one never touched.
      EXPECT_EQ(tail, "cpld-read-protect 1\ncpld-write-protect 0\ncpld-usercode 12ab00ff\n");
    }
  }
}

TEST_F(SimStateFileTest, ADamagedArrayIsRefusedWithItsLine) {
  std::string error;
  ASSERT_TRUE(SaveSimState(path, TouchedState(Chip::XC9572, {{40, 0x3e}}), error)) << error;
  const std::string good = ReadFile(path);
  const std::string line = "cpld-fuses 0020 ffffffffffffff3f3e3f3f3f3fffffffffffffffffff3f3f3f3f3f3fffffffff";
  // Edits the array line by itself before putting it back. Searching the whole file would hit the
  // wrong place, since "0020" also occurs in "ram 00020".
  auto changed = [&](const std::string& from, const std::string& to) {
    return ReplaceFirst(good, line, ReplaceFirst(line, from, to));
  };
  // Stops early if the array line is no longer written this way, before the table below tries to
  // replace it.
  ASSERT_NE(good.find(line), std::string::npos);
  // 4107 base lines and three cpld keys come first. An appended array line is therefore 4112, and
  // the first cpld key is 4108.
  const unsigned number = 4111;  // the array's first line, after the three cpld keys
  const std::string at = ": line " + std::to_string(number) + ": ";
  // In the first case word 0x28 becomes 7e, which sets bit 6 of a word that has only bits 0 to 5.
  // The offset 1680 is 5760, one past the last word; the last line starts at 5760 - 32 = 5728 =
  // 0x1660.
  const struct {
    const char* name;
    std::string contents;
    std::string reason;
  } cases[] = {
      {"a bit above a narrow column", changed("3f3e3f", "3f7e3f"),
       at + "cpld-fuses word 0028 is 7e: bits above its 6 fuses"},
      {"an offset past the chip's words", changed("0020", "1680"),
       at + "cpld-fuses offset 1680 is not a line start of this chip's 5760 words (a multiple of 20 up to 1660)"},
      {"an unaligned offset", changed("0020", "0021"),
       at + "cpld-fuses offset 0021 is not a line start of this chip's 5760 words (a multiple of 20 up to 1660)"},
      {"a short line", changed("3f3e3f", "3e3f"), at + "cpld-fuses line holds 62 hex digits, not 64"},
      {"a bad digit", changed("3f3e3f", "3g3e3f"), at + "bad hex digit in cpld-fuses line"},
      {"a duplicate line", good + line + "\n", ": line 4112: duplicate cpld-fuses line at offset 0020"},
      {"a missing user code", ReplaceFirst(good, "cpld-usercode 12ab00ff\n", ""),
       ": missing key \"cpld-usercode\" (the file holds other cpld lines)"},
      {"a protect flag of 2", ReplaceFirst(good, "cpld-read-protect 1", "cpld-read-protect 2"),
       ": line 4108: cpld-read-protect must be 0 or 1, not \"2\""},
      {"an unknown cpld key", ReplaceFirst(good, "cpld-read-protect 1", "cpld-readprotect 1"),
       ": line 4108: unknown key \"cpld-readprotect\""},
      // The same line is valid only for a chip with that many words.
      {"another chip", ReplaceFirst(good, "chip xc9572", "chip xc95108"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.contents);
    SimState state;
    // An empty reason marks a file that must load, so the same array line is shown to be judged by
    // the chip named in the header.
    if (c.reason.empty()) {
      EXPECT_TRUE(LoadSimState(path, state, error)) << error;
      continue;
    }
    EXPECT_FALSE(LoadSimState(path, state, error));
    EXPECT_EQ(error, "state file \"" + path + "\"" + c.reason);
    // Still false although the cpld keys may have been read before the fault was found: nothing
    // reaches the caller from a refused file.
    EXPECT_FALSE(state.cpld.touched);
  }
}

#ifndef _WIN32  // POSIX modes and owners
// A save puts a new file in place of the old one, so mode and owner have to be carried over. With
// a common umask of 022, a file created as 0664 would come out as 0644.
TEST_F(SimStateFileTest, SaveKeepsModeAndOwner) {
  std::string error;
  for (mode_t mode : {0600u, 0640u, 0664u}) {
    ASSERT_TRUE(SaveSimState(path, SampleState(), error)) << error;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(SaveSimState(path, SimState(), error)) << error;
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
  if (::geteuid() == 0) {  // only root can give a file away
    // The new file is created by root, so without a step that restores the owner it would belong
    // to root afterwards.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(SaveSimState(path, SampleState(), error)) << error;
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }
}
#endif

// A save that would lose something is refused before anything is written;
// the check made at start gives the same reason.
TEST_F(SimStateFileTest, FilesASaveCannotReplaceAreRefused) {
  // The start check and the save must give the same reason, with different words around it. The
  // read-only case holds for root as well, whom the mode bits alone would not stop from writing.
  std::string error;
  const std::string readOnly = "is read-only: a run could not save the board's state in it";
  const std::string linked =
      "has 2 names (hard links): a save writes a new file in its place and would leave the other names "
      "with the old contents; use a symbolic link instead";
  const struct {
    const char* name;
    void (*prepare)(const std::string& path, const fs::path& dir);
    std::string reason;
  } cases[] = {
      {"read-only", [](const std::string& p, const fs::path&) { ::chmod(p.c_str(), 0444); }, readOnly},
      {"hard link", [](const std::string& p, const fs::path& d) { fs::create_hard_link(p, d / "other"); },
       linked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings the link count back to one before the next save, which would otherwise be refused.
    // Removing a name that does not exist is not an error.
    fs::remove(dir / "other");
    ASSERT_TRUE(SaveSimState(path, SampleState(), error)) << error;
    c.prepare(path, dir);
    const std::string before = ReadFile(path);
    EXPECT_FALSE(CheckSimStateReplaceable(path, error));
    EXPECT_EQ(error, "state file \"" + path + "\" " + c.reason);
    EXPECT_FALSE(SaveSimState(path, SimState(), error));
    EXPECT_EQ(error, "cannot write state file \"" + path + "\": it " + c.reason);
    EXPECT_TRUE(ReadFile(path) == before);
    ::chmod(path.c_str(), 0644);
  }
  fs::remove(dir / "other");
  EXPECT_TRUE(CheckSimStateReplaceable(path, error));
  // A file that does not exist yet has nothing to lose, so the check accepts it and a first run
  // can create it.
  EXPECT_TRUE(CheckSimStateReplaceable((dir / "missing").string(), error));
}

#ifndef _WIN32  // POSIX users
TEST_F(SimStateFileTest, AnotherUsersFileIsRefused) {
  // Root is needed to create the file as one user and then become another.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::string error;
  ASSERT_TRUE(SaveSimState(path, SampleState(), error)) << error;
  ::chmod(dir.c_str(), 0777);
  ::chmod(path.c_str(), 0666);
  const std::string expected = "state file \"" + path +
                               "\" belongs to another user: a save writes a new file in its place, which would be yours";
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::exit(3);
        std::string why;
        std::exit(!CheckSimStateReplaceable(path, why) && why == expected ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

#ifndef _WIN32  // POSIX signals
// SIGTERM while the save holds its temporary file: the save finishes, then
// the signal ends the process. Killed in the middle of saving over and over,
// the process must never leave a temporary file or a damaged state file.
TEST_F(SimStateFileTest, TerminationDuringASaveLeavesNoTemporaryFile) {
  for (int round = 0; round < 5; ++round) {
    // The child reports through this pipe that its first save is complete, so a whole state file
    // exists before the parent sends the signal.
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SimState state = SampleState();
      std::string error;
      for (bool first = true;; first = false) {
        // The child leaves the loop only by _exit or by the signal. _exit skips the exit handlers
        // and buffered output it inherited from the test process.
        if (!SaveSimState(path, state, error)) ::_exit(2);
        if (first && ::write(started[1], "s", 1) != 1) ::_exit(3);
      }
    }
    // Killed once it saves (however slow the machine), at a different point
    // of the loop each round; the save is nearly all of the loop.
    char byte;
    // The wait that follows grows from 3 ms to 31 ms in steps of 7 ms over the five rounds.
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    ::close(started[0]);
    ::close(started[1]);
    ::usleep(3000 + 7000 * round);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must die of SIGTERM itself: a save that swallowed the signal or turned it into a
    // normal exit would hide from the parent how the process ended.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(EntriesInDir(), 1u) << "temporary file left behind in round " << round;
    SimState loaded;
    std::string error;
    EXPECT_TRUE(LoadSimState(path, loaded, error)) << error;
  }
}
#endif

TEST_F(SimStateFileTest, StaleTemporariesOfOurOwnPatternAreRemoved) {
  const char* stale[] = {"board.state.vela-save-Ab12Cd", "board.state.vela-save-zzzzzz"};
  // A temporary is the state file's own name, ".vela-save-" and exactly six letters or digits.
  // These differ by five or seven characters, by a hyphen, or by belonging to another state file,
  // whose run may still be using it.
  const char* kept[] = {"board.state.backup", "board.state.vela-save-Ab12C", "board.state.vela-save-Ab12Cde",
                        "board.state.vela-save-Ab-2Cd", "other.state.vela-save-Ab12Cd"};
  for (const char* name : stale) WriteFile(dir / name, "x");
  for (const char* name : kept) WriteFile(dir / name, "x");
  RemoveStaleSimStateTemporaries(path);
  for (const char* name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// Both locks live in one process, so the lock has to exclude a second object and not just a second
// process; POSIX record locks taken with fcntl would not do that.
TEST_F(SimStateFileTest, LockIsTakenInTurns) {
  std::string error;
  // Held by pointer so that the thread below can release the lock by destroying the object.
  auto first = std::make_unique<SimStateLock>();
  ASSERT_TRUE(first->Acquire(path, std::chrono::milliseconds(0), error)) << error;
  SimStateLock second;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.Acquire(path, std::chrono::milliseconds(200), error));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(error, "state file \"" + path + "\" is in use by another run (waited 200 ms for the lock on \"" +
                       path + ".lock\")");
  std::thread release([&first] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first.reset();
  });
  // The holder lets go after about 50 ms, well inside the 5 seconds, so this passes only if a
  // waiting Acquire notices the release. It is an EXPECT because returning before the join would
  // destroy a running thread and end the program.
  EXPECT_TRUE(second.Acquire(path, std::chrono::seconds(5), error)) << error;
  release.join();

  const std::string missing = (dir / "none" / "board.state").string();
  SimStateLock third;
  EXPECT_FALSE(third.Acquire(missing, std::chrono::seconds(0), error));
  EXPECT_EQ(error, "cannot lock state file \"" + missing + "\": cannot create \"" + missing +
                       ".lock\": No such file or directory");
}

// A run that waits is told once, after a second, which process holds the
// file: the holder writes its number into the lock file.
TEST_F(SimStateFileTest, AWaitingRunIsToldWhoHoldsTheFile) {
  std::string error;
  SimStateLock first;
  ASSERT_TRUE(first.Acquire(path, std::chrono::milliseconds(0), error)) << error;
  std::vector<std::string> notices;
  std::chrono::steady_clock::duration noticedAfter{};
  const auto start = std::chrono::steady_clock::now();
  SimStateLock second;
  // The wait runs on past the moment of the notice, so a notice repeated on each retry would be
  // counted here. Holder and waiter are the same process, which is why its own number is expected.
  EXPECT_FALSE(second.Acquire(path, std::chrono::milliseconds(1500), error, [&](const std::string& text) {
    notices.push_back(text);
    noticedAfter = std::chrono::steady_clock::now() - start;
  }));
#ifdef _WIN32
  const std::string pid = std::to_string(GetCurrentProcessId());
#else
  const std::string pid = std::to_string(::getpid());
#endif
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "waiting for " + path + ", used by process " + pid);
  EXPECT_GE(noticedAfter, SimStateLock::noticeAfter);
  // A wait that ends as the notice falls due (as one held up past both
  // times does) still says for whom it waited.
  notices.clear();
  EXPECT_FALSE(second.Acquire(path, SimStateLock::noticeAfter, error, [&](const std::string& text) {
    notices.push_back(text);
  }));
  EXPECT_EQ(notices.size(), 1u);
  // A short wait says nothing.
  notices.clear();
  EXPECT_FALSE(second.Acquire(path, std::chrono::milliseconds(100), error, [&](const std::string& text) {
    notices.push_back(text);
  }));
  EXPECT_TRUE(notices.empty());
}

TEST_F(SimStateFileTest, SaveIntoMissingFolderFails) {
  std::string target = (dir / "no-such-folder" / "board.state").string();
  std::string error;
  EXPECT_FALSE(SaveSimState(target, SampleState(), error));
  EXPECT_EQ(error, "cannot write state file \"" + target + "\": No such file or directory");
  // Zero entries: the save must not create the missing folder on its own.
  EXPECT_EQ(EntriesInDir(), 0u);
}

TEST_F(SimStateFileTest, SaveUnderARegularFileFails) {
  WriteFile(dir / "plain", "x");
  std::string target = (dir / "plain" / "board.state").string();
  std::string error;
  EXPECT_FALSE(SaveSimState(target, SampleState(), error));
#ifdef _WIN32
  EXPECT_EQ(error, "cannot write state file \"" + target + "\": No such file or directory");
#else
  EXPECT_EQ(error, "cannot write state file \"" + target + "\": Not a directory");
#endif
  EXPECT_EQ(ReadFile(dir / "plain"), "x");
}

TEST_F(SimStateFileTest, SaveOverAFolderIsRefused) {
  fs::create_directory(path);
  // The file inside shows that the folder was neither emptied nor replaced.
  WriteFile(fs::path(path) / "keep", "kept");
  std::string error;
  EXPECT_FALSE(SaveSimState(path, SampleState(), error));
  EXPECT_EQ(error, "cannot write state file \"" + path + "\": it is a folder");
  EXPECT_FALSE(CheckSimStateReplaceable(path, error));
  EXPECT_EQ(error, "state file \"" + path + "\" is a folder");
  EXPECT_EQ(ReadFile(fs::path(path) / "keep"), "kept");
  EXPECT_EQ(EntriesInDir(), 1u) << "temporary file left behind";
}

#ifdef _WIN32
// On Windows a file that another process has open cannot be replaced, even
// when that handle is only for its attributes: another run's check of the
// state file holds one for a moment. The save outlasts such a handle.
TEST_F(SimStateFileTest, SaveOutlastsAHandleHeldOnTheFileForAMoment) {
  std::string error;
  ASSERT_TRUE(SaveSimState(path, SimState{}, error)) << error;
  // The handle shares reading, writing and deleting, yet it still stands in the way of the
  // replacement until it is closed.
  HANDLE held = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    Sleep(300);
    CloseHandle(held);
  });
  // The result is kept and judged after the join, since a failing ASSERT here would leave the
  // thread unjoined and terminate the program.
  const bool saved = SaveSimState(path, SampleState(), error);
  release.join();
  EXPECT_TRUE(saved) << error;
  SimState loaded;
  ASSERT_TRUE(LoadSimState(path, loaded, error)) << error;
  EXPECT_EQ(loaded.ram, SampleState().ram);
  EXPECT_EQ(EntriesInDir(), 1u) << "temporary file left behind";
}
#endif

#ifndef _WIN32  // POSIX file size limits

// A file size limit makes the write itself fail, even for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ kills the process when a write passes the limit; with the signal ignored,
    // the write fails with EFBIG and the save can report it.
    previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limit = previous;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is lifted before the signal handling returns to what it was, so no write can meet
  // the limit with the default action in force.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);
  }

 private:
  rlimit previous{};
  void (*previousHandler)(int);
};

TEST_F(SimStateFileTest, FailedWriteKeepsThePreviousFile) {
  std::string error;
  SimState old;
  old.ram[1] = 0x11;
  ASSERT_TRUE(SaveSimState(path, old, error)) << error;
  const std::string before = ReadFile(path);
  {
    // The limit applies to the whole process, so it lives only for this one save. 4096 bytes is
    // far below the 307853 the file needs, so the write breaks off partway.
    FileSizeLimit limit(4096);
    EXPECT_FALSE(SaveSimState(path, SampleState(), error));
  }
  EXPECT_EQ(error, "cannot write state file \"" + path + "\" (write): File too large");
  EXPECT_TRUE(ReadFile(path) == before) << "previous file changed";
  EXPECT_EQ(EntriesInDir(), 1u) << "temporary file left behind";
  SimState loaded;
  ASSERT_TRUE(LoadSimState(path, loaded, error)) << error;
  // The old state, marked by one RAM byte, must still load completely: the new data may replace
  // the file only once it has been written in full.
  EXPECT_TRUE(SameState(old, loaded));
}

#endif

}  // namespace
}  // namespace vela::sim
