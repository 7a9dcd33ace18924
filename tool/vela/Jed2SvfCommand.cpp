// vela jed2svf: a JEDEC file as a standard SVF programming file, for any
// SVF player and cable. No board is needed.
#include <cstdio>
#include <memory>
#include <sstream>

#include "vela/board/XC9500SVF.h"
#include "vela/support/Text.h"
#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"
#include "tool/vela/OutputFile.h"

namespace vela::cli {

namespace {

struct Jed2SvfOptions {
  std::string file;
  std::string out;
  bool eraseOnly = false;
  bool verifyOnly = false;
  CpldTimingOptions timing;
};

int RunJed2Svf(Session& session, const Jed2SvfOptions& options) {
  JedecFile jedec;
  const XC9500Device* device = nullptr;
  if (!LoadJedec(session, options.file, jedec, device)) return exitUsage;
  XC9500Timing timing;
  if (!ParseTiming(session, options.timing, device, timing)) return exitUsage;
  if (options.verifyOnly && XC9500ReadProtects(*device, jedec.fuses)) {
    session.Error(Escaped(options.file) + ": the file read-protects the part, which then reads as all 1s: there "
                                          "is nothing to verify");
    return exitUsage;
  }
  OutputFile out(session, options.out);
  if (!out.Open()) return exitUsage;
  const XC9500SVFMode mode = options.eraseOnly    ? XC9500SVFMode::EraseOnly
                             : options.verifyOnly ? XC9500SVFMode::VerifyOnly
                                                  : XC9500SVFMode::Program;
  std::ostringstream text;
  WriteXC9500SVF(text, *device, jedec.fuses, mode, timing, options.file);
  return out.Commit(text.str()) ? exitOk : exitUsage;
}

}  // namespace

void AddJed2SvfCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<Jed2SvfOptions>();
  CLI::App* sub = app.add_subcommand("jed2svf", "Write a JEDEC file's programming flow as a standard SVF file");
  sub->add_option("FILE", options->file, "JEDEC fuse map (.jed), - for standard input")->required();
  sub->add_option("-o,--output", options->out, "SVF file to write (replaced whole), - for standard output")->required()->type_name("OUT");
  CLI::Option* erase = sub->add_flag("--erase-only", options->eraseOnly, "only check the IDCODE and erase");
  sub->add_flag("--verify-only", options->verifyOnly, "only check the IDCODE and verify")->excludes(erase);
  AddTimingOptions(sub, options->timing, true);
  sub->footer(
      "The SVF holds the same flow as vela program: IDCODE check, erase, program, verify, each wait as a TCK "
      "count at 1 MHz and as a minimum time. An SVF has no loops: a word that does not program stops the "
      "player at its status check instead of being pulsed again. No board is touched.");
  OnChosen(sub, action, [options](Session& s) { return RunJed2Svf(s, *options); });
}

}  // namespace vela::cli
