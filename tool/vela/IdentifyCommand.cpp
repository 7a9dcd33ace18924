// vela identify: which CPLD the board carries, from its IDCODE.
#include <cstdio>

#include "vela/board/IdentifyChip.h"
#include "tool/vela/BoardChecks.h"
#include "tool/vela/Commands.h"

namespace vela::cli {

namespace {

int RunIdentify(Session& session) {
  const ChipReading chip = FastReadChip(session.Board());
  // A null name marks a chip that was not recognised; the report's return value becomes the
  // command's exit code.
  if (chip.device == nullptr) return ReportUnknownChip(session, chip);
  std::printf("%s (IDCODE 0x%08X)\n", chip.device, static_cast<unsigned>(chip.idcode));
  return exitOk;
}

}  // namespace

void AddIdentifyCommand(CLI::App& app, Action& action) {
  CLI::App* sub = app.add_subcommand("identify", "Read the CPLD's IDCODE and name the chip");
  sub->footer(
      "Prints one line, for example \"XC95108 (IDCODE 0x09506093)\". An unknown or absent chip prints the "
      "IDCODE read and exits with status 2.");
  // There are no options to keep, so the function is passed as it is, without a lambda.
  OnChosen(sub, action, RunIdentify);
}

}  // namespace vela::cli
