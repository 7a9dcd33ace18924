/*
 * Writes text to a temporary file beside the target and then renames it over the target. Open must
 * succeed before Commit, which writes, syncs, closes and renames in that order. The descriptor and
 * the temporary name record what is still to be cleaned up, and the destructor removes whatever a
 * failed or abandoned save left.
 */
#include "tool/vela/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/Text.h"
#ifdef _WIN32
#include <io.h>

#include "support/WindowsFiles.h"
#endif

namespace vela::cli {

ReplacementFile::~ReplacementFile() {
  if (fd >= 0) ::close(fd);
  if (!temp.empty()) ::unlink(temp.c_str());
}

bool ReplacementFile::Open() {
#ifdef _WIN32
  // Binary, so that the records end in LF as on POSIX systems; Windows
  // files have no mode bits to keep.
  fd = windows::CreateUniqueFile(path + ".", 6, temp);
  if (fd < 0) return Fail("cannot create a temporary file beside it");
  return true;
#else
  std::string name = path + ".XXXXXX";
  fd = ::mkstemp(name.data());
  if (fd < 0) return Fail("cannot create a temporary file beside it");
  // Set only once mkstemp has made the file, so the destructor unlinks no name that was not
  // created.
  temp = name;
  // The mode of the file replaced, or the mode an ordinary create gives.
  mode_t mode = 0;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    mode = info.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, so the next line puts it back. A mask of 022 gives
    // mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) return Fail("cannot set the mode of the temporary file");
  return true;
#endif
}

bool ReplacementFile::Commit(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("cannot write");
    written += static_cast<std::size_t>(n);
  }
#ifdef _WIN32
  if (::_commit(fd) != 0) return Fail("cannot write");
#else
  if (::fsync(fd) != 0) return Fail("cannot write");
#endif
  const int closed = ::close(fd);
  // Cleared even when close failed, so the destructor does not close the descriptor again.
  fd = -1;
  if (closed != 0) return Fail("cannot write");
#ifdef _WIN32
  std::string reason;
  if (!windows::MoveOver(temp, path, reason)) {
    session.Error(Escaped(path) + ": cannot rename the temporary file over it: " + reason);
    return false;
  }
#else
  if (::rename(temp.c_str(), path.c_str()) != 0) return Fail("cannot rename the temporary file over it");
#endif
  temp.clear();
  return true;
}

bool ReplacementFile::Fail(const char* what) {
  session.Error(Escaped(path) + ": " + what + ": " + std::strerror(errno));
  return false;
}

}  // namespace vela::cli
