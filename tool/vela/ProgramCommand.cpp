// vela program: erases the CPLD, programs it from a JEDEC file and verifies it.
#include <cstdio>
#include <memory>

#include "vela/support/Text.h"
#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"
#include "tool/vela/Streams.h"

namespace vela::cli {

namespace {

// The parser fills these through references bound in AddProgramCommand, and RunProgram reads them
// later. The negative flags default to false, so a plain run erases and verifies.
struct ProgramOptions {
  std::string file;
  bool noVerify = false;
  bool noErase = false;
  bool unlock = false;
  bool wholeWords = false;
  CpldTimingOptions timing;
};

// The refused option, the JEDEC file and the timing are checked before a CpldRun exists, so a bad
// file or option returns before any programming starts.
int RunProgram(Session& session, const ProgramOptions& options) {
  // A programmed fuse only goes back to 1 by an erase: programming over a
  // design without erasing it would leave the two ORed together.
  if (options.noErase) {
    return session.UsageError("--no-erase", "not offered: programming can only clear fuses, so every program run "
                                            "erases the CPLD first");
  }
  JedecFile jedec;
  // Null until LoadJedec succeeds. The order of the calls matters: ParseTiming takes the device
  // and WarnProtection gets it dereferenced.
  const XC9500Device* device = nullptr;
  if (!LoadJedec(session, options.file, jedec, device)) return exitUsage;
  XC9500Timing timing;
  if (!ParseTiming(session, options.timing, device, timing)) return exitUsage;
  WarnProtection(session, options.file, *device, jedec.fuses);
  // Declared outside the block so that it outlives the CpldRun, which is destroyed before Outcome
  // judges the result.
  XC9500Result result;
  {
    CpldRun run(session, true, timing);
    run.Programmer().SetUnlock(options.unlock);
    run.Programmer().SetWholeWords(options.wholeWords);
    // The last argument asks for verification, hence the negated flag. Both setters have to come
    // before this call, which does the work.
    result = run.Programmer().Program(jedec.fuses, device, !options.noVerify);
  }
  const int status = Outcome(session, result);
  if (status != exitOk) return status;
  // Reached only with exitOk, so a run that Outcome rejects prints no success line.
  std::printf("%s: programmed from %s, %u words, %s, USERCODE %s\n", device->name, InputName(options.file).c_str(),
              device->WordCount(), options.noVerify ? "not verified" : "verified",
              UsercodeText(XC9500Usercode(jedec.fuses)).c_str());
  return exitOk;
}

}  // namespace

// The options live in a shared_ptr because this function returns before the parser writes to them;
// the lambda's copy keeps them alive for the action.
void AddProgramCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<ProgramOptions>();
  CLI::App* sub = app.add_subcommand("program", "Erase the CPLD, program it from a JEDEC file and verify it");
  sub->add_option("FILE", options->file, "JEDEC fuse map (.jed) of an XC9536, XC9572 or XC95108, as the fitter writes it; - for standard input")
      ->required();
  sub->add_flag("--no-verify", options->noVerify, "do not read the fuses back after programming");
  // The empty group hides the flag from the help, yet it still parses, so RunProgram can explain
  // the refusal instead of the parser calling it unknown.
  sub->add_flag("--no-erase", options->noErase)->group("");  // refused with its reason
  sub->add_flag("--unlock", options->unlock,
                "erase a write-protected part anyway (the override erase at address 0x1AA55), losing its design");
  AddWholeWordsOption(sub, options->wholeWords);
  AddTimingOptions(sub, options->timing, true);
  sub->footer(
      "The file is checked whole (checksums, fuse count against N DEVICE) and its device against the chip's "
      "IDCODE before anything is sent. The part is erased (2.5 s an area: both areas at once on revision 2 and "
      "up, FB by FB below), every word is programmed with its status checked (pulsed again up to 32 times), "
      "then every word is read back (FVFYI, the first word of each FB alone with its echoed address checked; "
      "--whole-words checks every word's echo whole, as the vendor's files do); the read- and write-protect fuses are programmed last, once the rest "
      "verified. A word whose status still fails is named, and verify decides. A write-protected part is "
      "refused without --unlock. Ctrl-C stops after the word in flight, says how far the part got and exits "
      "130. The CPLD's outputs float while it is in ISP mode. Prints one line on success, with the USERCODE.");
  OnChosen(sub, action, [options](Session& s) { return RunProgram(s, *options); });
}

}  // namespace vela::cli
