// vela svf2xsvf: writes an SVF file as XSVF, for microcontroller players
// that take only XSVF. No port is touched.
#include <memory>
#include <sstream>
#include <string>

#include "vela/board/SVFToXSVF.h"
#include "vela/support/Text.h"
#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"
#include "tool/vela/OutputFile.h"
#include "tool/vela/Streams.h"

namespace vela::cli {

namespace {

// As `vela svf` takes: far more than any CPLD's SVF file.
constexpr std::uint64_t maxSvfFileBytes = 256u << 20;

struct Svf2XsvfOptions {
  std::string in;
  std::string out;
  bool waitState = false;
  std::string maxScanBytes;
};

int RunSvf2Xsvf(Session& session, const Svf2XsvfOptions& options) {
  XSVFWriteOptions write;
  if (!ParseXsvfOptions(session, options.waitState, options.maxScanBytes, write)) return exitUsage;
  std::string svfText;
  if (!ReadWholeInput(session, options.in, maxSvfFileBytes, svfText)) return exitUsage;
  std::istringstream is(svfText);
  // The output is opened first, so that a folder that takes no file is
  // found before the conversion; it replaces OUT only when whole.
  OutputFile out(session, options.out);
  if (!out.Open()) return exitUsage;
  std::ostringstream xsvf;
  SVFOptions svf;
  svf.fileName = IsStandardStream(options.in) ? "standard input" : options.in;
  const XSVFConversion result = ConvertSVFToXSVF(session.Err(), is, xsvf, svf, write);
  if (!result.svf.Ok()) return exitUsage;
  if (result.droppedIRChecks != 0) {
    session.Error(InputName(options.in) + ": " + std::to_string(result.droppedIRChecks) +
                  (result.droppedIRChecks == 1 ? " SIR TDO check" : " SIR TDO checks") +
                  " left out: XSVF checks no instruction scan");
  }
  return out.Commit(xsvf.str()) ? exitOk : exitUsage;
}

}  // namespace

void AddSvf2XsvfCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<Svf2XsvfOptions>();
  CLI::App* sub = app.add_subcommand("svf2xsvf", "Write an SVF file as XSVF (no port is touched)");
  sub->add_option("IN", options->in, "SVF file, - for standard input")->required();
  sub->add_option("-o,--output", options->out, "XSVF file to write (replaced whole, or left as it was), - for standard output")
      ->required()
      ->type_name("OUT");
  AddXsvfOptions(sub, options->waitState, options->maxScanBytes);
  sub->footer(
      "The XSVF file, played, gives the same scans and waits as the SVF file. By default it is one that small "
      "microcontroller players take: opcodes 00-17 only (a RUNTEST after a scan is XRUNTEST) and scans of at "
      "most --max-scan-bytes; what cannot be written so is refused naming its line. --waitstate writes STATE "
      "and RUNTEST as XWAITSTATE (0x18), for files that wait in other states, which OpenOCD and the reference "
      "player take. The SVF file is checked as `vela svf --check` checks it; an error names its line (status "
      "1) and nothing is written. XSVF has no checked instruction scan: SIR TDO checks are left out, and their "
      "number said.");
  OnChosen(sub, action, [options](Session& s) { return RunSvf2Xsvf(s, *options); });
}

}  // namespace vela::cli
