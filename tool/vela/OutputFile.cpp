/*
 * Checks an output name before the work starts and writes the result once it exists, reporting
 * failures through the session. Prepare has to succeed before Commit, which relies on the name and
 * the replacement set up there.
 */
#include "tool/vela/OutputFile.h"

#include "vela/sim/SimBoard.h"
#include "vela/support/Text.h"
#include "tool/vela/Backend.h"

namespace vela::cli {

bool OutputFile::Prepare(Session& session, const std::string& fileName) {
  name = fileName;
  if (name.empty()) {
    session.Error("an empty file name: name the file to write");
    return false;
  }
  // The clash matters just when the simulated board is in use; with another port the name skips
  // this check.
  if (UsesSimBoard(session.options.port)) {
    const std::string clash = sim::SimBoardFileClash(name);
    if (!clash.empty()) {
      session.Error(Escaped(name) + ": " + clash + "; write the result elsewhere");
      return false;
    }
  }
  std::string reason;
  if (!replacement.Prepare(name, reason)) {
    session.Error(Escaped(name) + ": " + reason);
    return false;
  }
  return true;
}

bool OutputFile::Commit(Session& session, const std::string& contents) {
  std::string reason;
  if (replacement.Commit(contents, reason)) return true;
  session.Error(Escaped(name) + ": cannot write (" + replacement.FailedStep() + "): " + reason);
  return false;
}

}  // namespace vela::cli
