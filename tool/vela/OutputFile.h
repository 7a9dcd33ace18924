#ifndef VELA_TOOL_VELA_OUTPUTFILE_H
#define VELA_TOOL_VELA_OUTPUTFILE_H

#include <string>

#include "vela/support/FileReplacement.h"
#include "tool/vela/Session.h"

namespace vela::cli {

// A file a command writes its result to, through the toolkit's one
// replacement (support/FileReplacement.h). Prepared before the board is
// touched, so that a name that cannot take the file (a folder, a name ending
// in '/', an empty one, a folder the user cannot write, the simulated
// board's own files) is refused before the first port access, not after a
// long transfer. Each gives false after reporting the cause.
class OutputFile {
 public:
  bool Prepare(Session& session, const std::string& name);
  bool Commit(Session& session, const std::string& contents);

 private:
  std::string name;
  FileReplacement replacement;
};

}  // namespace vela::cli

#endif
