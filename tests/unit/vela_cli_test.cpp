// The vela program's helpers: strict numbers, the progress line, the line
// filter that heads every message with the program's name, and the input
// that is checked and then used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "common/Portable.h"
#include "common/ScratchDirTest.h"

#include "vela/support/VelaError.h"
#include "tool/vela/Numbers.h"
#include "vela/support/Numbers.h"
#include "tool/vela/Progress.h"
#include "tool/vela/Reporter.h"
#include "tool/vela/Session.h"
#include "tool/vela/Streams.h"

namespace {

using namespace vela::cli;

// Runs each row through the parser its hex flag picks; a refused text must give a reason and leave
// the output untouched, an accepted one must give its value.
TEST(VelaNumbers, HexWithOrWithoutPrefixDecimalForCountsRangeChecked) {
  struct Case {
    bool hex;
    const char* text;
    // The limit is inclusive: with 255, hex "ff" passes and "100", which is 256, is refused.
    std::uint64_t max;
    bool ok;
    std::uint64_t value;
  };
  const Case cases[] = {
      {true, "0", 255, true, 0},       {true, "10", 255, true, 0x10},     {true, "ff", 255, true, 255},
      {true, "0xff", 255, true, 255},  {true, "0XFF", 255, true, 255},    {true, "00ff", 255, true, 255},
      {true, "100", 255, false, 0},    {true, "0x100", 255, false, 0},    {true, "0x", 255, false, 0},
      {true, "", 255, false, 0},       {true, "-1", 255, false, 0},       {true, "+1", 255, false, 0},
      {true, " 1", 255, false, 0},     {true, "1 ", 255, false, 0},       {true, "12g", 255, false, 0},
      {true, "x1", 255, false, 0},     {true, "1FFFF", 0x1FFFF, true, 0x1FFFF},
      {true, "20000", 0x1FFFF, false, 0},
      {true, "FFFFFFFFFFFFFFFF", UINT64_MAX, true, UINT64_MAX},
      {true, "10000000000000000", UINT64_MAX, false, 0},
      {false, "0", 255, true, 0},      {false, "255", 255, true, 255},    {false, "256", 255, false, 0},
      {false, "010", 255, false, 0},   {false, "0x10", 255, false, 0},    {false, "ff", 255, false, 0},
      {false, "", 255, false, 0},      {false, "-1", 255, false, 0},      {false, "5", 0, false, 0},
      {false, "18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {false, "18446744073709551616", UINT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    // No row expects 12345, so a refused parse that wrote to its output would show in the check
    // below.
    std::uint64_t value = 12345;
    std::string why;
    const bool ok = c.hex ? ParseHex(c.text, c.max, value, why) : ParseDecimal(c.text, c.max, value, why);
    EXPECT_EQ(ok, c.ok) << (c.hex ? "hex '" : "decimal '") << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_FALSE(why.empty()) << c.text;
      EXPECT_EQ(value, 12345u) << c.text;
    }
  }
  std::string why;
  std::uint64_t value = 0;
  EXPECT_FALSE(ParseHex("20000", 0x1FFFF, value, why));
  // The range is written in the base of the parser that refuses: 0x20000 is one past the limit,
  // and the limit comes back as 0x1FFFF.
  EXPECT_EQ(why, "out of range (0 to 0x1FFFF)");
  EXPECT_FALSE(ParseDecimal("0x10", 255, value, why));
  EXPECT_EQ(why, "a decimal number is wanted here, not hexadecimal");
  // The width counts digits without the prefix: A3EF has four, so one zero is put in front to make
  // five.
  EXPECT_EQ(vela::HexText(0xA3EF, 5), "0x0A3EF");
  // Counts in files and settings may carry leading zeros; the command line's may not.
  EXPECT_TRUE(ParseDecimal("007", 255, value, why, vela::LeadingZeros::Allowed));
  EXPECT_EQ(value, 7u);
  EXPECT_FALSE(ParseDecimal("007", 255, value, why));
}

TEST(VelaNumbers, FixedWidthHexFieldsTakeOnlyTheirDigits) {
  struct Case {
    const char* text;
    // Inclusive bounds on the number of characters, not on the value: with 2 and 2, "f" is too
    // short and "123" too long. The 17-digit row is within its width but needs 65 bits, so it is
    // refused for overflow.
    std::size_t min, max;
    bool ok;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"1f", 2, 2, true, 0x1F},       {"1F", 1, 8, true, 0x1F},   {"f", 2, 2, false, 0},
      {"123", 2, 2, false, 0},        {"", 1, 8, false, 0},       {"0x1f", 1, 8, false, 0},
      {"1g", 2, 2, false, 0},         {"-1", 2, 2, false, 0},     {"ffffffff", 8, 8, true, 0xFFFFFFFF},
      {"ffffffffffffffff", 1, 16, true, UINT64_MAX},              {"10000000000000000", 1, 17, false, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t value = 99;
    EXPECT_EQ(vela::ParseHexDigits(c.text, c.min, c.max, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 99u) << c.text;
  }
}

// A bad number is refused while the command line is parsed, with the
// argument's name, before any command runs.
TEST(VelaNumbers, ValidatorsRefuseAtParseTimeNamingTheArgument) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // "" when the parse succeeds
  };
  const Case cases[] = {
      {{"--from", "1ffff"}, ""},
      {{"--from", "0x20000"}, "--from: \"0x20000\": out of range (0 to 0x1FFFF)"},
      {{"--from", "zz"}, "--from: \"zz\": not a hexadecimal number"},
      {{"--to", "0"}, "--to: \"0\": out of range (1 to 0x20000)"},
      {{"--to", "20000"}, ""},
      {{"--count", "010"}, "--count: \"010\": leading zero (write the decimal number without it)"},
      {{"--count", "0x10"}, "--count: \"0x10\": a decimal number is wanted here, not hexadecimal"},
      {{"--count", "60001"}, "--count: \"60001\": out of range (0 to 60000)"},
  };
  for (const Case& c : cases) {
    // A new parser for each row, so no option value or callback result carries over from the row
    // before.
    CLI::App app;
    std::string from, to, count;
    bool ran = false;
    app.add_option("--from", from)->check(vela::cli::HexNumber(0x1FFFF));
    // The second argument is the lowest value accepted, so "0" is refused here while the inclusive
    // top, "20000", passes.
    app.add_option("--to", to)->check(vela::cli::HexNumber(0x20000, 1));
    app.add_option("--count", count)->check(vela::cli::DecimalNumber(60000));
    app.callback([&] { ran = true; });
    // CLI11 takes a vector of arguments last first, so they are reversed: "--from", "1ffff" is
    // handed over as "1ffff", "--from".
    std::vector<std::string> argv(c.args.rbegin(), c.args.rend());
    std::string error;
    try {
      app.parse(argv);
    } catch (const CLI::ValidationError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    // The callback stands in for a command: it must run exactly when no error is expected, so a
    // refused argument stops the parse before it.
    EXPECT_EQ(ran, *c.error == '\0') << c.error;
  }
}

TEST(VelaProgress, LineShowsPercentAmountRateAndTimeLeft) {
  // With nothing done and no time passed there is no rate to work out, so the rate and the time
  // left are omitted.
  EXPECT_EQ(FormatProgress("vela: ram load", 0, 131072, ProgressUnit::Bytes, 0), "vela: ram load   0% 0.0 KiB of 128.0 KiB");
  // 32 KiB in 2 seconds is 16 KiB/s, and the 96 KiB still to go take 6 seconds at that rate.
  EXPECT_EQ(FormatProgress("vela: ram load", 32768, 131072, ProgressUnit::Bytes, 2),
            "vela: ram load  25% 32.0 KiB of 128.0 KiB, 16.0 KiB/s, 0:06 left");
  // Once the amount reaches the total, the last part changes from time left to time taken: 65
  // seconds, shown as 1:05.
  EXPECT_EQ(FormatProgress("vela: ram save", 131072, 131072, ProgressUnit::Bytes, 65),
            "vela: ram save 100% 128.0 KiB of 128.0 KiB, 2.0 KiB/s, 1:05 taken");
  EXPECT_EQ(FormatProgress("vela: svf", 50, 200, ProgressUnit::Statements, 10),
            "vela: svf  25% 50 of 200 statements, 5/s, 0:30 left");
  // A total of zero counts as complete rather than being divided by, and the 5 done is held down
  // to the total.
  EXPECT_EQ(FormatProgress("x", 5, 0, ProgressUnit::Statements, 1), "x 100% 0 of 0 statements");
  // The extra text goes between amount and rate; the time left still comes from the bytes, 7.5 KiB
  // at 2.5 KiB/s.
  EXPECT_EQ(FormatProgress("vela: svf", 2560, 10240, ProgressUnit::Bytes, 1, "40 statements"),
            "vela: svf  25% 2.5 KiB of 10.0 KiB, 40 statements, 2.5 KiB/s, 0:03 left");
}

TEST(VelaProgress, LineIsFittedToTheTerminalDroppingTheLastPartsFirst) {
  const std::string line = "vela: ram load  25% 32.0 KiB of 128.0 KiB, 16.0 KiB/s, 0:06 left";
  // Zero columns means no limit, so the line comes back whole.
  EXPECT_EQ(vela::cli::FitProgress(line, 0), line);
  // A line must be shorter than the terminal is wide: it needs one column more than its length,
  // and at exactly its length the last part is dropped.
  EXPECT_EQ(vela::cli::FitProgress(line, static_cast<unsigned>(line.size() + 1)), line);
  EXPECT_EQ(vela::cli::FitProgress(line, static_cast<unsigned>(line.size())),
            "vela: ram load  25% 32.0 KiB of 128.0 KiB, 16.0 KiB/s");
  EXPECT_EQ(vela::cli::FitProgress(line, 50), "vela: ram load  25% 32.0 KiB of 128.0 KiB");
  // When even the first part does not fit, it is cut by characters: 11 columns leave room for 10.
  EXPECT_EQ(vela::cli::FitProgress(line, 11), "vela: ram ");
  const std::string svf = "vela: svf  25% 2.5 KiB of 10.0 KiB, 40 statements, 2.5 KiB/s, 0:03 left";
  // Up to the rate the text is 60 characters long, which is not below 60, so the rate goes as well
  // as the time left.
  EXPECT_EQ(vela::cli::FitProgress(svf, 60), "vela: svf  25% 2.5 KiB of 10.0 KiB, 40 statements");
  for (unsigned columns = 1; columns < 100; ++columns) {
    // The max matters only for one column, where a single character is still accepted; from two
    // columns up the text must be shorter than the width.
    EXPECT_LT(vela::cli::FitProgress(svf, columns).size(), std::max(columns, 2u)) << columns;
  }
}

// A file to catch what the line writes.
class Captured {
 public:
  Captured() : file(std::tmpfile()) {}
  // Closing also deletes the temporary file. Tests declare this object before the buffer or
  // progress line that writes to the file, so it is destroyed after them.
  ~Captured() { std::fclose(file); }
  std::string Text() {
    // C requires a flush or a reposition between writing a stream and reading it; the rewind then
    // makes each call return everything from the start.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    // The character is kept as an int so that a 0xFF byte is not mistaken for EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }
  std::FILE* file;
};

TEST(VelaProgress, RedrawsAtMostTenTimesASecondAndOnlyWhenShown) {
  Captured out;
  double now = 0;
  {
    // The clock is a lambda that reads now by reference, so the test moves time by assigning to it
    // and never sleeps.
    ProgressLine line("p", 1000, ProgressUnit::Statements, true, out.file, [&now] { return now; });
    // A thousand updates in one second of the fake clock.
    for (unsigned i = 1; i <= 1000; ++i) {
      now = i / 1000.0;
      line.Update(i);
    }
    line.Finish();
    line.Update(5);  // after Finish: ignored
  }
  const std::string text = out.Text();
  // Each draw starts with a carriage return, so counting them counts the draws.
  const auto draws = std::count(text.begin(), text.end(), '\r');
  EXPECT_GE(draws, 10);
  EXPECT_LE(draws, 12);  // the first draw, ten a second, and the last
  EXPECT_EQ(text.substr(text.size() - 1), "\n");
  // The final amount must appear even if the redraw limit held back the last update.
  EXPECT_NE(text.find("\rp 100% 1000 of 1000 statements"), std::string::npos);

  Captured hidden;
  {
    ProgressLine line("p", 10, ProgressUnit::Bytes, false, hidden.file, [&now] { return now; });
    line.Update(5);
  }
  EXPECT_EQ(hidden.Text(), "");
}

TEST(VelaReports, EveryLineStartsWithTheProgramName) {
  Captured out;
  ReportBuffer buffer("vela", out.file);
  std::ostream base(&buffer);
  // Text passes from err through base into the buffer, which completes the lines and writes them
  // to the file.
  VelaError err(base);
  err.SetName("vela");
  err.SetSeverity(VelaErrorMajor);
  // This line already starts with the name and severity that err adds, so the buffer must not put
  // the name there again.
  err << "hex record: invalid checksum" << std::endl;
  err.EndMsg();
  err << "Abnormal termination of program\n" << std::endl;  // a second line, then an empty one
  err.SimpleMsg(VelaErrorMinor, "Transmission NACK'ed");     // no line end of its own
  buffer.Own("the decoder does not acknowledge");
  EXPECT_EQ(out.Text(),
            "vela MAJOR ERROR: hex record: invalid checksum\n"
            "vela: Abnormal termination of program\n"
            "vela MINOR ERROR: Transmission NACK'ed\n"
            "vela: the decoder does not acknowledge\n");
}

TEST(VelaReports, AnErrorEndsTheProgressLineAndAnInfoLineKeepsIt) {
  Captured out;
  double now = 0;
  ReportBuffer buffer("vela", out.file);
  ProgressLine line("vela: p", 100, ProgressUnit::Statements, true, out.file, [&now] { return now; });
  // The clock has not moved since the first draw at 0, so this update is only remembered; 10%
  // appears when the line is redrawn after the Info message.
  line.Update(10);
  buffer.Info("step done");
  buffer.Own("the board failed");
  // Moves the clock well past the redraw interval, so the silence that follows shows that the
  // error ended the line, not that the update came too soon.
  now = 1;
  line.Update(50);
  line.Finish();
  EXPECT_EQ(out.Text(),
            "\rvela: p   0% 0 of 100 statements\x1b[K\r\x1b[Kvela: step done\n"
            "\rvela: p  10% 10 of 100 statements\x1b[K\r\x1b[Kvela: the board failed\n");
}

TEST(VelaReports, RepeatedLibraryLinesAreCountedPastTheLimit) {
  Captured out;
  ReportBuffer buffer("vela", out.file);
  std::ostream os(&buffer);
  for (unsigned i = 0; i < ReportBuffer::lineLimit + 5; ++i) os << "vela MINOR ERROR: " << i << "\n";
  // Past the limit, a line of any other kind still shows.
  os << "vela MAJOR ERROR: VELA_SIM_STATE: cannot write state file: No space left on device\n";
  // One write holding two lines: the first already carries the name, the second gets it from the
  // buffer.
  os << "vela FATAL ERROR: error reading stream\nAbnormal termination of program\n";
  buffer.Own("own lines always show");
  buffer.ReportSuppressed();
  const std::string text = out.Text();
  EXPECT_EQ(text.find("MINOR ERROR: 20\n"), std::string::npos);
  EXPECT_NE(text.find("MINOR ERROR: 19\n"), std::string::npos);
  EXPECT_NE(text.find("vela: own lines always show\nvela: 5 further messages like these not shown\n"),
            std::string::npos);
  // The major error must directly follow number 19, so no withheld line can have slipped in
  // between.
  EXPECT_NE(text.find("vela MINOR ERROR: 19\nvela MAJOR ERROR: VELA_SIM_STATE: cannot write state file: No space "
                      "left on device\nvela FATAL ERROR: error reading stream\nvela: Abnormal termination of "
                      "program\n"),
            std::string::npos)
      << text;
}

// A file read once to check it and once to use it is used only while it is
// the file that was checked: a file grown or rewritten in between is
// refused, naming it, and not used.
class VelaInput : public vela::test::ScratchDirTest {
 protected:
  VelaInput() : ScratchDirTest("vela-input") {}
  static std::string Pass(RereadableInput& input) {
    std::istream& is = input.Rewind();
    // Stream buffer iterators keep spaces and line ends, which formatted reading would skip, so
    // the text can be compared exactly.
    return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
  }
};

TEST_F(VelaInput, AFileChangedAfterItsCheckIsRefused) {
  const std::string path = dir + "/flow.svf";
  const std::string text = "RUNTEST 1 TCK;\n";
  vela::test::WriteFile(path, text);
  Session session("vela");
  RereadableInput input;
  ASSERT_TRUE(input.Open(session, path, 1 << 20));
  EXPECT_EQ(Pass(input), text);  // the check's pass
  EXPECT_TRUE(input.Unchanged(session));
  EXPECT_EQ(Pass(input), text);  // read again, whole

  // The temporary stream closes at the end of this statement, so the added text is in the file
  // before the next check.
  std::ofstream(path, std::ios::app) << "RUNTEST 2 TCK;\n";  // grown between the check and the play
  testing::internal::CaptureStderr();
  const bool unchanged = input.Unchanged(session);
  std::fflush(stderr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(unchanged);
  // The whole captured text is compared, so the refusal must be exactly this one line with the
  // path in it.
  EXPECT_EQ(err, "vela: " + path + ": changed while it was being checked; not played\n");
}

}  // namespace
