#ifndef VELA_SIM_VCDWRITER_H
#define VELA_SIM_VCDWRITER_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vela::sim {

// A Value Change Dump of one-bit wires, timescale 1 ns, time from a monotonic
// clock. Every change gets its own timestamp, strictly after the previous
// one, so that a cause (TCK falling) always shows before its effect (TDO).
class VcdWriter {
 public:
  VcdWriter() = default;
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Creates `path` and writes the header and the initial values; false (with
  // the cause) when the file cannot be created or written.
  bool Open(const std::string& path, const std::vector<std::string>& names,
            const std::vector<bool>& initial, std::string& error);
  bool IsOpen() const { return file != nullptr; }

  // Written through at once; false (with the cause) when the write failed,
  // and the file is then closed and later changes are dropped.
  bool Change(unsigned wire, bool level, std::string& error);

  // Writes a closing timestamp after the last change, so that a viewer or a
  // decoder shows the last change too, then flushes and closes; false (with
  // the cause) when any write failed.
  bool Close(std::string& error);

 private:
  std::FILE* file = nullptr;
  std::string path;
  unsigned wires = 0;
  std::chrono::steady_clock::time_point start;
  std::uint64_t last = 0;

  std::uint64_t NextTime();
  bool Failed(std::string& error);
};

}  // namespace vela::sim

#endif
