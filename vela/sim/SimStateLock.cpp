#include "vela/sim/SimStateLock.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vela/support/Check.h"
#include "vela/support/Text.h"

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

// The lock on Windows is taken in SimStateFileWindows.cpp.
#ifndef _WIN32

SimStateLock::~SimStateLock() {
  if (fd >= 0) ::close(fd);  // closing releases the lock
}

bool SimStateLock::Acquire(const std::string& statePath, std::chrono::milliseconds wait, std::string& error,
                           const WaitNotice& notice) {
  VELA_CHECK(fd<0);
  const std::string lockPath = statePath + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) {
    error = CannotCreateText(statePath, lockPath, std::strerror(errno));
    return false;
  }
  // Polled rather than waited on, so that the wait is bounded.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + wait;
  bool noticed = !notice;
  for (;;) {
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) break;
    const int why = errno;
    const auto now = std::chrono::steady_clock::now();
    if (why != EWOULDBLOCK && why != EINTR) {
      ::close(lockFd);
      error = CannotLockText(statePath, lockPath, std::strerror(why));
      return false;
    }
    // Told before the wait ends too: a process held up past both times
    // at once (a loaded machine) still says for whom it waited.
    if (!noticed && now - start >= noticeAfter) {
      // A holder that has only just taken the lock may not have written
      // its number yet: read again at the next poll, for a while.
      char holder[32] = "";
      const ssize_t n = ::pread(lockFd, holder, sizeof holder - 1, 0);
      holder[n > 0 ? n : 0] = '\0';
      if ((holder[0] >= '0' && holder[0] <= '9') || now - start >= 2 * noticeAfter || now >= deadline) {
        noticed = true;
        notice(WaitingText(statePath, holder));
      }
    }
    if (now >= deadline) {
      ::close(lockFd);
      error = InUseText(statePath, lockPath, wait);
      return false;
    }
    ::usleep(10000);
  }
  // Who holds it, for the runs that come to wait: a record of fixed length
  // written over the last holder's in one write, so that a reader never
  // finds a number cut short or mixed with the one before.
  const std::string pid = HolderRecord(static_cast<long>(::getpid()));
  (void)!::pwrite(lockFd, pid.data(), pid.size(), 0);
  fd = lockFd;
  return true;
}

#endif

}  // namespace vela::sim
