// vela erase: erases the whole CPLD.
#include <cstdio>
#include <memory>

#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"

namespace vela::cli {

namespace {

// Filled by the command line parser, read by RunErase once the command was chosen.
struct EraseOptions {
  bool unlock = false;
  CpldTimingOptions timing;
};

int RunErase(Session& session, const EraseOptions& options) {
  XC9500Timing timing;
  // No device is passed, as the part is not known until the programmer has looked at the board.
  if (!ParseTiming(session, options.timing, nullptr, timing)) return exitUsage;
  XC9500Result result;
  const XC9500Device* device = nullptr;
  {
    // The run lives only in this block, so it has ended before anything is reported; the result
    // and the device pointer are copied out for use afterwards.
    CpldRun run(session, true, timing);
    run.Programmer().SetUnlock(options.unlock);
    result = run.Programmer().Erase();
    device = run.Programmer().Device();
  }
  // Failure returns here, so `device` is read only after a successful erase.
  if (!result.Ok()) return Outcome(session, result);
  std::printf("%s: erased\n", device->name);
  return exitOk;
}

}  // namespace

void AddEraseCommand(CLI::App& app, Action& action) {
  // Shared, because the parser fills the options and the action reads them after this function has
  // returned; the lambda's copy keeps them alive.
  auto options = std::make_shared<EraseOptions>();
  CLI::App* sub = app.add_subcommand("erase", "Erase the CPLD (every fuse back to 1)");
  sub->add_flag("--unlock", options->unlock,
                "erase a write-protected part anyway (the override erase at address 0x1AA55)");
  AddTimingOptions(sub, options->timing, false);
  sub->footer(
      "Erases the main and the UIM areas, 2.5 s each, and checks each one's status: with FBULK on revision 2 "
      "and up, FB by FB with FERASE below (-v says which). A write-protected part is refused without --unlock. "
      "Ctrl-C stops between two areas and exits 130.");
  OnChosen(sub, action, [options](Session& s) { return RunErase(s, *options); });
}

}  // namespace vela::cli
