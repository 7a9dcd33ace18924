#include "board/Delay.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace vela::delay {

// The empty counted loop; calibration times this very function.
void Spin(std::uint64_t loops);

namespace {

using Clock = std::chrono::steady_clock;

// Process-wide on purpose: the processor's loop speed is a property of the
// machine, not of a board, so every board object shares one calibration,
// done on the first wait of the process. -1 until then.
std::int32_t loopsPerMillisecond = -1;

// The test seam; empty in normal runs.
ScopedWaitObserver::Observer& CurrentObserver() {
  static ScopedWaitObserver::Observer observer;
  return observer;
}

// A first run of this many loops, lengthened (doubled) until one run lasts at
// least minCalibrationTime: a fast processor only makes the runs longer, and
// a run that ends within one clock tick can never be the measure.
constexpr std::uint64_t firstCalibrationLoops = 10000000;
constexpr std::uint64_t maxCalibrationLoops = std::uint64_t{1} << 40;
constexpr std::chrono::nanoseconds minCalibrationTime = std::chrono::milliseconds(10);

// Runs of that length, of which the fastest counts. A run that was
// interrupted, or that ran while the processor was still clocking up, reads
// slower than the loop can go, and a rate read too low makes every later wait
// short; with the fastest rate, a later wait can only take longer.
constexpr int calibrationRuns = 5;

std::chrono::nanoseconds TimeSpin(std::uint64_t loops) {
  const Clock::time_point start = Clock::now();
  Spin(loops);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

// Loops per millisecond of one run, kept within 1 .. INT32_MAX. A run the clock
// saw as taking no time at all gives the largest rate, so waits come out long.
std::int32_t RateOf(std::uint64_t loops, std::chrono::nanoseconds elapsed) {
  constexpr std::uint64_t maxRate = std::numeric_limits<std::int32_t>::max();
  if (elapsed.count() <= 0) return static_cast<std::int32_t>(maxRate);
  const std::uint64_t ns = static_cast<std::uint64_t>(elapsed.count());
  // loops <= 2^40, so loops * 10^6 stays below 2^60.
  const std::uint64_t rate = loops * 1000000 / ns;
  return static_cast<std::int32_t>(std::clamp<std::uint64_t>(rate, 1, maxRate));
}

std::int32_t Calibrate() {
  std::uint64_t loops = firstCalibrationLoops;
  std::chrono::nanoseconds elapsed = TimeSpin(loops);
  while (elapsed < minCalibrationTime && loops < maxCalibrationLoops) {
    loops *= 2;
    elapsed = TimeSpin(loops);
  }
  std::int32_t fastest = RateOf(loops, elapsed);
  for (int run = 1; run < calibrationRuns; ++run) fastest = std::max(fastest, RateOf(loops, TimeSpin(loops)));
  return fastest;
}

void PollUntil(Clock::time_point end) {
  while (Clock::now() < end) {
  }
}

}  // namespace

WaitPlan PlanWait(unsigned duration, unsigned units) {
  if (units == 1000) {
    // A zero wait still lasts one millisecond, the clock tick it once stood for.
    const std::uint64_t ms = duration == 0 ? 1 : duration;
    return {true, ms * 1000};
  }
  // The clock is read in microseconds, so a long wait keeps its odd
  // microseconds instead of being cut to whole milliseconds.
  return {duration > maxLoopMicroseconds, duration};
}

std::uint64_t LoopsFor(std::int32_t rate, std::uint64_t microseconds) {
  const std::uint64_t perMs = rate > 0 ? static_cast<std::uint64_t>(rate) : 1;
  // Split so that the product cannot overflow; round the remainder up.
  return perMs * (microseconds / 1000) + (perMs * (microseconds % 1000) + 999) / 1000;
}

std::int32_t LoopsPerMillisecond() {
  if (loopsPerMillisecond < 0) loopsPerMillisecond = Calibrate();
  return loopsPerMillisecond;
}

void Run(const WaitPlan& plan) {
  const ScopedWaitObserver::Observer& observer = CurrentObserver();
  if (observer && !observer(plan)) return;
  const std::int32_t rate = plan.pollClock ? 0 : LoopsPerMillisecond();  // calibrate before the clock starts
  const Clock::time_point end = Clock::now() + std::chrono::microseconds(plan.microseconds);
  // A loop runs as fast as the processor's clock, and that clock changes with
  // load and power management: a loop calibrated once ran 20 % short and 25 %
  // long on a busy machine. So the loop goes in slices of about a microsecond
  // and looks at the monotonic clock after each: a slow loop stops when the
  // time is up, a fast one is made up for by polling, never ending early.
  if (!plan.pollClock) {
    const std::uint64_t slice = LoopsFor(rate, 1);
    for (std::uint64_t left = LoopsFor(rate, plan.microseconds); left > 0 && Clock::now() < end;) {
      const std::uint64_t loops = std::min(slice, left);
      Spin(loops);
      left -= loops;
    }
  }
  PollUntil(end);
}

// Never inlined, so that calibration and waits run the very same code.
[[gnu::noinline]] void Spin(std::uint64_t loops) {
  for (std::uint64_t i = loops; i != 0; --i) {
#if defined(__GNUC__)
    // The compiler must assume i changed: the loop cannot be folded away.
    __asm__ __volatile__("" : "+r"(i));
#else
    volatile std::uint64_t keep = i;
    i = keep;
#endif
  }
}

ScopedWaitObserver::ScopedWaitObserver(Observer observer) : previous(std::move(CurrentObserver())) {
  CurrentObserver() = std::move(observer);
}

ScopedWaitObserver::~ScopedWaitObserver() { CurrentObserver() = std::move(previous); }

}  // namespace vela::delay
