// The simulated board's port counts and pace, as a user sees them through
// the vela program: VELA_SIM_STATS=1 prints one line at exit, and the fast
// RAM load costs its accesses per byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/Portable.h"
#include "common/Subprocess.h"
#include "vela/data/HexImage.h"
#include "vela/data/IntelHexFile.h"

namespace {

using vela::test::ProcessResult;

struct Stats {
  std::uint64_t reads = 0, writes = 0, total = 0;
  double seconds = 0;
  std::uint64_t accessNs = 0;
  double waitSeconds = 0;
};

class PortSpeed : public testing::Test {
 protected:
  vela::test::TempFolder folder{"vela_port_speed"};

  std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }

  ProcessResult Run(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    env.emplace("VELA_PORT", "sim");
    env.emplace("VELA_SIM_STATE", Path("board.state"));
    env.emplace("VELA_SIM_FAULT", vela::test::unsetVariable);
    env.emplace("VELA_SIM_CHIP", vela::test::unsetVariable);
    env.emplace("VELA_SIM_PORT_NS", vela::test::unsetVariable);
    std::vector<std::string> argv{VELA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return vela::test::RunProcess(argv, env);
  }

  std::string HexFile(const std::string& name, std::uint32_t bytes) {
    HexImage image;
    for (std::uint32_t a = 0; a < bytes; ++a) image.Set(a, static_cast<std::uint8_t>(a * 13 + 1));
    std::ofstream os(Path(name), std::ios::binary);
    WriteIntelHex(os, image);
    return Path(name);
  }

  // The one stats line, parsed; the test fails when it is missing or malformed.
  static Stats Parse(const std::string& err) {
    static const std::regex line(
        "vela: simulated port: ([0-9]+) reads, ([0-9]+) writes, ([0-9]+) accesses: ([0-9]+\\.[0-9]{3}) s on the "
        "board's clock \\(([0-9]+) ns an access, ([0-9]+\\.[0-9]{3}) s of waits\\)( \\([0-9]+\\.[0-9] min\\))?\n");
    std::smatch m;
    Stats s;
    EXPECT_TRUE(std::regex_search(err, m, line)) << err;
    if (m.empty()) return s;
    s.reads = std::stoull(m[1]);
    s.writes = std::stoull(m[2]);
    s.total = std::stoull(m[3]);
    s.seconds = std::stod(m[4]);
    s.accessNs = std::stoull(m[5]);
    s.waitSeconds = std::stod(m[6]);
    return s;
  }
};

// Two loads, 1 KB apart: the difference is what a byte costs, three scans
// of the XC95108's 324 cells with four TAP moves each, two writes a clock,
// nothing read (the read-back after the load left out).
TEST_F(PortSpeed, RamLoadCostsItsAccessesPerByte) {
  // The figures are the parallel port's; behind the simulated FTDI adapter
  // the simulator counts the cable's register writes, and bench/ftdi_speed
  // measures that path.
  if (vela::test::SimPortSetting() != "sim") GTEST_SKIP() << "parallel-port access counts";
  const ProcessResult small =
      Run({"ram", "load", "--no-verify", HexFile("small.hex", 1024)}, {{"VELA_SIM_STATS", "1"}});
  const ProcessResult large =
      Run({"ram", "load", "--no-verify", HexFile("large.hex", 2048)}, {{"VELA_SIM_STATS", "1"}});
  ASSERT_EQ(small.exitStatus, 0) << small.err;
  ASSERT_EQ(large.exitStatus, 0) << large.err;
  const Stats a = Parse(small.err), b = Parse(large.err);
  EXPECT_EQ(a.total, a.reads + a.writes);
  EXPECT_EQ((b.total - a.total) / 1024, 3u * 2 * (324 + 4));
  EXPECT_EQ((b.total - a.total) % 1024, 0u);
  EXPECT_EQ(b.reads, a.reads) << "a byte loaded reads nothing";
  // Unset, an access is a real port's microsecond on the board's clock.
  EXPECT_EQ(b.accessNs, 1000u);
  EXPECT_NEAR(b.seconds, static_cast<double>(b.total) * 1e-6 + b.waitSeconds, 0.002);
  // One line, and only with the setting.
  EXPECT_EQ(large.err.find("simulated port"), large.err.rfind("simulated port"));
  const ProcessResult quiet = Run({"identify"}, {{"VELA_SIM_STATS", "0"}});
  EXPECT_EQ(quiet.exitStatus, 0);
  EXPECT_EQ(quiet.err, "");
}

// A paced port: every access lasts at least the time set, so a run of N
// accesses takes at least N times that.
TEST_F(PortSpeed, PacedPortTakesAtLeastItsAccessTime) {
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = Run({"identify"}, {{"VELA_SIM_STATS", "1"}, {"VELA_SIM_PORT_NS", "20000"}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const Stats s = Parse(r.err);
  EXPECT_GT(s.total, 0u);
  EXPECT_GE(seconds, static_cast<double>(s.total) * 20e-6);
  // The board's clock takes the same access time.
  EXPECT_EQ(s.accessNs, 20000u);
  EXPECT_NEAR(s.seconds, static_cast<double>(s.total) * 20e-6 + s.waitSeconds, 0.002);
}

TEST_F(PortSpeed, BadSettingsAreRefusedByName) {
  struct Case {
    const char* name;
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"VELA_SIM_STATS", "yes", "vela: VELA_SIM_STATS: unknown value \"yes\" (use 0 or 1)\n"},
      {"VELA_SIM_FAST_WAITS", "on", "vela: VELA_SIM_FAST_WAITS: unknown value \"on\" (use 0 or 1)\n"},
      {"VELA_SIM_PORT_NS", "1000001",
       "vela: VELA_SIM_PORT_NS: \"1000001\" is not a number of nanoseconds from 0 to 1000000\n"},
      {"VELA_SIM_PORT_NS", "-5", "vela: VELA_SIM_PORT_NS: \"-5\" is not a number of nanoseconds from 0 to 1000000\n"},
      {"VELA_SIM_PORT_NS", "99999999999999999999",
       "vela: VELA_SIM_PORT_NS: \"99999999999999999999\" is not a number of nanoseconds from 0 to 1000000\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = Run({"identify"}, {{c.name, c.value}});
    EXPECT_NE(r.exitStatus, 0) << c.value;
    EXPECT_THAT(r.err, testing::HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
