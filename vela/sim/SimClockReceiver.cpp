#include "vela/sim/SimClockReceiver.h"

#include <cstdlib>

namespace vela::sim {

namespace {

constexpr unsigned frameBits = 17;  // an 8-bit command, then a 9-bit word
constexpr std::uint32_t commandValue = 1;
constexpr std::uint32_t commandControl = 2;

// 1 or 0 for a bit of these phases, -1 when it is neither or cannot be told.
// Only lengthening is expected. When both readings fit the minimum lengths
// (a low as long as a 0's, a high as long as a 1's), one phase was
// stretched, and under the right reading the other phase kept its nominal
// length, give or take the port accesses. The reading where it lies nearer
// is taken when it is nearer by `margin`; a 1 whose low ran about 107 us long
// looks just like a 0 whose high did, and such a bit is refused, not guessed.
int ReadBit(std::int64_t low, std::int64_t high, std::int64_t gap) {
  using R = SimClockReceiver;
  const std::int64_t oneHigh = R::oneHigh + gap;
  const std::int64_t zeroHigh = R::zeroHigh + gap;
  const bool canBeOne = low >= R::Min(R::oneLow) && high >= R::Min(oneHigh);
  const bool canBeZero = low >= R::Min(R::zeroLow) && high >= R::Min(zeroHigh);
  if (canBeOne != canBeZero) return canBeOne ? 1 : 0;
  if (!canBeOne) return -1;
  const std::int64_t oneMiss = std::min(std::llabs(low - R::oneLow), std::llabs(high - oneHigh));
  const std::int64_t zeroMiss = std::min(std::llabs(low - R::zeroLow), std::llabs(high - zeroHigh));
  if (std::llabs(oneMiss - zeroMiss) < R::margin) return -1;
  return oneMiss < zeroMiss ? 1 : 0;
}

}  // namespace

void SimClockReceiver::OnLines(bool newPulse, bool newEnable, std::int64_t nowNs) {
  const std::int64_t nowUs = nowNs / 1000;
  if (newEnable != enable) {
    enable = newEnable;
    if (enable) {
      // Released: the last bit of a frame ends here, after the gap; in any
      // other place the frame is cut short.
      if (phase == Phase::BitHigh && bits + 1 == frameBits) {
        if (TakeBit(nowUs - edgeUs)) Apply();
      } else if (phase == Phase::StartHigh || phase == Phase::BitLow || phase == Phase::BitHigh) {
        Reject();
      }
    }
    phase = Phase::Idle;
  }
  if (newPulse == pulse) return;
  pulse = newPulse;
  if (enable) return;  // the lines belong to the I2C bus then
  if (pulse) {
    Rising(nowUs);
  } else {
    Falling(nowUs);
  }
}

void SimClockReceiver::Falling(std::int64_t nowUs) {
  const std::int64_t high = nowUs - edgeUs;
  edgeUs = nowUs;
  switch (phase) {
    case Phase::Idle:
    case Phase::StartLow:
    case Phase::BitLow:
      phase = Phase::StartLow;  // outside a frame, any low phase may begin one
      return;
    case Phase::StartHigh:
      if (high >= Min(startHalf) && high <= phaseMax) {
        phase = Phase::BitLow;
      } else {
        Reject();
        phase = Phase::StartLow;
      }
      return;
    case Phase::BitHigh:
      break;
  }
  // A long low and a long high in the middle of a frame are a new start symbol.
  if (lowUs >= Min(startHalf) && high >= Min(startHalf) && lowUs <= phaseMax && high <= phaseMax) {
    Reject();
    BeginFrame();
    phase = Phase::BitLow;
    return;
  }
  if (!TakeBit(high)) {
    phase = Phase::StartLow;
    return;
  }
  if (bits == frameBits) {
    Apply();  // the next frame's start symbol begins now
    phase = Phase::StartLow;
    return;
  }
  phase = Phase::BitLow;
}

void SimClockReceiver::Rising(std::int64_t nowUs) {
  const std::int64_t low = nowUs - edgeUs;
  edgeUs = nowUs;
  switch (phase) {
    case Phase::Idle:
    case Phase::StartHigh:
    case Phase::BitHigh:
      return;
    case Phase::StartLow:
      if (low >= Min(startHalf) && low <= phaseMax) {
        BeginFrame();
        phase = Phase::StartHigh;
      } else if (low >= Min(startHalf) / 2) {
        Reject();  // too long for a bit, too short (or long) for a start symbol
        phase = Phase::Idle;
      } else {
        phase = Phase::Idle;  // no start symbol: nothing began
      }
      return;
    case Phase::BitLow:
      lowUs = low;
      phase = Phase::BitHigh;
      return;
  }
}

bool SimClockReceiver::TakeBit(std::int64_t high) {
  const bool last = bits + 1 == frameBits;
  const int bit = lowUs <= phaseMax && high <= phaseMax ? ReadBit(lowUs, high, last ? frameGap : 0) : -1;
  if (bit < 0) {
    Reject();
    return false;
  }
  if (bit == 1) shift |= std::uint32_t{1} << bits;
  ++bits;
  return true;
}

void SimClockReceiver::BeginFrame() {
  bits = 0;
  shift = 0;
}

void SimClockReceiver::Reject() {
  ++rejected;
  phase = Phase::Idle;
}

void SimClockReceiver::Apply() {
  phase = Phase::Idle;
  const std::uint32_t command = shift & 0xFF;
  const auto word = static_cast<std::uint16_t>(shift >> 8);
  if (command == commandValue) {
    state.valueWord = word;
  } else if (command == commandControl) {
    state.controlWord = word;
  } else {
    ++rejected;
    return;
  }
  ++applied;
}

}  // namespace vela::sim
