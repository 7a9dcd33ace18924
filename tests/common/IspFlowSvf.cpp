/*
 * Builds the text of a CPLD programming run, and gives the tests a design to feed it and the array
 * to expect afterwards. The text is written front to back into one stream, with the enable and
 * exit statements between the phases. Status and read-back come out one scan late, so programming
 * or verifying N words takes N + 1 scans.
 */
#include "common/IspFlowSvf.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "vela/sim/SimCpld.h"

namespace vela::test {

namespace {

using vela::sim::Chip;

std::string Hex(std::uint64_t value, unsigned bits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llx", static_cast<int>((bits + 3) / 4), static_cast<unsigned long long>(value));
  return text;
}

// Packs the 27-bit scan word: address from bit 10 up, data in bits 9 to 2, control in bits 1 and
// 0. Address 0x4C with data 0x21 and control 2 gives 0x13000 | 0x84 | 2 = 0x13086, printed by Hex
// in seven digits as 0013086.
std::uint64_t Word(std::uint32_t address, std::uint8_t data, unsigned control) {
  return static_cast<std::uint64_t>(address) << 10 | static_cast<std::uint64_t>(data) << 2 | control;
}

std::string Sdr27(std::uint64_t tdi) { return "SDR 27 TDI (" + Hex(tdi, 27) + ")"; }

std::string Sdr27(std::uint64_t tdi, std::uint64_t tdo, std::uint64_t mask) {
  return Sdr27(tdi) + " TDO (" + Hex(tdo, 27) + ") MASK (" + Hex(mask, 27) + ")";
}

}  // namespace

std::string IspFlowSvf(Chip chip, std::vector<IspWord> words, const IspFlowOptions& options) {
  const vela::sim::IspDevice& device = vela::sim::IspDeviceOf(chip);
  std::sort(words.begin(), words.end());
  // With 6 function blocks the scan has 10 bits and the value is (1 << 7) - 1, printed as 07f.
  const unsigned enableLength = device.functionBlocks + 4;
  // ISPENABLE: all ones but the top three bits.
  const std::string enable = "SIR 8 TDI (e8);\nSDR " + std::to_string(enableLength) + " TDI (" +
                             Hex((1u << (enableLength - 3)) - 1, enableLength) + ");\n";
  const std::string exit = "SIR 8 TDI (f0);\nRUNTEST 100 TCK;\n";
  char pulse[32];
  if (options.waitsInClocks) {
    std::snprintf(pulse, sizeof pulse, "RUNTEST %llu TCK;\n", static_cast<unsigned long long>(device.programNs / 1000));
  } else {
    std::snprintf(pulse, sizeof pulse, "RUNTEST %.1E SEC;\n", static_cast<double>(device.programNs) / 1e9);
  }
  // A caller's text gets only a line end added, so it must be a whole statement with its
  // semicolon. At one clock a microsecond, 1.3 s is 1300000 clocks.
  const std::string eraseWait = !options.eraseWait.empty() ? options.eraseWait + "\n"
                                : options.waitsInClocks    ? "RUNTEST 1300000 TCK;\n"
                                                           : "RUNTEST 1.3E0 SEC;\n";
  const std::string programWait = options.programWait.empty() ? std::string(pulse) : options.programWait + "\n";
  std::ostringstream svf;
  svf << "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n";
  svf << "SIR 8 TDI (fe);\nSDR 32 TDI (00000000) TDO (" << Hex(vela::sim::LayoutOf(chip).idcode, 32)
      << ") MASK (0fffffff);\n";
  // Mask e3 compares bits 7 to 5 and 1 to 0; bits 4 to 2 may read as anything.
  svf << "SIR 8 TDI (ff) TDO (01) MASK (e3);\n";
  svf << enable;
  if (options.erase) {
    svf << "SIR 8 TDI (ed);\n";
    for (std::uint32_t area : {0x00FFFu, 0x01FFFu}) {
      const std::uint64_t word = Word(area, 0xFF, 2);
      // The second shift of the same word is there for what it brings out: both status bits must
      // be 1 after the wait.
      svf << Sdr27(word) << ";\n" << eraseWait << Sdr27(word, 3, 3) << ";\n";
    }
    svf << exit << enable;
  }
  svf << "SIR 8 TDI (ea);\n";
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint64_t word = Word(words[i].first, words[i].second, 2);
    svf << (i == 0 ? Sdr27(word) : Sdr27(word, 3, 3)) << ";\n" << programWait;
  }
  // The last word has no successor to bring out its status, so it is shifted once more.
  if (!words.empty()) svf << Sdr27(Word(words.back().first, words.back().second, 2), 3, 3) << ";\n";
  svf << exit << enable;
  svf << "SIR 8 TDI (ee);\n";
  // The extra turn repeats the last word to read it back. The test for an empty list must stay:
  // size() - 1 would wrap round.
  for (std::size_t i = 0; !words.empty() && i <= words.size(); ++i) {
    const IspWord& shifted = words[std::min(i, words.size() - 1)];
    const std::uint64_t word = Word(shifted.first, shifted.second, 2);
    if (i == 0) {
      svf << Sdr27(word) << ";\n";
    } else {
      // The write-protect fuse (row 68, column 0, bit 6) is not compared.
      const IspWord& previous = words[i - 1];
      // The & 0x1FFF drops the block number, so this holds for row 68 of any block. Data bit 6
      // sits at scan bit 8, hence the mask without 0x100.
      const bool writeProtectWord = (previous.first & 0x1FFF) == 68u << 5;
      svf << Sdr27(word, Word(previous.first, previous.second, 3), writeProtectWord ? 0x7FFFEFF : 0x7FFFFFF)
          << ";\n";
    }
    svf << "RUNTEST 1 TCK;\n";
  }
  svf << exit << "SIR 8 TDI (ff);\n";
  return svf.str();
}

std::vector<IspWord> SmallIspDesign(Chip chip) {
  std::vector<IspWord> words{{0x00000, 0x5A}, {0x0004C, 0x21}, {0x008F4, 0x3E}, {0x01000, 0x7E},
                             {0x0118C, 0x40}, {0x000C1, 0x15}, {0x02000, 0x00}, {0x000C0, 0x3F}};
  if (chip == Chip::XC95108) words.push_back({0xA000 | 0x1000 | 0x500, 0x01});  // FB5's UIM, sub 5
  return words;
}

unsigned LineOf(const std::string& svf, const std::string& text) {
  std::istringstream in(svf);
  unsigned number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find(text) != std::string::npos) return number;
  }
  return 0;
}

std::vector<std::uint8_t> ProgrammedArray(Chip chip, const std::vector<IspWord>& words) {
  std::vector<std::uint8_t> array(vela::sim::IspWordCount(chip));
  for (unsigned i = 0; i < array.size(); ++i) {
    array[i] = static_cast<std::uint8_t>((1u << vela::sim::IspWordWidth(chip, i)) - 1);
  }
  // Programming can only clear bits, so words at one address combine by AND. The index is
  // dereferenced unchecked: each address must exist on the chip.
  for (const IspWord& word : words) array[*vela::sim::IspWordIndex(chip, word.first)] &= word.second;
  return array;
}

}  // namespace vela::test
