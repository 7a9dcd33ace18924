#ifndef VELA_PORTS_JTAGSHIFTER_H
#define VELA_PORTS_JTAGSHIFTER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "vela/data/Bitstream.h"
#include "vela/driver/JtagEngine.h"
#include "vela/driver/PortDriver.h"
#include "vela/ports/JTAGPort.h"

// The fast JTAG master. It drives the same four lines as JTAGPort, through
// the same PPort (so the board's inversion masks still apply in one place),
// but it keeps the control register's value itself instead of reading it
// back before every change:
//   - one read of the control register when it is made, never again;
//   - one write per TCK edge: the falling-edge write sets TMS and TDI, the
//     rising-edge write only raises TCK;
//   - TDO is read (one status read, before the rising edge) only for the
//     bits a caller asks to capture;
//   - an unpaced scan is one bulk call of the backend (PortDriver::Scan),
//     which makes the same accesses, or their equivalent in one go.
// It tracks the TAP state with the same tapNextState table as JTAGPort: Clock
// pulses TCK and moves that model (Shift's loop is Clock written out for a
// whole scan, and SetLines steps it on a rising edge). Between its clocks TCK
// rests high; the shifter brings it low again when it is destroyed.
//
// On a backend with its own JTAG engine (an FTDI adapter), the shifter
// hands its cycles, TAP moves and scans to that engine instead, which sends
// them in batches as clock commands and reads TDO only for the bits asked;
// SetLines and ReadTDO, and clocks paced slower than the engine can go,
// keep to the register writes above. TCK then rests low between calls.
//
// A shifter borrows its port: make it, use it, and let it go before the
// exact-sequence JTAGPort calls are used again. It starts from the TAP state the
// JTAGPort's model holds and hands its own back when it is destroyed, so
// both models stay true to the chain.
class JTAGShifter {
 public:
  explicit JTAGShifter(JTAGPort& port);
  ~JTAGShifter();
  JTAGShifter(const JTAGShifter&) = delete;
  JTAGShifter& operator=(const JTAGShifter&) = delete;

  TAPState GetTAPState() const { return state; }

  // One TCK cycle with TMS and TDI (bit 0 of each); with `capture`, TDO is
  // read before the rising edge and returned (0 otherwise). 2 writes, plus
  // 1 read when capturing.
  unsigned Clock(unsigned tms, unsigned tdi, bool capture = false);

  // Test-Logic-Reset from any state: five clocks with TMS high.
  void ResetTAP();
  // From a stable state (Test-Logic-Reset, Run-Test/Idle, Shift-DR/IR,
  // Pause-DR/IR), or from the Exit1 state a scan leaves, to a stable state
  // along the SVF standard's default paths (the shortest ones);
  // Test-Logic-Reset is always reached by five TMS-high clocks. From a
  // Pause state to the Shift state of the same register the road is
  // Exit2 -> Shift. From Exit1 the road is through Update (so the scan
  // takes effect, and a scan to Shift again is the next scan), but to the
  // Pause state of the same register.
  void GoToState(TAPState stable);
  // `count` clocks with TMS 0 in the current state (which must hold on TMS 0).
  void IdleClocks(std::uint64_t count);

  // In Shift-DR or Shift-IR: shifts tdi's bits (bit 0 first). With `exit`,
  // the last bit goes with TMS high and the TAP ends in Exit1; otherwise it
  // stays in Shift. When `tdo` is not null it must be as long as `tdi` and
  // receives every captured bit (one read per bit); when null nothing is
  // read.
  void Shift(const Bitstream& tdi, Bitstream* tdo, bool exit = true);
  // The same, capturing only the bit positions listed (ascending, each below
  // tdi's length) into `tdo`'s same positions: one read per listed bit.
  void ShiftCapturing(const Bitstream& tdi, Bitstream& tdo, const std::vector<unsigned>& positions,
                      bool exit = true);

  // A whole scan from a stable state back to Run-Test/Idle: to `shift`
  // (Shift-DR or Shift-IR) as GoToState goes, tdi's bits shifted with TDO
  // read as Shift (`positions` null) or ShiftCapturing give it, the last bit
  // with TMS high, then Update and Run-Test/Idle with TDI low: the accesses
  // of GoToState(shift), the shift, Clock(1, 0) and Clock(0, 0), and then of
  // IdleClocks(idle), in that order. Unpaced and without an engine they go
  // in one bulk call of the backend, so that a short scan costs one call
  // instead of five.
  void ScanToIdle(TAPState shift, const Bitstream& tdi, Bitstream* tdo, const std::vector<unsigned>* positions,
                  unsigned idle = 0);

  // ShiftCapturing whose bits may come later: on a batching engine they are
  // in `tdo` once Sync returns (or the shifter is destroyed), and `tdo` must
  // live until then; elsewhere this is ShiftCapturing. A caller that reads
  // many scans queues them so and syncs once for the lot.
  void ShiftCapturingLater(const Bitstream& tdi, Bitstream& tdo, const std::vector<unsigned>& positions,
                           bool exit = true);
  // Delivers every capture queued by ShiftCapturingLater.
  void Sync();
  // True when captures are batched (an engine), so that Sync is worth waiting for.
  bool Batches() const { return Engine() != nullptr; }

  // The lowest TCK period in nanoseconds (0, the default: no pacing). With a
  // period set, Clock waits so that no two rising edges come closer.
  void SetMinClockPeriodNs(std::uint64_t ns);

  // Raw line access for a remote-bitbang server: one write setting TCK, TMS
  // and TDI at once (the TAP model steps on each rising TCK edge), and one
  // read of TDO.
  void SetLines(unsigned tck, unsigned tms, unsigned tdi);
  unsigned ReadTDO();
  // `count` (1 to 32) whole cycles of such line changes in one bulk call of
  // the backend: for cycle i, SetLines(0, tms bit i, tdi bit i), ReadTDO
  // when bit i of `capture` is set, then SetLines(1, the same TMS and TDI),
  // the same accesses. Gives the TDO levels read, at their cycles' bits.
  std::uint32_t LineCycles(std::uint32_t tms, std::uint32_t tdi, std::uint32_t capture, unsigned count);

  JTAGPort& GetPort() { return port; }

 private:
  // The engine, when there is one and the clock period allows it.
  vela::JtagEngine* Engine() const { return engineUsable ? engine : nullptr; }
  void EngineScan(const Bitstream& tdi, Bitstream* tdo, const std::vector<unsigned>* positions, bool exit);
  // Takes the control register's value as the engine left it, before a
  // register write.
  void RefreshControl();
  // Shift and ShiftCapturing unpaced: one bulk call of the backend;
  // `positions` null captures every bit into tdo (when tdo is not null).
  void ScanRun(const Bitstream& tdi, Bitstream* tdo, const std::vector<unsigned>* positions, bool exit);
  unsigned CurrentTDI() const;
  void Move(std::uint32_t tms, unsigned count, TAPState end);
  void WaitForRisingEdge();

  JTAGPort& port;
  TAPState state;
  unsigned control;  // the shadow of the control register, logical levels
  std::uint64_t minPeriodNs = 0;
  std::optional<std::uint64_t> lastRise;  // on the port's clock (driver/PortDriver.h)
  vela::JtagEngine* engine = nullptr;
  bool engineUsable = false;
  std::vector<std::uint32_t> bits;  // a scan's TDI words, capture mask and TDO words
  // A move's bulk call, kept between moves: the port's registers and masks
  // as they are while the shifter has it, for the other control lines of
  // moveBase.
  vela::ScanCycles moveScan;  // its TDI and TMS: the words below
  std::uint32_t moveTdi = 0, moveTms = 0;
  unsigned moveBase = 0;
  bool moveScanMade = false;
  // Captures queued on the engine: their words, and where they go at Sync.
  struct LaterCapture {
    Bitstream* tdo;
    std::vector<std::uint32_t> words;
  };
  std::deque<LaterCapture> later;
};

#endif
