#include "vela/ports/JTAGShifter.h"

#include "vela/driver/PortDriver.h"
#include "vela/support/Check.h"

namespace {

constexpr unsigned tckBit = 1u << JTAGPort::tckPos;
constexpr unsigned tmsBit = 1u << JTAGPort::tmsPos;
constexpr unsigned tdiBit = 1u << JTAGPort::tdiPos;

constexpr bool IsStable(TAPState s) {
  return s == TestLogicReset || s == RunTestIdle || s == ShiftDR || s == ShiftIR || s == PauseDR || s == PauseIR;
}

constexpr bool IsIRColumn(TAPState s) { return s == ShiftIR || s == PauseIR; }

// A road of GoToState: its TMS levels, the first in bit 0.
struct Road {
  std::uint32_t tms = 0;
  unsigned count = 0;
  constexpr void Step(unsigned level) { tms |= std::uint32_t{level} << count++; }
};

// The road from `state` (stable, or the Exit1 state a scan leaves) to the
// stable state `stable` other than Test-Logic-Reset (see GoToState).
constexpr Road RoadBetween(TAPState state, TAPState stable) {
  Road road;
  if (stable == state) return road;
  const bool ir = IsIRColumn(stable);
  const bool sameColumn = stable == RunTestIdle ? false
                         : ir                    ? (state == ShiftIR || state == PauseIR || state == Exit1IR)
                             : (state == ShiftDR || state == PauseDR || state == Exit1DR);
  const bool fromExit1 = state == Exit1DR || state == Exit1IR;
  if (sameColumn && fromExit1 && (stable == PauseDR || stable == PauseIR)) {
    road.Step(0);  // Pause
  } else if (sameColumn && !fromExit1) {
    // Between Pause and Shift of one register, and from Shift to Pause: no
    // detour through Update.
    road.Step(1);  // Exit2 / Exit1
    road.Step(0);  // Shift / Pause
  } else {
    // Otherwise through Run-Test/Idle or an Update state, both of which lead
    // to Select-DR-Scan on TMS high.
    if (state == TestLogicReset) {
      road.Step(0);  // Run-Test/Idle
    } else if (fromExit1) {
      road.Step(1);  // Update
    } else if (state != RunTestIdle) {
      road.Step(1);  // Exit1 / Exit2
      road.Step(1);  // Update
    }
    if (stable == RunTestIdle) {
      if (state != TestLogicReset) road.Step(0);  // from there the first step was it
    } else {
      road.Step(1);          // Select-DR-Scan
      if (ir) road.Step(1);  // Select-IR-Scan
      road.Step(0);          // Capture
      if (stable == ShiftDR || stable == ShiftIR) {
        road.Step(0);  // Shift
      } else {
        road.Step(1);  // Exit1
        road.Step(0);  // Pause
      }
    }
  }
  return road;
}

// Every road, worked out once: roads[from][to].
struct Roads {
  Road road[numTAPStates][numTAPStates]{};
};

constexpr Roads MakeRoads() {
  Roads roads;
  for (int from = 0; from < numTAPStates; ++from) {
    for (int to = 0; to < numTAPStates; ++to) {
      const auto f = static_cast<TAPState>(from), t = static_cast<TAPState>(to);
      if ((IsStable(f) || f == Exit1DR || f == Exit1IR) && IsStable(t) && t != TestLogicReset) {
        roads.road[from][to] = RoadBetween(f, t);
      }
    }
  }
  return roads;
}

constexpr Roads roads = MakeRoads();

// Each road ends where it is meant to.
constexpr bool RoadsArrive() {
  for (int from = 0; from < numTAPStates; ++from) {
    for (int to = 0; to < numTAPStates; ++to) {
      const auto f = static_cast<TAPState>(from), t = static_cast<TAPState>(to);
      if (!(IsStable(f) || f == Exit1DR || f == Exit1IR) || !IsStable(t) || t == TestLogicReset) continue;
      TAPState s = f;
      const Road& r = roads.road[from][to];
      for (unsigned i = 0; i < r.count; ++i) s = tapNextState[s][(r.tms >> i) & 1u];
      if (s != t) return false;
    }
  }
  return true;
}
static_assert(RoadsArrive(), "a road of GoToState ends elsewhere");

// The state after eight clocks from each state, for each byte of TMS
// levels (the first in bit 0): after[state][byte].
struct ByteSteps {
  std::uint8_t after[numTAPStates][256]{};
};

constexpr ByteSteps MakeByteSteps() {
  ByteSteps steps;
  for (int from = 0; from < numTAPStates; ++from) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      TAPState s = static_cast<TAPState>(from);
      for (unsigned i = 0; i < 8; ++i) s = tapNextState[s][(byte >> i) & 1u];
      steps.after[from][byte] = static_cast<std::uint8_t>(s);
    }
  }
  return steps;
}

constexpr ByteSteps byteSteps = MakeByteSteps();

// The state after `count` clocks (at most 32) with TMS from bit 0 of `tms` on.
TAPState After(TAPState s, std::uint32_t tms, unsigned count) {
  unsigned i = 0;
  for (; i + 8 <= count; i += 8) s = static_cast<TAPState>(byteSteps.after[s][(tms >> i) & 0xFFu]);
  for (; i < count; ++i) s = tapNextState[s][(tms >> i) & 1u];
  return s;
}

// The low `n` bits set (n at most 32).
constexpr std::uint32_t LowBits(unsigned n) { return n >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << n) - 1; }

// Capture positions as ShiftCapturing takes them: ascending, each below the
// scan's length.
void CheckPositions(const std::vector<unsigned>& positions, unsigned length) {
  for (std::size_t p = 0; p < positions.size(); ++p) {
    VELA_CHECK(positions[p] < length && (p == 0 || positions[p - 1] < positions[p]));
  }
}

}  // namespace

JTAGShifter::JTAGShifter(JTAGPort& port)
    : port(port),
      state(port.GetTAPState()),
      control(port.ReadControlRegister()),
      engine(vela::CurrentPortDriver().Engine()),
      engineUsable(engine != nullptr) {}

JTAGShifter::~JTAGShifter() {
  if (engine != nullptr) {
    Sync();
    RefreshControl();
  }
  // JTAGPort's pulses start from TCK low and check it. The falling edge moves
  // no TAP state.
  if (control & tckBit) {
    control &= ~tckBit;
    port.WriteControlRegister(control);
  }
  port.AdoptTAPState(state);
}

void JTAGShifter::RefreshControl() {
  if (engine != nullptr) control = port.ReadControlRegister();
}

void JTAGShifter::SetMinClockPeriodNs(std::uint64_t ns) {
  minPeriodNs = ns;
  lastRise.reset();
  // The engine paces its clocks itself; slower than it can go, the register
  // path below does.
  if (engine != nullptr) engineUsable = engine->LimitClockPeriod(ns);
}

// On the port's clock, so that a simulated board's clocks are paced by its
// own time. A period of a millisecond or more (a slow FREQUENCY) sleeps and
// gives way to Ctrl-C; shorter ones poll.
void JTAGShifter::WaitForRisingEdge() {
  vela::PortDriver& driver = vela::CurrentPortDriver();
  std::uint64_t now = driver.NowNs();
  if (lastRise && now - *lastRise < minPeriodNs) {
    const std::uint64_t left = minPeriodNs - (now - *lastRise);
    using Kind = vela::PortDriver::WaitKind;
    driver.Wait(left, minPeriodNs >= 1000000 ? Kind::Interruptible : Kind::Poll);
    now = driver.NowNs();
  }
  lastRise = now;
}

unsigned JTAGShifter::Clock(unsigned tms, unsigned tdi, bool capture) {
  if (vela::JtagEngine* e = Engine()) {
    unsigned tdo = 0;
    if (capture) {
      tdo = e->ClockReading(tms & 1u, tdi & 1u);
    } else {
      e->Cycles(1, tms & 1u, tdi & 1u);
    }
    control = (control & ~(tckBit | tmsBit | tdiBit)) | ((tms & 1u) << JTAGPort::tmsPos) |
              ((tdi & 1u) << JTAGPort::tdiPos);
    state = tapNextState[state][tms & 1u];
    return tdo;
  }
  RefreshControl();
  // Falling edge (or TCK held low) with TMS and TDI for this cycle: the
  // target puts its next TDO bit out on this edge, so it is read after it.
  control = (control & ~(tckBit | tmsBit | tdiBit)) | ((tms & 1u) << JTAGPort::tmsPos) |
            ((tdi & 1u) << JTAGPort::tdiPos);
  port.WriteControlRegister(control);
  unsigned tdo = 0;
  if (capture) tdo = (port.ReadStatusRegister() >> JTAGPort::tdoPos) & 1u;
  if (minPeriodNs != 0) WaitForRisingEdge();
  // Rising edge: the target samples TMS and TDI.
  control |= tckBit;
  port.WriteControlRegister(control);
  state = tapNextState[state][tms & 1u];
  return tdo;
}

void JTAGShifter::ResetTAP() {
  if (vela::JtagEngine* e = Engine()) {
    e->Cycles(5, 0x1F, CurrentTDI());
    control |= tmsBit;
    state = TestLogicReset;
    return;
  }
  Move(0x1F, 5, TestLogicReset);
}

unsigned JTAGShifter::CurrentTDI() const { return (control >> JTAGPort::tdiPos) & 1u; }

// `count` cycles (at most 32) with TMS from bit 0 of `tms` on and TDI held,
// which lead to `end`: Clock's cycles, unpaced in one bulk call of the
// backend, which makes the same accesses.
void JTAGShifter::Move(std::uint32_t tms, unsigned count, TAPState end) {
  const unsigned tdi = CurrentTDI();
  if (count == 0) return;
  if (Engine() != nullptr || minPeriodNs != 0) {
    for (unsigned i = 0; i < count; ++i) Clock((tms >> i) & 1u, tdi);
    return;
  }
  RefreshControl();
  const std::uint32_t tdiWord = tdi != 0 ? ~std::uint32_t{0} : 0;
  const unsigned base = control & ~(tckBit | tmsBit | tdiBit);
  // The port's side of the call, made again only when the other lines change.
  if (!moveScanMade || base != moveBase) {
    moveScan = port.ControlScan(base, tckBit, tmsBit, tdiBit, JTAGPort::tdoPos);
    moveScan.tdi = &moveTdi;
    moveScan.tms = &moveTms;
    moveBase = base;
    moveScanMade = true;
  }
  moveTdi = tdiWord;
  moveTms = tms;
  moveScan.length = count;
  PPort::Scan(moveScan);
  state = end;
  control = base | tckBit | (tdi << JTAGPort::tdiPos) | (((tms >> (count - 1)) & 1u) != 0 ? tmsBit : 0u);
}

void JTAGShifter::GoToState(TAPState stable) {
  VELA_CHECK(IsStable(stable) && (IsStable(state) || state == Exit1DR || state == Exit1IR));
  if (stable == TestLogicReset) {
    ResetTAP();
    return;
  }
  const Road& road = roads.road[state][stable];
  Move(road.tms, road.count, stable);
}

void JTAGShifter::IdleClocks(std::uint64_t count) {
  VELA_CHECK(tapNextState[state][0] == state);
  const unsigned tdi = CurrentTDI();
  if (vela::JtagEngine* e = Engine()) {
    e->Idle(count, 0, tdi);
    control &= ~tmsBit;
    return;
  }
  RefreshControl();
  if (minPeriodNs != 0) {
    for (std::uint64_t i = 0; i < count; ++i) Clock(0, tdi);
    return;
  }
  // Unpaced: the same cycles as bulk calls of the backend, a block of them
  // at a time.
  constexpr unsigned block = 4096;
  std::uint32_t words[block / 32];
  // Only the words the first block uses: most counts are a few clocks.
  const std::uint64_t first = count < block ? count : block;
  for (unsigned w = 0; w < (first + 31) / 32; ++w) words[w] = tdi != 0 ? ~std::uint32_t{0} : 0;
  const unsigned base = control & ~(tckBit | tmsBit | tdiBit);
  vela::ScanCycles c = port.ControlScan(base, tckBit, tmsBit, tdiBit, JTAGPort::tdoPos);
  c.tdi = words;
  for (std::uint64_t left = count; left > 0;) {
    c.length = static_cast<unsigned>(left < block ? left : block);
    PPort::Scan(c);
    left -= c.length;
  }
  if (count != 0) control = base | tckBit | (tdi << JTAGPort::tdiPos);
}

void JTAGShifter::ScanToIdle(TAPState shift, const Bitstream& tdi, Bitstream* tdo,
                             const std::vector<unsigned>* positions, unsigned idle) {
  VELA_CHECK(shift == ShiftDR || shift == ShiftIR);
  VELA_CHECK(IsStable(state));
  const unsigned length = tdi.GetLength();
  VELA_CHECK(length > 0 && (tdo == nullptr || tdo->GetLength() >= length));
  const Road& road = roads.road[state][shift];
  if (Engine() != nullptr || minPeriodNs != 0) {
    GoToState(shift);
    if (tdo != nullptr && positions != nullptr) {
      ShiftCapturing(tdi, *tdo, *positions);
    } else {
      Shift(tdi, tdo);
    }
    Clock(1, 0);
    Clock(0, 0);
    if (idle != 0) IdleClocks(idle);
    return;
  }
  if (positions != nullptr) CheckPositions(*positions, length);
  // The cycles: the road (at most 32 cycles), the bits (the last with TMS
  // high), Update, Run-Test/Idle, then the idle clocks there, TDI low. Bits
  // are placed a word at a time.
  const unsigned at = road.count;
  const unsigned total = at + length + 2 + idle;
  const unsigned words = Bitstream::WordCount(total);
  bits.assign(4 * static_cast<std::size_t>(words), 0);
  std::uint32_t* in = bits.data();
  std::uint32_t* tms = in + words;
  std::uint32_t* capture = tms + words;
  std::uint32_t* out = capture + words;
  auto set = [](std::uint32_t* w, unsigned i) { w[i / 32] |= std::uint32_t{1} << (i % 32); };
  // `value`'s bits from bit `i` of the cycles on.
  auto place = [words](std::uint32_t* w, unsigned i, std::uint32_t value) {
    w[i / 32] |= value << (i % 32);
    if (i % 32 != 0 && i / 32 + 1 < words) w[i / 32 + 1] |= value >> (32 - i % 32);
  };
  tms[0] = road.tms;
  if (CurrentTDI() != 0) in[0] = LowBits(at);
  for (unsigned w = 0; w < Bitstream::WordCount(length); ++w) place(in, at + 32 * w, tdi.GetWord(w));
  set(tms, at + length - 1);
  set(tms, at + length);
  if (tdo != nullptr) {
    if (positions == nullptr) {
      for (unsigned w = 0; w < Bitstream::WordCount(length); ++w) {
        place(capture, at + 32 * w, LowBits(length - 32 * w));
      }
    } else {
      for (unsigned p : *positions) set(capture, at + p);
    }
  }
  const unsigned base = control & ~(tckBit | tmsBit | tdiBit);
  vela::ScanCycles c = port.ControlScan(base, tckBit, tmsBit, tdiBit, JTAGPort::tdoPos);
  c.length = total;
  c.tdi = in;
  c.tms = tms;
  if (tdo != nullptr) {
    c.capture = capture;
    c.tdo = out;
  }
  PPort::Scan(c);
  if (tdo != nullptr) {
    // Bit `i` of the scan is cycle at + i.
    auto wordAt = [words](const std::uint32_t* w, unsigned i) {
      std::uint32_t v = w[i / 32] >> (i % 32);
      if (i % 32 != 0 && i / 32 + 1 < words) v |= w[i / 32 + 1] << (32 - i % 32);
      return v;
    };
    if (positions == nullptr) {
      for (unsigned w = 0; w < Bitstream::WordCount(length); ++w) {
        tdo->SetWord(w, wordAt(out, at + 32 * w) & LowBits(length - 32 * w));
      }
    } else {
      // The bits not listed keep their values.
      for (unsigned w = 0; w < Bitstream::WordCount(length); ++w) {
        const std::uint32_t read = wordAt(capture, at + 32 * w);
        if (read != 0) tdo->SetWord(w, (tdo->GetWord(w) & ~read) | (wordAt(out, at + 32 * w) & read));
      }
    }
  }
  // As Clock(0, 0) leaves the lines: TCK high, TMS and TDI low.
  control = base | tckBit;
  state = RunTestIdle;
}

void JTAGShifter::EngineScan(const Bitstream& tdi, Bitstream* tdo, const std::vector<unsigned>* positions,
                             bool exit) {
  const unsigned length = tdi.GetLength();
  std::vector<std::uint32_t> in(Bitstream::WordCount(length));
  for (unsigned w = 0; w < in.size(); ++w) in[w] = tdi.GetWord(w);
  std::vector<std::uint32_t> out;
  if (tdo != nullptr) {
    // The bits not read keep their values.
    out.resize(in.size());
    for (unsigned w = 0; w < out.size(); ++w) out[w] = tdo->GetWord(w);
  }
  Engine()->Scan(in.data(), length, exit, tdo != nullptr ? out.data() : nullptr, positions);
  if (tdo != nullptr) {
    Engine()->Sync();
    for (unsigned w = 0; w < out.size(); ++w) tdo->SetWord(w, out[w]);
  }
  const unsigned last = tdi.GetBit(length - 1);
  control = (control & ~(tmsBit | tdiBit)) | (exit ? tmsBit : 0u) | (last << JTAGPort::tdiPos);
  if (exit) state = tapNextState[state][1];
}

void JTAGShifter::Shift(const Bitstream& tdi, Bitstream* tdo, bool exit) {
  VELA_CHECK(state == ShiftDR || state == ShiftIR);
  const unsigned length = tdi.GetLength();
  VELA_CHECK(!exit || length > 0);
  VELA_CHECK(tdo == nullptr || tdo->GetLength() == length);
  if (length == 0) return;
  if (Engine() != nullptr) {
    EngineScan(tdi, tdo, nullptr, exit);
    return;
  }
  RefreshControl();
  if (minPeriodNs != 0) {
    // Paced: every cycle through Clock, which keeps the period.
    for (unsigned i = 0; i < length; ++i) {
      const unsigned r = Clock(exit && i == length - 1 ? 1 : 0, tdi.GetBit(i), tdo != nullptr);
      if (tdo != nullptr) tdo->SetBit(i, r);
    }
    return;
  }
  ScanRun(tdi, tdo, nullptr, exit);
}

// The cycles of Clock for a whole scan, in one bulk call of the backend
// (driver/PortDriver.h), which makes the same accesses: TMS is 0 but on the
// last bit of an exiting scan, and the state stays in Shift until then. Each
// TDI word is taken before its captured word is stored, so tdo may be tdi.
void JTAGShifter::ScanRun(const Bitstream& tdi, Bitstream* tdo, const std::vector<unsigned>* positions, bool exit) {
  const unsigned length = tdi.GetLength();
  const unsigned words = Bitstream::WordCount(length);
  bits.resize(3 * static_cast<std::size_t>(words));
  std::uint32_t* in = bits.data();
  std::uint32_t* capture = in + words;
  std::uint32_t* out = capture + words;
  for (unsigned w = 0; w < words; ++w) in[w] = tdi.GetWord(w);
  const unsigned base = control & ~(tckBit | tmsBit | tdiBit);
  vela::ScanCycles c = port.ControlScan(base, tckBit, tmsBit, tdiBit, JTAGPort::tdoPos);
  c.length = length;
  c.exit = exit;
  c.tdi = in;
  if (tdo != nullptr) {
    if (positions == nullptr) {
      for (unsigned w = 0; w < words; ++w) capture[w] = ~std::uint32_t{0};
      if (length % 32 != 0) capture[words - 1] = (std::uint32_t{1} << (length % 32)) - 1;
    } else {
      for (unsigned w = 0; w < words; ++w) capture[w] = 0;
      for (unsigned p : *positions) capture[p / 32] |= std::uint32_t{1} << (p % 32);
    }
    c.capture = capture;
    c.tdo = out;
  }
  PPort::Scan(c);
  if (tdo != nullptr) {
    if (positions == nullptr) {
      for (unsigned w = 0; w < words; ++w) tdo->SetWord(w, out[w]);
    } else {
      for (unsigned p : *positions) tdo->SetBit(p, (out[p / 32] >> (p % 32)) & 1u);
    }
  }
  // The lines as the last cycle left them: TCK high, that bit's TDI and TMS.
  const unsigned last = length - 1;
  control = base | tckBit | (((in[last / 32] >> (last % 32)) & 1u) << JTAGPort::tdiPos) | (exit ? tmsBit : 0u);
  if (exit) state = tapNextState[state][1];
}

void JTAGShifter::ShiftCapturing(const Bitstream& tdi, Bitstream& tdo, const std::vector<unsigned>& positions,
                                 bool exit) {
  VELA_CHECK(state == ShiftDR || state == ShiftIR);
  const unsigned length = tdi.GetLength();
  VELA_CHECK(!exit || length > 0);
  VELA_CHECK(tdo.GetLength() >= length);
  CheckPositions(positions, length);
  if (Engine() != nullptr) {
    if (length > 0) EngineScan(tdi, &tdo, &positions, exit);
    return;
  }
  if (length == 0) return;
  RefreshControl();
  if (minPeriodNs == 0) {
    ScanRun(tdi, &tdo, &positions, exit);
    return;
  }
  // Paced: every cycle through Clock, which keeps the period. Bit i of tdi
  // is taken before bit i of tdo is stored: tdo may be tdi.
  std::size_t next = 0;
  for (unsigned i = 0; i < length; ++i) {
    const bool capture = next < positions.size() && positions[next] == i;
    const unsigned r = Clock(exit && i == length - 1 ? 1 : 0, tdi.GetBit(i), capture);
    if (capture) {
      tdo.SetBit(i, r);
      ++next;
    }
  }
}

void JTAGShifter::ShiftCapturingLater(const Bitstream& tdi, Bitstream& tdo, const std::vector<unsigned>& positions,
                                      bool exit) {
  vela::JtagEngine* e = Engine();
  if (e == nullptr) {
    ShiftCapturing(tdi, tdo, positions, exit);
    return;
  }
  VELA_CHECK(state == ShiftDR || state == ShiftIR);
  const unsigned length = tdi.GetLength();
  VELA_CHECK(length > 0 && tdo.GetLength() >= length);
  std::vector<std::uint32_t> in(Bitstream::WordCount(length));
  for (unsigned w = 0; w < in.size(); ++w) in[w] = tdi.GetWord(w);
  // The deque keeps each element where it is as more are added: the engine
  // writes into these words when its batch comes back.
  later.push_back({&tdo, std::vector<std::uint32_t>(in.size())});
  for (unsigned w = 0; w < in.size(); ++w) later.back().words[w] = tdo.GetWord(w);
  e->Scan(in.data(), length, exit, later.back().words.data(), &positions);
  const unsigned last = tdi.GetBit(length - 1);
  control = (control & ~(tmsBit | tdiBit)) | (exit ? tmsBit : 0u) | (last << JTAGPort::tdiPos);
  if (exit) state = tapNextState[state][1];
}

void JTAGShifter::Sync() {
  if (engine == nullptr) return;
  engine->Sync();
  for (LaterCapture& c : later) {
    for (unsigned w = 0; w < c.words.size(); ++w) c.tdo->SetWord(w, c.words[w]);
  }
  later.clear();
}

void JTAGShifter::SetLines(unsigned tck, unsigned tms, unsigned tdi) {
  RefreshControl();
  const bool rising = (control & tckBit) == 0 && (tck & 1u) != 0;
  control = (control & ~(tckBit | tmsBit | tdiBit)) | ((tck & 1u) << JTAGPort::tckPos) |
            ((tms & 1u) << JTAGPort::tmsPos) | ((tdi & 1u) << JTAGPort::tdiPos);
  port.WriteControlRegister(control);
  if (rising) state = tapNextState[state][tms & 1u];
}

unsigned JTAGShifter::ReadTDO() { return (port.ReadStatusRegister() >> JTAGPort::tdoPos) & 1u; }

std::uint32_t JTAGShifter::LineCycles(std::uint32_t tms, std::uint32_t tdi, std::uint32_t capture, unsigned count) {
  VELA_CHECK(count >= 1 && count <= 32);
  RefreshControl();
  const unsigned base = control & ~(tckBit | tmsBit | tdiBit);
  vela::ScanCycles c = port.ControlScan(base, tckBit, tmsBit, tdiBit, JTAGPort::tdoPos);
  std::uint32_t tdo = 0;
  c.length = count;
  c.tdi = &tdi;
  c.tms = &tms;
  if (capture != 0) {
    c.capture = &capture;
    c.tdo = &tdo;
  }
  PPort::Scan(c);
  state = After(state, tms, count);
  const unsigned last = count - 1;
  control = base | tckBit | (((tdi >> last) & 1u) << JTAGPort::tdiPos) | (((tms >> last) & 1u) << JTAGPort::tmsPos);
  return tdo;
}
