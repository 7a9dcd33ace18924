#ifndef VELA_BOARD_DELAY_H
#define VELA_BOARD_DELAY_H

#include <cstdint>
#include <functional>

// The busy-wait delay behind XCPort::Wait. A wait that runs short breaks
// device minimum times (I2C bus timing, CPLD program and erase times), while
// one that runs long only costs time; every choice here leans towards long.
//
// Short waits are counted loops, calibrated once per process against the
// monotonic clock (std::chrono::steady_clock) and run in slices of about a
// microsecond with a look at that clock after each, so that neither a faster
// nor a slower processor clock moves the end of a wait by more than a slice,
// and no wait ends early. Long waits poll the clock. Nothing here touches a
// port.
namespace vela::delay {

// How one wait is carried out.
struct WaitPlan {
  bool pollClock;              // true: poll the clock; false: a calibrated loop
  std::uint64_t microseconds;  // the time the wait lasts at least
};

// Waits above this many microseconds poll the clock.
constexpr unsigned maxLoopMicroseconds = 10000;

// units 1000: milliseconds (0 means one millisecond); any other units value:
// microseconds. Pure, so the rules can be tested without a clock.
WaitPlan PlanWait(unsigned duration, unsigned units);

// Loop iterations for `microseconds` at `loopsPerMillisecond`, rounded up so
// that a loop never falls short of the time asked.
std::uint64_t LoopsFor(std::int32_t loopsPerMillisecond, std::uint64_t microseconds);

// The calibrated rate; calibrates on the first call of the process.
std::int32_t LoopsPerMillisecond();

// Carries out a plan: the one entry point XCPort::Wait uses.
void Run(const WaitPlan& plan);

// For tests and fuzzing: sees every wait before it runs, so that a test can
// put the waits in order beside the port accesses it records. The observer
// answers whether the wait is carried out (false skips it). Installed for
// the life of the guard; guards nest.
class ScopedWaitObserver {
 public:
  using Observer = std::function<bool(const WaitPlan&)>;
  explicit ScopedWaitObserver(Observer observer);
  ~ScopedWaitObserver();
  ScopedWaitObserver(const ScopedWaitObserver&) = delete;
  ScopedWaitObserver& operator=(const ScopedWaitObserver&) = delete;

 private:
  Observer previous;
};

}  // namespace vela::delay

#endif
