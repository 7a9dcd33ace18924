// vela verify: compares the CPLD's fuses with a JEDEC file.
#include <cstdio>
#include <memory>

#include "vela/support/Text.h"
#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"
#include "tool/vela/Streams.h"

namespace vela::cli {

namespace {

int RunVerify(Session& session, const std::string& file) {
  JedecFile jedec;
  const XC9500Device* device = nullptr;
  if (!LoadJedec(session, file, jedec, device)) return exitUsage;
  XC9500Result result;
  {
    CpldRun run(session, true);
    result = run.Programmer().Verify(jedec.fuses, device);
  }
  if (!result.Ok()) return Outcome(session, result);
  std::printf("%s: the fuses match %s\n", device->name, InputName(file).c_str());
  return exitOk;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Action& action) {
  auto file = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand("verify", "Compare the CPLD's fuses with a JEDEC file");
  sub->add_option("FILE", *file, "JEDEC fuse map (.jed), - for standard input")->required();
  sub->footer(
      "Reads every word back and compares it with the file (the write-protect fuse is not compared). The "
      "first differences are named by FB, row and column; status 2 when any differ.");
  OnChosen(sub, action, [file](Session& s) { return RunVerify(s, *file); });
}

}  // namespace vela::cli
