#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Portable.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimStateHome.h"
#include "vela/sim/SimStateLock.h"
#include "vela/support/Report.h"
#include "sim_raw_master.h"

namespace vela::sim {
namespace {

using test::ReadFile;
using test::SimRawMaster;

const char* const settings[] = {"VELA_SIM_CHIP", "VELA_SIM_FAULT", "VELA_SIM_STATE",
                                "VELA_SIM_VCD", "VELA_SIM_VIDEO"};

bool Exists(const std::string& path) { return test::FileExists(path); }

// One line that starts with `head`, names the file at `path` and ends with
// `end`. (A matcher rather than a regular expression: the path is no pattern,
// and GoogleTest's regular expressions on Windows are simple ones.)
::testing::Matcher<const std::string&> OneLineNaming(const std::string& head, const std::string& path,
                                                      const std::string& end) {
  using namespace ::testing;
  return AllOf(StartsWith(head), HasSubstr(path), EndsWith(end),
               ResultOf([](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); },
                        static_cast<std::ptrdiff_t>(end.size())));
}

// Each test starts with no simulator setting but a fresh board (as every test
// program does), and its own scratch directory.
class SimEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    Clear();
    ASSERT_FALSE(folder.Path().empty());
    dir = folder.Path();
  }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char* name : settings) test::UnsetEnv(name);
    test::SetEnv("VELA_SIM_STATE", "none");
  }

  static void Set(const char* name, const std::string& value) { test::SetEnv(name, value); }
  static std::unique_ptr<PortDriver> Make() { std::string ignored; return MakeSimBoardFromEnvironment(ignored); }
  // The line that refuses the start (empty when the board started).
  static std::string Refusal() {
    std::string error;
    return MakeSimBoardFromEnvironment(error) == nullptr ? error : std::string();
  }
  static SimBoard& Board(const std::unique_ptr<PortDriver>& driver) {
    auto* board = dynamic_cast<SimBoard*>(driver.get());
    EXPECT_NE(board, nullptr);
    return *board;
  }
  static std::uint32_t ReadIdcode(PortDriver& port) {
    SimRawMaster master(port);
    master.Reset();
    return static_cast<std::uint32_t>(SimRawMaster::Number(master.ScanDr(std::vector<int>(32, 0))));
  }

  test::TempFolder folder{"vela_sim_env"};
  std::string dir;
};

TEST_F(SimEnvironment, UnsetMeansAPowerOnXc95108) {
  auto driver = Make();
  EXPECT_EQ(Board(driver).GetChip(), Chip::XC95108);
  EXPECT_EQ(ReadIdcode(*driver), 0x09506093u);
  SimRawMaster master(*driver);
  EXPECT_TRUE(master.WriteRegister(0x01, 0x11));
}

TEST_F(SimEnvironment, ChipAndIdcode) {
  Set("VELA_SIM_CHIP", "xc9572");
  auto driver = Make();
  EXPECT_EQ(Board(driver).GetChip(), Chip::XC9572);
  EXPECT_EQ(ReadIdcode(*driver), 0x09504093u);

  // In any case, as vela prints the names.
  Set("VELA_SIM_CHIP", "XC9572");
  EXPECT_EQ(Board(Make()).GetChip(), Chip::XC9572);

  Set("VELA_SIM_CHIP", "Xc95108");
  Set("VELA_SIM_FAULT", "idcode=5abC0093");
  driver = Make();
  EXPECT_EQ(Board(driver).GetChip(), Chip::XC95108);
  EXPECT_EQ(ReadIdcode(*driver), 0x5ABC0093u);
}

TEST_F(SimEnvironment, FaultWordsReachTheBoard) {
  Set("VELA_SIM_FAULT", "tdo0");
  EXPECT_EQ(ReadIdcode(*Make()), 0u);
  Set("VELA_SIM_FAULT", "tdo1");
  EXPECT_EQ(ReadIdcode(*Make()), 0xFFFFFFFFu);

  Set("VELA_SIM_FAULT", "decoder-absent");
  {
    auto driver = Make();
    EXPECT_FALSE(SimRawMaster(*driver).WriteRegister(0x01, 0x11));
  }
  Set("VELA_SIM_FAULT", "scl-low");
  {
    auto driver = Make();
    EXPECT_FALSE(SimRawMaster(*driver).WriteRegister(0x01, 0x11));
    EXPECT_EQ(Board(driver).GetI2cCounts().sclRisingEdges, 0u);
  }
  // Several faults at once; the stuck line shows in a RAM write through EXTEST.
  Set("VELA_SIM_FAULT", "addr16=1,tdo1,decoder-absent");
  {
    auto driver = Make();
    SimBoard& board = Board(driver);
    EXPECT_FALSE(SimRawMaster(*driver).WriteRegister(0x01, 0x11));
    EXPECT_EQ(driver->Read(SimRawMaster::status) & 0x80, 0x80);
    board.SetTdoStuck(std::nullopt);
    SimRawMaster master(*driver);
    master.Reset();
    master.ScanIr(0x00);
    // Drive only CE low and WE low then high (XC95108 cells 135 and 138);
    // the address lines float high except where driven, A16 is held at 1.
    std::vector<int> bits(324, 0);
    bits[135] = 1;  // CE driven, level 0
    bits[138] = 1;  // WE driven, level 0
    for (unsigned p : {252u, 237u, 225u, 219u, 318u, 309u, 222u, 315u, 153u, 3u, 12u, 9u, 18u,
                       156u, 147u, 93u, 255u}) {
      bits[p] = 1;  // every address line driven 0
    }
    for (unsigned p : {57u, 63u, 66u, 72u, 75u, 81u, 84u, 90u}) {
      bits[p] = 1;
      bits[p + 1] = 1;  // data 0xFF
    }
    master.ScanDr(bits);
    bits[139] = 1;  // WE high: the write ends
    master.ScanDr(bits);
    EXPECT_EQ(board.GetRamByte(0x10000), 0xFF);
    EXPECT_EQ(board.GetRamByte(0x00000), 0x00);
  }
}

// The source goes on the input named (0 when none is); the power-on decoder
// settings select input 0 at 50 Hz and colour standard 0, so only a PAL source
// there locks.
TEST_F(SimEnvironment, VideoSource) {
  const std::pair<const char*, std::uint8_t> cases[] = {
      {"none", 0x40}, {"pal", 0x81}, {"pal:0", 0x81}, {"pal:1", 0x40}, {"pal:svideo0", 0x40},
      {"ntsc", 0x40}, {"secam", 0x40}};
  for (const auto& [word, status] : cases) {
    Set("VELA_SIM_VIDEO", word);
    auto driver = Make();
    EXPECT_EQ(Board(driver).GetDecoderRegister(0x1F), status) << word;
  }
}

TEST_F(SimEnvironment, BadSettingsAreRefusedWithOneLine) {
  const std::string faultUsage =
      " (use decoder-absent, scl-low, tdo0, tdo1, addrN=0, addrN=1, addrN=addrM with N and M from 0 to 16, "
      "dataN=0, dataN=1 with N from 0 to 7, idcode=HEX with 1 to 8 hex digits, fuse-stuck=ADDR:BIT with ADDR up "
      "to 1ffff and BIT from 0 to 7, status-fails=ADDR, erase-fails, write-protected)";
  const std::string videoUsage =
      " (use none, pal, ntsc or secam, optionally followed by :0 to :3 or :svideo0 to :svideo3)";
  const struct {
    const char* name;
    const char* value;
    std::string message;
  } cases[] = {
      {"VELA_SIM_CHIP", "xc9536", "VELA_SIM_CHIP: unknown chip \"xc9536\" (use xc95108 or xc9572)"},
      {"VELA_SIM_CHIP", "XC9536", "VELA_SIM_CHIP: unknown chip \"XC9536\" (use xc95108 or xc9572)"},
      {"VELA_SIM_FAULT", "tdo2", "VELA_SIM_FAULT: unknown fault \"tdo2\"" + faultUsage},
      {"VELA_SIM_FAULT", "scl-low,bogus", "VELA_SIM_FAULT: unknown fault \"bogus\"" + faultUsage},
      {"VELA_SIM_FAULT", "addr17=0", "VELA_SIM_FAULT: unknown fault \"addr17=0\"" + faultUsage},
      {"VELA_SIM_FAULT", "addr3=2", "VELA_SIM_FAULT: unknown fault \"addr3=2\"" + faultUsage},
      {"VELA_SIM_FAULT", "addr03=1", "VELA_SIM_FAULT: unknown fault \"addr03=1\"" + faultUsage},
      {"VELA_SIM_FAULT", "addr=1", "VELA_SIM_FAULT: unknown fault \"addr=1\"" + faultUsage},
      {"VELA_SIM_FAULT", "idcode=", "VELA_SIM_FAULT: unknown fault \"idcode=\"" + faultUsage},
      {"VELA_SIM_FAULT", "idcode=123456789",
       "VELA_SIM_FAULT: unknown fault \"idcode=123456789\"" + faultUsage},
      {"VELA_SIM_FAULT", "idcode=0x1234", "VELA_SIM_FAULT: unknown fault \"idcode=0x1234\"" + faultUsage},
      {"VELA_SIM_FAULT", "tdo0,", "VELA_SIM_FAULT: unknown fault \"\"" + faultUsage},
      {"VELA_SIM_FAULT", "tdo0,tdo1", "VELA_SIM_FAULT: fault \"tdo1\" conflicts with an earlier one"},
      {"VELA_SIM_FAULT", "addr1=0,addr2=1",
       "VELA_SIM_FAULT: fault \"addr2=1\" conflicts with an earlier one"},
      {"VELA_SIM_FAULT", "data8=0", "VELA_SIM_FAULT: unknown fault \"data8=0\"" + faultUsage},
      {"VELA_SIM_FAULT", "addr3=addr3", "VELA_SIM_FAULT: unknown fault \"addr3=addr3\"" + faultUsage},
      {"VELA_SIM_FAULT", "addr3=addr17", "VELA_SIM_FAULT: unknown fault \"addr3=addr17\"" + faultUsage},
      {"VELA_SIM_FAULT", "data1=0,data2=1", "VELA_SIM_FAULT: fault \"data2=1\" conflicts with an earlier one"},
      {"VELA_SIM_VIDEO", "pal60", "VELA_SIM_VIDEO: unknown video source \"pal60\"" + videoUsage},
      {"VELA_SIM_VIDEO", "pal:4", "VELA_SIM_VIDEO: unknown video source \"pal:4\"" + videoUsage},
      {"VELA_SIM_VIDEO", "ntsc:svideo", "VELA_SIM_VIDEO: unknown video source \"ntsc:svideo\"" + videoUsage},
      {"VELA_SIM_FAULT", "fuse-stuck=20000:0", "VELA_SIM_FAULT: unknown fault \"fuse-stuck=20000:0\"" + faultUsage},
      {"VELA_SIM_FAULT", "fuse-stuck=12:8", "VELA_SIM_FAULT: unknown fault \"fuse-stuck=12:8\"" + faultUsage},
      {"VELA_SIM_FAULT", "fuse-stuck=12", "VELA_SIM_FAULT: unknown fault \"fuse-stuck=12\"" + faultUsage},
      {"VELA_SIM_FAULT", "fuse-stuck=1:0,fuse-stuck=2:0",
       "VELA_SIM_FAULT: fault \"fuse-stuck=2:0\" conflicts with an earlier one"},
      // Row 72 does not exist; column 9 holds 6 fuses; FB6 is past the XC95108's.
      {"VELA_SIM_FAULT", "fuse-stuck=900:0",
       "VELA_SIM_FAULT: fault \"fuse-stuck=900:0\": the XC95108 has no such fuse (no word at that address, or the "
       "word is narrower)"},
      {"VELA_SIM_FAULT", "fuse-stuck=c:6",
       "VELA_SIM_FAULT: fault \"fuse-stuck=c:6\": the XC95108 has no such fuse (no word at that address, or the "
       "word is narrower)"},
      {"VELA_SIM_FAULT", "fuse-stuck=c000:0",
       "VELA_SIM_FAULT: fault \"fuse-stuck=c000:0\": the XC95108 has no such fuse (no word at that address, or the "
       "word is narrower)"},
      {"VELA_SIM_FAULT", "status-fails=900",
       "VELA_SIM_FAULT: fault \"status-fails=900\": the XC95108 has no word at that address"},
      {"VELA_SIM_FAULT", "status-fails=", "VELA_SIM_FAULT: unknown fault \"status-fails=\"" + faultUsage},
      {"VELA_SIM_REVISION", "16", "VELA_SIM_REVISION: \"16\" is not a revision from 0 to 15"},
      {"VELA_SIM_REVISION", "02", "VELA_SIM_REVISION: \"02\" is not a revision from 0 to 15"},
      {"VELA_SIM_REVISION", "x", "VELA_SIM_REVISION: \"x\" is not a revision from 0 to 15"},
      {"VELA_SIM_LOCK_WAIT", "86401", "VELA_SIM_LOCK_WAIT: \"86401\" is not a number of seconds from 0 to 86400"},
      {"VELA_SIM_LOCK_WAIT", "-1", "VELA_SIM_LOCK_WAIT: \"-1\" is not a number of seconds from 0 to 86400"},
      // Control characters are escaped, so the refusal stays one line.
      {"VELA_SIM_CHIP", "xc9572\nok", "VELA_SIM_CHIP: unknown chip \"xc9572\\x0Aok\" (use xc95108 or xc9572)"},
  };
  for (const auto& c : cases) {
    Set(c.name, c.value);
    std::string error;
    EXPECT_EQ(MakeSimBoardFromEnvironment(error), nullptr) << c.name << "=" << c.value;
    EXPECT_EQ(error, c.message) << c.name << "=" << c.value;
    test::UnsetEnv(c.name);
  }
}

// VELA_SIM_LOCK_WAIT bounds the wait for a run that holds the state file:
// 0 gives up at once.
TEST_F(SimEnvironment, TheLockWaitIsASetting) {
  const std::string path = dir + "/board.state";
  Set("VELA_SIM_STATE", path);
  Set("VELA_SIM_LOCK_WAIT", "0");
  SimStateLock held;
  std::string error;
  ASSERT_TRUE(held.Acquire(path, std::chrono::milliseconds(0), error)) << error;
  EXPECT_EQ(Refusal(), "VELA_SIM_STATE: state file \"" + path + "\" is in use by another run (waited 0 s for the lock on \"" +
                           path + ".lock\")");
  test::UnsetEnv("VELA_SIM_LOCK_WAIT");
}

TEST_F(SimEnvironment, StateRoundTrip) {
  const std::string path = dir + "/board.state";
  Set("VELA_SIM_STATE", path);
  Set("VELA_SIM_CHIP", "xc9572");
  {
    auto driver = Make();  // no file yet: power-on state
    SimBoard& board = Board(driver);
    EXPECT_EQ(board.GetRamByte(0x12345), 0x00);
    board.SetRamByte(0x12345, 0xA5);
    board.SetRamByte(0x00000, 0x01);
    EXPECT_TRUE(SimRawMaster(*driver).WriteRegister(0x0A, 0x80));
    EXPECT_FALSE(Exists(path));
  }
  ASSERT_TRUE(Exists(path));
  test::UnsetEnv("VELA_SIM_CHIP");
  {
    auto driver = Make();
    SimBoard& board = Board(driver);
    EXPECT_EQ(board.GetChip(), Chip::XC9572);  // kept by the state
    EXPECT_EQ(board.GetRamByte(0x12345), 0xA5);
    EXPECT_EQ(board.GetRamByte(0x00000), 0x01);
    std::uint8_t value = 0;
    EXPECT_TRUE(SimRawMaster(*driver).ReadRegister(0x0A, value));
    EXPECT_EQ(value, 0x80);
  }
  // The chip setting overrides the one stored.
  Set("VELA_SIM_CHIP", "xc95108");
  auto driver = Make();
  EXPECT_EQ(Board(driver).GetChip(), Chip::XC95108);
  EXPECT_EQ(Board(driver).GetRamByte(0x12345), 0xA5);
}

// A variable of the environment set for one test and put back as it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name(name) {
    if (const char* old = std::getenv(name)) saved = old;
    Set(value);
  }
  ~ScopedEnv() { Set(saved ? saved->c_str() : nullptr); }
  void Set(const char* value) const {
    if (value == nullptr) {
      test::UnsetEnv(name);
    } else {
      test::SetEnv(name, value);
    }
  }

 private:
  const char* name;
  std::optional<std::string> saved;
};

#ifndef _WIN32
TEST(DefaultSimStatePath, FollowsTheXdgBaseDirectoryRules) {
  const struct {
    const char* xdg;
    const char* home;
    const char* path;  // null: refused
  } cases[] = {
      {"/x/state", "/h", "/x/state/vela/sim.state"},
      {nullptr, "/h", "/h/.local/state/vela/sim.state"},
      {"", "/h", "/h/.local/state/vela/sim.state"},
      {"relative/state", "/h", "/h/.local/state/vela/sim.state"},  // relative: ignored
      {"/x/state", nullptr, "/x/state/vela/sim.state"},
      {nullptr, nullptr, nullptr},
      {"relative", "also/relative", nullptr},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    std::string path, error;
    const std::string shown = std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)");
    if (c.path) {
      EXPECT_TRUE(DefaultSimStatePath(path, error)) << shown;
      EXPECT_EQ(path, c.path) << shown;
    } else {
      EXPECT_FALSE(DefaultSimStatePath(path, error)) << shown;
      EXPECT_EQ(error,
                "no folder for the state file: neither XDG_STATE_HOME nor HOME names an absolute folder "
                "(set VELA_SIM_STATE to a file, or to none for a fresh board on every run)")
          << shown;
    }
  }
}
#else
TEST(DefaultSimStatePath, IsInTheLocalApplicationDataFolder) {
  std::string path, error;
  {
    ScopedEnv local("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
    EXPECT_TRUE(DefaultSimStatePath(path, error));
    EXPECT_EQ(path, "C:\\Users\\u\\AppData\\Local\\vela\\sim.state");
  }
  ScopedEnv local("LOCALAPPDATA", nullptr);
  EXPECT_FALSE(DefaultSimStatePath(path, error));
  EXPECT_EQ(error, "no folder for the state file: LOCALAPPDATA names no absolute folder "
                   "(set VELA_SIM_STATE to a file, or to none for a fresh board on every run)");
}
#endif

// Without VELA_SIM_STATE the board keeps its state in the user's state folder,
// made as needed; "none" gives a fresh board and leaves that state alone.
TEST_F(SimEnvironment, StateKeptInTheUserStateFolderUnlessNone) {
#ifdef _WIN32
  ScopedEnv stateHome("LOCALAPPDATA", (dir + "\\local").c_str());
  const std::string path = dir + "\\local\\vela\\sim.state";
#else
  ScopedEnv stateHome("XDG_STATE_HOME", (dir + "/xdg/state").c_str());
  const std::string path = dir + "/xdg/state/vela/sim.state";
#endif
  auto readRegister = [] {
    auto driver = Make();
    std::uint8_t value = 0xEE;
    EXPECT_NE(driver, nullptr);
    if (driver) {
      EXPECT_TRUE(SimRawMaster(*driver).ReadRegister(0x0A, value));
    }
    return value;
  };
  test::UnsetEnv("VELA_SIM_STATE");
  {
    auto driver = Make();
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(SimRawMaster(*driver).WriteRegister(0x0A, 0x80));
  }
  ASSERT_TRUE(Exists(path));
#ifndef _WIN32
  struct stat info;
  ASSERT_EQ(stat((dir + "/xdg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);  // folders made for the user alone
#endif
  EXPECT_EQ(readRegister(), 0x80);

  Set("VELA_SIM_STATE", "none");
  EXPECT_EQ(readRegister(), 0x00);
  {
    auto driver = Make();
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(SimRawMaster(*driver).WriteRegister(0x0A, 0x55));
  }
  Set("VELA_SIM_STATE", "");  // empty counts as unset
  EXPECT_EQ(readRegister(), 0x80);
}

TEST_F(SimEnvironment, StateFolderThatCannotBeMadeIsRefused) {
  const std::string blocker = dir + "/file";
  std::ofstream(blocker) << "in the way\n";
#ifdef _WIN32
  ScopedEnv stateHome("LOCALAPPDATA", blocker.c_str());
#else
  ScopedEnv stateHome("XDG_STATE_HOME", blocker.c_str());
#endif
  test::UnsetEnv("VELA_SIM_STATE");
  EXPECT_THAT(Refusal(), ::testing::StartsWith("VELA_SIM_STATE: cannot make the folder \"" + blocker));
}

TEST_F(SimEnvironment, MalformedStateFileIsRefusedAndKept) {
  const std::string path = dir + "/bad.state";
  const std::string contents = "this is not a state file\n\x01\x02 binary tail";
  {
    std::ofstream out(path, std::ios::binary);
    out << contents;
  }
  Set("VELA_SIM_STATE", path);
  std::string error;
  EXPECT_EQ(MakeSimBoardFromEnvironment(error), nullptr);
  EXPECT_THAT(error, OneLineNaming("VELA_SIM_STATE: ", path, ""));
  EXPECT_EQ(ReadFile(path), contents);
}

#ifndef _WIN32  // Windows removes no folder whose lock file is open
TEST_F(SimEnvironment, FailedSaveIsReported) {
  const std::string path = dir + "/gone/board.state";
  ASSERT_EQ(::mkdir((dir + "/gone").c_str(), 0700), 0);
  Set("VELA_SIM_STATE", path);
  auto driver = Make();
  std::filesystem::remove_all(dir + "/gone");
  ::testing::internal::CaptureStderr();
  driver.reset();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::MatchesRegex("[^ \n]+ MAJOR ERROR: VELA_SIM_STATE: cannot write state file \"" + path +
                                           "\": No such file or directory\n"));
}
#endif

// A folder that is not there is found at start, before the run's work.
TEST_F(SimEnvironment, StateFileInAMissingFolderIsRefusedAtStart) {
  const std::string path = dir + "/gone/board.state";
  Set("VELA_SIM_STATE", path);
  EXPECT_EQ(Refusal(), "VELA_SIM_STATE: state file \"" + path +
                           "\" cannot create a file beside it: No such file or directory");
  EXPECT_FALSE(Exists(dir + "/gone"));
}

// The start makes the save's temporary file, so that a save that could not
// make one at the end is refused before the run's work: a name that takes
// ".lock" but is too long for the temporary's suffix, and a folder that
// cannot be written (where the lock file is there from an earlier run).
TEST_F(SimEnvironment, StartFindsAFolderThatTakesNoTemporaryFile) {
  const std::string longName = dir + "/" + std::string(245, 's');
  Set("VELA_SIM_STATE", longName);
#ifdef _WIN32
  EXPECT_THAT(Refusal(), ::testing::HasSubstr("cannot create a file beside it: "));  // the system's own words
#else
  EXPECT_THAT(Refusal(), ::testing::EndsWith("cannot create a file beside it: File name too long"));
#endif
  EXPECT_FALSE(Exists(longName + ".lock"));
#ifndef _WIN32  // no write permission bits on Windows folders
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const std::string sub = dir + "/locked";
  const std::string path = sub + "/board.state";
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  Set("VELA_SIM_STATE", path);
  Make().reset();
  ASSERT_EQ(::chmod(sub.c_str(), 0500), 0);
  EXPECT_EQ(Refusal(), "VELA_SIM_STATE: state file \"" + path +
                           "\" cannot create a file beside it: Permission denied");
  ::chmod(sub.c_str(), 0700);
#endif
}

#ifndef _WIN32  // FIFOs and symbolic links
// A state file that is refused leaves no lock file: not beside a FIFO (nor
// /dev/null), and not beside the read-only target of a link.
TEST_F(SimEnvironment, RefusedStateFileLeavesNoLockFile) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Set("VELA_SIM_STATE", fifo);
  EXPECT_EQ(Refusal(), "VELA_SIM_STATE: state file \"" + fifo + "\" is not a regular file");
  EXPECT_FALSE(Exists(fifo + ".lock"));

  const std::string target = dir + "/target.state";
  Set("VELA_SIM_STATE", target);
  Make().reset();
  ::unlink((target + ".lock").c_str());
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/link").c_str()), 0);
  Set("VELA_SIM_STATE", dir + "/link");
  EXPECT_THAT(Refusal(), ::testing::HasSubstr("is read-only"));
  EXPECT_FALSE(Exists(target + ".lock"));
}
#endif

TEST_F(SimEnvironment, StateFileASaveCannotReplaceIsRefusedAtStart) {
  const std::string path = dir + "/board.state";
  Set("VELA_SIM_STATE", path);
  Make().reset();
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const std::string contents = ReadFile(path);
  EXPECT_EQ(Refusal(), "VELA_SIM_STATE: state file \"" + path +
                           "\" is read-only: a run could not save the board's state in it");
  EXPECT_EQ(ReadFile(path), contents);
  ::chmod(path.c_str(), 0644);  // Windows removes no read-only file
}

TEST_F(SimEnvironment, StartRemovesTemporariesOfAKilledSave) {
  const std::string path = dir + "/board.state";
  for (const char* name : {"/board.state.vela-save-x1Y2z3", "/board.state.backup"}) {
    std::ofstream(dir + name) << "x";
  }
  Set("VELA_SIM_STATE", path);
  Make().reset();
  EXPECT_FALSE(Exists(dir + "/board.state.vela-save-x1Y2z3"));
  EXPECT_TRUE(Exists(dir + "/board.state.backup"));
}

#ifndef _WIN32  // symbolic links need privileges on Windows
// The save goes beside the link's target, so the link stays a link and the
// target holds the new state; a dangling link gets its target created.
TEST_F(SimEnvironment, SymbolicLinksStayLinks) {
  const std::string target = dir + "/real.state";
  const std::string link = dir + "/board.state";
  const std::string dangling = dir + "/new.state";
  ASSERT_EQ(::symlink("real.state", link.c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/created.state").c_str(), dangling.c_str()), 0);
  for (const std::string& name : {link, dangling}) {
    Set("VELA_SIM_STATE", name);
    {
      auto driver = Make();
      Board(driver).SetRamByte(0x100, 0x5A);
    }
    struct stat info;
    ASSERT_EQ(::lstat(name.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
    auto driver = Make();
    EXPECT_EQ(Board(driver).GetRamByte(0x100), 0x5A) << name;
  }
  EXPECT_TRUE(Exists(target));
  EXPECT_TRUE(Exists(dir + "/created.state"));
}
#endif

struct Vcd {
  std::string header;
  std::vector<std::uint64_t> times;
  std::vector<std::string> changes;  // one value change per timestamp
};

Vcd ParseVcd(const std::string& text) {
  Vcd vcd;
  std::istringstream in(text);
  std::string line;
  bool body = false;
  while (std::getline(in, line)) {
    if (!body) {
      vcd.header += line + "\n";
      if (line == "$end" && vcd.header.find("$dumpvars") != std::string::npos) body = true;
      continue;
    }
    if (!line.empty() && line[0] == '#') {
      vcd.times.push_back(std::stoull(line.substr(1)));
    } else {
      vcd.changes.push_back(line);
    }
  }
  return vcd;
}

TEST_F(SimEnvironment, WaveformFile) {
  const std::string path = dir + "/board.vcd";
  Set("VELA_SIM_VCD", path);
  {
    auto driver = Make();
    SimRawMaster master(*driver);
    master.Reset();                    // 6 TCK pulses, TMS changes, TDI
    master.WriteRegister(0x01, 0x42);  // SCL and SDA
  }
  Vcd vcd = ParseVcd(ReadFile(path));
  EXPECT_THAT(vcd.header, ::testing::HasSubstr("$timescale 1 ns $end\n"));
  EXPECT_THAT(vcd.header, ::testing::HasSubstr("$scope module vela_board $end\n"));
  for (const char* wire : {"TCK", "TMS", "TDI", "TDO", "SCL", "SDA", "CE", "OE", "WE"}) {
    EXPECT_THAT(vcd.header, ::testing::HasSubstr(std::string(" ") + wire + " $end\n")) << wire;
  }
  EXPECT_THAT(vcd.header, ::testing::HasSubstr("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n"));
  // Initial values: TCK low (the code of the first wire is '!'), TDI high.
  EXPECT_THAT(vcd.header, ::testing::HasSubstr("$dumpvars\n0!\n0\"\n1#\n"));
  // One timestamp per change, and a closing one after the last change, so
  // that a viewer shows that change too.
  ASSERT_EQ(vcd.times.size(), vcd.changes.size() + 1);
  for (std::size_t i = 1; i < vcd.times.size(); ++i) {
    EXPECT_LT(vcd.times[i - 1], vcd.times[i]) << "at change " << i;
  }
  std::size_t tckChanges = 0;
  for (const std::string& change : vcd.changes) tckChanges += change.size() == 2 && change[1] == '!';
  EXPECT_EQ(tckChanges, 12u);
  EXPECT_GT(vcd.changes.size(), 12u + 50u);  // the I2C transfer's SCL and SDA changes
}

TEST_F(SimEnvironment, EmptyStateFileMeansPowerOn) {
  const std::string path = dir + "/board.state";
  { std::ofstream create(path); }
  Set("VELA_SIM_STATE", path);
  {
    std::string error;
    auto driver = MakeSimBoardFromEnvironment(error);
    ASSERT_NE(driver, nullptr) << error;
    EXPECT_EQ(Board(driver).GetRamByte(0x1FFFF), 0x00);
    Board(driver).SetRamByte(0x1FFFF, 0x5A);
  }
  auto driver = Make();  // the first run filled the file
  EXPECT_EQ(Board(driver).GetRamByte(0x1FFFF), 0x5A);
}

#ifndef _WIN32  // Linux's /dev/full
// A waveform file that takes no data is refused at the start, not found out
// after the run has printed its result.
TEST_F(SimEnvironment, WaveformFileThatCannotBeWritten) {
  Set("VELA_SIM_VCD", "/dev/full");
  std::string error;
  EXPECT_EQ(MakeSimBoardFromEnvironment(error), nullptr);
  EXPECT_EQ(error, "VELA_SIM_VCD: cannot create waveform file \"/dev/full\": No space left on device");
}
#endif

// The waveform's file emptied at start would take the state with it.
TEST_F(SimEnvironment, WaveformFileThatIsTheStateFileIsRefused) {
  const std::string path = dir + "/board.state";
  const std::string alias = dir + "/alias.vcd";
  Set("VELA_SIM_STATE", path);
  const std::string refusal = "\" is the state file that VELA_SIM_STATE names; the waveform would overwrite the board's state";
  Set("VELA_SIM_VCD", path);  // no state file yet: the same name
  EXPECT_EQ(Refusal(), "VELA_SIM_VCD: \"" + path + refusal);
  test::UnsetEnv("VELA_SIM_VCD");
  Make().reset();
  const std::string contents = ReadFile(path);
#ifndef _WIN32  // symbolic links need privileges on Windows
  ASSERT_EQ(::symlink(path.c_str(), alias.c_str()), 0);
  for (const std::string& name : {path, alias}) {
#else
  for (const std::string& name : {path}) {
#endif
    Set("VELA_SIM_VCD", name);
    EXPECT_EQ(Refusal(), "VELA_SIM_VCD: \"" + name + refusal);
    EXPECT_EQ(ReadFile(path), contents);
  }
  // Another file that exists is no state file.
  const std::string other = dir + "/other.vcd";
  std::ofstream(other) << "old";
  Set("VELA_SIM_VCD", other);
  EXPECT_EQ(Refusal(), "");
}

#ifndef _WIN32  // POSIX FIFOs
// A FIFO nobody reads would block the open for ever; one with a reader gets
// the waveform. The alarm turns a hang into a failure.
TEST_F(SimEnvironment, WaveformIntoAFifo) {
  const std::string path = dir + "/board.vcd";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  Set("VELA_SIM_VCD", path);
  EXPECT_EXIT(
      {
        ::alarm(5);
        std::exit(Refusal() == "VELA_SIM_VCD: cannot create waveform file \"" + path +
                                   "\": it is a FIFO that no process reads"
                      ? 0
                      : 2);
      },
      ::testing::ExitedWithCode(0), "");
  // The read end is opened first (without waiting for a writer), then read
  // while the run writes, as a viewer reading the FIFO would.
  const int readEnd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  ASSERT_EQ(::fcntl(readEnd, F_SETFL, 0), 0);
  std::string received;
  {
    auto driver = Make();
    // Read from here on: before a writer has opened, a FIFO reads as ended.
    std::thread reader([readEnd, &received] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(readEnd, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(n));
      }
    });
    SimRawMaster(*driver).Reset();
    driver.reset();  // closes the waveform: the reader sees its end
    reader.join();
  }
  ::close(readEnd);
  Vcd vcd = ParseVcd(received);
  EXPECT_THAT(vcd.header, ::testing::StartsWith("$version Vela Board simulator $end\n"));
  EXPECT_EQ(vcd.times.size(), vcd.changes.size() + 1);  // with the closing timestamp
  EXPECT_GE(vcd.changes.size(), 12u);
}
#endif

TEST_F(SimEnvironment, WaveformFileThatCannotBeCreated) {
  const std::string path = dir + "/missing/board.vcd";
  Set("VELA_SIM_VCD", path);
  std::string error;
  EXPECT_EQ(MakeSimBoardFromEnvironment(error), nullptr);
  EXPECT_EQ(error, "VELA_SIM_VCD: cannot create waveform file \"" + path + "\": No such file or directory");
}

}  // namespace
}  // namespace vela::sim
