/*
 * Reads a state file whole into memory through one descriptor that lives only inside the function.
 * An open that fails, something other than a regular file, a read error and too many bytes each
 * get their own message, and every exit after a successful open closes the descriptor.
 */
#include "vela/sim/SimStateFileWindows.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "vela/support/Text.h"

namespace vela::sim {

namespace detail {

bool ReadStateFileWindows(const std::string& path, std::size_t limit, std::size_t shownMax, std::string& contents,
                          std::string& error) {
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  struct _stat64 info;
  if (fd < 0) {
    // Windows opens no folder as a file; it is named as the POSIX build names it.
    const int openErrno = errno;
    // The open's errno was saved first because this call may overwrite it, and the message below
    // must give the open's reason.
    if (::_stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR) {
      error = "state file " + vela::Quoted(path) + " is not a regular file";
    } else {
      error = "cannot open state file " + vela::Quoted(path) + ": " + std::strerror(openErrno);
    }
    return false;
  }
  if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    error = "state file " + vela::Quoted(path) + " is not a regular file";
    ::_close(fd);
    return false;
  }
  contents.clear();
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const int n = ::_read(fd, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      error = "cannot read state file " + vela::Quoted(path) + ": " + std::strerror(errno);
      ::_close(fd);
      return false;
    }
    if (n == 0) break;
    contents.append(buffer.data(), static_cast<std::size_t>(n));
    // Tested after the append, so `contents` can pass the limit by at most one buffer, 65536
    // bytes, and keeps that part on failure.
    if (contents.size() > limit) {
      error = "state file " + vela::Quoted(path) + " is larger than a state file can be (" + std::to_string(shownMax) +
              " bytes at most)";
      ::_close(fd);
      return false;
    }
  }
  ::_close(fd);
  return true;
}

}  // namespace detail

}  // namespace vela::sim
