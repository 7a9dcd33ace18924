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
#include "tool/vela/Streams.h"

namespace vela::cli {

namespace {

// The flags and texts as parsed. `maxScanBytes` stays text until ParseXsvfOptions reads it, and
// empty means that it was not given.
struct Jed2SvfOptions {
  std::string file;
  std::string out;
  bool eraseOnly = false;
  bool verifyOnly = false;
  bool perBlockErase = false;
  std::string format = "svf";
  bool waitState = false;
  std::string maxScanBytes;
  CpldTimingOptions timing;
};

// Loads the fuse map, checks every option, opens the output, then builds the SVF in memory and
// commits it, or its XSVF form, in one go. A refusal or a failed conversion returns before Commit,
// so no partial result is written.
int RunJed2Svf(Session& session, const Jed2SvfOptions& options) {
  JedecFile jedec;
  const XC9500Device* device = nullptr;
  if (!LoadJedec(session, options.file, jedec, device)) return exitUsage;
  XC9500Timing timing;
  // The file has already named the device, so it can be passed here, unlike in the erase command.
  if (!ParseTiming(session, options.timing, device, timing)) return exitUsage;
  XSVFWriteOptions write;
  if (!ParseXsvfOptions(session, options.waitState, options.maxScanBytes, write)) return exitUsage;
  // An option that only shapes XSVF is refused with svf instead of being silently ignored. When
  // both are given, --waitstate is the one named.
  if (options.format != "xsvf" && (options.waitState || !options.maxScanBytes.empty())) {
    return session.UsageError(options.waitState ? "--waitstate" : "--max-scan-bytes", "only for --format xsvf");
  }
  // Only --verify-only is refused: in the full flow the verify comes before the protect fuses are
  // written, so the same file can still be programmed and verified.
  if (options.verifyOnly && XC9500ReadProtects(*device, jedec.fuses)) {
    session.Error(Escaped(options.file) + ": the file read-protects the part, which then reads as all 1s: there "
                                          "is nothing to verify");
    return exitUsage;
  }
  // Opened before the text is generated, so an unusable output name is refused first.
  OutputFile out(session, options.out);
  if (!out.Open()) return exitUsage;
  // The parser lets at most one of the two flags through; with neither, the whole flow is written.
  const XC9500SVFMode mode = options.eraseOnly    ? XC9500SVFMode::EraseOnly
                             : options.verifyOnly ? XC9500SVFMode::VerifyOnly
                                                  : XC9500SVFMode::Program;
  std::ostringstream text;
  // Only the full flow writes the protect fuses, so the warning would be out of place in the other
  // two modes.
  if (mode == XC9500SVFMode::Program) WarnProtection(session, options.file, *device, jedec.fuses);
  // Written to a string even for svf, as Commit takes the whole text and the XSVF conversion reads
  // it back.
  WriteXC9500SVF(text, *device, jedec.fuses, mode, timing, options.file, options.perBlockErase);
  if (options.format == "svf") return out.Commit(text.str()) ? exitOk : exitUsage;
  // The same statements as XSVF; the SIR TDO checks (protection, and the
  // IR capture after the protect pass) have no XSVF form and are left out.
  std::istringstream svf(text.str());
  std::ostringstream xsvf;
  SVFOptions svfOptions;
  // The conversion's messages need a name for their input, and this SVF exists only in memory, so
  // they name the JEDEC file it came from.
  svfOptions.fileName = "the SVF of " + InputName(options.file);
  const XSVFConversion result = ConvertSVFToXSVF(session.Err(), svf, xsvf, svfOptions, write);
  // The converter was given the session's error stream, so only the exit status is left to set.
  if (!result.svf.Ok()) return exitUsage;
  return out.Commit(xsvf.str()) ? exitOk : exitUsage;
}

}  // namespace

void AddJed2SvfCommand(CLI::App& app, Action& action) {
  // Shared with the action's lambda, which runs after this function has returned.
  auto options = std::make_shared<Jed2SvfOptions>();
  CLI::App* sub = app.add_subcommand("jed2svf", "Write a JEDEC file's programming flow as a standard SVF file");
  sub->add_option("FILE", options->file, "JEDEC fuse map (.jed), - for standard input")->required();
  sub->add_option("-o,--output", options->out, "SVF file to write (replaced whole), - for standard output")->required()->type_name("OUT");
  CLI::Option* erase = sub->add_flag("--erase-only", options->eraseOnly, "only check the IDCODE and erase");
  CLI::Option* verify = sub->add_flag("--verify-only", options->verifyOnly, "only check the IDCODE and verify");
  // Makes the two modes exclusive while parsing, which RunJed2Svf relies on when it picks the
  // mode.
  verify->excludes(erase);
  sub->add_flag("--per-block-erase", options->perBlockErase,
                "erase with FERASE, FB by FB, for parts of revision 0 and 1 (IDCODE bits 31-28), which have no bulk "
                "erase")
      ->excludes(verify);
  // Only these two spellings pass, so RunJed2Svf can treat whatever is not "svf" as XSVF.
  sub->add_option("--format", options->format, "svf (default) or xsvf, for players that take only XSVF")
      ->check(CLI::IsMember({"svf", "xsvf"}))
      ->type_name("FORMAT");
  AddXsvfOptions(sub, options->waitState, options->maxScanBytes);
  AddTimingOptions(sub, options->timing, true);
  sub->footer(
      "The SVF holds the statements the vendor's tools write, in their order: IDCODE check, erase (FBULK), "
      "program, verify (every word echoed whole), then the protect fuses, once the rest verified, each wait as "
      "a TCK count at 1 MHz and as a minimum time (the erase 2.5 s an area). An SVF has no loops: a word that "
      "does not program stops the player at its status check instead of being pulsed again; nor can it read the "
      "IDCODE's revision: a part below revision 2 ignores FBULK and stops the player at the erase's status "
      "check, and --per-block-erase writes the erase such a part takes. --format xsvf writes the same as XSVF (as "
      "vela svf2xsvf would, the SIR TDO checks left out), by default for small players: XRUNTEST, no opcode "
      "above 17. No board is touched.");
  OnChosen(sub, action, [options](Session& s) { return RunJed2Svf(s, *options); });
}

}  // namespace vela::cli
