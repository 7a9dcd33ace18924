// vela ram load|save|verify: the board RAM from and to Intel hex files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/FastRAM.h"
#include "board/XC95Port.h"
#include "data/IntelHexFile.h"
#include "support/Text.h"
#include "tool/vela/BoardChecks.h"
#include "tool/vela/Commands.h"
#include "tool/vela/OutputFile.h"

namespace vela::cli {

namespace {

using vela::Escaped;

constexpr std::uint64_t ramSize = XC95Port::ramEnd;  // 17 address lines
constexpr unsigned uploadRecordBytes = 16;          // the board uploads 16 bytes per record
constexpr unsigned mismatchesShown = 10;

struct RamOptions {
  std::string file;
  std::string format = "ihex";
  std::string from;
  std::string to;
};

std::string Hex5(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%05llX", static_cast<unsigned long long>(value));
  return text;
}

// Reads and checks the whole file before anything touches the board.
bool ReadHexFile(Session& session, const RamOptions& options, HexImage& image) {
  struct stat info;
  if (::stat(options.file.c_str(), &info) != 0) {
    session.Error(Escaped(options.file) + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    session.Error(Escaped(options.file) + ": not a regular file");
    return false;
  }
  std::ifstream is(options.file, std::ios::binary);
  if (!is) {
    session.Error(Escaped(options.file) + ": cannot open: " + std::strerror(errno));
    return false;
  }
  HexFileError error;
  const bool ok = options.format == "vela" ? ReadBoardHex(is, image, error, ramSize)
                                           : ReadIntelHex(is, image, error, ramSize);
  // A file of no data (an end record alone, or nothing at all) is no image:
  // most likely the wrong file, so it is named rather than loaded as nothing.
  if (ok && image.Empty()) {
    session.Error(Escaped(options.file) + " holds no data record");
    return false;
  }
  if (ok) return true;
  std::string where = Escaped(options.file);
  if (error.line != 0) where += ":" + std::to_string(error.line);
  std::string text = where + ": " + error.text;
  if (error.text.find("beyond the last address") != std::string::npos) {
    text += " (the RAM has 17 address lines); nothing written to the board";
  }
  session.Error(text);
  return false;
}

// Reads RAM[from, to) into `image` with the fast transfer; the progress line
// counts on from `progressBase`. False when the board read back addresses
// other than those driven (the library reports each).
bool Upload(Session& session, std::uint32_t from, std::uint32_t to, HexImage& image, ProgressLine& progress,
            std::uint64_t progressBase) {
  VelaError& err = session.Err();
  const int minorBefore = err.GetNumErrors(VelaErrorMinor);
  const RAMTransferResult result = FastReadImage(session.Board(), from, to, image, [&](std::uint64_t n) {
    progress.Update(progressBase + n);
    return true;
  });
  return result.complete && err.GetNumErrors(VelaErrorMinor) == minorBefore && image.Size() == to - from;
}

int RunLoad(Session& session, const RamOptions& options) {
  HexImage image;
  if (!ReadHexFile(session, options, image)) return exitUsage;
  int status = exitOk;
  if (!ChipIsKnown(session, status)) return status;

  std::unique_ptr<ProgressLine> progress = session.Progress("ram load", image.Size(), ProgressUnit::Bytes);
  FastWriteImage(session.Board(), image, [&](std::uint64_t n) {
    progress->Update(n);
    return true;
  });
  progress->Update(image.Size());
  progress->Finish();
  if (session.Err().IsError()) {
    session.Error("ram load: the board reported errors while loading " + Escaped(options.file));
    return exitBoard;
  }
  return exitOk;
}

int RunVerify(Session& session, const RamOptions& options) {
  HexImage image;
  if (!ReadHexFile(session, options, image)) return exitUsage;
  int status = exitOk;
  if (!ChipIsKnown(session, status)) return status;

  std::unique_ptr<ProgressLine> progress = session.Progress("ram verify", image.Size(), ProgressUnit::Bytes);
  std::uint64_t checked = 0;
  std::uint64_t differ = 0;
  bool readBackFault = false;
  for (const auto& [start, bytes] : image.Runs()) {
    HexImage ram;
    const auto end = static_cast<std::uint32_t>(start + bytes.size());
    if (!Upload(session, start, end, ram, *progress, checked)) readBackFault = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::uint32_t a = start + static_cast<std::uint32_t>(i);
      const int got = ram.Has(a) ? ram.Get(a) : -1;
      if (got == bytes[i]) continue;
      if (++differ <= mismatchesShown) {
        char text[96];
        std::snprintf(text, sizeof text, ": %s: file 0x%02X, RAM 0x%02X", Hex5(a).c_str(), bytes[i], got & 0xFF);
        session.Error(Escaped(options.file) + text);
      }
    }
    checked += bytes.size();
  }
  progress->Finish();
  if (differ == 0 && !readBackFault) return exitOk;
  if (differ > mismatchesShown) session.Error("... " + std::to_string(differ - mismatchesShown) + " more");
  session.Error("ram verify: " + std::to_string(differ) + " of " + std::to_string(image.Size()) +
                " bytes differ from " + Escaped(options.file) + (readBackFault ? " (the RAM read back wrong addresses)" : ""));
  return exitBoard;
}

int RunSave(Session& session, const RamOptions& options) {
  std::uint64_t from = 0;
  std::uint64_t to = ramSize;
  if (!options.from.empty() && !session.Number("--from", options.from, ramSize - 1, from)) return exitUsage;
  if (!options.to.empty() && !session.Number("--to", options.to, ramSize, to)) return exitUsage;
  if (from >= to) return session.UsageError("--to", Hex5(to) + " is not above --from " + Hex5(from));
  OutputFile out;
  if (!out.Prepare(session, options.file)) return exitUsage;
  int status = exitOk;
  if (!ChipIsKnown(session, status)) return status;

  std::unique_ptr<ProgressLine> progress = session.Progress("ram save", to - from, ProgressUnit::Bytes);
  HexImage image;
  const bool ok =
      Upload(session, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), image, *progress, 0);
  progress->Finish();
  if (!ok) {
    session.Reports().ReportSuppressed();
    session.Error("ram save: the RAM read back wrong addresses; " + Escaped(options.file) + " not written");
    return exitBoard;
  }
  std::ostringstream text;
  WriteIntelHex(text, image);
  return out.Commit(session, text.str()) ? exitOk : exitUsage;
}

void AddFormatOption(CLI::App* sub, RamOptions& options) {
  sub->add_option("--format", options.format,
                  "ihex: standard Intel hex (types 00-05, as objcopy and srec_cat write it); vela: the "
                  "board's own records, read with the library's reader")
      ->check(CLI::IsMember({"ihex", "vela"}))
      ->default_str("ihex");
}

}  // namespace

void AddRamCommand(CLI::App& app, Action& action) {
  CLI::App* ram = app.add_subcommand("ram", "Load, save or verify the board's 128 KB RAM as Intel hex");
  ram->require_subcommand(1);
  ram->footer(
      "Addresses run from 0x00000 to 0x1FFFF (17 address lines). Files are checked whole before the board is "
      "touched.");

  auto load = std::make_shared<RamOptions>();
  CLI::App* loadCmd = ram->add_subcommand("load", "Write the data of an Intel hex file into the RAM");
  loadCmd->add_option("FILE", load->file, "Intel hex file")->required();
  AddFormatOption(loadCmd, *load);
  OnChosen(loadCmd, action, [load](Session& s) { return RunLoad(s, *load); });

  auto save = std::make_shared<RamOptions>();
  CLI::App* saveCmd = ram->add_subcommand("save", "Read the RAM into a standard Intel hex file");
  saveCmd->add_option("FILE", save->file, "Intel hex file to write (replaced whole, through a temporary file)")
      ->required();
  saveCmd->add_option("--from", save->from, "first address saved (default 0)")->type_name("ADDR");
  saveCmd->add_option("--to", save->to, "end of the range, not saved itself (default 0x20000, the whole RAM)")
      ->type_name("ADDR");
  OnChosen(saveCmd, action, [save](Session& s) { return RunSave(s, *save); });

  auto verify = std::make_shared<RamOptions>();
  CLI::App* verifyCmd = ram->add_subcommand("verify", "Compare the RAM with the data of an Intel hex file");
  verifyCmd->add_option("FILE", verify->file, "Intel hex file")->required();
  AddFormatOption(verifyCmd, *verify);
  OnChosen(verifyCmd, action, [verify](Session& s) { return RunVerify(s, *verify); });
}

}  // namespace vela::cli
