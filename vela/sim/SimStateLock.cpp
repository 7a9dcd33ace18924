#include "vela/sim/SimStateLock.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vela/support/Check.h"
#include "vela/support/Text.h"
#ifdef _WIN32
#include "vela/support/WindowsFiles.h"
#endif

namespace vela::sim {

// The lock file's contents: the holder's process number, padded to a fixed
// length.
std::string HolderRecord(long pid) {
  char text[24];
  std::snprintf(text, sizeof text, "%-19ld\n", pid);
  return text;
}

std::string SimStateLock::CannotCreateText(const std::string& statePath, const std::string& lockPath,
                                           const std::string& reason) {
  return "cannot lock state file " + vela::Quoted(statePath) + ": cannot create " + vela::Quoted(lockPath) + ": " +
         reason;
}

std::string SimStateLock::InUseText(const std::string& statePath, const std::string& lockPath,
                                    std::chrono::milliseconds wait) {
  const long long ms = static_cast<long long>(wait.count());
  const std::string waited = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "state file " + vela::Quoted(statePath) + " is in use by another run (waited " + waited +
         " for the lock on " + vela::Quoted(lockPath) + ")";
}

std::string SimStateLock::WaitingText(const std::string& statePath, const std::string& holder) {
  std::string number;
  for (const char c : holder) {
    if (c < '0' || c > '9') break;
    number += c;
  }
  return "waiting for " + vela::Escaped(statePath) + ", used by " +
         (number.empty() || number.size() > 10 ? std::string("another process") : "process " + number);
}

std::string SimStateLock::CannotLockText(const std::string& statePath, const std::string& lockPath,
                                         const std::string& reason) {
  return "cannot lock state file " + vela::Quoted(statePath) + " (" + vela::Quoted(lockPath) + "): " + reason;
}

namespace {

// The system's side of the lock file: the one wait below uses these.
//
// POSIX: an advisory lock (flock) on the whole file. Windows: a byte range
// lock (LockFileEx) on one byte far past the process number written at the
// start, so that a waiting run can still read the number. Either is
// released when the file is closed or the process ends.
enum class Try { Locked, Busy, Failed };

#ifdef _WIN32

constexpr DWORD lockedByte = 0x40000000;

int OpenLockFile(const std::string& path) {
  return ::_open(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
void CloseLockFile(int fd) { ::_close(fd); }
Try TryLock(int fd, std::string& failure) {
  OVERLAPPED region{};
  region.Offset = lockedByte;
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region)) return Try::Locked;
  const DWORD why = GetLastError();
  if (why == ERROR_LOCK_VIOLATION) return Try::Busy;
  failure = windows::SystemErrorText(why);
  return Try::Failed;
}
int ReadAtStart(int fd, char* text, unsigned size) {
  return ::_lseek(fd, 0, SEEK_SET) == 0 ? ::_read(fd, text, size) : -1;
}
void WriteAtStart(int fd, const std::string& record) {
  if (::_lseek(fd, 0, SEEK_SET) == 0) (void)::_write(fd, record.data(), static_cast<unsigned>(record.size()));
}
long ProcessNumber() { return static_cast<long>(GetCurrentProcessId()); }
void PauseBetweenTries() { Sleep(10); }

#else

int OpenLockFile(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }
void CloseLockFile(int fd) { ::close(fd); }
Try TryLock(int fd, std::string& failure) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Try::Locked;
  const int why = errno;
  if (why == EWOULDBLOCK || why == EINTR) return Try::Busy;
  failure = std::strerror(why);
  return Try::Failed;
}
int ReadAtStart(int fd, char* text, unsigned size) { return static_cast<int>(::pread(fd, text, size, 0)); }
// A record of fixed length written over the last holder's in one write, so
// that a reader never finds a number cut short or mixed with the one before.
void WriteAtStart(int fd, const std::string& record) { (void)!::pwrite(fd, record.data(), record.size(), 0); }
long ProcessNumber() { return static_cast<long>(::getpid()); }
void PauseBetweenTries() { ::usleep(10000); }

#endif

}  // namespace

SimStateLock::~SimStateLock() {
  if (fd >= 0) CloseLockFile(fd);  // closing releases the lock
}

bool SimStateLock::Acquire(const std::string& statePath, std::chrono::milliseconds wait, std::string& error,
                           const WaitNotice& notice) {
  VELA_CHECK(fd < 0);
  const std::string lockPath = statePath + ".lock";
  const int lockFd = OpenLockFile(lockPath);
  if (lockFd < 0) {
    error = CannotCreateText(statePath, lockPath, std::strerror(errno));
    return false;
  }
  // Polled rather than waited on, so that the wait is bounded.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + wait;
  bool noticed = !notice;
  for (;;) {
    std::string failure;
    const Try tried = TryLock(lockFd, failure);
    if (tried == Try::Locked) break;
    const auto now = std::chrono::steady_clock::now();
    if (tried == Try::Failed) {
      CloseLockFile(lockFd);
      error = CannotLockText(statePath, lockPath, failure);
      return false;
    }
    // Told before the wait ends too: a process held up past both times
    // at once (a loaded machine) still says for whom it waited.
    if (!noticed && now - start >= noticeAfter) {
      // A holder that has only just taken the lock may not have written
      // its number yet: read again at the next poll, for a while.
      char holder[32] = "";
      const int n = ReadAtStart(lockFd, holder, sizeof holder - 1);
      holder[n > 0 ? n : 0] = '\0';
      if ((holder[0] >= '0' && holder[0] <= '9') || now - start >= 2 * noticeAfter || now >= deadline) {
        noticed = true;
        notice(WaitingText(statePath, holder));
      }
    }
    if (now >= deadline) {
      CloseLockFile(lockFd);
      error = InUseText(statePath, lockPath, wait);
      return false;
    }
    PauseBetweenTries();
  }
  // Who holds it, for the runs that come to wait.
  WriteAtStart(lockFd, HolderRecord(ProcessNumber()));
  fd = lockFd;
  return true;
}

}  // namespace vela::sim
