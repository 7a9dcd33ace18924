// vela erase: erases the whole CPLD.
#include <cstdio>
#include <memory>

#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"

namespace vela::cli {

namespace {

int RunErase(Session& session, const CpldTimingOptions& options) {
  XC9500Timing timing;
  // Options are checked before a CpldRun exists, so a bad one ends as a usage error first.
  if (!ParseTiming(session, options, nullptr, timing)) return exitUsage;
  XC9500Result result;
  const XC9500Device* device = nullptr;
  {
    // The block ends the run before anything is reported; `result` and `device` are declared
    // outside to survive it.
    CpldRun run(session, true, timing);
    result = run.Programmer().Erase();
    device = run.Programmer().Device();
  }
  if (!result.Ok()) return Outcome(session, result);
  std::printf("%s: erased\n", device->name);
  return exitOk;
}

}  // namespace

void AddEraseCommand(CLI::App& app, Action& action) {
  // The options are filled in after this function returns, so the callback's copy of the shared
  // pointer keeps them alive.
  auto options = std::make_shared<CpldTimingOptions>();
  CLI::App* sub = app.add_subcommand("erase", "Erase the CPLD (every fuse back to 1)");
  AddTimingOptions(sub, *options, false);
  sub->footer("Erases the main and the UIM area, 1.3 s each, and checks each one's status.");
  OnChosen(sub, action, [options](Session& s) { return RunErase(s, *options); });
}

}  // namespace vela::cli
