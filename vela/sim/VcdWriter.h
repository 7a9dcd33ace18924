#ifndef VELA_SIM_VCDWRITER_H
#define VELA_SIM_VCDWRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vela::sim {

// A Value Change Dump of one-bit wires, timescale 1 ns, on the simulated
// board's clock (the caller gives the time, in nanoseconds, with every call;
// the dump's time 0 is the time given to Open). Every change gets its own
// timestamp, strictly after the previous one, so that a cause (TCK falling)
// always shows before its effect (TDO) even within one port access.
class VcdWriter {
 public:
  VcdWriter() = default;
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Creates `path` and writes the header and the initial values; false (with
  // the cause) when the file cannot be created or written.
  bool Open(const std::string& path, const std::vector<std::string>& names,
            const std::vector<bool>& initial, std::uint64_t nowNs, std::string& error);
  bool IsOpen() const { return file != nullptr; }

  // Written through at once; false (with the cause) when the write failed,
  // and the file is then closed and later changes are dropped.
  bool Change(unsigned wire, bool level, std::uint64_t nowNs, std::string& error);

  // Writes a closing timestamp after the last change, so that a viewer or a
  // decoder shows the last change too, then flushes and closes; false (with
  // the cause) when any write failed.
  bool Close(std::uint64_t nowNs, std::string& error);

 private:
  std::FILE* file = nullptr;
  std::string path;
  unsigned wires = 0;
  std::uint64_t start = 0;
  std::uint64_t last = 0;

  std::uint64_t NextTime(std::uint64_t nowNs);
  bool Failed(std::string& error);
};

}  // namespace vela::sim

#endif
