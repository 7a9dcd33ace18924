#include "vela/sim/SimStateFile.h"

#ifdef _WIN32
#include "vela/sim/SimStateFileWindows.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
#endif

#include "vela/sim/SimStateFormat.h"
#include "vela/support/Check.h"
#include "vela/support/FileReplacement.h"
#include "vela/support/Text.h"

namespace vela::sim {

namespace {

using stateformat::maxFileSize;
using stateformat::readLimit;

#ifdef _WIN32

bool ReadCapped(const std::string& path, std::string& contents, std::string& error) {
  return detail::ReadStateFileWindows(path, readLimit, maxFileSize, contents, error);
}

#else

// Reads the whole file, refusing one larger than the format allows. Only a
// regular file is read: a FIFO or a terminal would hold the run waiting for
// input that may never come (hence the open that does not block on them).
bool ReadCapped(const std::string& path, std::string& contents, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open state file " + vela::Quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "state file " + vela::Quoted(path) + " is not a regular file";
    ::close(fd);
    return false;
  }
  contents.clear();
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read state file " + vela::Quoted(path) + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    contents.append(buffer.data(), static_cast<std::size_t>(n));
    if (contents.size() > readLimit) {
      error = "state file " + vela::Quoted(path) + " is larger than a state file can be (" +
              std::to_string(maxFileSize) + " bytes at most)";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

#endif

// A refusal as the state file's messages word it: a read-only file is
// named with what it costs.
std::string StartProblemText(const std::string& reason) {
  if (reason == "is read-only") return reason + ": a run could not save the board's state in it";
  return reason;
}

}  // namespace

bool LoadSimState(const std::string& path, SimState& state, std::string& error) {
  std::string contents;
  if (!ReadCapped(path, contents, error)) return false;
  std::string reason;
  if (stateformat::Parse(contents, state, reason)) return true;
  error = "state file " + vela::Quoted(path) + ": " + reason;
  return false;
}

bool CheckSimStateReplaceable(const std::string& path, std::string& error) {
  FileReplacement replacement;
  std::string reason;
  if (replacement.Prepare(path, reason, FileReplacement::Accept::RegularOnly)) return true;
  error = "state file " + vela::Quoted(path) + " " + StartProblemText(reason);
  return false;
}

void RemoveStaleSimStateTemporaries(const std::string& path) { RemoveStaleReplacements(path); }

// Written beside the target and renamed over it, so that a reader (or the
// next run) sees either the old file or the complete new one, never a part.
bool SaveSimState(const std::string& path, const SimState& state, std::string& error) {
  VELA_CHECK(state.ram.size()==ramSize);
  VELA_CHECK(state.decoderIdIndex<16);
  const std::string failed = "cannot write state file " + vela::Quoted(path);
  FileReplacement replacement;
  std::string reason;
  if (!replacement.Prepare(path, reason, FileReplacement::Accept::RegularOnly, false)) {
    error = failed + ": it " + StartProblemText(reason);
    return false;
  }
  if (!replacement.Commit(stateformat::Format(state), reason)) {
    const std::string step = replacement.FailedStep();
    error = failed + (step == "create" || step == "check" ? ": " : " (" + step + "): ") + reason;
    return false;
  }
  return true;
}

}  // namespace vela::sim
