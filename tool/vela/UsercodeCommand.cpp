// vela usercode: the CPLD's 32-bit USERCODE.
#include <cstdio>
#include <memory>

#include "vela/support/Text.h"

#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"

namespace vela::cli {

namespace {

// Prints one line with a 32-bit USERCODE, taken from a JEDEC file's fuses or read from the part on
// the board. An empty file name selects the board. AddUsercodeCommand binds the optional argument
// and registers the action that main runs once parsing has succeeded.
int RunUsercode(Session& session, const std::string& file) {
  if (!file.empty()) {
    // The design's USERCODE, from its fuses: no board is touched.
    JedecFile jedec;
    const XC9500Device* device = nullptr;
    if (!LoadJedec(session, file, jedec, device)) return exitUsage;
    std::printf("%s: USERCODE %s\n", Escaped(file).c_str(), UsercodeText(XC9500Usercode(jedec.fuses)).c_str());
    return exitOk;
  }
  XC9500Result result;
  std::uint32_t usercode = 0;
  const XC9500Device* device = nullptr;
  {
    // The run is destroyed at the end of this block, before anything is reported, so the results
    // go into variables declared outside it.
    CpldRun run(session, false);
    result = run.Programmer().Usercode(usercode);
    device = run.Programmer().Device();
  }
  // A failed read leaves here, so device is dereferenced only after success.
  if (!result.Ok()) return Outcome(session, result);
  std::printf("%s: USERCODE %s\n", device->name, UsercodeText(usercode).c_str());
  return exitOk;
}

}  // namespace

void AddUsercodeCommand(CLI::App& app, Action& action) {
  // Parsing fills this string after the function has returned; the action's copy of the pointer
  // keeps it alive.
  auto file = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand("usercode", "Read the CPLD's 32-bit USERCODE, or a JEDEC file's");
  sub->add_option("FILE", *file, "JEDEC fuse map (.jed): print the USERCODE it programs, touching no board");
  sub->footer(
      "Prints one line, for example \"XC95108: USERCODE 0x00000000\" (an erased part's), with the code as text "
      "when its four bytes are letters, digits, '_', '-', '.' or blanks, as fitters make it from the design's name: \"design.jed: USERCODE "
      "0x7A383074 (\"z80t\")\".");
  OnChosen(sub, action, [file](Session& s) { return RunUsercode(s, *file); });
}

}  // namespace vela::cli
