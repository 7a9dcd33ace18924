#include "vela/sim/SimStateFileWindows.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "vela/sim/SimStateLock.h"
#include "vela/support/Check.h"
#include "vela/support/Text.h"
#include "vela/support/WindowsFiles.h"

namespace vela::sim {

namespace {

// The byte of the lock file that LockFileEx locks.
constexpr DWORD lockedByte = 0x40000000;

}  // namespace

namespace detail {

bool ReadStateFileWindows(const std::string& path, std::size_t limit, std::size_t shownMax, std::string& contents,
                          std::string& error) {
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  struct _stat64 info;
  if (fd < 0) {
    // Windows opens no folder as a file; it is named as the POSIX build names it.
    const int openErrno = errno;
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

// The lock is a byte range lock (LockFileEx) on "<state file>.lock", which
// the system releases when the file is closed or the process ends.
SimStateLock::~SimStateLock() {
  if (fd >= 0) ::_close(fd);
}

bool SimStateLock::Acquire(const std::string& statePath, std::chrono::milliseconds wait, std::string& error,
                           const WaitNotice& notice) {
  VELA_CHECK(fd<0);
  const std::string lockPath = statePath + ".lock";
  const int lockFd = ::_open(lockPath.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (lockFd < 0) {
    error = CannotCreateText(statePath, lockPath, std::strerror(errno));
    return false;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(lockFd));
  // Polled rather than waited on, so that the wait is bounded.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + wait;
  bool noticed = !notice;
  for (;;) {
    // The byte locked lies far past the process number written at the
    // start, so that a waiting run can read the number.
    OVERLAPPED region{};
    region.Offset = lockedByte;
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region)) break;
    const DWORD why = GetLastError();
    const auto now = std::chrono::steady_clock::now();
    if (why != ERROR_LOCK_VIOLATION) {
      ::_close(lockFd);
      error = CannotLockText(statePath, lockPath, windows::SystemErrorText(why));
      return false;
    }
    // Told before the wait ends too, as on POSIX.
    if (!noticed && now - start >= noticeAfter) {
      char holder[32] = "";
      ::_lseek(lockFd, 0, SEEK_SET);
      const int n = ::_read(lockFd, holder, sizeof holder - 1);
      holder[n > 0 ? n : 0] = '\0';
      if ((holder[0] >= '0' && holder[0] <= '9') || now - start >= 2 * noticeAfter || now >= deadline) {
        noticed = true;
        notice(WaitingText(statePath, holder));
      }
    }
    if (now >= deadline) {
      ::_close(lockFd);
      error = InUseText(statePath, lockPath, wait);
      return false;
    }
    Sleep(10);
  }
  const std::string pid = HolderRecord(static_cast<long>(GetCurrentProcessId()));
  if (::_lseek(lockFd, 0, SEEK_SET) == 0) (void)::_write(lockFd, pid.data(), static_cast<unsigned>(pid.size()));
  fd = lockFd;
  return true;
}

}  // namespace vela::sim
