// Drives the simulated board with arbitrary register traffic, as any program
// on the port could, with the waveform being recorded. Whatever the traffic,
// the board must not crash or reach an internal check, and the waveform file
// must be a well-formed Value Change Dump: the fixed header, then timestamps
// that strictly increase, each followed by one change of a declared wire.
//
// Input: pairs of bytes. The first picks the operation (bit 7: read instead
// of write; bits 0-1: data, status, control or an address with no port), the
// second is the value written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "vela/sim/SimBoard.h"

namespace {

constexpr std::uint16_t addresses[] = {0x378, 0x379, 0x37A, 0x278};
const char* const wireNames[] = {"TCK", "TMS", "TDI", "TDO", "SCL", "SDA", "CE", "OE", "WE"};
constexpr unsigned wireCount = sizeof wireNames / sizeof wireNames[0];

std::vector<std::string> Lines(const std::string& text) {
  if (text.empty() || text.back() != '\n') __builtin_trap();  // every line ends
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  return lines;
}

bool IsNumber(const std::string& text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A value change of one declared wire: "0" or "1", then its code.
bool IsChange(const std::string& line) {
  return line.size() == 2 && (line[0] == '0' || line[0] == '1') && line[1] >= '!' &&
         line[1] < static_cast<char>('!' + wireCount);
}

void CheckVcd(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  std::vector<std::string> header = {"$version Vela Board simulator $end", "$timescale 1 ns $end",
                                     "$scope module vela_board $end"};
  for (unsigned i = 0; i < wireCount; ++i) {
    header.push_back(std::string("$var wire 1 ") + static_cast<char>('!' + i) + " " + wireNames[i] + " $end");
  }
  for (const char* line : {"$upscope $end", "$enddefinitions $end", "#0", "$dumpvars"}) header.push_back(line);
  if (lines.size() < header.size() + wireCount + 1) __builtin_trap();
  std::size_t at = 0;
  for (const std::string& expected : header) {
    if (lines[at++] != expected) __builtin_trap();
  }
  for (unsigned i = 0; i < wireCount; ++i, ++at) {
    if (!IsChange(lines[at]) || lines[at][1] != static_cast<char>('!' + i)) __builtin_trap();
  }
  if (lines[at++] != "$end") __builtin_trap();
  unsigned long long last = 0;
  while (at < lines.size()) {
    const std::string& stamp = lines[at++];
    if (stamp.size() < 2 || stamp[0] != '#' || !IsNumber(stamp.substr(1))) __builtin_trap();
    const unsigned long long time = std::stoull(stamp.substr(1));
    if (time <= last) __builtin_trap();
    last = time;
    // A timestamp with no change after it may close the dump.
    if (at == lines.size()) break;
    if (!IsChange(lines[at++])) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = vela::fuzz::ScratchDir() + "/board.vcd";
  {
    vela::sim::SimBoard board;
    std::string error;
    if (!board.StartVcd(path, error)) __builtin_trap();
    for (std::size_t i = 0; i + 1 < size; i += 2) {
      const std::uint16_t address = addresses[data[i] & 3];
      if (data[i] & 0x80) {
        board.Read(address);
      } else {
        board.Write(address, data[i + 1]);
      }
    }
  }
  CheckVcd(vela::fuzz::ReadWhole(path));
  return 0;
}
