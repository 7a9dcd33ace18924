/*
 * Does the Windows file work behind a saved simulator state: it reads the file whole, replaces it
 * by way of a temporary file, and holds a lock on a file beside it. A save first asks whether the
 * existing file can be replaced, then writes, commits and closes a uniquely named file, and only
 * then moves it over the target, so a step that fails before the move leaves the old file alone.
 * The lock is separate: neither reading nor replacing takes it. Failures come back as false, with
 * a message in `error`.
 */
#include "sim/SimStateFileWindows.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "sim/SimStateFile.h"
#include "support/Check.h"
#include "support/Text.h"
#include "support/WindowsFiles.h"

namespace vela::sim {

namespace {

// _write returns an int, so one call is held to INT_MAX bytes. A short write only advances `done`
// and the loop goes on with the rest. On false, errno holds the reason.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t left = data.size() - done;
    const unsigned chunk = left > INT_MAX ? INT_MAX : static_cast<unsigned>(left);
    const int n = ::_write(fd, data.data() + done, chunk);
    if (n <= 0) {
      // A count of 0 is no error to the C runtime and sets no errno, so one is supplied for the
      // caller's message.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

namespace detail {

bool ReadStateFileWindows(const std::string& path, std::size_t limit, std::size_t shownMax, std::string& contents,
                          std::string& error) {
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  struct _stat64 info;
  if (fd < 0) {
    // Windows opens no folder as a file; it is named as the POSIX build names it.
    const int openErrno = errno;
    // The errno of the open was kept above because this call can overwrite it.
    if (::_stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR) {
      error = "state file " + vela::Quoted(path) + " is not a regular file";
    } else {
      error = "cannot open state file " + vela::Quoted(path) + ": " + std::strerror(openErrno);
    }
    return false;
  }
  // Asked of the open descriptor rather than the path, so the file that is judged is the file that
  // is read.
  if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    error = "state file " + vela::Quoted(path) + " is not a regular file";
    ::_close(fd);
    return false;
  }
  // Cleared only now: a failure before this point leaves the caller's `contents` untouched, a
  // later one leaves it partly filled.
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
    // Checked after every block, so memory use stays within one 64 KiB buffer of `limit`, even if
    // the file grows while it is read. Exactly `limit` bytes are accepted.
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

// The text continues a sentence that begins with "it", as ReplaceStateFileWindows builds it.
std::string ReplaceProblemWindows(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::string();
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return "is read-only: a run could not save the board's state in it";
  std::string problem;
  // Asking for the attributes alone, with full sharing, lets the link count be read while others
  // have the file open. If the open or the query fails, no problem is reported and the save goes
  // ahead.
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info) && info.nNumberOfLinks > 1) {
      problem = "has " + std::to_string(info.nNumberOfLinks) +
                " names (hard links): a save writes a new file in its place and would leave the other names "
                "with the old state; use a symbolic link instead";
    }
    CloseHandle(file);
  }
  return problem;
}

bool ReplaceStateFileWindows(const std::string& path, const std::string& tempPrefix, std::size_t uniqueLength,
                             const std::string& contents, std::string& error) {
  const std::string failed = "cannot write state file " + vela::Quoted(path);
  const std::string problem = ReplaceProblemWindows(path);
  if (!problem.empty()) {
    error = failed + ": it " + problem;
    return false;
  }
  std::string tempName;
  const int fd = windows::CreateUniqueFile(tempPrefix, uniqueLength, tempName);
  if (fd < 0) {
    error = failed + ": " + std::strerror(errno);
    return false;
  }
  const char* step = nullptr;
  // The data is committed to disk before the move, so that the target's name does not come to
  // stand for contents still held only in the system's cache.
  if (!WriteAll(fd, contents)) {
    step = "write";
  } else if (::_commit(fd) != 0) {
    step = "commit";
  }
  // Taken before _close, which may change errno.
  std::string reason = step != nullptr ? std::strerror(errno) : "";
  // The file is closed whether or not the write worked, and must be closed before it is moved. A
  // close error counts only when nothing failed earlier, so the first reason is the one reported.
  if (::_close(fd) != 0 && step == nullptr) {
    step = "close";
    reason = std::strerror(errno);
  }
  if (step == nullptr && !windows::MoveOver(tempName, path, reason)) step = "MoveFileEx";
  if (step != nullptr) {
    ::_unlink(tempName.c_str());
    error = failed + " (" + step + "): " + reason;
    return false;
  }
  return true;
}

}  // namespace detail

// The lock is a byte range lock (LockFileEx) on "<state file>.lock", which
// the system releases when the file is closed or the process ends.
SimStateLock::~SimStateLock() {
  // Closing releases the lock; the lock file itself stays on disk.
  if (fd >= 0) ::_close(fd);
}

// Tries at once and then about every 10 ms until `wait` has passed, so a wait of 0 means a single
// try. `fd` is set only on success.
bool SimStateLock::Acquire(const std::string& statePath, std::chrono::milliseconds wait, std::string& error) {
  // One object holds one lock: a second descriptor would overwrite the first, which would then
  // never be closed.
  VELA_CHECK(fd<0);
  const std::string lockPath = statePath + ".lock";
  // Without _O_EXCL, a lock file left by an earlier run is simply opened again. Its existence does
  // not mean that the lock is held.
  const int lockFd = ::_open(lockPath.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (lockFd < 0) {
    error = CannotCreateText(statePath, lockPath, std::strerror(errno));
    return false;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(lockFd));
  // Polled rather than waited on, so that the wait is bounded.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The range is one byte at offset 0. Windows allows a lock beyond the end of a file, so the
    // lock file can stay empty.
    OVERLAPPED whole{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) break;
    const DWORD why = GetLastError();
    // Only a lock violation means that another holder may let go, so any other error ends the wait
    // at once.
    if (why != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline) {
      ::_close(lockFd);
      error = why == ERROR_LOCK_VIOLATION ? InUseText(statePath, lockPath, wait)
                                          : CannotLockText(statePath, lockPath, windows::SystemErrorText(why));
      return false;
    }
    Sleep(10);
  }
  fd = lockFd;
  return true;
}

}  // namespace vela::sim
