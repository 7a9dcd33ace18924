// The board base through the recording driver: chip type, the file-driven
// operations, the delay rules and the pulse-width programming sequence.
#include "vela/board/XCPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vela/driver/Delay.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "common/BoardFixture.h"

namespace {

using vela::delay::WaitPlan;

struct Board : ::testing::Test, vela::test::RecordedBoard {};

TEST_F(Board, NewBoardIsUnknownUninitialisedAndReset) {
  EXPECT_EQ(board.GetChipType(), "UNKNOWN");
  EXPECT_FALSE(board.IsInitialized());
  EXPECT_EQ(board.GetBSR(), nullptr);
  EXPECT_EQ(board.GetJTAGPort().GetTAPState(), TestLogicReset);
}

TEST_F(Board, ChipTypeRunsFromTheFirstDigitForSevenCharactersInUpperCase) {
  struct Case {
    const char* name;
    bool ok;
    const char* type;
  };
  const Case cases[] = {{"XC9572PC84", true, "9572PC8"}, {"XC95108PC84", true, "95108PC"},
                        {"xc95108pc84", true, "95108PC"}, {"xc9572", true, "9572"},
                        {"9", true, "9"},                 {"CPLD", false, "UNKNOWN"},
                        {"", false, "UNKNOWN"}};
  for (const Case& c : cases) {
    board.SetChipType("95108");
    EXPECT_EQ(board.SetChipType(c.name), c.ok) << c.name;
    EXPECT_EQ(board.GetChipType(), c.type) << c.name;
  }
}

TEST_F(Board, EmptyFileNameReturnsFalseWithoutAnything) {
  driver.ClearAccesses();
  ::testing::internal::CaptureStderr();
  std::ostringstream os;
  EXPECT_FALSE(board.ConfigureFromFile(""));
  EXPECT_FALSE(board.DownloadRAMFromFile(""));
  EXPECT_FALSE(board.UploadRAMToFile("", 0, 16));
  EXPECT_FALSE(board.DownloadBinaryFromFile(""));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(driver.GetAccesses().empty());
  EXPECT_EQ(errText.str(), "");
}

TEST_F(Board, DownloadBinaryOfAnExistingFileIsFalseWithoutProgressLine) {
  const std::string path = ::testing::TempDir() + "xcport_binary.bin";
  std::ofstream(path) << "data";
  driver.ClearAccesses();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(board.DownloadBinaryFromFile(path));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(driver.GetAccesses().empty());
  std::remove(path.c_str());
}

struct OpenFailure {
  const char* what;
  std::function<bool(XC95Port&, const std::string&)> run;
  const char* progress;  // with %s for the file name, or empty
};

// Runs the case's file operation on a fresh board in a child process, which
// must end with status 1 and exactly `expected` on standard error.
void ExpectFatalEnd(const OpenFailure& c, const std::string& file, const std::string& expected) {
  EXPECT_EXIT(
      {
        vela::RecordingDriver port;
        vela::ScopedPortDriver guard(port);
        VelaError err(std::cerr);
        err.SetName("vela");
        XC95Port board(&err, 1);
        c.run(board, file);
      },
      ::testing::ExitedWithCode(1), ::testing::StrEq(expected))
      << c.what;
}

TEST(BoardFiles, FileThatCannotBeOpenedIsFatalAfterTheProgressLine) {
  // A control character in the name is shown escaped, in the progress line too.
  const std::string missing = "/nonexistent-dir/vela\nfile";
  const std::string shown = "/nonexistent-dir/vela\\x0Afile";
  const OpenFailure cases[] = {
      {"configure", [](XC95Port& b, const std::string& f) { return b.ConfigureFromFile(f); },
       "Configuring FPLD with bitstream from %s\n"},
      {"download", [](XC95Port& b, const std::string& f) { return b.DownloadRAMFromFile(f); },
       "Downloading hex records from %s into Vela Board RAM\n"},
      {"upload", [](XC95Port& b, const std::string& f) { return b.UploadRAMToFile(f, 0, 16); },
       "Uploading hex records to %s from Vela Board RAM\n"},
      {"binary", [](XC95Port& b, const std::string& f) { return b.DownloadBinaryFromFile(f); }, ""},
  };
  for (const OpenFailure& c : cases) {
    char progress[256];
    std::snprintf(progress, sizeof progress, c.progress, shown.c_str());
    const std::string expected =
        std::string(progress) + "vela FATAL ERROR: could not open " + shown + "\nAbnormal termination of program\n";
    ExpectFatalEnd(c, missing, expected);
  }
}

// A folder opens as a stream here and reads as empty: it is an error naming
// the file, not an empty file played with success.
TEST(BoardFiles, FolderIsFatalAfterTheProgressLine) {
  const std::string folder = ::testing::TempDir();
  const OpenFailure cases[] = {
      {"configure", [](XC95Port& b, const std::string& f) { return b.ConfigureFromFile(f); },
       "Configuring FPLD with bitstream from %s\n"},
      {"download", [](XC95Port& b, const std::string& f) { return b.DownloadRAMFromFile(f); },
       "Downloading hex records from %s into Vela Board RAM\n"},
      {"binary", [](XC95Port& b, const std::string& f) { return b.DownloadBinaryFromFile(f); }, ""},
  };
  for (const OpenFailure& c : cases) {
    char progress[256];
    std::snprintf(progress, sizeof progress, c.progress, folder.c_str());
    const std::string expected = std::string(progress) + "vela FATAL ERROR: could not read " + folder +
                                 ": Is a directory\nAbnormal termination of program\n";
    ExpectFatalEnd(c, folder, expected);
  }
}

TEST_F(Board, ConfiguringFromAnEmptyFileIsAMinorError) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(board.ConfigureFromFile("/dev/null"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errText.str(), " MINOR ERROR: SVF file holds no statement\n");
}

TEST(Delay, PlansFollowTheUnits) {
  struct Case {
    unsigned duration, units;
    bool pollClock;
    unsigned long long microseconds;
  };
  const Case cases[] = {
      {10000, 1, false, 10000},   // the longest loop
      {10001, 1, true, 10001},    // polls the clock, keeping the odd microseconds
      {10999, 1, true, 10999},
      {0, 1000, true, 1000},      // a zero wait lasts one millisecond
      {100, 1000, true, 100000},
      {5, 7, false, 5},           // any other units value means microseconds
      {0, 1, false, 0},
  };
  for (const Case& c : cases) {
    const WaitPlan plan = vela::delay::PlanWait(c.duration, c.units);
    EXPECT_EQ(plan.pollClock, c.pollClock) << c.duration << "/" << c.units;
    EXPECT_EQ(plan.microseconds, c.microseconds) << c.duration << "/" << c.units;
  }
}

TEST(Delay, SlicesTakeHalfTheTimeLeftAndDoNotOverflow) {
  struct Case {
    std::int32_t rate;
    std::int64_t nanosecondsLeft;
    std::uint64_t loops;
  };
  const Case cases[] = {
      {2000000, 1000000, 1000000},          // half of a millisecond's loops
      {2000000, 1000, 1000},                // the 1 us wait's first slice
      {2000000, 64, 64},                    // the shortest slice
      {2000000, 63, 0},                     // shorter: the rest is polled
      {2000000, 0, 0},                      // the time is up
      {2000000, -5, 0},                     // and past
      {0, 1000000, 0},                      // no rate: poll
      {2147483647, 10000000, 10737418235},  // the fastest rate over the longest loop wait
      {2147483647, 9000000000000000000, 1073741823500},  // a hand-made plan: slices of half a second
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vela::delay::SliceLoops(c.rate, c.nanosecondsLeft), c.loops) << c.rate << " " << c.nanosecondsLeft;
  }
}

// However the loop and the clock share the work, no wait ends before its
// time: the short ones through the loop, the long ones on the clock.
TEST(Delay, NoWaitEndsEarly) {
  for (const WaitPlan plan : {WaitPlan{false, 1}, WaitPlan{false, 10}, WaitPlan{false, 999}, WaitPlan{false, 10000},
                              WaitPlan{true, 10001}, WaitPlan{true, 1000}}) {
    const auto start = std::chrono::steady_clock::now();
    vela::delay::Run(plan);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::microseconds(plan.microseconds)) << plan.microseconds << " us";
  }
}

TEST_F(Board, WaitsAndTheirCalibrationNeverTouchThePort) {
  driver.ClearAccesses();
  EXPECT_GT(vela::delay::LoopsPerMillisecond(), 0);
  board.Wait(10, 1);
  board.Wait(0, 1000);
  board.Wait(10001, 1);
  EXPECT_TRUE(driver.GetAccesses().empty());
}

// What the port sees of a programming sequence: data-register line changes
// (logical levels, from the bytes written and the board's data mask 0x03)
// and the waits between them, in order.
class Programming : public Board {
 protected:
  // Events as text: "L0=1", "L1=0", "w1200" (loop wait in microseconds).
  std::vector<std::string> Record(const std::function<void()>& run) {
    std::vector<std::string> events;
    driver.ClearAccesses();
    std::size_t seen = 0;
    unsigned lines = (driver.GetData() ^ 0x03u) & 0x03u;  // logical levels before the sequence
    auto takeWrites = [&] {
      const auto& accesses = driver.GetAccesses();
      for (; seen < accesses.size(); ++seen) {
        const vela::PortAccess& a = accesses[seen];
        if (a.kind != vela::PortAccess::Write) continue;
        EXPECT_EQ(a.address, 0x378);  // nothing but the data register
        const unsigned logical = (a.value ^ 0x03u) & 0x03u;
        for (unsigned line = 0; line < 2; ++line) {
          if (((logical ^ lines) >> line) & 1) events.push_back("L" + std::to_string(line) + "=" + std::to_string((logical >> line) & 1));
        }
        EXPECT_EQ(a.value & 0xFC, 0) << "other data bits kept";
        lines = logical;
      }
    };
    vela::delay::ScopedWaitObserver observer([&](const WaitPlan& plan) {
      takeWrites();
      events.push_back((plan.pollClock ? "c" : "w") + std::to_string(plan.microseconds));
      return false;  // the order is what counts here, not the time
    });
    run();
    takeWrites();
    return events;
  }

  // Decodes pulse-coded bits: each is L0=0, a low wait, L0=1, a high wait.
  static unsigned Bits(const std::vector<std::string>& e, std::size_t& i, int count) {
    unsigned value = 0;
    for (int b = 0; b < count; ++b, i += 4) {
      EXPECT_EQ(e[i], "L0=0");
      EXPECT_EQ(e[i + 2], "L0=1");
      const bool one = e[i + 1] == "w5" && e[i + 3] == "w145";
      const bool zero = e[i + 1] == "w112" && e[i + 3] == "w38";
      EXPECT_TRUE(one || zero) << e[i + 1] << " " << e[i + 3];
      if (one) value |= 1u << b;
    }
    return value;
  }

  static void Start(const std::vector<std::string>& e, std::size_t& i) {
    const std::vector<std::string> start = {"L0=0", "w1200", "L0=1", "w1200"};
    EXPECT_EQ(std::vector<std::string>(e.begin() + i, e.begin() + i + 4), start);
    i += 4;
  }
};

TEST_F(Programming, DivisorGoesOutAsTwoFramesOfValueAndControl) {
  struct Case {
    int divisor, noPrescale;
    unsigned value, control;
  };
  const Case cases[] = {{100, 0, 98, 0x34},   {600, 0, 298, 0x38}, {2000, 0, 498, 0x30}, {5000, 0, 511, 0x30},
                        {1000, 1, 511, 0x35}, {1, 0, 0x1FF, 0x36}, {513, 0, 511, 0x34},  {514, 0, 255, 0x38},
                        {1026, 0, 511, 0x38}, {1027, 0, 254, 0x30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    const std::vector<std::string> e = Record([&] { board.ProgramDivisor(c.divisor, c.noPrescale); });
    // One opening change, per frame 4 + 17 * 4 + 1, one closing change.
    ASSERT_EQ(e.size(), 1u + 2 * (4 + 17 * 4 + 1) + 1);
    EXPECT_EQ(e[0], "L1=0");  // line 0 is already 1; line 1 held low from here
    std::size_t i = 1;
    for (unsigned frame = 1; frame <= 2; ++frame) {
      Start(e, i);
      EXPECT_EQ(Bits(e, i, 8), frame);
      EXPECT_EQ(Bits(e, i, 9), frame == 1 ? c.value : c.control);
      EXPECT_EQ(e[i++], "w240");
    }
    EXPECT_EQ(e[i++], "L1=1");
    EXPECT_EQ(i, e.size());
  }
}

TEST_F(Programming, LinesAreInvertedAtTheRegister) {
  driver.ClearAccesses();
  vela::delay::ScopedWaitObserver noWaits([](const WaitPlan&) { return false; });
  board.ProgramDivisor(100, 0);
  const std::vector<std::uint8_t> written = driver.WrittenValues(0x378);
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[0], 0x00);  // logical line 0 = 1, line 1 = 1
  EXPECT_EQ(written[1], 0x02);  // line 1 = 0 drives the register bit to 1
  EXPECT_EQ(written.back(), 0x00);
}

TEST_F(Programming, BitsAndBytesGoOutLeastSignificantFirst) {
  std::vector<std::string> e = Record([&] { board.SendPulseByte(0xA6); });
  std::size_t i = 0;
  EXPECT_EQ(Bits(e, i, 8), 0xA6u);
  e = Record([&] { board.SendPulseWord9(0xFFFFFE01u); });  // only the 9 low bits
  i = 0;
  EXPECT_EQ(Bits(e, i, 9), 0x001u);
  EXPECT_EQ(e.size(), 9u * 4);
  e = Record([&] { board.SendPulseBit(0x100); });  // a bit is its low 8 bits
  i = 0;
  EXPECT_EQ(Bits(e, i, 1), 0u);
}

}  // namespace
