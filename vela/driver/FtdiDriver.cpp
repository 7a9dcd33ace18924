#include "vela/driver/FtdiDriver.h"

#include <cctype>
#include <cstdio>

#include "vela/support/Check.h"
#include "vela/support/Report.h"
#include "vela/support/Text.h"

namespace vela {

namespace {

// Control register bits and what the connector and the board make of them.
constexpr std::uint8_t controlTck = 0x02;  // nAutoFd, pin 14: the pin is the bit inverted, TCK the pin inverted
constexpr std::uint8_t controlTms = 0x04;  // nInit, pin 16: the pin is the bit, TMS the pin
constexpr std::uint8_t controlTdi = 0x08;  // nSelectIn, pin 17: the pin is the bit inverted, TDI the pin

// Status bits the board drives; the others float high, as on a PC's port.
constexpr std::uint8_t statusSda = 0x08;  // nError, pin 15: the bus's SDA level
constexpr std::uint8_t statusTdo = 0x80;  // Busy, pin 11: TDO (the board inverts, the port inverts back)
constexpr std::uint8_t statusUnwired = 0x77;

// MPSSE opcodes (FTDI AN_108). Shifting: LSB first, written on the TCK pin's
// rising edge, read on its falling edge (see the class comment).
constexpr std::uint8_t opTdiBytes = 0x18;
constexpr std::uint8_t opTdiBits = 0x1A;
constexpr std::uint8_t opTdiTdoBytes = 0x3C;
constexpr std::uint8_t opTdiTdoBits = 0x3E;
constexpr std::uint8_t opTms = 0x4A;
constexpr std::uint8_t opTmsTdo = 0x6E;
constexpr std::uint8_t opSetLow = 0x80;
constexpr std::uint8_t opReadLow = 0x81;
constexpr std::uint8_t opSetHigh = 0x82;
constexpr std::uint8_t opReadHigh = 0x83;
constexpr std::uint8_t opLoopbackOff = 0x85;
constexpr std::uint8_t opDivisor = 0x86;
constexpr std::uint8_t opSendNow = 0x87;
constexpr std::uint8_t opDivideBy5Off = 0x8A;
constexpr std::uint8_t opDivideBy5On = 0x8B;
constexpr std::uint8_t opThreePhaseOff = 0x8D;
constexpr std::uint8_t opClockBits = 0x8E;
constexpr std::uint8_t opClockBytes = 0x8F;
constexpr std::uint8_t opAdaptiveOff = 0x97;
constexpr std::uint8_t opBad = 0xAA;
constexpr std::uint8_t badCommandEcho = 0xFA;

// A batch waits for its reads before the adapter's own buffer for them
// fills: the FT232H holds 1 KB for the host, and an engine whose answers
// nobody reads stops taking commands. Half of it, to be safe; commands are
// sent in batches of at most 64 KB.
constexpr std::size_t maxBatchReads = 512;
constexpr std::size_t maxBatchBytes = 65536;

constexpr std::uint32_t slowestTckHz = 92;       // 12 MHz / (2 x 65536), rounded up
constexpr std::uint32_t fastestTckHz = 30000000;  // 60 MHz / 2

bool Bit(const std::uint32_t* words, unsigned i) { return (words[i >> 5] >> (i & 31)) & 1u; }

void SetBit(std::uint32_t* words, unsigned i, bool value) {
  const std::uint32_t mask = std::uint32_t{1} << (i & 31);
  words[i >> 5] = value ? (words[i >> 5] | mask) : (words[i >> 5] & ~mask);
}

// Up to 8 bits of `words` from bit `from` on, bit 0 first; `count` says how many exist.
std::uint8_t BitsAt(const std::uint32_t* words, unsigned from, unsigned count) {
  const unsigned offset = from & 31;
  std::uint32_t value = words[from >> 5] >> offset;
  if (offset + count > 32) value |= words[(from >> 5) + 1] << (32 - offset);
  return static_cast<std::uint8_t>(count >= 8 ? value & 0xFF : value & ((1u << count) - 1));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ReadPin(const std::string& text, unsigned& pin) {
  const std::string name = Lower(text);
  if (name.size() != 6 || name[0] != 'a' || (name[1] != 'd' && name[1] != 'c') || name.compare(2, 3, "bus") != 0 ||
      name[5] < '0' || name[5] > '7') {
    return false;
  }
  pin = static_cast<unsigned>(name[5] - '0') + (name[1] == 'c' ? 8 : 0);
  return true;
}

}  // namespace

std::string MpssePinName(unsigned pin) {
  VELA_CHECK(pin < mpssePinCount);
  return std::string(pin < 8 ? "ADBUS" : "ACBUS") + static_cast<char>('0' + pin % 8);
}

bool ParseFtdiWiring(const std::string& text, FtdiWiring& wiring, std::string& error) {
  FtdiWiring result = wiring;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    const std::string line = Lower(item.substr(0, equals));
    unsigned* target = line == "scl" ? &result.scl : line == "sda" ? &result.sda : line == "sdaread" ? &result.sdaRead
                                                                                                      : nullptr;
    if (equals == std::string::npos || target == nullptr) {
      error = "unknown item " + Quoted(item) + "; use LINE=PIN with LINE scl, sda or sdaread, for example "
              "scl=ADBUS4,sda=ADBUS5,sdaread=ADBUS6";
      return false;
    }
    unsigned pin = 0;
    if (!ReadPin(item.substr(equals + 1), pin)) {
      error = "unknown pin " + Quoted(item.substr(equals + 1)) + " for " + line + "; use ADBUS4-ADBUS7 or ACBUS0-ACBUS7";
      return false;
    }
    if (pin <= mpsseTms) {
      error = MpssePinName(pin) + " is a JTAG pin of the MPSSE engine; put " + line + " on ADBUS4-ADBUS7 or "
              "ACBUS0-ACBUS7";
      return false;
    }
    *target = pin;
  }
  if (result.scl == result.sda || result.scl == result.sdaRead || result.sda == result.sdaRead) {
    error = "two lines on one pin (scl " + MpssePinName(result.scl) + ", sda " + MpssePinName(result.sda) +
            ", sdaread " + MpssePinName(result.sdaRead) + ")";
    return false;
  }
  wiring = result;
  return true;
}

FtdiDriver::FtdiDriver(std::unique_ptr<MpsseLink> link, const FtdiWiring& wiring)
    : link(std::move(link)), wiring(wiring) {}

std::unique_ptr<FtdiDriver> FtdiDriver::Start(std::unique_ptr<MpsseLink> link, const FtdiWiring& wiring,
                                              std::uint32_t tckHz, std::string& error) {
  VELA_CHECK(tckHz >= slowestTckHz && tckHz <= fastestTckHz);
  std::unique_ptr<FtdiDriver> driver(new FtdiDriver(std::move(link), wiring));
  // The engine answers a bad opcode with 0xFA and the opcode: a sign that it
  // is in MPSSE mode and that nothing is left over from an earlier run.
  const std::uint8_t bad = opBad;
  std::uint8_t answer[2] = {};
  std::string why;
  if (!driver->link->Write(&bad, 1, why) || !driver->link->Read(answer, 2, why)) {
    error = "the adapter's MPSSE engine does not answer (" + why + ")";
    return nullptr;
  }
  if (answer[0] != badCommandEcho || answer[1] != bad) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%02X 0x%02X", answer[0], answer[1]);
    error = std::string("the adapter's MPSSE engine answered a test command with ") + text +
            " instead of 0xFA 0xAA: it is not an FT232H/FT2232H in MPSSE mode, or its channel is in use";
    return nullptr;
  }
  driver->queue = {opLoopbackOff, opAdaptiveOff, opThreePhaseOff};
  driver->QueueDivisor(tckHz);
  driver->baseTckHz = driver->tckHz;
  // Outputs: TCK, TDI, TMS and the two bus pulls; every other pin an input.
  driver->outputs = static_cast<std::uint16_t>((1u << mpsseTck) | (1u << mpsseTdi) | (1u << mpsseTms) |
                                               (1u << wiring.scl) | (1u << wiring.sda));
  // The levels of a PC's port with both registers 0: the bus released, TCK
  // and TMS low and TDI high at the chip.
  driver->levels = 0;
  driver->SetPin(mpsseTck, true);
  driver->SetPin(mpsseTdi, true);
  driver->QueueGpio(false);
  driver->QueueGpio(true);
  if (!driver->Send(why)) {
    error = "the adapter does not take its set-up (" + why + ")";
    return nullptr;
  }
  return driver;
}

FtdiDriver::~FtdiDriver() {
  std::string ignored;
  Send(ignored);
}

void FtdiDriver::Fail(const std::string& error) {
  ReportFatal(ProcessReporter(), "FTDI adapter: ", error, ": the adapter is gone\n");
}

void FtdiDriver::QueueDivisor(std::uint32_t hz) {
  // TCK = 60 MHz / ((1 + divisor) x 2), or 12 MHz / ... with divide-by-5 on;
  // the divisor is rounded up so that TCK is at most the rate asked.
  std::uint32_t divisor = (30000000 + hz - 1) / hz - 1;
  if (divisor <= 0xFFFF) {
    queue.push_back(opDivideBy5Off);
    tckHz = 30000000 / (divisor + 1);
  } else {
    divisor = (6000000 + hz - 1) / hz - 1;
    queue.push_back(opDivideBy5On);
    tckHz = 6000000 / (divisor + 1);
  }
  queue.insert(queue.end(), {opDivisor, static_cast<std::uint8_t>(divisor & 0xFF), static_cast<std::uint8_t>(divisor >> 8)});
}

bool FtdiDriver::LimitClockPeriod(std::uint64_t ns) {
  if (ns == 0) {
    if (tckHz != baseTckHz) QueueDivisor(baseTckHz);
    return true;
  }
  const std::uint64_t hz = 1000000000u / ns;
  if (hz < slowestTckHz) return false;
  const std::uint32_t wanted = hz >= baseTckHz ? baseTckHz : static_cast<std::uint32_t>(hz);
  if (wanted != tckHz) QueueDivisor(wanted);
  return true;
}

void FtdiDriver::SetPin(unsigned pin, bool level) {
  const std::uint16_t mask = static_cast<std::uint16_t>(1u << pin);
  levels = static_cast<std::uint16_t>(level ? (levels | mask) : (levels & ~mask));
}

void FtdiDriver::QueueGpio(bool high) {
  const unsigned shift = high ? 8 : 0;
  queue.insert(queue.end(), {high ? opSetHigh : opSetLow, static_cast<std::uint8_t>(levels >> shift),
                             static_cast<std::uint8_t>(outputs >> shift)});
}

bool FtdiDriver::Send(std::string& error) {
  if (queue.empty()) return true;
  if (!reads.empty()) queue.push_back(opSendNow);
  std::vector<std::uint8_t> answer(readBytes);
  const bool ok = link->Write(queue.data(), queue.size(), error) && (answer.empty() || link->Read(answer.data(), answer.size(), error));
  queue.clear();
  if (ok) {
    for (const PendingRead& r : reads) {
      for (unsigned j = 0; j < r.bits; ++j) {
        // The board's TDO buffer inverts: the pin is TDO inverted.
        SetBit(r.words, r.first + j, ((answer[r.index] >> (r.shift + j)) & 1u) == 0);
      }
    }
  }
  reads.clear();
  readBytes = 0;
  return ok;
}

void FtdiDriver::SendOrEnd() {
  std::string error;
  if (!Send(error)) Fail(error);
}

void FtdiDriver::Sync() { SendOrEnd(); }

std::uint64_t FtdiDriver::NowNs() {
  SendOrEnd();
  if (PortDriver* board = link->SimulatedBoard()) return board->NowNs();
  return PortDriver::NowNs();
}

std::uint64_t FtdiDriver::Wait(std::uint64_t ns, WaitKind kind) {
  SendOrEnd();
  if (PortDriver* board = link->SimulatedBoard()) return board->Wait(ns, kind);
  return PortDriver::Wait(ns, kind);
}

void FtdiDriver::Expect(std::uint32_t* words, unsigned first, unsigned bits, unsigned shift) {
  reads.push_back({words, first, bits, shift, readBytes});
  ++readBytes;
}

std::uint8_t FtdiDriver::Read(std::uint16_t address) {
  switch (address) {
    case dataAddress:
      return data;
    case controlAddress:
      return control;
    case statusAddress: {
      SendOrEnd();
      const bool high = wiring.sdaRead >= 8;
      queue.push_back(opReadLow);
      if (high) queue.push_back(opReadHigh);
      queue.push_back(opSendNow);
      std::uint8_t pins[2] = {0xFF, 0xFF};
      std::string error;
      if (!link->Write(queue.data(), queue.size(), error) || !link->Read(pins, high ? 2 : 1, error)) Fail(error);
      queue.clear();
      const std::uint16_t in = static_cast<std::uint16_t>(pins[0] | (high ? pins[1] << 8 : 0xFF00));
      std::uint8_t status = statusUnwired;
      if (((in >> mpsseTdo) & 1u) == 0) status |= statusTdo;
      if ((in >> wiring.sdaRead) & 1u) status |= statusSda;
      return status;
    }
    default:
      return 0xFF;  // no such register: as an absent port
  }
}

void FtdiDriver::Write(std::uint16_t address, std::uint8_t value) {
  if (address == dataAddress) {
    data = value;
    SetPin(wiring.scl, value & 0x01);
    SetPin(wiring.sda, value & 0x02);
    const bool low = wiring.scl < 8 || wiring.sda < 8;
    const bool high = wiring.scl >= 8 || wiring.sda >= 8;
    if (low) QueueGpio(false);
    if (high) QueueGpio(true);
  } else if (address == controlAddress) {
    control = value;
    SetPin(mpsseTck, (value & controlTck) == 0);
    SetPin(mpsseTms, (value & controlTms) != 0);
    SetPin(mpsseTdi, (value & controlTdi) == 0);
    QueueGpio(false);
  } else {
    return;
  }
  SendOrEnd();
}

void FtdiDriver::EnsureTckIdle() {
  // The engine's clocks start from the level the TCK pin rests at: high,
  // which is TCK low at the chip. Raising the pin is a falling TCK edge at
  // the chip, which moves no TAP state.
  if ((levels >> mpsseTck) & 1u) return;
  SetPin(mpsseTck, true);
  QueueGpio(false);
}

void FtdiDriver::AfterClocks(unsigned tms, unsigned tdi) {
  SetPin(mpsseTms, tms & 1u);
  SetPin(mpsseTdi, tdi & 1u);
  control = static_cast<std::uint8_t>((control & ~(controlTck | controlTms | controlTdi)) |
                                      ((tms & 1u) ? controlTms : 0) | ((tdi & 1u) ? 0 : controlTdi));
  if (readBytes >= maxBatchReads || queue.size() >= maxBatchBytes) SendOrEnd();
}

void FtdiDriver::QueueTms(unsigned count, std::uint32_t tms, unsigned tdi, std::uint32_t* tdo, unsigned first) {
  VELA_CHECK(count >= 1 && count <= 7);
  queue.insert(queue.end(), {tdo != nullptr ? opTmsTdo : opTms, static_cast<std::uint8_t>(count - 1),
                             static_cast<std::uint8_t>((tms & 0x7F) | ((tdi & 1u) << 7))});
  // k bits read arrive in the top k bits of the byte (unsure: FTDI's text
  // says so; no real adapter was tried).
  if (tdo != nullptr) Expect(tdo, first, count, 8 - count);
}

void FtdiDriver::QueueTdi(const std::uint32_t* tdi, unsigned from, unsigned count, std::uint32_t* tdo) {
  while (count >= 8) {
    // A command whose answers would pass the batch's limit is cut short, and
    // the batch sent after it: never inside a command.
    unsigned bytes = count / 8 > 65536 ? 65536 : count / 8;
    if (tdo != nullptr && bytes > maxBatchReads - readBytes) bytes = static_cast<unsigned>(maxBatchReads - readBytes);
    if (bytes == 0) {
      SendOrEnd();
      continue;
    }
    const unsigned n = bytes - 1;
    queue.insert(queue.end(), {tdo != nullptr ? opTdiTdoBytes : opTdiBytes, static_cast<std::uint8_t>(n & 0xFF),
                               static_cast<std::uint8_t>(n >> 8)});
    for (unsigned b = 0; b < bytes; ++b) {
      queue.push_back(BitsAt(tdi, from + 8 * b, 8));
      if (tdo != nullptr) Expect(tdo, from + 8 * b, 8, 0);
    }
    if (readBytes >= maxBatchReads || queue.size() >= maxBatchBytes) SendOrEnd();
    from += 8 * bytes;
    count -= 8 * bytes;
  }
  if (count > 0) {
    queue.insert(queue.end(), {tdo != nullptr ? opTdiTdoBits : opTdiBits, static_cast<std::uint8_t>(count - 1),
                               BitsAt(tdi, from, count)});
    if (tdo != nullptr) Expect(tdo, from, count, 8 - count);
  }
}

void FtdiDriver::Cycles(unsigned count, std::uint32_t tms, unsigned tdi) {
  VELA_CHECK(count >= 1 && count <= 32);
  EnsureTckIdle();
  for (unsigned done = 0; done < count;) {
    const unsigned k = count - done < 7 ? count - done : 7;
    QueueTms(k, tms >> done, tdi, nullptr, 0);
    done += k;
  }
  AfterClocks((tms >> (count - 1)) & 1u, tdi);
}

void FtdiDriver::Idle(std::uint64_t count, unsigned tms, unsigned tdi) {
  if (count == 0) return;
  EnsureTckIdle();
  // The first cycle sets TMS and TDI; the clocks without data that follow
  // keep both pins as they are.
  QueueTms(1, tms & 1u, tdi, nullptr, 0);
  std::uint64_t rest = count - 1;
  while (rest >= 8) {
    const std::uint64_t groups = rest / 8 > 65536 ? 65536 : rest / 8;
    const std::uint64_t n = groups - 1;
    queue.insert(queue.end(), {opClockBytes, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)});
    rest -= groups * 8;
  }
  if (rest > 0) queue.insert(queue.end(), {opClockBits, static_cast<std::uint8_t>(rest - 1)});
  AfterClocks(tms, tdi);
}

void FtdiDriver::Scan(const std::uint32_t* tdi, unsigned length, bool exit, std::uint32_t* tdo,
                      const std::vector<unsigned>* positions) {
  VELA_CHECK(length >= 1);
  EnsureTckIdle();
  // The TDI commands clock with TMS as the pin stands: low, as in Shift.
  if ((levels >> mpsseTms) & 1u) {
    SetPin(mpsseTms, false);
    QueueGpio(false);
  }
  const unsigned body = exit ? length - 1 : length;
  bool lastWanted = tdo != nullptr;
  if (tdo == nullptr || positions == nullptr) {
    QueueTdi(tdi, 0, body, tdo);
  } else {
    // Only the listed bits are read: a bit command (one byte back) for each
    // group of them within 8 bits, write-only commands between.
    lastWanted = !positions->empty() && positions->back() == length - 1 && exit;
    unsigned done = 0;
    std::size_t p = 0;
    while (p < positions->size() && (*positions)[p] < body) {
      const unsigned first = (*positions)[p];
      unsigned last = first;
      std::uint8_t mask = 0;
      while (p < positions->size() && (*positions)[p] < body && (*positions)[p] < first + 8) {
        last = (*positions)[p];
        mask = static_cast<std::uint8_t>(mask | (1u << (last - first)));
        ++p;
      }
      QueueTdi(tdi, done, first - done, nullptr);
      const unsigned bits = last - first + 1;
      queue.insert(queue.end(), {opTdiTdoBits, static_cast<std::uint8_t>(bits - 1), BitsAt(tdi, first, bits)});
      // The unlisted bits between are read but kept out of tdo: each listed
      // bit is stored by its own one-bit read entry.
      for (unsigned j = 0; j < bits; ++j) {
        if ((mask >> j) & 1u) reads.push_back({tdo, first + j, 1, 8 - bits + j, readBytes});
      }
      ++readBytes;
      done = last + 1;
      if (readBytes >= maxBatchReads) SendOrEnd();
    }
    QueueTdi(tdi, done, body - done, nullptr);
  }
  if (exit) QueueTms(1, 1, Bit(tdi, length - 1), lastWanted ? tdo : nullptr, length - 1);
  AfterClocks(exit ? 1 : 0, Bit(tdi, length - 1));
}

unsigned FtdiDriver::ClockReading(unsigned tms, unsigned tdi) {
  EnsureTckIdle();
  std::uint32_t word = 0;
  QueueTms(1, tms & 1u, tdi, &word, 0);
  AfterClocks(tms, tdi);
  SendOrEnd();
  return word & 1u;
}

}  // namespace vela
