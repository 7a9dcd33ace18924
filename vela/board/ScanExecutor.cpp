#include "vela/board/ScanExecutor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vela/board/StandardSVF.h"
#include "vela/driver/PortDriver.h"
#include "vela/support/Check.h"

namespace {

bool Adjacent(TAPState from, TAPState to) { return tapNextState[from][0] == to || tapNextState[from][1] == to; }

struct Route {
  TAPState steps[12];
  unsigned count = 0;
  void Add(TAPState s) { steps[count++] = s; }
};

Route DefaultRoute(TAPState from, TAPState to) {
  VELA_CHECK(IsStableState(from) || from == Exit1DR || from == Exit1IR);
  VELA_CHECK(IsStableState(to) || to == ShiftDR || to == ShiftIR);
  Route r;
  if (from == to) return r;
  if ((from == Exit1DR && to == PauseDR) || (from == Exit1IR && to == PauseIR)) {
    r.Add(to);
    return r;
  }
  TAPState at = from;
  if (at == PauseDR || at == PauseIR) {
    const bool dr = at == PauseDR;
    r.Add(dr ? Exit2DR : Exit2IR);
    if (to == (dr ? ShiftDR : ShiftIR)) {
      // Back into the same shift: the register is neither updated nor
      // captured again, so one long value can span several scans.
      r.Add(to);
      return r;
    }
    at = dr ? Exit1DR : Exit1IR;  // Exit2 leads on to Update like Exit1
  }
  if (at == Exit1DR || at == Exit1IR) {
    at = at == Exit1DR ? UpdateDR : UpdateIR;
    r.Add(at);
  }
  // Now in Test-Logic-Reset, Run-Test/Idle or an Update state.
  if (to == RunTestIdle) {
    if (at != RunTestIdle) r.Add(RunTestIdle);
    return r;
  }
  if (to == TestLogicReset) {
    if (at == TestLogicReset) return r;
    r.Add(SelectDRScan);
    r.Add(SelectIRScan);
    r.Add(TestLogicReset);
    return r;
  }
  if (at == TestLogicReset) r.Add(RunTestIdle);
  r.Add(SelectDRScan);
  const bool ir = to == ShiftIR || to == PauseIR;
  if (ir) r.Add(SelectIRScan);
  r.Add(ir ? CaptureIR : CaptureDR);
  if (to == PauseDR || to == PauseIR) r.Add(ir ? Exit1IR : Exit1DR);
  r.Add(to);
  return r;
}

std::string HexOf(const Bitstream* bits, unsigned offset, unsigned from, unsigned count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (unsigned nibble = (count + 3) / 4; nibble-- > 0;) {
    unsigned v = 0;
    for (unsigned k = 4; k-- > 0;) {
      const unsigned i = nibble * 4 + k;
      v = (v << 1) | (i < count ? (bits ? bits->GetBit(offset + from + i) : 1u) : 0u);
    }
    out += digits[v];
  }
  return out;
}

bool AllOnes(const Bitstream& mask) {
  const unsigned n = mask.GetLength();
  for (unsigned w = 0; w < Bitstream::WordCount(n) && n != 0; ++w) {
    const unsigned inWord = n - w * 32;
    const std::uint32_t full = inWord >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << inWord) - 1;
    if (mask.GetWord(w) != full) return false;
  }
  return true;
}

}  // namespace

ScanExecutor::ScanExecutor(XCPort* board) : board(board), tap(TestLogicReset) {
  if (board) {
    shifter = std::make_unique<JTAGShifter>(board->GetJTAGPort());
    tap = shifter->GetTAPState();
  }
}

ScanExecutor::~ScanExecutor() = default;

void ScanExecutor::Step(TAPState next) {
  VELA_CHECK(Adjacent(tap, next));
  if (shifter) shifter->Clock(tapNextState[tap][1] == next ? 1 : 0, 0);
  tap = next;
}

void ScanExecutor::Go(TAPState to) {
  const Route route = DefaultRoute(tap, to);
  for (unsigned k = 0; k < route.count; ++k) Step(route.steps[k]);
}

void ScanExecutor::ResetTAP() {
  if (shifter) shifter->ResetTAP();
  tap = TestLogicReset;
}

#if defined(VELA_FUZZ_BUILD)
static std::uint64_t countedRunTestClocks = 0;
#endif

const std::uint64_t ScanExecutor::maxTotalWaitUs = static_cast<std::uint64_t>(maxStandardSVFTotalWaitSeconds * 1e6);

void ScanExecutor::CountWait(std::uint64_t microseconds) {
  waitedUs = microseconds > UINT64_MAX - waitedUs ? UINT64_MAX : waitedUs + microseconds;
}

std::string ScanExecutor::WaitsTooLongText() const {
  const auto said = [](double seconds) {
    char text[96];
    if (seconds >= 365.25 * 86400) {
      std::snprintf(text, sizeof text, "%.0f s (%.1f years)", seconds, seconds / (365.25 * 86400));
    } else {
      std::snprintf(text, sizeof text, "%.0f s (%.1f days)", seconds, seconds / 86400);
    }
    return std::string(text);
  };
  return "the waits add up to " + said(static_cast<double>(waitedUs) / 1e6) + " by here, more than the " +
         said(maxStandardSVFTotalWaitSeconds) + " a file may wait in all";
}

void ScanExecutor::Hold(std::uint64_t count) {
  if (count == 0) return;
  VELA_CHECK(tapNextState[tap][tap == TestLogicReset ? 1 : 0] == tap);
  // At most 2^32 clocks of at most a second each: no overflow.
  CountWait(count * periodNs / 1000);
  if (!shifter || WaitsTooLong()) return;
#if defined(VELA_FUZZ_BUILD)
  // Clocks in a state that holds change nothing but time: a fuzz run
  // clocks the first few and counts the rest.
  if (count > fuzzRunTestClocksOnPort) {
    countedRunTestClocks += count - fuzzRunTestClocksOnPort;
    count = fuzzRunTestClocksOnPort;
  }
#endif
  vela::PortDriver& port = vela::CurrentPortDriver();
  const std::uint64_t start = port.NowNs();
  if (tap == TestLogicReset) {
    for (std::uint64_t k = 0; k < count; ++k) shifter->Clock(1, 0);
  } else {
    shifter->IdleClocks(count);
  }
  if (periodNs == 0) return;
  // The pacing keeps clocks apart, but the first has no clock before it:
  // the whole run is topped up to count periods, so `RUNTEST n TCK` at a
  // rate lasts at least n periods.
  // On the port's clock: a real port's accesses take host time, a simulated
  // board's advance its own clock by their nominal time.
  const double need = static_cast<double>(count) * static_cast<double>(periodNs);
  const double spent = static_cast<double>(port.NowNs() - start);
  // The top-up is part of the time counted above.
  if (spent < need) board->WaitInterruptibly(static_cast<std::uint64_t>(std::ceil((need - spent) / 1000.0)));
}

#if defined(VELA_FUZZ_BUILD)
std::uint64_t CountedRunTestClocks() { return countedRunTestClocks; }
#endif

void ScanExecutor::WaitMicroseconds(std::uint64_t microseconds) {
  CountWait(microseconds);
  if (!board || microseconds == 0 || WaitsTooLong()) return;
  // Sleeps when long, and ends early (the statement with it) on Ctrl-C.
  board->WaitInterruptibly(microseconds);
}

void ScanExecutor::SetFileFrequency(double hz) {
  fileHz = hz;
  Pace();
}

void ScanExecutor::SetFrequencyCap(double hz) {
  capHz = hz;
  Pace();
}

double ScanExecutor::Frequency() const {
  if (fileHz > 0 && capHz > 0) return std::min(fileHz, capHz);
  return fileHz > 0 ? fileHz : capHz;
}

void ScanExecutor::Pace() {
  const double hz = Frequency();
  // Rounded up: a period a little long keeps under the rate.
  periodNs = hz > 0 ? static_cast<std::uint64_t>(std::ceil(1e9 / hz)) : 0;
#if defined(VELA_FUZZ_BUILD)
  // As with RUNTEST's waits, a fuzz build does not clock at the file's rate
  // in real time: FREQUENCY 1E-6 HZ would make one run last for days.
  if (shifter) shifter->SetMinClockPeriodNs(0);
#else
  if (shifter) shifter->SetMinClockPeriodNs(periodNs);
#endif
}

bool ScanExecutor::Shift(const Bitstream& tdi, const Bitstream* expected, const Bitstream* mask, bool exit) {
  VELA_CHECK(tap == ShiftDR || tap == ShiftIR);
  const unsigned n = tdi.GetLength();
  VELA_CHECK(n > 0);
  VELA_CHECK(!expected || expected->GetLength() == n);
  VELA_CHECK(!mask || mask->GetLength() == n);
  scanBits += n;
  const TAPState exit1 = tap == ShiftDR ? Exit1DR : Exit1IR;
  if (!shifter) {
    if (exit) tap = exit1;
    return true;
  }
  if (!expected) {
    shifter->Shift(tdi, nullptr, exit);
  } else {
    if (captured->GetLength() != n) captured = std::make_unique<Bitstream>(n);
    if (!mask || AllOnes(*mask)) {
      shifter->Shift(tdi, captured.get(), exit);
    } else {
      // Only the bits the mask keeps are read: one status read fewer for
      // every don't-care bit.
      captured->Clear();
      std::vector<unsigned> positions;
      for (unsigned w = 0; w < Bitstream::WordCount(n); ++w) {
        for (std::uint32_t m = mask->GetWord(w); m != 0; m &= m - 1) {
          unsigned bit = 0;
          while (((m >> bit) & 1u) == 0) ++bit;
          positions.push_back(w * 32 + bit);
        }
      }
      shifter->ShiftCapturing(tdi, *captured, positions, exit);
    }
  }
  tap = shifter->GetTAPState();
  VELA_CHECK(tap == (exit ? exit1 : (exit1 == Exit1DR ? ShiftDR : ShiftIR)));
  if (!expected) return true;
  const long diff = ::FirstDifference(*captured, 0, *expected, mask);
  if (diff < 0) return true;
  firstDifference = static_cast<unsigned>(diff);
  return false;
}

long FirstDifference(const Bitstream& captured, unsigned offset, const Bitstream& expected, const Bitstream* mask) {
  const unsigned length = expected.GetLength();
  if (offset % 32 == 0) {
    // Word by word where the value starts on a word: the common case, and
    // the one of long scans.
    for (unsigned w = 0; w < Bitstream::WordCount(length) && length != 0; ++w) {
      const std::uint32_t differ = (captured.GetWord(offset / 32 + w) ^ expected.GetWord(w)) &
                                   (mask ? mask->GetWord(w) : ~std::uint32_t{0});
      // Captured bits past the value (those of a next part) are not compared.
      const unsigned inPart = length - w * 32;
      const std::uint32_t keep = inPart >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << inPart) - 1;
      if ((differ & keep) != 0) {
        unsigned bit = 0;
        while (((differ & keep) >> bit & 1u) == 0) ++bit;
        return static_cast<long>(w * 32 + bit);
      }
    }
    return -1;
  }
  for (unsigned i = 0; i < length; ++i) {
    if ((!mask || mask->GetBit(i)) && captured.GetBit(offset + i) != expected.GetBit(i)) return static_cast<long>(i);
  }
  return -1;
}

std::string MismatchValues(const Bitstream& expected, const Bitstream& captured, unsigned offset,
                           const Bitstream* mask, unsigned firstDiff, std::string& where) {
  const unsigned length = expected.GetLength();
  unsigned from = 0, count = length;
  where.clear();
  if (length > 1024) {
    from = firstDiff / 256 * 256;
    count = std::min(256u, length - from);
    where = " at bits " + std::to_string(from) + ".." + std::to_string(from + count - 1) + " of " +
            std::to_string(length);
  }
  return "expected " + HexOf(&expected, 0, from, count) + ", captured " + HexOf(&captured, offset, from, count) +
         ", mask " + HexOf(mask, 0, from, count);
}
