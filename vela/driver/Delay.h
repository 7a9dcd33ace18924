#ifndef VELA_DRIVER_DELAY_H
#define VELA_DRIVER_DELAY_H

#include <cstdint>
#include <functional>

// The busy-wait delay behind XCPort::Wait. A wait that runs short breaks
// device minimum times (I2C bus timing, CPLD program and erase times), while
// one that runs long only costs time; every choice here leans towards long.
//
// The monotonic clock (std::chrono::steady_clock) decides when every wait
// ends: the end is fixed by one clock read as the wait starts, and the wait
// returns only once the clock has passed it, so no wait ends early. A short
// wait spends that time in a counted loop, calibrated once per process in
// loops per millisecond and run in slices of half the time still left, with
// a look at the clock after each; the last few tens of nanoseconds, and
// every long wait, poll the clock. The calibration only sizes the slices:
// a processor that runs faster or slower than it did then changes how often
// the clock is read, not when the wait ends. Nothing here touches a port.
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

// The loop iterations of the next slice of a short wait with `nanosecondsLeft`
// to go at `loopsPerMillisecond`: half that time, so that a loop running at
// down to half its calibrated speed still ends before the wait does. 0 once
// a slice would be too short to be worth a loop: the rest is polled.
std::uint64_t SliceLoops(std::int32_t loopsPerMillisecond, std::int64_t nanosecondsLeft);

// The calibrated rate; calibrates on the first call of the process.
std::int32_t LoopsPerMillisecond();

// A calibration as the first wait makes it (the loop timed over at least
// half a millisecond), without keeping its result: for the benchmark of its
// cost.
std::int32_t MeasureLoopsPerMillisecond();

// Carries out a plan on the host: the calibrated wait every real port's
// waits go to (see PortDriver::Wait). It does not ask the observer below.
void Run(const WaitPlan& plan);

// Polls the clock for `ns` nanoseconds: a wait that needs no calibration and
// keeps sub-microsecond times (a TCK period).
void PollFor(std::uint64_t ns);

// Waits above this many microseconds sleep rather than spin in
// SleepOrRun, and look at the interrupt flag at least this often.
constexpr std::uint64_t sleepSliceMicroseconds = 10000;

// A wait that may be long and may be cut short by a signal: up to
// sleepSliceMicroseconds it is Run's calibrated wait; longer, the thread
// sleeps in slices of at most that much, looks at the interrupt flag (see
// support/Interrupt.h) after each and polls the clock for the last
// microseconds. Returns the nanoseconds it lasted: `microseconds` * 1000, or
// less when the flag was set (at once when it was set before the wait).
std::uint64_t SleepOrRun(std::uint64_t microseconds);

// Asks the observer below, if one is installed, about a wait the library is
// about to make: false when it is not to be carried out.
bool Observe(const WaitPlan& plan);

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
