/*
 * Checks what the saa7113 tool writes for help and unknown options, and which arguments remain
 * afterwards. WriteUsage is tested on a string stream with several keywords, Usage on the captured
 * standard error. The option tests go through Scan, which gathers the remaining arguments, the
 * captured text and the count of new minor errors.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tool/saa7113/Globals.h"
#include "tool/saa7113/ScanOptions.h"
#include "tool/saa7113/Usage.h"

namespace {

const std::string usageOfSaa7113 =
    "saa7113\n\t[R|W] subaddr data: read/write subaddress in the SAA7113\nVersion number unavailable!!\n";

TEST(ToolUsage, WritesThreeLinesOnStandardErrorWithTheKeywordAsStored) {
  EXPECT_EQ(versionKeyword, "$Name$");
  testing::internal::CaptureStderr();
  Usage("saa7113");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), usageOfSaa7113);
}

TEST(ToolUsage, AnExpandedKeywordGivesTheReleaseLabel) {
  struct Case {
    const char* keyword;
    const char* versionLine;
  };
  // In the version line the underscores of the label become dots and the closing $ a blank; the
  // blank after the colon stays, hence two before "rel.1.2".
  const Case cases[] = {
      {"$Name: rel_1_2 $", "Version  rel.1.2  \n"},
      {"$Name:$", "Version  \n"},
      {"Name:", "Version \n"},
      {"$Id: x $", "Version number unavailable!!\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    WriteUsage(os, "p", c.keyword);
    EXPECT_EQ(os.str(), std::string("p\n\t[R|W] subaddr data: read/write subaddress in the SAA7113\n") + c.versionLine)
        << c.keyword;
  }
}

// Runs ScanOptions on a copy of args and gives back what is left and what was
// written on standard error.
struct Scanned {
  std::vector<std::string> left;
  std::string err;
  int minorErrors = 0;
};

Scanned Scan(std::vector<std::string> args) {
  // The pointers lead into the strings of args, which must not be resized or changed in number
  // from here on.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  velaError.SetName("saa7113");
  // velaError outlives a single call, so only the difference belongs to this scan.
  const int before = velaError.GetNumErrors(VelaErrorMinor);
  testing::internal::CaptureStderr();
  ScanOptions(&argc, argv.data());
  Scanned s;
  s.err = testing::internal::GetCapturedStderr();
  s.minorErrors = velaError.GetNumErrors(VelaErrorMinor) - before;
  for (int i = 0; i < argc; ++i) s.left.push_back(argv[i]);
  // The closing null pointer must move down with the arguments: after one removal from three,
  // argv[2] is null.
  EXPECT_EQ(argv[argc], nullptr);
  return s;
}

TEST(ToolScanOptions, UnknownOptionIsAMinorErrorAndIsRemoved) {
  Scanned s = Scan({"saa7113", "-x", "a"});
  EXPECT_EQ(s.left, (std::vector<std::string>{"saa7113", "a"}));
  EXPECT_EQ(s.minorErrors, 1);
  EXPECT_EQ(s.err, "saa7113 MINOR ERROR: unknown option: -X\n" + usageOfSaa7113);
}

TEST(ToolScanOptions, HelpInAnyCaseGivesTheUsageOnly) {
  Scanned s = Scan({"saa7113", "-h", "w", "-Help", "0a", "80"});
  EXPECT_EQ(s.left, (std::vector<std::string>{"saa7113", "w", "0a", "80"}));
  EXPECT_EQ(s.minorErrors, 0);
  EXPECT_EQ(s.err, usageOfSaa7113 + usageOfSaa7113);
}

TEST(ToolScanOptions, AdjacentOptionsAreAllSeen) {
  // Removing "-a" puts "-b" in its place, so a scan that stepped on after a removal would miss it.
  Scanned s = Scan({"saa7113", "-a", "-b", "-c"});
  EXPECT_EQ(s.left, (std::vector<std::string>{"saa7113"}));
  EXPECT_EQ(s.minorErrors, 3);
  Scanned plain = Scan({"saa7113", "r", "1f", "0"});
  EXPECT_EQ(plain.left, (std::vector<std::string>{"saa7113", "r", "1f", "0"}));
  EXPECT_EQ(plain.err, "");
}

}  // namespace
