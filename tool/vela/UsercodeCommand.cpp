// vela usercode: the CPLD's 32-bit USERCODE.
#include <cstdio>

#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"

namespace vela::cli {

namespace {

// Reads the USERCODE within one CpldRun and prints it after the device's name; a failed read goes
// to Outcome, whose value is returned instead.
int RunUsercode(Session& session) {
  XC9500Result result;
  std::uint32_t usercode = 0;
  const XC9500Device* device = nullptr;
  {
    // The run is destroyed at the closing brace, before anything is reported, so the values needed
    // afterwards are declared outside.
    CpldRun run(session, false);
    result = run.Programmer().Usercode(usercode);
    device = run.Programmer().Device();
  }
  if (!result.Ok()) return Outcome(session, result);
  std::printf("%s: USERCODE 0x%08X\n", device->name, static_cast<unsigned>(usercode));
  return exitOk;
}

}  // namespace

void AddUsercodeCommand(CLI::App& app, Action& action) {
  CLI::App* sub = app.add_subcommand("usercode", "Read the CPLD's 32-bit USERCODE");
  sub->footer("Prints one line, for example \"XC95108: USERCODE 0xFFFFFFFF\" (an erased part's).");
  OnChosen(sub, action, RunUsercode);
}

}  // namespace vela::cli
