/*
 * Gives backends their defaults for time, waiting and scanning, and keeps track of which backend
 * is in use. Time and waits come from the host, while Scan breaks a run of bits into calls of the
 * virtual Read and Write. CurrentPortDriver and ScopedPortDriver share one pointer, so a guard
 * changes what later lookups return.
 */
#include "vela/driver/PortDriver.h"

#include <chrono>

#include "vela/driver/Delay.h"
#include "vela/driver/PortDriverSlot.h"

namespace vela {

std::uint64_t PortDriver::NowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::uint64_t PortDriver::Wait(std::uint64_t ns, WaitKind kind) {
  if (kind == WaitKind::Poll) {
    delay::PollFor(ns);
    return ns;
  }
  // The calibrated wait counts whole microseconds: rounded up.
  const std::uint64_t us = ns / 1000 + (ns % 1000 != 0 ? 1 : 0);
  if (kind == WaitKind::Interruptible) return delay::SleepOrRun(us);
  delay::Run({false, us});
  return ns;
}

std::uint64_t ScanCycles::Reads() const {
  std::uint64_t reads = 0;
  if (capture == nullptr) return 0;
  for (unsigned w = 0; w * 32 < length; ++w) {
    std::uint32_t want = capture[w];
    // Bits past length do not count: with length 40, word 1 has 8 valid bits and the mask is 0xFF.
    // A full word skips this, since a shift by 32 would be undefined.
    if (length - w * 32 < 32) want &= (std::uint32_t{1} << (length - w * 32)) - 1;
    for (; want != 0; want &= want - 1) ++reads;
  }
  return reads;
}

void PortDriver::Scan(const ScanCycles& c) {
  const unsigned lastWithTms = c.exit ? c.length - 1 : c.length;  // no bit has that index when not exiting
  for (unsigned w = 0; w * 32 < c.length; ++w) {
    std::uint32_t out = c.tdi[w];
    const std::uint32_t want = c.capture != nullptr ? c.capture[w] : 0;
    std::uint32_t captured = 0;
    const unsigned end = c.length - w * 32 < 32 ? c.length - w * 32 : 32;
    for (unsigned k = 0; k < end; ++k, out >>= 1) {
      const bool tms = c.tms != nullptr ? ((c.tms[w] >> k) & 1u) != 0 : w * 32 + k == lastWithTms;
      const auto low = static_cast<std::uint8_t>(c.low ^ ((out & 1u) != 0 ? c.tdiFlip : 0) ^ (tms ? c.tmsFlip : 0));
      Write(c.controlAddress, low);
      if ((want >> k) & 1u) {
        const unsigned level = ((Read(c.statusAddress) >> c.tdoPos) & 1u) ^ (c.tdoInverted ? 1u : 0u);
        captured |= std::uint32_t{level} << k;
      }
      // TCK is left high after the last bit; the next cycle's first write brings it low again.
      Write(c.controlAddress, static_cast<std::uint8_t>(low ^ c.tckFlip));
    }
    if (c.tdo != nullptr) c.tdo[w] = captured;
  }
}

namespace detail {

PortDriver* installedPortDriver = nullptr;

}  // namespace detail

PortDriver& CurrentPortDriver() {
  PortDriver* driver = detail::installedPortDriver;
  if (driver == nullptr) driver = &detail::StartPortDriver();
  return *driver;
}

// Guards nest if destroyed in reverse order. If no backend was installed before, null is put back
// and the next lookup calls StartPortDriver.
ScopedPortDriver::ScopedPortDriver(PortDriver& driver) : previous(detail::installedPortDriver) {
  detail::installedPortDriver = &driver;
}

ScopedPortDriver::~ScopedPortDriver() { detail::installedPortDriver = previous; }

}  // namespace vela
