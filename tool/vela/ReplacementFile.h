#ifndef VELA_TOOL_VELA_REPLACEMENTFILE_H
#define VELA_TOOL_VELA_REPLACEMENTFILE_H

#include <string>
#include <utility>

#include "tool/vela/OutputFile.h"
#include "tool/vela/Session.h"
#include "tool/vela/Streams.h"

namespace vela::cli {

// A file a command writes whole and puts in place on Commit, through the
// toolkit's one replacement (OutputFile, support/FileReplacement.h): an
// interrupted save leaves the old file or the new one, never part of one.
// Opened before the long work that makes its text (a RAM upload, a
// conversion) and before the first port access, so that a name that takes
// no file is found first. "-" is standard output, written on Commit.
class ReplacementFile {
 public:
  ReplacementFile(Session& session, std::string path) : session(session), path(std::move(path)) {}
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool Open() { return ToStandardOutput() || out.Prepare(session, path); }
  bool Commit(const std::string& text) {
    return ToStandardOutput() ? WriteStandardOutput(session, text) : out.Commit(session, text);
  }
  bool ToStandardOutput() const { return IsStandardStream(path); }

 private:
  Session& session;
  std::string path;
  OutputFile out;
};

}  // namespace vela::cli

#endif
