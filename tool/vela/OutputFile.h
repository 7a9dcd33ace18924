#ifndef VELA_TOOL_VELA_OUTPUTFILE_H
#define VELA_TOOL_VELA_OUTPUTFILE_H

#include <string>

#include "vela/support/FileReplacement.h"
#include "tool/vela/Session.h"

namespace vela::cli {

// A file a command writes whole and puts in place on Commit, through the
// toolkit's one replacement (support/FileReplacement.h): an interrupted save
// leaves the old file or the new one, never part of one. Opened before the
// long work that makes its text (a RAM upload, a conversion) and before the
// first port access, so that a name that cannot take the file (a folder, a
// name ending in '/', an empty one, a folder the user cannot write, the
// simulated board's own files) is refused first, not after a long transfer.
// "-" is standard output, written on Commit. Each gives false after
// reporting the cause.
class OutputFile {
 public:
  OutputFile(Session& session, std::string path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open();
  bool Commit(const std::string& text);
  bool ToStandardOutput() const;

 private:
  Session& session;
  std::string path;
  FileReplacement replacement;
};

}  // namespace vela::cli

#endif
