// vela read: reads the CPLD's fuses back into a JEDEC file.
#include <cstdio>
#include <memory>

#include "vela/support/Text.h"
#include "tool/vela/Commands.h"
#include "tool/vela/CpldCommon.h"
#include "tool/vela/OutputFile.h"

namespace vela::cli {

namespace {

// The output is opened before the CpldRun is built, so a name that takes no file ends the command
// with exitUsage before any fuse is read.
int RunRead(Session& session, const std::string& path) {
  OutputFile out(session, path);
  if (!out.Open()) return exitUsage;
  XC9500Result result;
  std::vector<std::uint8_t> fuses;
  const XC9500Device* device = nullptr;
  {
    // The block ends the run before the outcome is reported and the file written. The device
    // pointer is used after that, so what it points to must outlive the run.
    CpldRun run(session, true);
    result = run.Programmer().Read(fuses);
    device = run.Programmer().Device();
  }
  if (!result.Ok()) {
    const int status = Outcome(session, result);
    session.Error(Escaped(path) + ": not written");
    return status;
  }
  if (!out.Commit(ReadBackJedecText(*device, fuses))) return exitUsage;
  // Standard output holds the file itself.
  if (!out.ToStandardOutput()) {
    std::printf("%s: %u fuses read into %s\n", device->name, device->FuseCount(), Escaped(path).c_str());
  }
  return exitOk;
}

}  // namespace

void AddReadCommand(CLI::App& app, Action& action) {
  // The parser fills this string after AddReadCommand has returned. The lambda holds a copy of the
  // shared pointer, which keeps the string alive until the command runs.
  auto path = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand("read", "Read the CPLD's fuses back into a JEDEC file");
  sub->add_option("OUT", *path, "JEDEC file to write (replaced whole, through a temporary file), - for standard output")->required();
  sub->footer(
      "Writes the fitter's layout with both checksums; N DEVICE names the chip without speed grade or "
      "package. A read-protected part reads as all 1s and is refused (status 2).");
  OnChosen(sub, action, [path](Session& s) { return RunRead(s, *path); });
}

}  // namespace vela::cli
