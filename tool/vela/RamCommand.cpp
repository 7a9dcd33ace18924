// vela ram load|save|verify: the board RAM from and to Intel hex, S-record
// and raw binary files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vela/board/FastRAM.h"
#include "vela/board/XC95Port.h"
#include "vela/data/IntelHexFile.h"
#include "vela/support/Interrupt.h"
#include "vela/support/Text.h"
#include "tool/vela/BoardChecks.h"
#include "tool/vela/Commands.h"
#include "tool/vela/ImageFiles.h"
#include "tool/vela/Numbers.h"
#include "tool/vela/OutputFile.h"
#include "tool/vela/Streams.h"
#ifdef _WIN32
#include "vela/support/WindowsFiles.h"
#endif

namespace vela::cli {

namespace {

using vela::Escaped;

// One past the last address: 0x20000, while the highest address a byte can have is ramSize - 1,
// 0x1FFFF.
constexpr std::uint64_t ramSize = XC95Port::ramEnd;  // 17 address lines
// Limits only the messages; the differences beyond it are still counted.
constexpr unsigned mismatchesShown = 10;

// Shared by the three subcommands, though each binds only the fields it uses: from and to belong
// to save, at to load and verify. Addresses stay as text, and an empty string means the option was
// not given.
struct RamOptions {
  std::string file;
  std::string format = "ihex";
  std::string at;     // --at: where a binary file goes
  std::string from;
  std::string to;
  bool noVerify = false;
};

std::string Hex5(std::uint64_t value) { return HexText(value, 5); }

// "RAM written from 0x00000 to 0x0A3EF of 0x1FFFF": how far an interrupted
// transfer of [first, end) came, `reached` being one past the last byte done.
std::string Reach(const std::string& done, std::uint64_t first, std::uint64_t reached, std::uint64_t end) {
  // Nothing was done yet, so there is no last byte to name: reached - 1 would lie below first.
  if (reached <= first) return "no RAM " + done + " (" + Hex5(first) + " to " + Hex5(end - 1) + ")";
  return "RAM " + done + " from " + Hex5(first) + " to " + Hex5(reached - 1) + " of " + Hex5(end - 1);
}

// Reads RAM[from, to) into `image`; the progress line counts on from
// `progressBase`. `reached` is one past the last address read: below `to`
// when a signal stopped the read after a byte. False when the board read
// back addresses other than those driven (the library reports each).
bool Upload(Session& session, std::uint32_t from, std::uint32_t to, HexImage& image, ProgressLine& progress,
            std::uint64_t progressBase, std::uint32_t& reached) {
  VelaError& err = session.Err();
  // The error count is cumulative, so only a rise during this read marks it as faulty; earlier
  // minor errors don't count against it.
  const int minorBefore = err.GetNumErrors(VelaErrorMinor);
  // The callback serves two ends: it moves the progress line, and by returning false after a
  // signal it asks the transfer to stop.
  const RAMTransferResult result = FastReadImage(session.Board(), from, to, image, [&](std::uint64_t done) {
    progress.Update(progressBase + done);
    return !vela::Interrupted();
  });
  reached = static_cast<std::uint32_t>(from + result.bytesDone);
  // Tells only about addresses. An interrupted read can still give true, so callers must compare
  // reached with the end they asked for.
  return err.GetNumErrors(VelaErrorMinor) == minorBefore;
}

// One past the address of the `n`th byte of `image` in address order.
std::uint64_t AddressAfter(const HexImage& image, std::uint64_t n) {
  // Walks the runs and uses up n. With 16 bytes at 0x100 and 16 at 0x200, n = 20 takes the first
  // run whole (end 0x110, 4 left) and stops at 0x204. For n = 0 the result is 0, which Reach
  // reports as nothing done.
  std::uint64_t end = 0;
  for (const auto& [start, bytes] : image.Runs()) {
    if (n == 0) break;
    const std::uint64_t here = std::min<std::uint64_t>(n, bytes.size());
    end = start + here;
    n -= here;
  }
  return end;
}

// Compares the RAM with `image`, reporting up to `mismatchesShown`
// differences against `fileName`. Gives exitOk, exitBoard on a difference or
// a faulty read-back, or exitInterrupted.
int CompareWithRam(Session& session, const HexImage& image, const std::string& fileName, const std::string& what) {
  // Reads run by run, so addresses in the gaps between the file's runs are neither read nor
  // compared. The image must not be empty, because the interrupt message uses its first run.
  Session::Step step(session, what + ": " + std::to_string(image.Size()) + " bytes read and compared");
  std::unique_ptr<ProgressLine> progress = session.Progress(what, image.Size(), ProgressUnit::Bytes);
  std::uint64_t checked = 0;
  std::uint64_t differ = 0;
  bool readBackFault = false;
  for (const auto& [start, bytes] : image.Runs()) {
    HexImage ram;
    const auto end = static_cast<std::uint32_t>(start + bytes.size());
    std::uint32_t reached = start;
    // A read-back fault is remembered rather than ending the loop, so the remaining runs are still
    // compared and the final message mentions it.
    if (!Upload(session, start, end, ram, *progress, checked, reached)) readBackFault = true;
    // Bounded by reached, not by the run's size, so bytes left unread after a signal don't count
    // as differences.
    for (std::size_t i = 0; i < reached - start; ++i) {
      const std::uint32_t a = start + static_cast<std::uint32_t>(i);
      // A byte missing from the read image becomes -1, which no file byte from 0 to 255 can equal,
      // so it counts as a difference. The message masks it and shows 0xFF.
      const int got = ram.Has(a) ? ram.Get(a) : -1;
      if (got == bytes[i]) continue;
      if (++differ <= mismatchesShown) {
        char text[96];
        std::snprintf(text, sizeof text, ": %s: file 0x%02X, RAM 0x%02X", Hex5(a).c_str(), bytes[i], got & 0xFF);
        session.Error(fileName + text);
      }
    }
    // Stop comes before the message so that the progress line is gone when it is printed.
    // Differences found up to here are given, but the status is that of an interruption, not
    // exitBoard.
    if (reached < end) {
      progress->Stop();
      return session.Interrupted(Reach("compared", image.Runs().begin()->first, reached, image.End()) + ", " +
                                 std::to_string(differ) + " bytes differed so far");
    }
    // The base for the next run's progress: after a first run of 16 bytes the second counts on
    // from 16 instead of starting again at 0.
    checked += bytes.size();
  }
  progress->Finish();
  // Matching bytes aren't enough: if the addresses read back wrong, the compare fails even with 0
  // differences.
  if (differ == 0 && !readBackFault) return exitOk;
  // With 13 differences, ten are listed and this line says 3 more.
  if (differ > mismatchesShown) session.Error("... " + std::to_string(differ - mismatchesShown) + " more");
  session.Error(what + ": " + std::to_string(differ) + " of " + std::to_string(image.Size()) +
                " bytes differ from " + fileName + (readBackFault ? " (the RAM read back wrong addresses)" : ""));
  return exitBoard;
}

// An end record alone, or nothing at all: most likely the wrong file, so it
// is named rather than taken as nothing to do.
bool HasData(Session& session, const HexImage& image, const std::string& name) {
  // Also guards the later code: RunLoad and CompareWithRam dereference the first run of the image,
  // which an empty one doesn't have.
  if (!image.Empty()) return true;
  session.Error(name + " holds no data record");
  return false;
}

// The file is read and checked before the chip, and the chip before the first write. A failed
// write returns before the compare, so its errors aren't followed by a list of differences.
int RunLoad(Session& session, const RamOptions& options) {
  HexImage image;
  if (!ReadImageFile(session, options.file, options.format, options.at, ramSize, image)) return exitUsage;
  const std::string name = InputName(options.file);
  if (!HasData(session, image, name)) return exitUsage;
  int status = exitOk;
  if (!ChipIsKnown(session, status)) return status;

  // Started after the checks, so the time printed at the end covers the write and, unless skipped,
  // the compare, but not reading the file.
  const auto began = std::chrono::steady_clock::now();
  Session::Step step(session, "ram load: " + std::to_string(image.Size()) + " bytes written");
  std::unique_ptr<ProgressLine> progress = session.Progress("ram load", image.Size(), ProgressUnit::Bytes);
  const RAMTransferResult written = FastWriteImage(session.Board(), image, [&](std::uint64_t done) {
    progress->Update(done);
    return !vela::Interrupted();
  });
  // Needs both conditions: a write left incomplete without a signal is a board failure, handled
  // next. If the write completed despite a signal, control goes on to the compare, whose own
  // callback sees the signal.
  if (!written.complete && vela::Interrupted()) {
    progress->Stop();
    return session.Interrupted(
        Reach("written", image.Runs().begin()->first, AddressAfter(image, written.bytesDone), image.End()));
  }
  // Errors recorded by the board fail the load even when the transfer says it is complete.
  if (!written.complete || session.Err().IsError()) {
    progress->Stop();
    session.Error("ram load: the board reported errors while loading " + name);
    return exitBoard;
  }
  // This line and its step end before CompareWithRam opens its own, since only one progress line
  // can be active.
  progress->Finish();
  step.Done();
  const int loaded = options.noVerify ? exitOk : CompareWithRam(session, image, name, "ram load: verify");
  // One line for the whole load, as avrdude gives one.
  if (loaded == exitOk && !session.options.quiet) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("ram load: %llu bytes from %s written%s in %.1f s\n", static_cast<unsigned long long>(image.Size()),
                name.c_str(), options.noVerify ? ", not verified (--no-verify)," : " and verified", seconds);
  }
  return loaded;
}

// The same checks and compare as a load, without the write, so a difference gives the same
// exitBoard status.
int RunVerify(Session& session, const RamOptions& options) {
  HexImage image;
  if (!ReadImageFile(session, options.file, options.format, options.at, ramSize, image)) return exitUsage;
  if (!HasData(session, image, InputName(options.file))) return exitUsage;
  int status = exitOk;
  if (!ChipIsKnown(session, status)) return status;
  return CompareWithRam(session, image, InputName(options.file), "ram verify");
}

// Works on the half-open range [from, to), the whole RAM by default. The file gets its contents
// only at the end, so an interrupted or faulty read commits nothing.
int RunSave(Session& session, const RamOptions& options) {
  std::uint64_t from = 0;
  std::uint64_t to = ramSize;
  // The limit is ramSize - 1, as a range has to start on an existing byte; --to may equal ramSize
  // because it is exclusive.
  if (!options.from.empty() && !session.Hex("--from", options.from, ramSize - 1, from)) return exitUsage;
  if (!options.to.empty()) {
    // The end of a range is never 0: the range it ends holds no byte.
    std::string why;
    if (!ParseHex(options.to, ramSize, to, why) || to == 0) {
      // A range error gets its text replaced so that it names 1 as the lower bound; other parse
      // errors keep their own reason.
      if (why.empty() || why.rfind("out of range", 0) == 0) why = "out of range (1 to " + HexText(ramSize) + ")";
      return session.UsageError("--to", Quoted(options.to) + ": " + why);
    }
  }
  // Equal bounds are refused too, as 100 to 100 holds no byte. From here on to - from is at least
  // 1 and can't wrap around.
  if (from >= to) return session.UsageError("--to", Hex5(to) + " is not above --from " + Hex5(from));
  // The output is checked before the first port access: a name that takes
  // no file is found before the upload, not after it.
  const bool toStdout = IsStandardStream(options.file);
  OutputFile out(session, options.file);
  if (!toStdout && !out.Open()) return exitUsage;
  int status = exitOk;
  if (!ChipIsKnown(session, status)) return status;
  const std::string name = OutputName(options.file);

  Session::Step step(session, "ram save: " + std::to_string(to - from) + " bytes read");
  std::unique_ptr<ProgressLine> progress = session.Progress("ram save", to - from, ProgressUnit::Bytes);
  HexImage image;
  std::uint32_t reached = 0;
  const bool ok = Upload(session, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), image,
                         *progress, 0, reached);
  // Tested before ok, so a read cut short counts as interrupted even if it also saw wrong
  // addresses.
  if (reached < to) {
    progress->Stop();
    return session.Interrupted(Reach("read", from, reached, to) + "; " + name + " not written");
  }
  if (!ok) {
    progress->Stop();
    session.Reports().ReportSuppressed();
    session.Error("ram save: the RAM read back wrong addresses; " + name + " not written");
    return exitBoard;
  }
  progress->Finish();
  step.Done();
  // Formatted in memory first, so the output receives one finished block of bytes, whichever
  // format was chosen.
  const std::string bytes =
      ImageFileBytes(options.format, image, static_cast<std::uint32_t>(from), static_cast<std::uint64_t>(to));
  if (toStdout) return WriteStandardOutput(session, bytes) ? exitOk : exitUsage;
  return out.Commit(bytes) ? exitOk : exitUsage;
}

void AddFormatOption(CLI::App* sub, RamOptions& options, bool withAt) {
  std::vector<std::string> names(std::begin(imageFormatNames), std::end(imageFormatNames));
  // Relies on the board's own record format being the last of imageFormatNames; a name added after
  // it would be dropped instead. The vector is a copy, so load and verify still offer the full
  // list.
  if (!withAt) names.pop_back();  // the board's own records are read, never written
  sub->add_option("--format", options.format, imageFormatHelp)->check(CLI::IsMember(names))->default_str("ihex");
  if (withAt) sub->add_option("--at", options.at, imageAtHelp)->type_name("ADDR")->check(HexNumber(ramSize - 1));
}

}  // namespace

// Each subcommand gets its own RamOptions, so their defaults and values don't mix. The lambdas
// hold the shared_ptrs by value, which keeps the bound fields alive after this function returns.
void AddRamCommand(CLI::App& app, Action& action) {
  CLI::App* ram =
      app.add_subcommand("ram", "Load, save or verify the board's 128 KB RAM as Intel hex, S-records or raw bytes");
  ram->require_subcommand(1);
  const std::string note =
      "Addresses are hexadecimal, with or without 0x, from 0 to 1FFFF (17 address lines). FILE - is standard "
      "input or output; pipes and process substitution are read whole first. Files are checked whole before the "
      "board is touched. Ctrl-C or SIGTERM stops after the byte in progress, resets the TAP and exits with "
      "status 130.";
  ram->footer(note);

  auto load = std::make_shared<RamOptions>();
  CLI::App* loadCmd =
      ram->add_subcommand("load", "Write the data of a file into the RAM, then read it back and compare");
  loadCmd->add_option("FILE", load->file, "file to load, - for standard input")->required();
  AddFormatOption(loadCmd, *load, true);
  loadCmd->add_flag("--no-verify", load->noVerify, "skip reading the RAM back after loading");
  loadCmd->footer(note + "\nA difference found by the read-back ends with status 2.");
  OnChosen(loadCmd, action, [load](Session& s) { return RunLoad(s, *load); });

  auto save = std::make_shared<RamOptions>();
  CLI::App* saveCmd = ram->add_subcommand("save", "Read the RAM into a file");
  saveCmd
      ->add_option("FILE", save->file,
                   "file to write (replaced whole, through a temporary file), - for standard output")
      ->required();
  AddFormatOption(saveCmd, *save, false);
  // The check refuses a bad address during parsing but leaves the text as it is; RunSave parses it
  // again to get the number.
  saveCmd->add_option("--from", save->from, "first address saved, hexadecimal (default 0)")
      ->type_name("ADDR")
      ->check(HexNumber(ramSize - 1));
  saveCmd
      ->add_option("--to", save->to,
                   "end of the range, not saved itself, hexadecimal, 1 to 20000 (default 20000, the whole RAM)")
      ->type_name("ADDR")
      ->check(HexNumber(ramSize, 1));
  OnChosen(saveCmd, action, [save](Session& s) { return RunSave(s, *save); });

  auto verify = std::make_shared<RamOptions>();
  CLI::App* verifyCmd = ram->add_subcommand("verify", "Compare the RAM with the data of a file");
  verifyCmd->add_option("FILE", verify->file, "file to compare with, - for standard input")->required();
  AddFormatOption(verifyCmd, *verify, true);
  OnChosen(verifyCmd, action, [verify](Session& s) { return RunVerify(s, *verify); });
}

}  // namespace vela::cli
