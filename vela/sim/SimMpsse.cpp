#include "vela/sim/SimMpsse.h"

#include "vela/sim/SimBoard.h"

namespace vela::sim {

namespace {

// Opcode flag bits of the data-shifting commands (AN_108).
constexpr std::uint8_t writeOnFalling = 0x01;
constexpr std::uint8_t bitMode = 0x02;
constexpr std::uint8_t readOnFalling = 0x04;
constexpr std::uint8_t lsbFirst = 0x08;
constexpr std::uint8_t writeTdi = 0x10;
constexpr std::uint8_t readTdo = 0x20;
constexpr std::uint8_t writeTms = 0x40;

constexpr std::uint8_t badCommandEcho = 0xFA;

bool IsShift(std::uint8_t op) {
  if (op & 0x80) return false;
  if ((op & (writeTdi | readTdo | writeTms)) == 0) return false;
  // TMS commands are bit commands and write no TDI.
  if ((op & writeTms) && ((op & writeTdi) || !(op & bitMode))) return false;
  return true;
}

}  // namespace

SimMpsse::SimMpsse(std::unique_ptr<PortDriver> board, const FtdiWiring& wiring)
    : board(std::move(board)), wiring(wiring) {}

double SimMpsse::TckHz() const { return (divideBy5 ? 12e6 : 60e6) / ((1.0 + divisor) * 2.0); }

// Bytes the command at `bytes` takes with its operands; 0 when more must
// come to know or to have them all.
std::size_t SimMpsse::CommandLength(const std::uint8_t* bytes, std::size_t available) const {
  const std::uint8_t op = bytes[0];
  if (IsShift(op)) {
    const bool writes = (op & (writeTdi | writeTms)) != 0;
    if (op & bitMode) {
      const std::size_t length = writes ? 3 : 2;
      return available >= length ? length : 0;
    }
    if (available < 3) return 0;
    const std::size_t n = static_cast<std::size_t>(bytes[1] | (bytes[2] << 8)) + 1;
    const std::size_t length = 3 + (writes ? n : 0);
    return available >= length ? length : 0;
  }
  std::size_t length = 1;
  switch (op) {
    case 0x80:
    case 0x82:
    case 0x86:
    case 0x8F:
      length = 3;
      break;
    case 0x8E:
      length = 2;
      break;
    default:
      length = 1;  // the ones without operands, and every unknown opcode
  }
  return available >= length ? length : 0;
}

bool SimMpsse::Write(const std::uint8_t* bytes, std::size_t size, std::string&) {
  ++counts.writes;
  counts.bytesWritten += size;
  pending.insert(pending.end(), bytes, bytes + size);
  std::size_t at = 0;
  while (at < pending.size()) {
    const std::size_t length = CommandLength(pending.data() + at, pending.size() - at);
    if (length == 0) break;
    Execute(pending.data() + at);
    at += length;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

bool SimMpsse::Read(std::uint8_t* bytes, std::size_t size, std::string& error) {
  ++counts.reads;
  if (answers.size() < size) {
    error = "the adapter sent " + std::to_string(answers.size()) + " of " + std::to_string(size) +
            " bytes in time";
    answers.clear();
    return false;
  }
  for (std::size_t k = 0; k < size; ++k) {
    bytes[k] = answers.front();
    answers.pop_front();
  }
  counts.bytesRead += size;
  return true;
}

void SimMpsse::Execute(const std::uint8_t* command) {
  const std::uint8_t op = command[0];
  if (IsShift(op)) {
    Shift(op, command + 1);
    return;
  }
  switch (op) {
    case 0x80:
    case 0x82: {
      const unsigned shift = op == 0x82 ? 8 : 0;
      const std::uint16_t mask = static_cast<std::uint16_t>(0xFF << shift);
      outputs = static_cast<std::uint16_t>((outputs & ~mask) | (command[2] << shift));
      // An input keeps floating high; an output takes the value's bit.
      levels = static_cast<std::uint16_t>((levels & ~mask) | ((command[1] << shift) & (command[2] << shift)) |
                                          (~(command[2] << shift) & mask));
      Apply();
      return;
    }
    case 0x81:
    case 0x83: {
      const unsigned first = op == 0x83 ? 8 : 0;
      std::uint8_t value = 0;
      for (unsigned k = 0; k < 8; ++k) value = static_cast<std::uint8_t>(value | (PinLevel(first + k) << k));
      answers.push_back(value);
      return;
    }
    case 0x84:
      loopback = true;
      return;
    case 0x85:
      loopback = false;
      return;
    case 0x86:
      divisor = static_cast<std::uint16_t>(command[1] | (command[2] << 8));
      return;
    case 0x87:
      return;  // the answers are the host's at once here
    case 0x8A:
      divideBy5 = false;
      return;
    case 0x8B:
      divideBy5 = true;
      return;
    case 0x8C:
    case 0x8D:
    case 0x96:
    case 0x97:
      return;  // three-phase and adaptive clocking: no effect on the levels simulated
    case 0x8E:
      ClockOnly(static_cast<std::uint64_t>(command[1] & 0x07) + 1);
      return;
    case 0x8F:
      ClockOnly((static_cast<std::uint64_t>(command[1] | (command[2] << 8)) + 1) * 8);
      return;
    default:
      answers.push_back(badCommandEcho);
      answers.push_back(op);
  }
}

void SimMpsse::SetPin(unsigned pin, bool level) {
  if (!((outputs >> pin) & 1u)) return;  // an input: the engine drives nothing
  const std::uint16_t mask = static_cast<std::uint16_t>(1u << pin);
  levels = static_cast<std::uint16_t>(level ? (levels | mask) : (levels & ~mask));
}

bool SimMpsse::PinLevel(unsigned pin) {
  if ((outputs >> pin) & 1u) return (levels >> pin) & 1u;
  if (pin == mpsseTdo) {
    if (loopback) return (levels >> mpsseTdi) & 1u;
    // Pin 11, Busy: the board drives it with TDO inverted, and the PC's port
    // inverts Busy into status bit 7.
    return (board->Read(statusAddress) & 0x80) == 0;
  }
  if (pin == wiring.sdaRead) return (board->Read(statusAddress) & 0x08) != 0;
  return true;  // unconnected: the pull-up
}

// The registers a PC's port would need for the connector levels of the
// output pins; only a register that changes is written.
void SimMpsse::Apply() {
  const auto level = [this](unsigned pin) { return ((levels >> pin) & 1u) != 0; };
  const std::uint8_t newData =
      static_cast<std::uint8_t>((level(wiring.scl) ? 0x01 : 0) | (level(wiring.sda) ? 0x02 : 0));
  // Pin 14 (TCK) and pin 17 (TDI) are the inverted control bits 1 and 3,
  // pin 16 (TMS) control bit 2 as it is.
  const std::uint8_t newControl = static_cast<std::uint8_t>((level(mpsseTck) ? 0 : 0x02) |
                                                            (level(mpsseTms) ? 0x04 : 0) | (level(mpsseTdi) ? 0 : 0x08));
  if (newData != data) {
    data = newData;
    board->Write(dataAddress, data);
  }
  if (newControl != control) {
    control = newControl;
    board->Write(controlAddress, control);
  }
}

void SimMpsse::Edge(bool level) {
  SetPin(mpsseTck, level);
  Apply();
}

void SimMpsse::ClockOnly(std::uint64_t cycles) {
  const bool idle = (levels >> mpsseTck) & 1u;
  for (std::uint64_t k = 0; k < cycles; ++k) {
    Edge(!idle);
    Edge(idle);
  }
  counts.tckCycles += cycles;
}

void SimMpsse::Shift(std::uint8_t op, const std::uint8_t* operands) {
  const bool bits = op & bitMode;
  const std::size_t count = bits ? (operands[0] & 0x07) + 1u
                                 : (static_cast<std::size_t>(operands[0] | (operands[1] << 8)) + 1u) * 8u;
  const std::uint8_t* out = bits ? operands + 1 : operands + 2;
  const bool lsb = op & lsbFirst;
  const unsigned dataPin = (op & writeTms) ? mpsseTms : mpsseTdi;
  const bool writes = (op & (writeTdi | writeTms)) != 0;
  // A TMS command holds TDI at bit 7 of its byte, from its start.
  if (op & writeTms) SetPin(mpsseTdi, (out[0] >> 7) & 1u);
  const auto outBit = [&](std::size_t i) {
    const std::uint8_t byte = out[i / 8];
    return ((lsb ? byte >> (i % 8) : byte >> (7 - i % 8)) & 1u) != 0;
  };
  // Each cycle is the TCK pin leaving its rest level (edge 1) and coming back
  // (edge 2). Data goes out on the write edge; when that is edge 2, the
  // first bit is put out before the first edge.
  const bool idle = (levels >> mpsseTck) & 1u;
  const bool writeEdgeIsFirst = ((op & writeOnFalling) != 0) == idle;  // edge 1 falls when TCK rests high
  const bool readEdgeIsFirst = ((op & readOnFalling) != 0) == idle;
  if (writes && !writeEdgeIsFirst) SetPin(dataPin, outBit(0));
  Apply();
  std::uint8_t in = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool reads = (op & readTdo) != 0;
    bool sampled = false;
    if (reads && readEdgeIsFirst) sampled = PinLevel(mpsseTdo);
    Edge(!idle);
    if (writes && writeEdgeIsFirst) {
      SetPin(dataPin, outBit(i));
      Apply();
    }
    if (reads && !readEdgeIsFirst) sampled = PinLevel(mpsseTdo);
    Edge(idle);
    if (writes && !writeEdgeIsFirst && i + 1 < count) {
      SetPin(dataPin, outBit(i + 1));
      Apply();
    }
    if (op & readTdo) {
      // LSB first, bits come in at the top and move down: k bits of a bit
      // command end in bits 8-k to 7.
      in = lsb ? static_cast<std::uint8_t>((in >> 1) | (sampled ? 0x80 : 0))
               : static_cast<std::uint8_t>((in << 1) | (sampled ? 0x01 : 0));
      if (!bits && i % 8 == 7) answers.push_back(in);
    }
  }
  if ((op & readTdo) && bits) answers.push_back(in);
  counts.tckCycles += count;
}

std::unique_ptr<PortDriver> MakeSimFtdiFromEnvironment(const FtdiWiring& wiring, std::uint32_t tckHz,
                                                       std::string& error) {
  std::unique_ptr<PortDriver> board = MakeSimBoardFromEnvironment(error);
  if (board == nullptr) return nullptr;
  std::unique_ptr<FtdiDriver> driver =
      FtdiDriver::Start(std::make_unique<SimMpsse>(std::move(board), wiring), wiring, tckHz, error);
  if (driver == nullptr) error = "VELA_PORT=sim:ftdi: " + error;
  return driver;
}

}  // namespace vela::sim
