#include "vela/driver/Delay.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include "vela/support/Interrupt.h"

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

// The calibration is one timed run of the loop, lengthened (doubled) from
// firstCalibrationLoops until it lasts at least minCalibrationTime, so a
// coarse clock or a fast processor only makes it longer. Every wait ends on
// the clock, so the rate needs no better than a few per cent, which half a
// millisecond of loop gives; a longer run would cost more than it could save.
constexpr std::uint64_t firstCalibrationLoops = 50000;
constexpr std::uint64_t maxCalibrationLoops = std::uint64_t{1} << 40;
constexpr std::chrono::nanoseconds minCalibrationTime = std::chrono::microseconds(500);

// Below this many iterations a slice costs about what a clock read does.
constexpr std::uint64_t minSliceLoops = 64;
constexpr std::uint64_t maxSliceNanoseconds = 1000000000;

std::chrono::nanoseconds TimeSpin(std::uint64_t loops) {
  const Clock::time_point start = Clock::now();
  Spin(loops);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

// Loops per millisecond of one run, kept within 1 .. INT32_MAX. A run the clock
// saw as taking no time at all gives the largest rate.
std::int32_t RateOf(std::uint64_t loops, std::chrono::nanoseconds elapsed) {
  constexpr std::uint64_t maxRate = std::numeric_limits<std::int32_t>::max();
  if (elapsed.count() <= 0) return static_cast<std::int32_t>(maxRate);
  const std::uint64_t ns = static_cast<std::uint64_t>(elapsed.count());
  // loops <= 2^40, so loops * 10^6 stays below 2^60.
  const std::uint64_t rate = loops * 1000000 / ns;
  return static_cast<std::int32_t>(std::clamp<std::uint64_t>(rate, 1, maxRate));
}

void PollUntil(Clock::time_point end) {
  while (Clock::now() < end) {
  }
}

// The counted part of a short wait. A loop that runs slower than it did at
// calibration stretches its slice, yet down to half speed the slice still
// ends in time; slower still, or with the thread put aside, a slice can run
// past the end, and the wait then runs long, never short.
void SpinUntil(Clock::time_point end, std::int32_t rate) {
  for (;;) {
    const std::chrono::nanoseconds left = end - Clock::now();
    const std::uint64_t loops = SliceLoops(rate, left.count());
    if (loops == 0) return;
    Spin(loops);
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

std::uint64_t SliceLoops(std::int32_t rate, std::int64_t nanosecondsLeft) {
  if (rate <= 0 || nanosecondsLeft <= 0) return 0;
  const std::uint64_t perMs = static_cast<std::uint64_t>(rate);
  // A slice of at most half a second keeps the product below 2^61; a longer
  // wait (only a plan made by hand has one) takes more slices.
  const std::uint64_t ns = std::min<std::uint64_t>(static_cast<std::uint64_t>(nanosecondsLeft), maxSliceNanoseconds);
  const std::uint64_t loops = perMs * ns / 2000000;
  return loops < minSliceLoops ? 0 : loops;
}

std::int32_t MeasureLoopsPerMillisecond() {
  std::uint64_t loops = firstCalibrationLoops;
  std::chrono::nanoseconds elapsed = TimeSpin(loops);
  while (elapsed < minCalibrationTime && loops < maxCalibrationLoops) {
    loops *= 2;
    elapsed = TimeSpin(loops);
  }
  return RateOf(loops, elapsed);
}

std::int32_t LoopsPerMillisecond() {
  if (loopsPerMillisecond < 0) loopsPerMillisecond = MeasureLoopsPerMillisecond();
  return loopsPerMillisecond;
}

bool Observe(const WaitPlan& plan) {
  const ScopedWaitObserver::Observer& observer = CurrentObserver();
  return !observer || observer(plan);
}

void Run(const WaitPlan& plan) {
  const std::int32_t rate = plan.pollClock ? 0 : LoopsPerMillisecond();  // calibrate before the clock starts
  const Clock::time_point end = Clock::now() + std::chrono::microseconds(plan.microseconds);
  if (!plan.pollClock) SpinUntil(end, rate);
  PollUntil(end);
}

void PollFor(std::uint64_t ns) { PollUntil(Clock::now() + std::chrono::nanoseconds(ns)); }

std::uint64_t SleepOrRun(std::uint64_t microseconds) {
  if (Interrupted()) return 0;
  if (microseconds <= sleepSliceMicroseconds) {
    Run({false, microseconds});
    return microseconds * 1000;
  }
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::microseconds(microseconds);
  // Sleeps end late by the scheduler's whim, never early; the last
  // millisecond is polled so that the wait ends close to its time.
  constexpr Clock::duration slice = std::chrono::microseconds(sleepSliceMicroseconds);
  constexpr Clock::duration polled = std::chrono::milliseconds(1);
  for (;;) {
    if (Interrupted()) {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    }
    const Clock::duration left = end - Clock::now();
    if (left <= polled) break;
    std::this_thread::sleep_for(std::min(slice, left - polled));
  }
  PollUntil(end);
  return microseconds * 1000;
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
