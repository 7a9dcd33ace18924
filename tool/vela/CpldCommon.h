#ifndef VELA_TOOL_VELA_CPLDCOMMON_H
#define VELA_TOOL_VELA_CPLDCOMMON_H

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "vela/board/SVFToXSVF.h"
#include "vela/board/XC9500Programmer.h"
#include "vela/data/JedecFile.h"
#include "tool/vela/Session.h"

// What the CPLD programming subcommands (program, verify, erase,
// blank-check, read, usercode, jed2svf) share: the JEDEC file, the wait
// options, the progress lines and the exit status of a run.
namespace vela::cli {

// --pulse-us and --erase-ms as given (empty when absent).
struct CpldTimingOptions {
  std::string pulseUs;
  std::string eraseMs;
};

// Adds --erase-ms, and --pulse-us when `pulse`.
void AddTimingOptions(CLI::App* sub, CpldTimingOptions& options, bool pulse);

// Adds --whole-words: verify reads every word alone with FVFY, its whole
// echo checked, as the vendor's files do.
void AddWholeWordsOption(CLI::App* sub, bool& wholeWords);

// The waits the options ask for; a value below the part's own time (for
// `device`, or any XC9500 when null) is refused: waits are made longer,
// never shorter. False after one usage line.
bool ParseTiming(Session& session, const CpldTimingOptions& options, const XC9500Device* device,
                 XC9500Timing& timing);

// Reads and checks a whole JEDEC file; false after one "FILE:LINE: what" line.
bool LoadJedec(Session& session, const std::string& path, JedecFile& file, const XC9500Device*& device);

// The programmer with its progress lines, one for each phase of the run.
class CpldRun {
 public:
  // Starts the board. With `isp`, warns once that the outputs float (the
  // run puts the CPLD into ISP mode): when the run's first phase begins,
  // after the chip check (a wrong chip is refused without it), and never
  // under -q.
  CpldRun(Session& session, bool isp, const XC9500Timing& timing = XC9500Timing());
  ~CpldRun();
  CpldRun(const CpldRun&) = delete;
  CpldRun& operator=(const CpldRun&) = delete;
  XC9500Programmer& Programmer() { return programmer; }

 private:
  void OnProgress(const char* phase, std::uint64_t done, std::uint64_t total);
  Session& session;
  bool warnIsp;
  std::string phase;
  std::unique_ptr<ProgressLine> line;
  XC9500Programmer programmer;
};

// Writes the result's lines and gives the exit status: 0 done, 2 whatever
// the board answered wrongly, 130 when Ctrl-C stopped the run (its last line
// says what state the part is left in).
int Outcome(Session& session, const XC9500Result& result);

// "0x7A383074 ("z80t")": the text only when all four bytes are letters,
// digits, '_', '-', '.' or blanks, as fitters make it from a design's name.
std::string UsercodeText(std::uint32_t usercode);

// --waitstate and --max-scan-bytes of the XSVF writers (svf2xsvf, jed2svf
// --format xsvf), and what they ask for; false after one usage line.
void AddXsvfOptions(CLI::App* sub, bool& waitState, std::string& maxScanBytes);
bool ParseXsvfOptions(Session& session, bool waitState, const std::string& maxScanBytes, XSVFWriteOptions& write);

// Before anything is erased: a warning for each protection the file sets.
void WarnProtection(Session& session, const std::string& path, const XC9500Device& device,
                    const std::vector<std::uint8_t>& fuses);


}  // namespace vela::cli

#endif
