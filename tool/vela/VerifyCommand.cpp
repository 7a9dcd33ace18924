// vela verify: compares the CPLD's fuses with a JEDEC file.
#include <cstdio>
#include <memory>

#include "vela/support/Text.h"
#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"
#include "tool/vela/Streams.h"

namespace vela::cli {

namespace {

// Compares the CPLD's fuses with a JEDEC file and prints one line when they match. The options are
// filled during parsing and read when main runs the action. RunVerify loads the file first, so a
// file that fails to load ends the command before a CpldRun exists.
struct VerifyOptions {
  std::string file;
  bool wholeWords = false;
};

int RunVerify(Session& session, const VerifyOptions& options) {
  const std::string& file = options.file;
  JedecFile jedec;
  const XC9500Device* device = nullptr;
  if (!LoadJedec(session, file, jedec, device)) return exitUsage;
  XC9500Result result;
  {
    CpldRun run(session, true);
    // Set before Verify, which does the reading this choice governs.
    run.Programmer().SetWholeWords(options.wholeWords);
    // The device found while loading the file goes along with its fuses.
    result = run.Programmer().Verify(jedec.fuses, device);
  }
  // Every result that is not Ok gets its message and exit status from Outcome.
  if (!result.Ok()) return Outcome(session, result);
  std::printf("%s: the fuses match %s\n", device->name, InputName(file).c_str());
  return exitOk;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Action& action) {
  // Shared with the action, because the parser writes through references to these fields after
  // this function returns.
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* sub = app.add_subcommand("verify", "Compare the CPLD's fuses with a JEDEC file");
  sub->add_option("FILE", options->file, "JEDEC fuse map (.jed), - for standard input")->required();
  AddWholeWordsOption(sub, options->wholeWords);
  sub->footer(
      "Reads every word back and compares its data and status with the file (the write-protect fuse is not "
      "compared): with auto-increment (FVFYI), the first word of each FB alone with its echoed address checked; "
      "--whole-words reads every word alone (FVFY) and checks every echoed address. The first differences are "
      "named by FB, row and column; status 2 when any differ.");
  OnChosen(sub, action, [options](Session& s) { return RunVerify(s, *options); });
}

}  // namespace vela::cli
