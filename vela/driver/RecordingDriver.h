#ifndef VELA_DRIVER_RECORDINGDRIVER_H
#define VELA_DRIVER_RECORDINGDRIVER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <vector>

#include "vela/driver/PortDriver.h"

namespace vela {

// One port access as the driver saw it.
struct PortAccess {
  enum Kind : char { Read = 'R', Write = 'W' };

  Kind kind;
  std::uint16_t address;
  std::uint8_t value;  // the byte written, or the byte the read gave

  bool operator==(const PortAccess& other) const {
    return kind == other.kind && address == other.address && value == other.value;
  }
  bool operator!=(const PortAccess& other) const { return !(*this == other); }
};

// Selects the recording driver's pass-through constructor.
struct PassThroughTag {};
inline constexpr PassThroughTag passThrough{};

// Prints "W 0x37a 0x0e", so a failed comparison shows the traffic.
std::ostream& operator<<(std::ostream& os, const PortAccess& access);

// The test backend: records every access, in order. By itself it models the
// three registers of one parallel port: data and control read back the last
// byte written (0x00 at the start), status gives scripted values, then a
// default, or what a callback computes. Accesses to any other address are
// recorded too; their reads give 0xFF, as an absent port's do. Built on
// another driver (for example the simulated board) with
// RecordingDriver(passThrough, board), it forwards every access to it and
// records what passed.
class RecordingDriver : public PortDriver {
 public:
  static constexpr std::uint16_t defaultBase = 0x378;

  // Computes the status byte from the data and control registers' contents.
  using StatusFunction = std::function<std::uint8_t(std::uint8_t data, std::uint8_t control)>;

  explicit RecordingDriver(std::uint16_t base = defaultBase);
  RecordingDriver(PassThroughTag, PortDriver& next);
  RecordingDriver(const RecordingDriver&) = delete;
  RecordingDriver& operator=(const RecordingDriver&) = delete;

  std::uint8_t Read(std::uint16_t address) override;
  void Write(std::uint16_t address, std::uint8_t value) override;
  // Passed on to the board it is built on; by itself, the host's.
  std::uint64_t NowNs() override;
  std::uint64_t Wait(std::uint64_t ns, WaitKind kind) override;

  // Status reads take these values first, one per read, in order ...
  void QueueStatus(std::initializer_list<std::uint8_t> values);
  // ... and then this one (0x00 unless set).
  void SetDefaultStatus(std::uint8_t value);
  // While set, the callback gives every status byte instead.
  void SetStatusFunction(StatusFunction function);

  // A port that does not hold what was written: control bits in `mask` read
  // as `levels` whatever was written to them.
  void HoldControlBits(std::uint8_t mask, std::uint8_t levels);

  // Register contents, set and seen without an access being recorded.
  void PresetData(std::uint8_t value) { data = value; }
  std::uint8_t GetData() const { return data; }
  std::uint8_t GetControl() const { return control; }

  const std::vector<PortAccess>& GetAccesses() const { return accesses; }
  void ClearAccesses() { accesses.clear(); }
  // The bytes written to one address, in order.
  std::vector<std::uint8_t> WrittenValues(std::uint16_t address) const;
  std::size_t CountAccesses(PortAccess::Kind kind, std::uint16_t address) const;

 private:
  std::uint8_t ModelRead(std::uint16_t address);
  std::uint8_t NextStatus();

  PortDriver* next;
  std::uint16_t base;
  std::uint8_t data = 0x00;
  std::uint8_t control = 0x00;
  std::uint8_t heldMask = 0x00;
  std::uint8_t heldLevels = 0x00;
  std::deque<std::uint8_t> scriptedStatus;
  std::uint8_t defaultStatus = 0x00;
  StatusFunction statusFunction;
  std::vector<PortAccess> accesses;
};

}  // namespace vela

#endif
