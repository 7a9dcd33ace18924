// vela svf: plays an SVF or XSVF file into the board's JTAG chain, with the
// standard player (TDO checked) or the library's line-based subset player.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "board/StandardSVF.h"
#include "board/SVFPlayer.h"
#include "support/Text.h"
#include "tool/vela/Commands.h"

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

// Opens the file the command names; false after one line naming it. `size`
// is its length, the total of the progress line.
bool OpenSvf(Session& session, const std::string& path, std::ifstream& is, std::uint64_t& size) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    session.Error(Escaped(path) + ": " + std::strerror(errno));
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    session.Error(Escaped(path) + ": " + std::strerror(EISDIR));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    session.Error(Escaped(path) + ": not a regular file");
    return false;
  }
  is.open(path, std::ios::in | std::ios::binary);
  if (!is) {
    session.Error(Escaped(path) + ": cannot open: " + std::strerror(errno));
    return false;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

int StatusOf(const SVFResult& result) {
  switch (result.outcome) {
    case SVFOutcome::Played: return exitOk;
    case SVFOutcome::TDOMismatch: return exitBoard;
    case SVFOutcome::FileError:
    case SVFOutcome::ReadError: break;
  }
  return exitUsage;
}

// --format, or the file's first bytes: XSVF starts with an opcode byte,
// SVF with text. The stream is back at its start afterwards; false after a
// line naming the file.
bool ChooseFormat(Session& session, const SvfOptions& options, std::istream& is, SVFFormat& format) {
  if (options.format == "svf" || options.format == "xsvf") {
    format = options.format == "svf" ? SVFFormat::SVF : SVFFormat::XSVF;
    return true;
  }
  char start[4096];
  is.read(start, sizeof start);
  const std::size_t got = static_cast<std::size_t>(is.gcount());
  if (is.bad()) {
    session.Error(Escaped(options.file) + ": read error: the file could not be read to its end");
    return false;
  }
  format = DetectSVFFormat(start, got);
  is.clear();
  is.seekg(0);
  if (!is) {
    session.Error(Escaped(options.file) + ": cannot go back to its start after telling its format; give --format");
    return false;
  }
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
  return true;
}

// The standard player, or its check without any board (no backend is
// started for a check, so it runs where no port is), on SVF or XSVF.
int RunStandard(Session& session, const SvfOptions& options) {
  std::ifstream is;
  std::uint64_t size = 0;
  double maxFrequency = 0;
  if (!FrequencyCap(session, options, maxFrequency)) return exitUsage;
  if (!OpenSvf(session, options.file, is, size)) return exitUsage;
  SVFFormat format = SVFFormat::SVF;
  if (!ChooseFormat(session, options, is, format)) return exitUsage;
  const bool xsvf = format == SVFFormat::XSVF;

  std::unique_ptr<ProgressLine> progress =
      session.Progress(options.check ? "svf check" : "svf", size, ProgressUnit::Bytes, "statements");
  SVFOptions play;
  play.fileName = options.file;
  play.verifyTDO = !options.noVerify;
  play.checkOnly = options.check;
  play.maxFrequency = maxFrequency;
  play.progress = [&progress](std::uint64_t bytes, std::uint64_t statements) {
    progress->Update(bytes, statements);
  };
  SVFResult result;
  if (xsvf) {
    result = options.check ? CheckXSVF(session.Err(), is, play) : PlayXSVF(session.Board(), is, play);
  } else {
    result = options.check ? CheckStandardSVF(session.Err(), is, play) : PlayStandardSVF(session.Board(), is, play);
  }
  if (result.Ok()) progress->Update(size, result.statements);
  progress->Finish();

  if (!result.Ok()) return StatusOf(result);
  if (options.check) {
    std::printf("%s: %llu %s, %llu scan bits\n", Escaped(options.file).c_str(),
                static_cast<unsigned long long>(result.statements), xsvf ? "XSVF commands" : "statements",
                static_cast<unsigned long long>(result.scanBits));
  } else if (result.statements == 0 && !xsvf) {
    // Comments only, or an empty file: most likely the wrong file. Said, as
    // ram load says it of a hex file without data.
    session.Error(Escaped(options.file) + ": holds no SVF statement; nothing played");
  }
  return exitOk;
}

// The library's PlaySVF as it stands: its syntax errors are fatal (status 1)
// and TDO is never compared. Its '+' marks, one a second, move the progress
// line to the part of the file read by then.
int RunSubset(Session& session, const SvfOptions& options) {
  std::ifstream is;
  std::uint64_t size = 0;
  if (!OpenSvf(session, options.file, is, size)) return exitUsage;
  XCPort& board = session.Board();

  std::unique_ptr<ProgressLine> progress = session.Progress("svf --subset", size, ProgressUnit::Bytes);
  bool played = false;
  {
    ScopedProgressMarks marks(
        [&](std::uint64_t) {
          const std::streamoff at = is.tellg();
          if (at >= 0) progress->Update(static_cast<std::uint64_t>(at));
        },
        '+');
    played = PlaySVF(board, is);
  }
  // The player takes a failed read for the end of the file.
  if (is.bad()) {
    progress->Finish();
    session.Error(Escaped(options.file) + ": read error: the file could not be read to its end");
    return exitUsage;
  }
  if (played) progress->Update(size);
  progress->Finish();
  if (!played) {
    session.Error("svf --subset: " + Escaped(options.file) + " was not played to its end");
    return exitUsage;
  }
  return exitOk;
}

}  // namespace

void AddSvfCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<SvfOptions>();
  CLI::App* sub = app.add_subcommand("svf", "Play an SVF or XSVF file into the CPLD's JTAG chain, checking TDO");
  sub->add_option("FILE", options->file, "SVF file (Serial Vector Format, revision E) or XSVF file")->required();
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
                  "HZ: the highest TCK rate; a file's FREQUENCY above it is lowered to it")
      ->type_name("HZ");
  sub->footer(
      "Plays to the end of the file, or stops at the first error: a syntax error names the file and line "
      "(status 1), a TDO mismatch names the line and the expected, captured and mask values (status 2); in an "
      "XSVF file the byte offset and the opcode stand for the line. "
      "Nothing is printed on success, except --check's counts.");
  OnChosen(sub, action, [options](Session& s) {
    if (options->subset && (options->format == "xsvf" || !options->frequency.empty())) {
      return s.UsageError("--subset", "the subset player takes neither --format xsvf nor --frequency");
    }
    return options->subset ? RunSubset(s, *options) : RunStandard(s, *options);
  });
}

}  // namespace vela::cli
