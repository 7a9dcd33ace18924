#ifndef VELA_DRIVER_JTAGENGINE_H
#define VELA_DRIVER_JTAGENGINE_H

#include <cstdint>
#include <vector>

namespace vela {

// A backend that clocks JTAG itself (an FTDI adapter's MPSSE engine) offers
// this beside its register accesses, and the fast shifter uses it in place of
// one port write per TCK edge. Levels are the TAP's own (TMS, TDI as the chip
// samples them, TDO as it drives it). Work is queued and sent in batches:
// reads land in the caller's words when Sync returns, so whatever they point
// to must live until then; any register access, any wait on the port and
// any reading of its clock (PortDriver::Wait, NowNs) sends the queue first.
class JtagEngine {
 public:
  virtual ~JtagEngine() = default;

  // `count` (1..32) TCK cycles, cycle i with TMS bit i of `tms`, TDI held at `tdi`.
  virtual void Cycles(unsigned count, std::uint32_t tms, unsigned tdi) = 0;
  // `count` TCK cycles with TMS and TDI held (Run-Test/Idle, Test-Logic-Reset).
  virtual void Idle(std::uint64_t count, unsigned tms, unsigned tdi) = 0;
  // A scan of `length` (>= 1) bits in a Shift state: TDI bit i from bit i of
  // `tdi` (32-bit words, bit 0 first, as a Bitstream holds them); TMS 0, and
  // 1 on the last bit when `exit`. TDO of bit i goes to the same bit of `tdo`
  // for every bit when `positions` is null, else for the listed positions only
  // (ascending); no TDO is read when `tdo` is null.
  virtual void Scan(const std::uint32_t* tdi, unsigned length, bool exit, std::uint32_t* tdo,
                    const std::vector<unsigned>* positions) = 0;
  // One TCK cycle whose TDO is wanted at once: sends the queue and waits.
  virtual unsigned ClockReading(unsigned tms, unsigned tdi) = 0;
  // Sends the queue and fills every pending read.
  virtual void Sync() = 0;
  // The slowest TCK wanted, as the shortest period in nanoseconds (0: the
  // engine's own rate). False when the engine cannot clock that slowly, so
  // that the caller paces the cycles itself on the register path.
  virtual bool LimitClockPeriod(std::uint64_t ns) = 0;
};

}  // namespace vela

#endif
