#ifndef VELA_TOOL_VELA_REPLACEMENTFILE_H
#define VELA_TOOL_VELA_REPLACEMENTFILE_H

#include <string>

#include "tool/vela/Session.h"

namespace vela::cli {

// A file written whole beside `path` and renamed over it on Commit: an
// interrupted save leaves the old file or the new one, never part of one.
// Opened before the board is read, so that a directory that takes no file is
// found before a long upload, not after it. Failures are reported through
// the session, naming the file.
class ReplacementFile {
 public:
  ReplacementFile(Session& session, std::string path) : session(session), path(std::move(path)) {}
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool Open();
  bool Commit(const std::string& text);

 private:
  bool Fail(const char* what);

  Session& session;
  std::string path;
  std::string temp;
  int fd = -1;
};

}  // namespace vela::cli

#endif
