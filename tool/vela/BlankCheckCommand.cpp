// vela blank-check: whether every fuse of the CPLD is erased.
#include <cstdio>

#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"

namespace vela::cli {

namespace {

int RunBlankCheck(Session& session) {
  XC9500Result result;
  const XC9500Device* device = nullptr;
  {
    // The scope ends the run, and with it an open progress line, before any result is written. The
    // device pointer is used after that, so the record it names has to outlive the programmer.
    CpldRun run(session, true);
    result = run.Programmer().BlankCheck();
    device = run.Programmer().Device();
  }
  // A failed check leaves here, so device is dereferenced after a successful one.
  if (!result.Ok()) return Outcome(session, result);
  std::printf("%s: blank\n", device->name);
  return exitOk;
}

}  // namespace

void AddBlankCheckCommand(CLI::App& app, Action& action) {
  CLI::App* sub = app.add_subcommand("blank-check", "Check that every fuse of the CPLD is erased");
  sub->footer(
      "The part has no blank-check instruction: every word is read and must be all 1s. Prints \"blank\", or "
      "names the first words that are not and exits with status 2.");
  OnChosen(sub, action, RunBlankCheck);
}

}  // namespace vela::cli
