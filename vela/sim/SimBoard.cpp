#include "vela/sim/SimBoard.h"

#include <array>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vela/ports/BoardWiring.h"
#include "vela/sim/SimClockReceiver.h"
#include "vela/sim/SimCpld.h"
#include "vela/sim/SimDecoder.h"
#include "vela/sim/SimRam.h"
#include "vela/sim/VcdWriter.h"
#include "vela/support/Check.h"
#include "vela/support/Interrupt.h"
#include "vela/support/Report.h"

namespace vela::sim {

namespace {

// Data register: open-drain pulls on the I2C lines (a 1 bit pulls the line low).
constexpr std::uint8_t dataSclPull = 1u << wiring::sclPos;
constexpr std::uint8_t dataSdaPull = 1u << wiring::sdawPos;

// Control register: the JTAG inputs, as the register bits reach the CPLD. The
// PC port inverts nAutoFd (bit 1) and nSelectIn (bit 3) at its connector; the
// board inverts TCK (nAutoFd) once more and wires TDI (nSelectIn) straight,
// so a 1 bit gives TCK high and TDI low. TMS (nInit, bit 2) is inverted
// nowhere.
constexpr std::uint8_t controlTck = 0x02;
constexpr std::uint8_t controlTms = 0x04;
constexpr std::uint8_t controlTdiLow = 0x08;

// Status register: TDO on bit 7 (the board's TDO buffer undoes the port's
// Busy inversion), the SDA bus level on bit 3. The other inputs are not wired on
// the board: bits 4..6 float high through the port's pull-ups, and bits 0..2,
// which most ports leave unconnected, read 1 as well.
constexpr std::uint8_t statusSda = 1u << wiring::sdarPos;
constexpr std::uint8_t statusTdo = 0x80;
constexpr std::uint8_t statusFixed = 0x77;

// The wires of the waveform file, in the order they are declared.
enum Wire : unsigned { WireTck, WireTms, WireTdi, WireTdo, WireScl, WireSda, WireCe, WireOe, WireWe };
constexpr unsigned wireCount = 9;
using Wires = std::array<bool, wireCount>;

// When one port access changes several wires, their changes are written in
// this order: inputs before the clock, causes before effects.
constexpr std::array<Wire, wireCount> changeOrder{WireTms, WireTdi, WireTck, WireScl, WireSda,
                                                  WireTdo, WireCe,  WireOe,  WireWe};

// Work the common accesses never do is kept out of their functions, so
// that those need no stack frame.
#if defined(__GNUC__)
#define VELA_SIM_RARELY __attribute__((noinline, cold))
#else
#define VELA_SIM_RARELY
#endif

}  // namespace

struct SimBoard::Impl final : CpldPinBus {
  explicit Impl(Chip chip) : cpld(chip, *this) {
    cpld.Isp().SetClock([this] { return clockNs; });
    ResolveRamPins();
    SettleI2c();
  }

  // CpldPinBus
  std::uint32_t SampleRamPins() override;
  void RamPinDriveChanged() override { ResolveRamPins(); }

  // The control register: a TCK edge clocks the CPLD. Inline, for the
  // per-access and the bulk paths alike; the waveform is written by the
  // callers that may have one (WriteElsewhere).
  void WriteControl(std::uint8_t value) {
    const std::uint8_t changed = control ^ value;
    control = value;
    if (changed & controlTck) {
      if (value & controlTck) {
        ++tckRisingEdges;
        cpld.TckRising((value & controlTms) != 0, (value & controlTdiLow) == 0);
      } else {
        cpld.TckFalling();
      }
    }
  }
  void Access() {
    clockNs += accessNs;
  }
  // What most accesses need not look at: pacing and the waveform.
  void UpdateRare() { rare = paced || vcd.IsOpen(); }
  void RareAfterWrite() {
    if (vcd.IsOpen()) ShowWires();
  }
  std::chrono::steady_clock::time_point PaceStart() const {
    return paced ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  }
  // A real port's access takes about a microsecond on the bus, whatever the
  // program does around it: a busy wait, as short waits cannot sleep. This
  // only makes the run take a real board's time (for benchmarks and a
  // user's feel of it); what the board does is timed by its own clock alone.
  void PaceEnd(std::chrono::steady_clock::time_point start) const {
    if (!paced) return;
    while (std::chrono::steady_clock::now() - start < std::chrono::nanoseconds(accessNs)) {
    }
  }
  void WriteData(std::uint8_t value);
  // The cycles of a scan that gives each bit's TMS (a TAP move, a server's
  // line changes): every edge clocked, as the writes would.
  void Cycles(const ScanCycles& c);
  VELA_SIM_RARELY void CyclesByWrites(const ScanCycles& c);
  // What a read of `address` gives.
  std::uint8_t Register(std::uint16_t address) const {
    // The control register first: the exact-sequence path reads it back
    // before every line change.
    if (address == controlAddress) return control;
    if (address == statusAddress) return Status();
    return address == dataAddress ? data : 0xFF;
  }
  VELA_SIM_RARELY std::uint8_t ReadPaced(std::uint16_t address);
  // Out of line: a paced write, one with a waveform, one of another register.
  VELA_SIM_RARELY void WriteElsewhere(std::uint16_t address, std::uint8_t value);
  void SettleI2c();
  void ResolveRamPins();
  // The status register as the lines are now, made when it is read.
  std::uint8_t Status() const {
    return static_cast<std::uint8_t>(statusFixed | (sda ? statusSda : 0) | (TdoPin() ? statusTdo : 0));
  }
  // A stuck data line holds its net whichever side drives it.
  std::uint8_t StuckData(std::uint8_t lines) const {
    if (stuckDataLine < 0) return lines;
    const auto bit = static_cast<std::uint8_t>(1u << stuckDataLine);
    return static_cast<std::uint8_t>(stuckDataLevel ? (lines | bit) : (lines & ~bit));
  }
  bool TdoPin() const { return tdoStuck >= 0 ? tdoStuck != 0 : cpld.Tdo(); }
  Wires CurrentWires() const;
  void ShowWires();
  void LinesChanged() {
    if (vcd.IsOpen()) ShowWires();
  }

  SimRam ram;
  SimDecoder decoder;
  SimCpld cpld;
  SimClockReceiver clockReceiver;

  // The board's clock (see SimBoard::NowNs).
  std::uint64_t clockNs = 0;
  std::uint64_t accessNs = 1000;
  std::uint64_t waitedNs = 0;
  bool fastWaits = false;
  bool paced = false;
  bool rare = false;  // paced, or a waveform being written
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;

  std::uint8_t data = 0;
  std::uint8_t control = 0;

  // Faults.
  bool sclHeldLow = false;
  int tdoStuck = -1;           // -1 none, else the stuck level
  int stuckAddressLine = -1;   // -1 none, else 0..16
  bool stuckAddressLevel = false;
  int stuckDataLine = -1;      // -1 none, else 0..7
  bool stuckDataLevel = false;
  std::uint32_t shortedAddressLines = 0;  // the two lines' bits, or 0

  // Bus levels of the I2C lines.
  bool scl = true;
  bool sda = true;

  // The RAM nets as last resolved.
  std::uint32_t ramAddress = 0;
  bool chipEnable = true;
  bool outputEnable = true;
  bool writeEnable = true;
  std::uint8_t cpldDataEnables = 0;
  std::uint8_t cpldDataLines = 0xFF;  // data-line levels with the RAM's own drive left out

  std::uint64_t busConflicts = 0;
  std::uint64_t tckRisingEdges = 0;

  VcdWriter vcd;
  Wires shown{};
};

void SimBoard::Impl::WriteData(std::uint8_t value) {
  data = value;
  SettleI2c();
  // The clock's receiver hangs on the same two wires as the decoder.
  clockReceiver.OnLines(scl, sda, static_cast<std::int64_t>(clockNs));
  LinesChanged();
}

// Open drain: a line is low when any driver pulls it. The decoder answers each
// bus change, and its answer (SDA only, and only while SCL is low) is itself a
// bus change it must see; it settles within a round or two.
void SimBoard::Impl::SettleI2c() {
  bool masterSda = (data & dataSdaPull) == 0;
  scl = (data & dataSclPull) == 0 && !sclHeldLow;
  sda = masterSda && !decoder.PullsSdaLow();
  decoder.OnBus(scl, sda);
  for (int round = 0;; ++round) {
    bool level = masterSda && !decoder.PullsSdaLow();
    if (level == sda) break;
    VELA_CHECK(round<4);
    sda = level;
    decoder.OnBus(scl, sda);
  }
}

// The nets between CPLD and RAM. Undriven nets read high: CE, OE and WE have
// pull-ups, undriven data lines float high, and an undriven address line
// follows the weak pull-up of the CPLD pin on it. A stuck address line holds
// its net whatever drives it; the RAM and the CPLD's sampling cell both see it.
void SimBoard::Impl::ResolveRamPins() {
  std::uint32_t enables = cpld.RamDriveEnables();
  std::uint32_t nets = (cpld.RamDriveLevels() & enables) | ~enables;
  std::uint32_t address = nets & ramAddressMask;
  // Two shorted lines form one net: either one driven low pulls both low.
  if (shortedAddressLines != 0 && (address & shortedAddressLines) != shortedAddressLines) {
    address &= ~shortedAddressLines;
  }
  if (stuckAddressLine >= 0) {
    std::uint32_t bit = 1u << stuckAddressLine;
    address = stuckAddressLevel ? (address | bit) : (address & ~bit);
  }
  ramAddress = address;
  chipEnable = (nets >> ramPinChipEnable) & 1u;
  outputEnable = (nets >> ramPinOutputEnable) & 1u;
  writeEnable = (nets >> ramPinWriteEnable) & 1u;
  cpldDataEnables = static_cast<std::uint8_t>(enables >> ramPinData0);
  cpldDataLines = StuckData(static_cast<std::uint8_t>(nets >> ramPinData0));
  ram.SetPins(ramAddress, chipEnable, outputEnable, writeEnable, cpldDataLines);
  if (ram.DrivesData() && cpldDataEnables != 0) {
    busConflicts += std::bitset<8>(cpldDataEnables).count();
  }
  if (vcd.IsOpen()) ShowWires();
}

// A data line driven by both sides reads low: the low driver wins on a real bus.
std::uint32_t SimBoard::Impl::SampleRamPins() {
  std::uint8_t dataLines = cpldDataLines;
  if (ram.DrivesData()) dataLines = StuckData(dataLines & ram.Output());
  return ramAddress | (static_cast<std::uint32_t>(dataLines) << ramPinData0) |
         (static_cast<std::uint32_t>(chipEnable) << ramPinChipEnable) |
         (static_cast<std::uint32_t>(outputEnable) << ramPinOutputEnable) |
         (static_cast<std::uint32_t>(writeEnable) << ramPinWriteEnable);
}

Wires SimBoard::Impl::CurrentWires() const {
  Wires wires{};
  wires[WireTck] = (control & controlTck) != 0;
  wires[WireTms] = (control & controlTms) != 0;
  wires[WireTdi] = (control & controlTdiLow) == 0;
  wires[WireTdo] = TdoPin();
  wires[WireScl] = scl;
  wires[WireSda] = sda;
  wires[WireCe] = chipEnable;
  wires[WireOe] = outputEnable;
  wires[WireWe] = writeEnable;
  return wires;
}

void SimBoard::Impl::ShowWires() {
  Wires now = CurrentWires();
  std::string vcdError;
  for (Wire wire : changeOrder) {
    // The run cannot go on as if the capture it was asked for were being made.
    if (now[wire] != shown[wire] && !vcd.Change(wire, now[wire], clockNs, vcdError)) {
      vela::ReportFatal(vela::ProcessReporter(), "VELA_SIM_VCD: ", vcdError, '\n');
    }
  }
  shown = now;
}

SimBoard::SimBoard(Chip chip) : impl(std::make_unique<Impl>(chip)) {}

SimBoard::~SimBoard() {
  std::string error;
  if (!impl->vcd.Close(impl->clockNs, error)) vela::Report(vela::ProcessReporter(), VelaErrorMajor, "VELA_SIM_VCD: ", error, '\n');
}

// An access takes its time before its effect: a rising TCK edge, say, is
// seen at the end of the write that makes it.
std::uint8_t SimBoard::Read(std::uint16_t address) {
  Impl& b = *impl;
  b.Access();
  ++b.reads;
  if (b.paced) return b.ReadPaced(address);
  return b.Register(address);
}

std::uint8_t SimBoard::Impl::ReadPaced(std::uint16_t address) {
  const auto start = PaceStart();
  const std::uint8_t value = Register(address);
  PaceEnd(start);
  return value;
}

// The control register's writes, unpaced and with no waveform, go straight
// on; everything else goes through WriteElsewhere.
void SimBoard::Write(std::uint16_t address, std::uint8_t value) {
  Impl& b = *impl;
  b.Access();
  ++b.writes;
  if (address == controlAddress && !b.rare) {
    b.WriteControl(value);
    return;
  }
  b.WriteElsewhere(address, value);
}

void SimBoard::Impl::WriteElsewhere(std::uint16_t address, std::uint8_t value) {
  const auto start = PaceStart();
  switch (address) {
    case controlAddress:
      WriteControl(value);
      RareAfterWrite();
      break;
    case dataAddress: WriteData(value); break;
    default: break;  // the status register and absent ports take nothing
  }
  PaceEnd(start);
}

// The accesses of PortDriver::Scan, made here without a call for each. A
// cycle goes through the control register's write as an access would; the
// cycles after it that only shift (the TAP in Shift, TMS low, TCK high
// before them) go to the CPLD's register at once, their accesses counted
// and timed together: nothing in them looks at the clock.
void SimBoard::Scan(const ScanCycles& c) {
  Impl& b = *impl;
  if (b.rare || c.controlAddress != controlAddress || c.statusAddress != statusAddress) {
    PortDriver::Scan(c);
    return;
  }
  if (c.tms != nullptr) {
    b.Cycles(c);
    return;
  }
  // Whether the bytes mean to the board what a run of shifts needs: TCK's
  // flip only raises TCK, TDI's only moves TDI, TMS low in `low`.
  const bool shiftRuns = (c.low & (controlTck | controlTms)) == 0 && c.tckFlip == controlTck &&
                         c.tdiFlip == controlTdiLow && c.tdoPos == 7 && c.tms == nullptr;
  const unsigned tdiLowFirst = (c.low & controlTdiLow) != 0 ? 0u : 1u;  // the TDI level of a 0 bit
  const unsigned tdoInvert = c.tdoInverted ? 1u : 0u;
  const unsigned lastWithTms = c.exit ? c.length - 1 : c.length;
  const unsigned runEnd = c.exit ? c.length - 1 : c.length;  // runs stop before a TMS-high bit
  auto tdiBit = [&c](unsigned i) { return (c.tdi[i / 32] >> (i % 32)) & 1u; };
  auto wanted = [&c](unsigned i) { return c.capture != nullptr && ((c.capture[i / 32] >> (i % 32)) & 1u) != 0; };
  // Captured bits gather in `word` and are stored once their word is done
  // (so that tdo may be tdi).
  std::uint32_t word = 0;
  auto store = [&](unsigned i, unsigned level) {
    word |= std::uint32_t{level} << (i % 32);
    if ((i + 1) % 32 == 0 || i + 1 == c.length) {
      if (c.tdo != nullptr) c.tdo[i / 32] = word;
      word = 0;
    }
  };
  std::uint8_t low = c.low;
  for (unsigned i = 0; i < c.length;) {
    const bool tms = c.tms != nullptr ? ((c.tms[i / 32] >> (i % 32)) & 1u) != 0 : i == lastWithTms;
    low = static_cast<std::uint8_t>(c.low ^ (tdiBit(i) != 0 ? c.tdiFlip : 0) ^ (tms ? c.tmsFlip : 0));
    b.Access();
    ++b.writes;
    b.WriteControl(low);
    unsigned level = 0;
    if (wanted(i)) {
      b.Access();
      ++b.reads;
      level = ((b.Status() >> c.tdoPos) & 1u) ^ tdoInvert;
    }
    b.Access();
    ++b.writes;
    b.WriteControl(static_cast<std::uint8_t>(low ^ c.tckFlip));
    store(i, level);
    ++i;
    if (!shiftRuns || i >= runEnd) continue;
    const unsigned first = i, count = runEnd - i;
    if (c.capture == nullptr && b.cpld.HoldClocks(count)) {
      // Clocks of a wait: counted and timed, nothing else happens.
      if (c.tdo != nullptr) {
        for (unsigned at = first; at < runEnd; ++at) store(at, 0);
      }
      i = runEnd;
      low = static_cast<std::uint8_t>(c.low ^ (tdiBit(runEnd - 1) != 0 ? c.tdiFlip : 0));
      b.control = static_cast<std::uint8_t>(low ^ c.tckFlip);
      b.writes += 2 * static_cast<std::uint64_t>(count);
      b.tckRisingEdges += count;
      b.clockNs += b.accessNs * 2 * static_cast<std::uint64_t>(count);
      continue;
    }
    std::uint64_t reads = 0;
    const int stuck = b.tdoStuck;
    if (c.capture == nullptr) {
      // Nothing read: the shifts take TDI alone, and the run's TDO words
      // are zeros.
      const std::uint32_t* tdi = c.tdi;
      if (!b.cpld.ShiftClocks(count, [tdi, first, tdiLowFirst](unsigned k, bool) {
            const unsigned at = first + k;
            return (((tdi[at / 32] >> (at % 32)) & 1u) ^ tdiLowFirst) != 0;
          })) {
        continue;
      }
      if (c.tdo != nullptr) {
        for (unsigned at = first; at < runEnd; ++at) store(at, 0);
      }
    } else if (!b.cpld.ShiftClocks(count, [&](unsigned k, bool tdo) {
          const unsigned at = first + k;
          if (wanted(at)) {
            ++reads;
            store(at, (stuck >= 0 ? static_cast<unsigned>(stuck) : (tdo ? 1u : 0u)) ^ tdoInvert);
          } else {
            store(at, 0);
          }
          return (tdiBit(at) ^ tdiLowFirst) != 0;
        })) {
      continue;
    }
    i = runEnd;
    const unsigned last = runEnd - 1;
    low = static_cast<std::uint8_t>(c.low ^ (tdiBit(last) != 0 ? c.tdiFlip : 0));
    b.control = static_cast<std::uint8_t>(low ^ c.tckFlip);
    b.writes += 2 * static_cast<std::uint64_t>(count);
    b.reads += reads;
    b.tckRisingEdges += count;
    b.clockNs += b.accessNs * (2 * static_cast<std::uint64_t>(count) + reads);
  }
}

namespace {

// How many bits from `k` (below `end`, at most 32) of `tms` are low.
unsigned LowRun(std::uint32_t tms, unsigned k, unsigned end) {
  const std::uint32_t high = (tms >> k) | (end - k < 32 ? std::uint32_t{1} << (end - k) : 0);
  if (high == 0) return end - k;
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctz(high));
#else
  unsigned n = 0;
  while (((high >> n) & 1u) == 0) ++n;
  return n;
#endif
}

}  // namespace

// Each edge of each cycle clocks the CPLD as the control register's write
// would. On the board's own lines (TCK, TMS and TDI as the register bits
// reach the CPLD, TDO on bit 7) the bits go straight to the CPLD's edges,
// and the counts, the control register and the rising edges are brought up
// to date once at the end; the board's clock moves access by access, as
// the ISP timer reads it on a rising edge. Each word's captures are stored
// once its bits are done (tdo may be tdi).
void SimBoard::Impl::Cycles(const ScanCycles& c) {
  const bool boardLines = (c.low & (controlTck | controlTms)) == 0 && c.tckFlip == controlTck &&
                          c.tmsFlip == controlTms && c.tdiFlip == controlTdiLow && c.tdoPos == 7;
  if (!boardLines || c.length == 0) {
    CyclesByWrites(c);
    return;
  }
  // The TDI level of a 0 bit, as all ones or all zeros.
  const std::uint32_t tdiOfZero = (c.low & controlTdiLow) != 0 ? 0 : ~std::uint32_t{0};
  const std::uint64_t step = accessNs;
  if (c.length <= 32 && c.capture == nullptr) {
    // A TAP move: one word, nothing read.
    const std::uint32_t tms = c.tms[0], tdiBits = c.tdi[0], tdi = tdiBits ^ tdiOfZero;
    const unsigned length = c.length;
    unsigned k = 0;
    if ((control & controlTck) == 0) {
      // No falling edge: TCK was low.
      clockNs += 2 * step;
      cpld.TckRising((tms & 1u) != 0, (tdi & 1u) != 0);
      k = 1;
    }
    for (; k < length; ++k) {
      const bool t = ((tms >> k) & 1u) != 0;
      if (cpld.PlainCycle(t)) {
        clockNs += 2 * step;
        continue;
      }
      clockNs += step;
      cpld.TckFalling();
      clockNs += step;
      cpld.TckRising(t, ((tdi >> k) & 1u) != 0);
    }
    if (c.tdo != nullptr) c.tdo[0] = 0;
    const unsigned last = length - 1;
    control = static_cast<std::uint8_t>((c.low | controlTck) ^ (((tdiBits >> last) & 1u) != 0 ? controlTdiLow : 0) ^
                                        (((tms >> last) & 1u) != 0 ? controlTms : 0));
    writes += 2 * static_cast<std::uint64_t>(length);
    tckRisingEdges += length;
    return;
  }
  const std::uint32_t tdoInvert = c.tdoInverted ? 1u : 0u;
  std::uint64_t readCount = 0;
  // One cycle: its low write, the falling edge when TCK was high, the status
  // read of a capture, then the rising edge. Most cycles of a move are plain
  // ones, done at once.
  auto cycle = [&](bool falling, bool tms, bool tdi, bool want) -> std::uint32_t {
    if (falling && !want && cpld.PlainCycle(tms)) {
      clockNs += 2 * step;
      return 0;
    }
    clockNs += step;
    if (falling) cpld.TckFalling();
    std::uint32_t level = 0;
    if (want) {
      clockNs += step;
      ++readCount;
      level = (TdoPin() ? 1u : 0u) ^ tdoInvert;
    }
    clockNs += step;
    cpld.TckRising(tms, tdi);
    return level;
  };
  const unsigned words = (c.length + 31) / 32;
  std::uint32_t tms = 0, tdi = 0;
  unsigned end = 0;
  for (unsigned w = 0; w < words; ++w) {
    end = w + 1 < words ? 32 : c.length - 32 * w;
    tms = c.tms[w];
    tdi = c.tdi[w] ^ tdiOfZero;
    const std::uint32_t want = c.capture != nullptr ? c.capture[w] : 0;
    std::uint32_t captured = 0;
    unsigned k = 0;
    // The first cycle's low write is a falling edge only if TCK was high;
    // every later one is.
    if (w == 0 && (control & controlTck) == 0) {
      captured = cycle(false, (tms & 1u) != 0, (tdi & 1u) != 0, (want & 1u) != 0);
      k = 1;
    }
    while (k < end) {
      // A run of TMS-low cycles in a Shift state: shifts alone, their
      // accesses counted and timed together (nothing in them reads the clock).
      const unsigned run = LowRun(tms, k, end);
      if (run > 1) {
        std::uint64_t runReads = 0;
        const int stuck = tdoStuck;
        const unsigned from = k;
        if (cpld.ShiftClocks(run, [&](unsigned i, bool out) {
              const unsigned at = from + i;
              if (((want >> at) & 1u) != 0) {
                ++runReads;
                captured |= ((stuck >= 0 ? static_cast<std::uint32_t>(stuck) : (out ? 1u : 0u)) ^ tdoInvert) << at;
              }
              return ((tdi >> at) & 1u) != 0;
            })) {
          clockNs += step * (2 * static_cast<std::uint64_t>(run) + runReads);
          readCount += runReads;
          k += run;
          continue;
        }
      }
      captured |= cycle(true, ((tms >> k) & 1u) != 0, ((tdi >> k) & 1u) != 0, ((want >> k) & 1u) != 0) << k;
      ++k;
    }
    if (c.tdo != nullptr) c.tdo[w] = captured;
  }
  // The lines as the last cycle left them.
  const unsigned last = end - 1;
  control = static_cast<std::uint8_t>((c.low | controlTck) ^ ((((tdi ^ tdiOfZero) >> last) & 1u) != 0 ? controlTdiLow : 0) ^
                                      (((tms >> last) & 1u) != 0 ? controlTms : 0));
  writes += 2 * static_cast<std::uint64_t>(c.length);
  reads += readCount;
  tckRisingEdges += c.length;
}

// Lines wired otherwise: each write as the register takes it.
void SimBoard::Impl::CyclesByWrites(const ScanCycles& c) {
  const unsigned tdoInvert = c.tdoInverted ? 1u : 0u;
  std::uint32_t captured = 0;
  for (unsigned i = 0; i < c.length; ++i) {
    const unsigned w = i / 32, k = i % 32;
    const auto low = static_cast<std::uint8_t>(c.low ^ (((c.tdi[w] >> k) & 1u) != 0 ? c.tdiFlip : 0) ^
                                               (((c.tms[w] >> k) & 1u) != 0 ? c.tmsFlip : 0));
    Access();
    WriteControl(low);
    if (c.capture != nullptr && ((c.capture[w] >> k) & 1u) != 0) {
      Access();
      ++reads;
      captured |= std::uint32_t{((Status() >> c.tdoPos) & 1u) ^ tdoInvert} << k;
    }
    Access();
    WriteControl(static_cast<std::uint8_t>(low ^ c.tckFlip));
    if (k == 31 || i + 1 == c.length) {
      if (c.tdo != nullptr) c.tdo[w] = captured;
      captured = 0;
    }
  }
  writes += 2 * static_cast<std::uint64_t>(c.length);
}

std::uint64_t SimBoard::NowNs() { return impl->clockNs; }

std::uint64_t SimBoard::Wait(std::uint64_t ns, WaitKind kind) {
  std::uint64_t spent = ns;
  if (!impl->fastWaits) {
    spent = PortDriver::Wait(ns, kind);
  } else if (kind == WaitKind::Interruptible && vela::Interrupted()) {
    spent = 0;  // as the host's wait, which a signal already given ends at once
  }
  impl->clockNs += spent;
  impl->waitedNs += spent;
  return spent;
}

void SimBoard::SetAccessNs(std::uint64_t ns) { impl->accessNs = ns; }

std::uint64_t SimBoard::AccessNs() const { return impl->accessNs; }

void SimBoard::SetPacedAccesses(bool paced) {
  impl->paced = paced;
  impl->UpdateRare();
}

std::uint64_t SimBoard::Reads() const { return impl->reads; }

std::uint64_t SimBoard::Writes() const { return impl->writes; }

void SimBoard::SetFastWaits(bool fast) { impl->fastWaits = fast; }

bool SimBoard::FastWaits() const { return impl->fastWaits; }

void SimBoard::Elapse(std::uint64_t ns) { impl->clockNs += ns; }

std::uint64_t SimBoard::WaitedNs() const { return impl->waitedNs; }

void SimBoard::SetChip(Chip chip) {
  impl->cpld.SetChip(chip);
  impl->LinesChanged();
}

Chip SimBoard::GetChip() const { return impl->cpld.GetChip(); }

void SimBoard::SetIdcode(std::uint32_t idcode) { impl->cpld.SetIdcode(idcode); }

void SimBoard::SetRevision(unsigned revision) { impl->cpld.SetRevision(revision); }

void SimBoard::AttachVideoSource(VideoSource source, unsigned inputMode) {
  impl->decoder.AttachVideoSource(source, inputMode);
}

void SimBoard::SetDecoderAbsent(bool absent) {
  impl->decoder.SetAbsent(absent);
  impl->SettleI2c();
  impl->LinesChanged();
}

void SimBoard::SetSclHeldLow(bool held) {
  impl->sclHeldLow = held;
  impl->SettleI2c();
  impl->LinesChanged();
}

void SimBoard::SetTdoStuck(std::optional<int> level) {
  VELA_CHECK(!level||*level==0||*level==1);
  impl->tdoStuck = level ? *level : -1;
  impl->LinesChanged();
}

void SimBoard::SetAddressLineStuck(unsigned line, int level) {
  VELA_CHECK(line<ramAddressLines);
  VELA_CHECK(level==0||level==1);
  impl->stuckAddressLine = static_cast<int>(line);
  impl->stuckAddressLevel = level == 1;
  impl->ResolveRamPins();
}

void SimBoard::ClearAddressLineFault() {
  impl->stuckAddressLine = -1;
  impl->shortedAddressLines = 0;
  impl->ResolveRamPins();
}

void SimBoard::SetDataLineStuck(unsigned line, int level) {
  VELA_CHECK(line<8);
  VELA_CHECK(level==0||level==1);
  impl->stuckDataLine = static_cast<int>(line);
  impl->stuckDataLevel = level == 1;
  impl->ResolveRamPins();
}

void SimBoard::SetAddressLinesShorted(unsigned first, unsigned second) {
  VELA_CHECK(first<ramAddressLines&&second<ramAddressLines&&first!=second);
  impl->shortedAddressLines = (1u << first) | (1u << second);
  impl->ResolveRamPins();
}

bool SimBoard::SetFuseStuck(std::uint32_t address, unsigned bit) {
  return impl->cpld.Isp().SetFuseStuck(address, bit);
}

void SimBoard::SetEraseFails(bool fails) { impl->cpld.Isp().SetEraseFails(fails); }
void SimBoard::SetEchoesWrongAddress(bool on) { impl->cpld.Isp().SetEchoesWrongAddress(on); }

void SimBoard::SetWriteProtected(bool on) { impl->cpld.Isp().SetWriteProtectedFault(on); }

bool SimBoard::SetStatusFails(std::uint32_t address) { return impl->cpld.Isp().SetStatusFails(address); }
bool SimBoard::SetReadFails(std::uint32_t address) { return impl->cpld.Isp().SetReadFails(address); }

const std::vector<std::uint8_t>& SimBoard::GetFuseWords() const { return impl->cpld.Isp().Words(); }

std::uint8_t SimBoard::GetRamByte(std::uint32_t address) const { return impl->ram.Get(address); }

void SimBoard::SetRamByte(std::uint32_t address, std::uint8_t value) {
  impl->ram.Set(address, value);
}

std::uint8_t SimBoard::GetDecoderRegister(std::uint8_t subaddress) const {
  return impl->decoder.PeekRegister(subaddress);
}

std::uint64_t SimBoard::GetBusConflicts() const { return impl->busConflicts; }

std::uint64_t SimBoard::GetTckRisingEdges() const { return impl->tckRisingEdges; }

int SimBoard::GetTapState() const { return impl->cpld.State(); }

std::uint8_t SimBoard::GetInstruction() const { return impl->cpld.Instruction(); }

I2cCounts SimBoard::GetI2cCounts() const { return impl->decoder.GetCounts(); }

ClockState SimBoard::GetClockState() const { return impl->clockReceiver.State(); }

unsigned SimBoard::GetClockFramesApplied() const { return impl->clockReceiver.Applied(); }

unsigned SimBoard::GetClockFramesRejected() const { return impl->clockReceiver.Rejected(); }

SimState SimBoard::Snapshot() const {
  SimState state;
  state.chip = impl->cpld.GetChip();
  state.ram = impl->ram.Bytes();
  impl->decoder.SaveTo(state);
  state.clock = impl->clockReceiver.State();
  impl->cpld.Isp().SaveTo(state);
  return state;
}

void SimBoard::Restore(const SimState& state) {
  SetChip(state.chip);
  impl->cpld.Isp().LoadFrom(state);
  impl->ram.Load(state.ram);
  impl->decoder.LoadFrom(state);
  impl->clockReceiver.Restore(state.clock);
}

void SimBoard::SetIspJournal(std::function<void(const std::string& line)> journal) {
  impl->cpld.Isp().SetJournal(std::move(journal));
}

bool SimBoard::ReplayIspJournal(const std::string& lines, std::string& error) {
  return impl->cpld.Isp().Replay(lines, error);
}

bool SimBoard::StartVcd(const std::string& path, std::string& error) {
  static const std::vector<std::string> names{"TCK", "TMS", "TDI", "TDO", "SCL",
                                              "SDA", "CE",  "OE",  "WE"};
  Wires now = impl->CurrentWires();
  if (!impl->vcd.Open(path, names, std::vector<bool>(now.begin(), now.end()), impl->clockNs, error)) {
    return false;
  }
  impl->shown = now;
  impl->UpdateRare();
  return true;
}

}  // namespace vela::sim
