/*
 * Records the level changes of a set of wires as a VCD waveform file. Open writes the header and
 * the starting levels at time 0 and starts the clock, Change adds a timestamp and a level, and
 * Close ends the file. Write errors are not looked at as they happen; Close reports them.
 */
#include "sim/VcdWriter.h"

#include <cerrno>
#include <cstring>

#include "support/Check.h"

namespace vela::sim {

namespace {

// Identifier codes: one printable character per wire, from '!' on.
char Code(unsigned wire) { return static_cast<char>('!' + wire); }

}  // namespace

VcdWriter::~VcdWriter() {
  // The result is dropped here, so a caller that wants to know of a failed write calls Close
  // itself.
  std::string ignored;
  Close(ignored);
}

bool VcdWriter::Open(const std::string& filePath, const std::vector<std::string>& names,
                     const std::vector<bool>& initial, std::string& error) {
  VELA_CHECK(names.size()==initial.size());
  // The codes run from '!' (33) to '~' (126), which makes 94: wire 0 is '!', wire 93 is '~'.
  VELA_CHECK(names.size()<=94);
  std::string ignored;
  Close(ignored);
  file = std::fopen(filePath.c_str(), "w");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  path = filePath;
  wires = static_cast<unsigned>(names.size());
  std::fputs("$version Vela Board simulator $end\n", file);
  std::fputs("$timescale 1 ns $end\n", file);
  std::fputs("$scope module vela_board $end\n", file);
  for (unsigned i = 0; i < wires; ++i) {
    std::fprintf(file, "$var wire 1 %c %s $end\n", Code(i), names[i].c_str());
  }
  std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file);
  for (unsigned i = 0; i < wires; ++i) {
    std::fprintf(file, "%c%c\n", initial[i] ? '1' : '0', Code(i));
  }
  std::fputs("$end\n", file);
  start = std::chrono::steady_clock::now();
  last = 0;
  return true;
}

void VcdWriter::Change(unsigned wire, bool level) {
  if (file == nullptr) return;
  VELA_CHECK(wire<wires);
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  // Times strictly increase even when the clock has not moved: two changes at 500 ns are written
  // as #500 and #501.
  last = now > last ? now : last + 1;
  std::fprintf(file, "#%llu\n%c%c\n", static_cast<unsigned long long>(last), level ? '1' : '0',
               Code(wire));
}

bool VcdWriter::Close(std::string& error) {
  if (file == nullptr) return true;
  // Read before fclose, after which the stream may not be used.
  bool good = std::ferror(file) == 0;
  if (std::fclose(file) != 0) good = false;
  file = nullptr;
  if (!good) error = "could not write the waveform file " + path;
  return good;
}

}  // namespace vela::sim
