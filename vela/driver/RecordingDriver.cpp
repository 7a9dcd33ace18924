/*
 * Logs port accesses and answers them either from a small register model or from a wrapped driver;
 * whether next is null decides which. When forwarding, the model's registers, script and callback
 * play no part. Scan is inherited, so a scan reaches the log as single reads and writes, and the
 * wrapped driver's own Scan is not called.
 */
#include "vela/driver/RecordingDriver.h"

#include <iomanip>
#include <ostream>
#include <utility>

namespace vela {

std::ostream& operator<<(std::ostream& os, const PortAccess& access) {
  const std::ios_base::fmtflags flags = os.flags();
  const char fill = os.fill('0');
  // The width applies to one item only, so it is set again for the value; the cast to unsigned
  // keeps the byte from printing as a character.
  os << static_cast<char>(access.kind) << " 0x" << std::hex << std::setw(3) << access.address << " 0x"
     << std::setw(2) << static_cast<unsigned>(access.value);
  os.fill(fill);
  os.flags(flags);
  return os;
}

RecordingDriver::RecordingDriver(std::uint16_t base) : next(nullptr), base(base) {}

RecordingDriver::RecordingDriver(PassThroughTag, PortDriver& next) : next(&next), base(defaultBase) {}

std::uint8_t RecordingDriver::Read(std::uint16_t address) {
  const std::uint8_t value = next != nullptr ? next->Read(address) : ModelRead(address);
  accesses.push_back({PortAccess::Read, address, value});
  return value;
}

void RecordingDriver::Write(std::uint16_t address, std::uint8_t value) {
  accesses.push_back({PortAccess::Write, address, value});
  if (next != nullptr) {
    next->Write(address, value);
  } else if (address == base) {
    data = value;
  } else if (address == base + 2) {
    control = value;
  }
}

std::uint64_t RecordingDriver::NowNs() { return next != nullptr ? next->NowNs() : PortDriver::NowNs(); }

std::uint64_t RecordingDriver::Wait(std::uint64_t ns, WaitKind kind) {
  return next != nullptr ? next->Wait(ns, kind) : PortDriver::Wait(ns, kind);
}

std::uint8_t RecordingDriver::ModelRead(std::uint16_t address) {
  if (address == base) return data;
  if (address == base + 1) return NextStatus();
  // Held bits come from heldLevels, the rest from control: with control 0x0F, mask 0x04 and levels
  // 0x00 the read gives 0x0B, while GetControl still returns 0x0F.
  if (address == base + 2) return static_cast<std::uint8_t>((control & ~heldMask) | (heldLevels & heldMask));
  return 0xFF;
}

std::uint8_t RecordingDriver::NextStatus() {
  // The callback comes first, and queued values stay unread while it is set.
  if (statusFunction) return statusFunction(data, control);
  if (scriptedStatus.empty()) return defaultStatus;
  const std::uint8_t value = scriptedStatus.front();
  scriptedStatus.pop_front();
  return value;
}

void RecordingDriver::QueueStatus(std::initializer_list<std::uint8_t> values) {
  scriptedStatus.insert(scriptedStatus.end(), values.begin(), values.end());
}

void RecordingDriver::SetDefaultStatus(std::uint8_t value) { defaultStatus = value; }

void RecordingDriver::SetStatusFunction(StatusFunction function) { statusFunction = std::move(function); }

// Replaces any earlier hold; a mask of 0 ends it.
void RecordingDriver::HoldControlBits(std::uint8_t mask, std::uint8_t levels) {
  heldMask = mask;
  heldLevels = levels;
}

std::vector<std::uint8_t> RecordingDriver::WrittenValues(std::uint16_t address) const {
  std::vector<std::uint8_t> values;
  for (const PortAccess& a : accesses) {
    if (a.kind == PortAccess::Write && a.address == address) values.push_back(a.value);
  }
  return values;
}

std::size_t RecordingDriver::CountAccesses(PortAccess::Kind kind, std::uint16_t address) const {
  std::size_t n = 0;
  for (const PortAccess& a : accesses) {
    if (a.kind == kind && a.address == address) ++n;
  }
  return n;
}

}  // namespace vela
