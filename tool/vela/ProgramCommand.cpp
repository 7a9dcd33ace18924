// vela program: erases the CPLD, programs it from a JEDEC file and verifies it.
#include <cstdio>
#include <memory>

#include "vela/support/Text.h"
#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"
#include "tool/vela/Streams.h"

namespace vela::cli {

namespace {

struct ProgramOptions {
  std::string file;
  bool noVerify = false;
  bool noErase = false;
  CpldTimingOptions timing;
};

int RunProgram(Session& session, const ProgramOptions& options) {
  // A programmed fuse only goes back to 1 by an erase: programming over a
  // design without erasing it would leave the two ORed together.
  if (options.noErase) {
    return session.UsageError("--no-erase", "not offered: programming can only clear fuses, so every program run "
                                            "erases the CPLD first");
  }
  JedecFile jedec;
  const XC9500Device* device = nullptr;
  if (!LoadJedec(session, options.file, jedec, device)) return exitUsage;
  XC9500Timing timing;
  if (!ParseTiming(session, options.timing, device, timing)) return exitUsage;
  XC9500Result result;
  {
    CpldRun run(session, true, timing);
    result = run.Programmer().Program(jedec.fuses, device, !options.noVerify);
  }
  const int status = Outcome(session, result);
  if (status != exitOk) return status;
  const bool verified = !options.noVerify && result.lines.empty();
  std::printf("%s: programmed from %s, %u words, %s\n", device->name, InputName(options.file).c_str(),
              device->WordCount(), verified ? "verified" : "not verified");
  return exitOk;
}

}  // namespace

void AddProgramCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<ProgramOptions>();
  CLI::App* sub = app.add_subcommand("program", "Erase the CPLD, program it from a JEDEC file and verify it");
  sub->add_option("FILE", options->file, "JEDEC fuse map (.jed) of an XC9536, XC9572 or XC95108, as the fitter writes it; - for standard input")
      ->required();
  sub->add_flag("--no-verify", options->noVerify, "do not read the fuses back after programming");
  sub->add_flag("--no-erase", options->noErase)->group("");  // refused with its reason
  AddTimingOptions(sub, options->timing, true);
  sub->footer(
      "The file is checked whole (checksums, fuse count against N DEVICE) and its device against the chip's "
      "IDCODE before anything is sent. Both areas are erased (1.3 s each), every word is programmed with its "
      "status checked (pulsed again up to 32 times), then every word is read back. The CPLD's outputs float "
      "while it is in ISP mode. Prints one line on success.");
  OnChosen(sub, action, [options](Session& s) { return RunProgram(s, *options); });
}

}  // namespace vela::cli
