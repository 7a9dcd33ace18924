/*
 * Carries a command's finished text to a file or to standard output. Open must succeed before
 * Commit is called for a file, since it prepares the replacement that Commit completes; for "-" it
 * has nothing to prepare.
 */
#include "tool/vela/OutputFile.h"

#include <utility>

#include "vela/sim/SimBoard.h"
#include "vela/support/Text.h"
#include "tool/vela/Backend.h"
#include "tool/vela/Streams.h"

namespace vela::cli {

OutputFile::OutputFile(Session& session, std::string path) : session(session), path(std::move(path)) {}

bool OutputFile::ToStandardOutput() const { return IsStandardStream(path); }

bool OutputFile::Open() {
  if (ToStandardOutput()) return true;
  if (path.empty()) {
    session.Error("an empty file name: name the file to write");
    return false;
  }
  // Only with the simulated board can the name clash with that board's own files, so other ports
  // skip the test.
  if (UsesSimBoard(session.options.port)) {
    const std::string clash = sim::SimBoardFileClash(path);
    if (!clash.empty()) {
      session.Error(Escaped(path) + ": " + clash + "; write the result elsewhere");
      return false;
    }
  }
  std::string reason;
  if (!replacement.Prepare(path, reason)) {
    session.Error(Escaped(path) + ": " + reason);
    return false;
  }
  return true;
}

bool OutputFile::Commit(const std::string& text) {
  if (ToStandardOutput()) return WriteStandardOutput(session, text);
  std::string reason;
  if (replacement.Commit(text, reason)) return true;
  // FailedStep says which part of the replacement failed, the reason why.
  session.Error(Escaped(path) + ": cannot write (" + replacement.FailedStep() + "): " + reason);
  return false;
}

}  // namespace vela::cli
