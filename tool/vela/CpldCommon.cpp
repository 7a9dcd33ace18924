/*
 * Turns the option text of the CPLD subcommands into checked settings and reports a programming
 * run to the user. Options are stored as text while the command line is parsed; a second function
 * later converts them, since the shortest wait allowed depends on the device. CpldRun owns the
 * programmer and passes its callbacks on to the session as progress lines, warnings and messages.
 * When the run is over, Outcome writes the result's lines and turns the result into the exit
 * status.
 */
#include "tool/vela/Numbers.h"
#include "tool/vela/CpldCommon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "vela/support/Text.h"
#include "tool/vela/Streams.h"

namespace vela::cli {

namespace {

// Beyond these a wait is a typing slip, not a slow part.
constexpr std::uint64_t maxPulseUs = 100000;
constexpr std::uint64_t maxEraseMs = 60000;

}  // namespace

// CLI11 binds the options to the strings in `options` by reference, so the struct must live until
// parsing is done. The validators check what can be judged without knowing the part; the lower
// limits wait for ParseTiming. With `pulse` false, pulseUs stays empty and ParseTiming leaves the
// pulse alone.
void AddTimingOptions(CLI::App* sub, CpldTimingOptions& options, bool pulse) {
  if (pulse) {
    sub->add_option("--pulse-us", options.pulseUs,
                    "program pulse per word in microseconds, at least the part's own (XC9536 640, XC9572 320, "
                    "XC95108 160)")
        ->type_name("US")
        ->check(DecimalNumber(maxPulseUs));
  }
  sub->add_option("--erase-ms", options.eraseMs,
                  "erase time per area in milliseconds: default 2500 (used parts were measured to need 2000), at "
                  "least 1300 (the vendor's)")
      ->type_name("MS")
      ->check(DecimalNumber(maxEraseMs));
}

void AddWholeWordsOption(CLI::App* sub, bool& wholeWords) {
  sub->add_flag("--whole-words", wholeWords,
                "verify as the vendor's files do: every word read alone (FVFY) and its whole echo checked, its "
                "address too (about twice the port accesses of the default, which checks the address at the first "
                "word of each FB)");
}

// An absent option leaves its field of `timing` as the caller set it. The pulse is stored before
// the erase time is checked, so after false `timing` may be half changed and must not be used.
bool ParseTiming(Session& session, const CpldTimingOptions& options, const XC9500Device* device,
                 XC9500Timing& timing) {
  std::uint64_t value = 0;
  if (!options.pulseUs.empty()) {
    if (!session.Decimal("--pulse-us", options.pulseUs, maxPulseUs, value)) return false;
    // Without a device, the shortest pulse of the family.
    unsigned least = device != nullptr ? device->programPulseUs : 160;
    // For an XC9572, whose own pulse is 320 us, 200 is refused; without a device the limit is 160
    // and 200 passes. A value equal to the limit is accepted.
    if (value < least) {
      session.UsageError("--pulse-us", std::to_string(value) + " is below the " +
                                           (device != nullptr ? std::string(device->name) + "'s" : std::string("part's")) +
                                           " program pulse of " + std::to_string(least) +
                                           " us: waits can be made longer, never shorter");
      return false;
    }
    timing.pulseUs = static_cast<unsigned>(value);
  }
  if (!options.eraseMs.empty()) {
    if (!session.Decimal("--erase-ms", options.eraseMs, maxEraseMs, value)) return false;
    if (value < xc9500::eraseMinimumMs) {
      session.UsageError("--erase-ms", std::to_string(value) + " is below the erase time of " +
                                           std::to_string(xc9500::eraseMinimumMs) +
                                           " ms: waits can be made longer, never shorter");
      return false;
    }
    timing.eraseMs = static_cast<unsigned>(value);
  }
  return true;
}

bool LoadJedec(Session& session, const std::string& path, JedecFile& file, const XC9500Device*& device) {
  // Read whole first: "-" and pipes (verify <(...)) read as a file does.
  std::string bytes;
  if (!ReadWholeInput(session, path, maxJedecFileBytes, bytes)) return false;
  std::istringstream is(bytes);
  JedecError error;
  if (!ReadJedec(is, file, error)) {
    session.Error(JedecMessage(IsStandardStream(path) ? "standard input" : path, error));
    return false;
  }
  // Notes do not stop the load: they are written in the same form as errors, and the device is
  // still looked up.
  for (const JedecError& note : file.readNotes) {
    session.Error(JedecMessage(IsStandardStream(path) ? "standard input" : path, note));
  }
  // A file can be read without error and still give no device. `file` is filled by then, but the
  // result is false, so callers must not go on with the null `device`.
  device = JedecDevice(file);
  return device != nullptr;
}

// The progress callback uses `this`. `programmer` is declared last in the class, so `phase` and
// `line` exist before it and outlive it; keep that order.
CpldRun::CpldRun(Session& session, bool isp, const XC9500Timing& timing)
    : session(session),
      warnIsp(isp && !session.options.quiet),
      programmer(session.Board(), timing,
                 [this](const char* p, std::uint64_t done, std::uint64_t total) { OnProgress(p, done, total); }) {
  programmer.SetMessage([&session](bool warning, const std::string& text) {
    if (warning) {
      session.Error("warning: " + text);
    } else {
      session.Info(text);
    }
  });
}

// A phase that stops short of its total leaves its line open, and it is ended here.
CpldRun::~CpldRun() {
  if (line) line->Finish();
}

void CpldRun::OnProgress(const char* p, std::uint64_t done, std::uint64_t total) {
  if (warnIsp) {
    // The warning stands before the erase test below, so a run that begins with the erase is
    // warned too.
    warnIsp = false;
    session.Error(
        "warning: the CPLD's outputs float while it is in ISP mode: the RAM and the decoder are cut off until it "
        "is done");
  }
  // The erase times go by without a line: there is nothing to count.
  if (std::string(p) == "erase") return;
  // This compares the text, not the pointers. `line` is null after a completed phase, so the same
  // phase run again gets a new line.
  if (phase != p || !line) {
    if (line) line->Finish();
    phase = p;
    line = session.Progress(phase, total, ProgressUnit::Words);
  }
  line->Update(done);
  if (done == total) {
    line->Finish();
    line.reset();
  }
}

int Outcome(Session& session, const XC9500Result& result) {
  if (result.outcome == XC9500Outcome::Interrupted) {
    // The last line is held back for Interrupted. Written as `k + 1 < size()`, the test also holds
    // for an empty list, where `size() - 1` would wrap.
    for (std::size_t k = 0; k + 1 < result.lines.size(); ++k) session.Error(result.lines[k]);
    return session.Interrupted(result.lines.empty() ? std::string("stopped") : result.lines.back());
  }
  for (const std::string& text : result.lines) session.Error(text);
  return result.Ok() ? exitOk : exitBoard;
}

std::string UsercodeText(std::uint32_t usercode) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(usercode));
  std::string ascii;
  // Goes from the top byte down, so 0x7A383074 gives 'z', '8', '0', 't'. The first byte outside
  // the set ends the search and the number is returned alone.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(usercode >> shift & 0xFF);
    const bool named = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                       c == '-' || c == '.' || c == ' ';
    if (!named) return text;
    ascii += c;
  }
  return std::string(text) + " (\"" + ascii + "\")";
}

void AddXsvfOptions(CLI::App* sub, bool& waitState, std::string& maxScanBytes) {
  sub->add_flag("--waitstate", waitState,
                "write STATE and RUNTEST as XWAITSTATE (0x18), for files that wait in a state other than IDLE; "
                "small players do not take it");
  sub->add_option("--max-scan-bytes", maxScanBytes,
                  "refuse a scan longer than this many bytes (default 129, what widespread small players take; 0: "
                  "no limit)")
      ->type_name("N");
}

bool ParseXsvfOptions(Session& session, bool waitState, const std::string& maxScanBytes, XSVFWriteOptions& write) {
  write.waitState = waitState;
  // When the option is absent, maxScanBytes keeps the value it already has in `write`; waitState
  // is overwritten either way.
  if (!maxScanBytes.empty()) {
    std::uint64_t value = 0;
    if (!session.Decimal("--max-scan-bytes", maxScanBytes, 1048576, value)) return false;
    write.maxScanBytes = static_cast<unsigned>(value);
  }
  return true;
}

// The two protections are tested separately, so a file that sets both gets both warnings. Nothing
// is returned: the run is not stopped from here.
void WarnProtection(Session& session, const std::string& path, const XC9500Device& device,
                    const std::vector<std::uint8_t>& fuses) {
  if (XC9500ReadProtects(device, fuses)) {
    session.Error("warning: " + Escaped(path) +
                  " sets read protection: once programmed, the part reads as all 1s (its design can no longer be "
                  "read back or verified) until it is erased");
  }
  if (XC9500WriteProtects(device, fuses)) {
    session.Error("warning: " + Escaped(path) +
                  " sets write protection: once programmed, the part refuses program and erase unless --unlock "
                  "is given");
  }
}

}  // namespace vela::cli
