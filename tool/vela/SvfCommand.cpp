// vela svf: plays an SVF or XSVF file into the board's JTAG chain, with the
// standard player (TDO checked) or the library's line-based subset player.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

#include "vela/board/StandardSVF.h"
#include "vela/board/SVFPlayer.h"
#include "vela/support/Interrupt.h"
#include "vela/support/Text.h"
#include "tool/vela/Commands.h"
#include "tool/vela/Streams.h"

namespace vela::cli {

namespace {

struct SvfOptions {
  std::string file;
  bool noVerify = false;
  bool check = false;
  bool subset = false;
  std::string format = "auto";  // --format: svf, xsvf, or told by content
  std::string frequency;        // --frequency HZ, empty: no cap
};

// Far more than any CPLD's SVF file (an XC95288's is a few MB).
constexpr std::uint64_t maxSvfBytes = 256u << 20;

// Thrown from the player's progress callback after a statement, when a
// signal asked to stop: the play unwinds with the statement's scan done.
int StatusOf(const SVFResult& result) {
  switch (result.outcome) {
    case SVFOutcome::Played: return exitOk;
    case SVFOutcome::TDOMismatch: return exitBoard;
    case SVFOutcome::FileError:
    case SVFOutcome::ReadError:
    case SVFOutcome::Cancelled: break;
  }
  return exitUsage;
}

// --format, or the file's first bytes: XSVF starts with an opcode byte,
// SVF with text. A NUL byte is XCOMPLETE, which no XSVF file starts with:
// NUL bytes before text (a vendor file with a NUL in front), or nothing but
// NUL bytes (a file a crash left), are neither, and are refused. False
// after saying so.
bool ChooseFormat(Session& session, const SvfOptions& options, const std::string& name, RereadableInput& input,
                  SVFFormat& format) {
  if (options.format == "svf" || options.format == "xsvf") {
    format = options.format == "svf" ? SVFFormat::SVF : SVFFormat::XSVF;
    return true;
  }
  // The leading NUL bytes, and up to 4096 bytes from the first other one.
  std::istream& is = input.Rewind();
  std::uint64_t nuls = 0;
  std::istream::int_type c;
  while ((c = is.get()) == 0) ++nuls;
  std::string rest;
  if (c != std::istream::traits_type::eof()) {
    rest.resize(4096);
    rest[0] = static_cast<char>(c);
    is.read(&rest[1], 4095);
    rest.resize(1 + static_cast<std::size_t>(is.gcount()));
  }
  if (nuls != 0 && (rest.empty() || DetectSVFFormat(rest.data(), rest.size()) == SVFFormat::SVF)) {
    session.Error(name + ": " +
                  (rest.empty() ? "holds nothing but " + std::to_string(nuls) + " NUL bytes"
                                : "starts with " + std::to_string(nuls) + " NUL byte" + (nuls == 1 ? "" : "s") +
                                      " before text") +
                  ": neither SVF nor XSVF (an XSVF file does not start with XCOMPLETE); nothing played");
    return false;
  }
  std::string head = std::string(static_cast<std::size_t>(std::min<std::uint64_t>(nuls, 4096)), '\0') + rest;
  head.resize(std::min<std::size_t>(head.size(), 4096));
  format = DetectSVFFormat(head.data(), head.size());
  return true;
}

// --frequency HZ: a positive decimal number (1000000, 1E6, 2.5e6).
bool FrequencyCap(Session& session, const SvfOptions& options, double& hz) {
  hz = 0;
  if (options.frequency.empty()) return true;
  const std::string& text = options.frequency;
  char* end = nullptr;
  const bool decimal = text.find_first_not_of("0123456789.eE+-") == std::string::npos;
  hz = decimal ? std::strtod(text.c_str(), &end) : 0;
  if (!decimal || end != text.c_str() + text.size() || !std::isfinite(hz) || hz <= 0) {
    session.UsageError("--frequency", "'" + Escaped(text) + "' is not a positive number of Hz");
    return false;
  }
  if (hz < minStandardSVFFrequency) {
    session.UsageError("--frequency", "'" + Escaped(text) + "' is below 1 Hz: no part is clocked that slowly");
    return false;
  }
  return true;
}

// The standard player, or its check without any board (no backend is
// started for a check, so it runs where no port is). A play checks the
// whole file first: a syntax error late in the file is found before the
// port is opened and before any of the file reaches the chain. A file is
// read twice from the disk, never held; other input is held once.
int RunStandard(Session& session, const SvfOptions& options) {
  double maxFrequency = 0;
  if (!FrequencyCap(session, options, maxFrequency)) return exitUsage;
  RereadableInput input;
  if (!input.Open(session, options.file, maxSvfBytes)) return exitUsage;
  const std::uint64_t size = input.Size();
  const std::string name = InputName(options.file);
  SVFFormat format = SVFFormat::SVF;
  if (!ChooseFormat(session, options, name, input, format)) return exitUsage;
  const bool xsvf = format == SVFFormat::XSVF;
  const char* units = xsvf ? "XSVF commands" : "statements";
  SVFOptions play;
  play.fileName = name;
  play.verifyTDO = !options.noVerify;
  play.maxFrequency = maxFrequency;

  SVFOptions checking = play;
  checking.checkOnly = true;
  std::unique_ptr<ProgressLine> checkProgress;
  if (options.check) {
    checkProgress = session.Progress("svf check", size, ProgressUnit::Bytes, units);
    checking.progress = [&checkProgress](std::uint64_t bytes, std::uint64_t statements) {
      checkProgress->Update(bytes, statements);
    };
  }
  std::istream& checkStream = input.Rewind();
  Session::Step checkStep(session, "svf check of " + name);
  const SVFResult checked = xsvf ? CheckXSVF(session.Err(), checkStream, checking)
                                 : CheckStandardSVF(session.Err(), checkStream, checking);
  checkStep.Done(std::to_string(checked.statements) + " " + units);
  if (checkProgress) {
    if (checked.Ok()) {
      checkProgress->Update(size, checked.statements);
      checkProgress->Finish();
    } else {
      checkProgress->Stop();
    }
  }
  if (!checked.Ok()) return StatusOf(checked);
  if (options.check) {
    std::printf("%s: %llu %s, %llu scan bits\n", name.c_str(), static_cast<unsigned long long>(checked.statements),
                units, static_cast<unsigned long long>(checked.scanBits));
    return exitOk;
  }
  if (checked.statements == 0 && !xsvf) {
    // Comments only, or an empty file: most likely the wrong file. Said, as
    // ram load says it of a hex file without data; the port stays closed.
    session.Error(name + ": holds no SVF statement; nothing played");
    return exitOk;
  }
  if (checked.scanBits == 0 && xsvf) {
    // XCOMPLETE and settings only: as above.
    session.Error(name + ": holds no XSVF scan; nothing played");
    return exitOk;
  }

  if (!input.Unchanged(session)) return exitUsage;
  XCPort& board = session.Board();
  const auto began = std::chrono::steady_clock::now();
  Session::Step playStep(session, "svf play of " + name);
  std::unique_ptr<ProgressLine> progress = session.Progress("svf", size, ProgressUnit::Bytes, units);
  play.progress = [&](std::uint64_t bytes, std::uint64_t statements) { progress->Update(bytes, statements); };
  // Asked between statements only, so that a signal never cuts one.
  play.cancel = [] { return vela::Interrupted(); };
  std::istream& is = input.Rewind();
  const SVFResult result = xsvf ? PlayXSVF(board, is, play) : PlayStandardSVF(board, is, play);
  if (result.outcome == SVFOutcome::Cancelled) {
    progress->Stop();
    const std::string where =
        xsvf ? "byte " + std::to_string(result.bytes) : "line " + std::to_string(input.LineAt(result.bytes));
    return session.Interrupted(name + " played to " + where + ", " + std::to_string(result.statements) + " of " +
                               std::to_string(checked.statements) + " " + units);
  }
  if (!result.Ok()) {
    progress->Stop();
    return StatusOf(result);
  }
  progress->Update(size, result.statements);
  progress->Finish();
  playStep.Done(std::to_string(result.statements) + " " + units);
  // One line for the whole play, as avrdude gives one.
  if (!session.options.quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%s: %llu %s played, %llu scan bits, TDO %s, in %.1f s\n", name.c_str(),
                static_cast<unsigned long long>(result.statements), units,
                static_cast<unsigned long long>(result.scanBits),
                options.noVerify ? "not checked (--no-verify)" : "checked", seconds);
  }
  return exitOk;
}

// The library's line-based subset player: its syntax errors are fatal
// (status 1) and TDO is never compared. The file is read whole before the
// port opens; the player's progress callback moves the progress line, and
// its cancel callback stops it at a line's start once a signal came.
int RunSubset(Session& session, const SvfOptions& options) {
  std::string text;
  if (!ReadWholeInput(session, options.file, maxSvfBytes, text)) return exitUsage;
  const std::string name = InputName(options.file);
  XCPort& board = session.Board();

  std::unique_ptr<ProgressLine> progress = session.Progress("svf --subset", text.size(), ProgressUnit::Bytes);
  std::istringstream is(text);
  SubsetSVFCallbacks callbacks;
  callbacks.progress = [&](std::uint64_t bytes, std::uint64_t) { progress->Update(bytes); };
  callbacks.cancel = [] { return vela::Interrupted(); };
  const SubsetSVFResult result = PlaySVF(board, is, callbacks);
  if (result.cancelled) {
    progress->Stop();
    return session.Interrupted(name + " played to line " + std::to_string(result.lines));
  }
  if (!result.played) {
    progress->Stop();
    session.Error("svf --subset: " + name + " was not played to its end");
    return exitUsage;
  }
  progress->Update(text.size());
  progress->Finish();
  if (!session.options.quiet) std::printf("%s: played to its end by the subset player (TDO not checked)\n", name.c_str());
  return exitOk;
}

}  // namespace

void AddSvfCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<SvfOptions>();
  CLI::App* sub = app.add_subcommand("svf", "Play an SVF or XSVF file into the CPLD's JTAG chain, checking TDO");
  sub->add_option("FILE", options->file,
                  "SVF file (Serial Vector Format, revision E) or XSVF file, - for standard input; pipes and "
                  "process substitution are read whole first")
      ->required();
  CLI::Option* check =
      sub->add_flag("--check", options->check,
                    "parse and check the whole file and print its statement and scan-bit counts; the port is not "
                    "touched");
  sub->add_flag("--no-verify", options->noVerify, "play without comparing the bits read with the file's TDO values");
  sub->add_flag("--subset", options->subset,
                "play with the library's line-based subset player (one statement a line, TDO never compared)")
      ->excludes(check);
  sub->add_option("--format", options->format, "svf or xsvf: the file's format, instead of telling it by content")
      ->check(CLI::IsMember({"svf", "xsvf"}));
  sub->add_option("--frequency", options->frequency,
                  "HZ (decimal): the highest TCK rate; a file's FREQUENCY above it is lowered to it")
      ->type_name("HZ");
  sub->footer(
      "Plays to the end of the file, or stops at the first error: a syntax error names the file and line "
      "(status 1), a TDO mismatch names the line and the expected, captured and mask values (status 2); in an "
      "XSVF file the byte offset and the opcode stand for the line. "
      "Nothing is printed on success, except --check's counts. The whole file is checked before the port is "
      "opened. Ctrl-C or SIGTERM stops after the statement in progress, resets the TAP and exits with status "
      "130. Numbers in the file are as SVF writes them: lengths and counts decimal, scan values hexadecimal.");
  OnChosen(sub, action, [options](Session& s) {
    if (options->subset && (options->format == "xsvf" || !options->frequency.empty())) {
      return s.UsageError("--subset", "the subset player takes neither --format xsvf nor --frequency");
    }
    return options->subset ? RunSubset(s, *options) : RunStandard(s, *options);
  });
}

}  // namespace vela::cli
