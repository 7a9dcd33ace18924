#ifndef VELA_SIM_SIMSTATEFILE_H
#define VELA_SIM_SIMSTATEFILE_H

#include <chrono>
#include <functional>
#include <string>

#include "vela/sim/SimTypes.h"

namespace vela::sim {

// The simulator's state file: what one run leaves for the next. Loading
// validates the whole file before anything is used; a file that cannot be
// read or is malformed gives false with a reason and is never modified.
// Saving writes a temporary file beside the target and renames it over the
// target, so the previous file stays intact when the write fails; the new
// file gets the old one's mode (and owner, where the system lets it). A file
// the save could not replace without loss (read-only, or hard-linked, whose
// other names the rename would leave with the old state) is refused.
//
// `path` names the file itself: a caller that accepts a symbolic link
// resolves it first (ResolveLinkTarget), so the link stays a link.
bool LoadSimState(const std::string& path, SimState& state, std::string& error);
bool SaveSimState(const std::string& path, const SimState& state, std::string& error);

// Whether a save could replace the existing file at `path` without loss;
// true when there is no file yet. Checked at start, so that a run is refused
// before its work rather than losing it at the end.
bool CheckSimStateReplaceable(const std::string& path, std::string& error);

// Removes what a save killed outright (SIGKILL, a crash) left beside the
// state file: temporary files of the save's own naming pattern. Only safe
// while the lock is held, when no other save can be under way.
void RemoveStaleSimStateTemporaries(const std::string& path);

// Exclusive use of one state file from load to save, so that parallel runs
// take turns instead of each saving over the others' changes. An advisory
// lock (flock) on "<state file>.lock" beside the state file: the state file
// itself is replaced by every save, so a lock on it would be lost with it.
// The lock file stays; the lock goes with the process, however it ends.
// What a lock's holder writes into the lock file (its process number).
std::string HolderRecord(long pid);

class SimStateLock {
 public:
  SimStateLock() = default;
  ~SimStateLock();
  SimStateLock(const SimStateLock&) = delete;
  SimStateLock& operator=(const SimStateLock&) = delete;

  // What a run that waits is told, once, after `noticeAfter`: "waiting for
  // FILE, used by process N" (the holder writes its process number into the
  // lock file).
  using WaitNotice = std::function<void(const std::string& text)>;
  static constexpr std::chrono::milliseconds noticeAfter{1000};

  // Waits up to `wait` for the lock; false with a reason naming the file.
  bool Acquire(const std::string& statePath, std::chrono::milliseconds wait, std::string& error,
               const WaitNotice& notice = WaitNotice());

 private:
  // The reasons Acquire gives, the same whichever system takes the lock.
  static std::string CannotCreateText(const std::string& statePath, const std::string& lockPath,
                                      const std::string& reason);
  static std::string InUseText(const std::string& statePath, const std::string& lockPath,
                               std::chrono::milliseconds wait);
  static std::string WaitingText(const std::string& statePath, const std::string& holder);
  static std::string CannotLockText(const std::string& statePath, const std::string& lockPath,
                                    const std::string& reason);

  int fd = -1;
};

}  // namespace vela::sim

#endif
