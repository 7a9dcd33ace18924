/*
 * Exercises the error reporter, an output stream that heads messages by severity and counts them.
 * A message runs from SetSeverity through the streamed text to EndMsg, which adds to the count
 * and, for a fatal one, ends the process; SimpleMsg does it in one call. The last test covers the
 * process-wide reporter, which a registered one replaces for as long as it lives.
 */
#include "vela/support/VelaError.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "vela/support/Report.h"

namespace {

struct Reporter {
  std::ostringstream out;
  // Declared after out because it writes to that stream: members are built in order and destroyed
  // in reverse, so the stream outlives the reporter.
  VelaError err{out};
  Reporter() { err.SetName("abc"); }
};

TEST(VelaError, FreshReporterHasNoErrors) {
  std::ostringstream out;
  VelaError err(out);
  EXPECT_FALSE(err.IsError());
  EXPECT_EQ(err.GetSeverity(), VelaErrorNone);
  for (int s = VelaErrorMin; s < VelaErrorMax; ++s) EXPECT_EQ(err.GetNumErrors(static_cast<VelaErrorSeverity>(s)), 0);
  EXPECT_EQ(err.GetName(), "");
}

TEST(VelaError, HeadersAndCountsPerSeverity) {
  struct Case {
    VelaErrorSeverity severity;
    const char* header;
  };
  // VelaErrorNone gives a header with no severity words, yet the message is counted and IsError
  // turns true for it too.
  const Case cases[] = {
      {VelaErrorNone, "abc: "}, {VelaErrorMinor, "abc MINOR ERROR: "}, {VelaErrorMajor, "abc MAJOR ERROR: "}};
  for (const Case& c : cases) {
    Reporter r;
    r.err.SetSeverity(c.severity);
    r.err << "text " << 42 << std::endl;
    r.err.EndMsg();
    EXPECT_EQ(r.out.str(), std::string(c.header) + "text 42\n");
    EXPECT_EQ(r.err.GetNumErrors(c.severity), 1);
    EXPECT_TRUE(r.err.IsError()) << c.header;
    EXPECT_EQ(r.err.GetSeverity(), c.severity);
  }
}

TEST(VelaError, MessageWithoutNameStartsWithTheBlankOfTheHeader) {
  std::ostringstream out;
  VelaError err(out);
  err.SimpleMsg(VelaErrorMinor, "xyz");
  // The header is the name followed by " MINOR ERROR: ", so an empty name leaves the blank in
  // front.
  EXPECT_EQ(out.str(), " MINOR ERROR: xyz");
}

TEST(VelaError, SimpleMsgAddsNoLineEnd) {
  Reporter r;
  r.err.SimpleMsg(VelaErrorMinor, "xyz");
  EXPECT_EQ(r.out.str(), "abc MINOR ERROR: xyz");
  EXPECT_EQ(r.err.GetNumErrors(VelaErrorMinor), 1);
}

TEST(VelaError, BadSeverityBecomesACountedMinorMessage) {
  Reporter r;
  r.err.SetSeverity(static_cast<VelaErrorSeverity>(7));
  // SetSeverity writes and closes a whole message of its own here, so the count is 1 before the
  // caller has streamed any text.
  EXPECT_EQ(r.out.str(), "abc MINOR ERROR: \nerror severity was incorrectly set!\n");
  EXPECT_EQ(r.err.GetSeverity(), VelaErrorMinor);
  EXPECT_EQ(r.err.GetNumErrors(VelaErrorMinor), 1);
  // The caller's own text and EndMsg then form a second minor message.
  r.err << "rest\n";
  r.err.EndMsg();
  EXPECT_EQ(r.err.GetNumErrors(VelaErrorMinor), 2);
}

TEST(VelaError, SeverityZeroIsAlsoRefused) {
  Reporter r;
  r.err.SetSeverity(VelaErrorMin);
  EXPECT_EQ(r.err.GetSeverity(), VelaErrorMinor);
  // VelaErrorMin has a counter slot but is no severity for a message: the refusal is counted as
  // minor and this slot stays at 0.
  EXPECT_EQ(r.err.GetNumErrors(VelaErrorMin), 0);
  EXPECT_EQ(r.err.GetNumErrors(VelaErrorMinor), 1);
}

TEST(VelaError, CountersCanBeSetAndIsErrorSeesEverySlot) {
  std::ostringstream out;
  VelaError err(out);
  err.SetNumErrors(VelaErrorMin, 3);
  EXPECT_TRUE(err.IsError());
  EXPECT_EQ(err.GetNumErrors(VelaErrorMin), 3);
  err.SetNumErrors(VelaErrorMin, 0);
  // Setting the fatal counter does not end the process; it just makes IsError true.
  err.SetNumErrors(VelaErrorFatal, 1);
  EXPECT_TRUE(err.IsError());
}

TEST(VelaError, KeepsItsOwnFormatStateButSharesTheBuffer) {
  std::ostringstream out;
  out << std::hex;
  VelaError err(out);
  // The reporter starts out decimal although out was already set to hex, so the same number gives
  // 255 here and ff through out, one after the other in the shared buffer.
  err << 255;
  out << 255;
  EXPECT_EQ(out.str(), "255ff");
}

TEST(VelaErrorDeathTest, FatalMessageEndsTheProgramWithStatusOne) {
  // The block runs in a child process, since EndMsg does not return for a fatal message. The
  // anchored pattern pins the child's whole error output.
  EXPECT_EXIT(
      {
        VelaError err(std::cerr);
        err.SetName("abc");
        err.SetSeverity(VelaErrorFatal);
        err << "could not open x.svf" << std::endl;
        err.EndMsg();
      },
      ::testing::ExitedWithCode(1), "^abc FATAL ERROR: could not open x\\.svf\nAbnormal termination of program\n$");
}

TEST(VelaErrorDeathTest, CounterIndexOutOfRangeIsAnInternalError) {
  std::ostringstream out;
  VelaError err(out);
  // VelaErrorMax is one past the last valid index, and -1 below is one before the first.
  EXPECT_DEATH(err.GetNumErrors(VelaErrorMax), "s>=VelaErrorMin && s<VelaErrorMax");
  EXPECT_DEATH(err.SetNumErrors(static_cast<VelaErrorSeverity>(-1), 1), "s>=VelaErrorMin && s<VelaErrorMax");
}

// Code that is handed no reporter writes to the program's own once it is
// registered, and to one named after the process before and after.
TEST(ProcessReporter, RegisteredReporterServesUntilItIsDestroyed) {
  // Taken before anything is registered, so that the last check can compare addresses and prove
  // the same object is back.
  VelaError& fallback = vela::ProcessReporter();
#if defined(__GLIBC__)
  EXPECT_EQ(fallback.GetName(), program_invocation_short_name);
#endif
  {
    std::ostringstream out;
    // Leaving the block destroys this reporter, which also takes back its registration; no call
    // here resets it by hand.
    VelaError mine(out);
    mine.SetName("abc");
    vela::SetProcessReporter(&mine);
    vela::Report(vela::ProcessReporter(), VelaErrorMajor, "record ", 7, " is bad\n");
    EXPECT_EQ(out.str(), "abc MAJOR ERROR: record 7 is bad\n");
    EXPECT_EQ(mine.GetNumErrors(VelaErrorMajor), 1);
  }
  EXPECT_EQ(&vela::ProcessReporter(), &fallback);
}

}  // namespace
