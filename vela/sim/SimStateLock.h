#ifndef VELA_SIM_SIMSTATELOCK_H
#define VELA_SIM_SIMSTATELOCK_H

#include <chrono>
#include <functional>
#include <string>

namespace vela::sim {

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
