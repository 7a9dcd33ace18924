#ifndef VELA_SIM_SIMCLOCKRECEIVER_H
#define VELA_SIM_SIMCLOCKRECEIVER_H

#include <cstdint>

#include "vela/sim/SimTypes.h"

namespace vela::sim {

// The receiver of the board's programmable clock. It listens on the two
// data-register lines the I2C bus also uses: while the enable line (line 1,
// the SDA wire) is held low, the pulse line (line 0, the SCL wire) carries
// frames, each a start symbol (1200 us low, 1200 us high), then 17 bits,
// each 150 us and told apart by its low phase (5 us for a 1, 112 us for a
// 0), least significant first: an 8-bit command and a 9-bit word, then a
// 240 us gap. Command 1 loads the counter's value word, command 2 the
// control word.
//
// Timing comes from the caller (the simulated board's own clock), so the
// decoding can be tested with made-up times. A real receiver sees a host's
// sender, whose waits never end early but which even an idle machine
// stretches now and then by tens of microseconds, and a loaded one by
// hundreds when the sender is put aside, so the tolerances are tight below
// and wide above, and each bit is judged by both
// its phases: a 1 has a short low and a long high, a 0 the other way round.
// Where a stretch makes both readings possible, the one under which the
// other phase lies nearer its nominal length is taken, if nearer by
// `margin`; a bit closer to a tie than that is refused rather than guessed.
// A hiccup of about 100 us is common on a host, and just what makes a 1 look
// like a 0 (5 + 107 us low, 145 high) or a 0 like a 1. A phase shorter than
// 97% of its nominal length, or longer than phaseMax (a second: a loaded
// machine can hold the sender back for tens of milliseconds), puts the frame
// out of tolerance; such a frame, one with an unknown command, one with a
// bit that cannot be told, and one cut short (the enable line released, or
// a new start symbol) is counted and not applied.
class SimClockReceiver {
 public:
  // Nominal lengths and tolerances, in microseconds.
  static constexpr std::int64_t startHalf = 1200;
  static constexpr std::int64_t oneLow = 5, oneHigh = 145;
  static constexpr std::int64_t zeroLow = 112, zeroHigh = 38;
  static constexpr std::int64_t frameGap = 240;       // after the last bit's high phase
  static constexpr std::int64_t phaseMax = 1000000;   // a sender stalled a second is lost
  // How much nearer its nominal length the unstretched phase must lie under
  // one reading than under the other for the bit to be taken.
  static constexpr std::int64_t margin = 20;
  // The shortest phase taken. The tighter this is, the fewer stretched bits
  // could be either: a 0 whose high ran 99 us long is no 1, its high being
  // shorter than a 1's.
  static constexpr std::int64_t Min(std::int64_t nominal) { return nominal * 97 / 100; }

  // The bus levels of both lines after a change, at `nowNs` nanoseconds on
  // a clock that never goes back.
  void OnLines(bool pulse, bool enable, std::int64_t nowNs);

  const ClockState& State() const { return state; }
  void Restore(const ClockState& restored) { state = restored; }
  unsigned Applied() const { return applied; }
  unsigned Rejected() const { return rejected; }

 private:
  // Idle: no frame. StartLow/StartHigh: in the start symbol. BitLow: a low
  // phase runs. BitHigh: a bit's low phase is known, its high phase runs.
  enum class Phase { Idle, StartLow, StartHigh, BitLow, BitHigh };

  void Falling(std::int64_t nowUs);
  void Rising(std::int64_t nowUs);
  // Judges the bit whose high phase just ended; true when it fits.
  bool TakeBit(std::int64_t high);
  void BeginFrame();
  void Reject();
  void Apply();

  ClockState state;
  unsigned applied = 0;
  unsigned rejected = 0;

  bool pulse = true;
  bool enable = true;
  Phase phase = Phase::Idle;
  std::int64_t edgeUs = 0;  // time of the last edge of the pulse line
  std::int64_t lowUs = 0;   // the low phase of the bit whose high phase runs
  unsigned bits = 0;        // bits of the frame taken so far
  std::uint32_t shift = 0;  // those bits, the first in bit 0
};

}  // namespace vela::sim

#endif
