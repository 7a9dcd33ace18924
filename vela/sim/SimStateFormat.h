#ifndef VELA_SIM_SIMSTATEFORMAT_H
#define VELA_SIM_SIMSTATEFORMAT_H

#include <cstddef>
#include <string>

#include "vela/sim/SimTypes.h"

// The state file is plain text, one item per line, every line ended by a
// line feed, nothing else in the file:
//
//   VELA-SIM-STATE 1
//   chip xc95108                  (or xc9572)
//   decoder-index 3               (identification index, one hex digit)
//   decoder 00 <64 hex digits>    (8 lines: subaddresses 00, 20, ... e0)
//   ram 00000 <64 hex digits>     (4096 lines: addresses 00000, 00020, ... 1ffe0)
//   clock-value 062               (optional: the clock's value word, three hex digits)
//   clock-control 034             (optional: the clock's control word, likewise)
//
// A CPLD that in-system programming has touched adds its array and the
// configuration last loaded from it (files without these lines hold a blank
// part, as every file did before):
//
//   cpld-read-protect 0           (0 or 1)
//   cpld-write-protect 0
//   cpld-usercode 00000000        (eight hex digits)
//   cpld-fuses 0000 <64 hex digits>  (one line for each 32 ISP words, in fuse
//                                 order, that hold a programmed fuse; offsets
//                                 0000, 0020, ...; the chip's last line may be shorter)
//
// Each decoder or ram line holds the 32 bytes starting at its offset, two hex
// digits a byte; a cpld-fuses line holds one byte per word, whose bits above
// the word's fuses must be 0. Offsets are fixed-width hex. The keyed lines may come in any
// order, but each exactly once; a clock line is there only once the board's
// clock took a frame for that word (a file written before the clock was
// simulated has none, and is read as a board whose clock was never set). Hex digits of either case are read; the
// writer uses lower case. A changed layout gets a new version number.

namespace vela::sim::stateformat {

constexpr const char* magicLine = "VELA-SIM-STATE 1";
constexpr unsigned bytesPerLine = 32;
constexpr unsigned decoderBytes = 256;
constexpr unsigned decoderLines = decoderBytes / bytesPerLine;
constexpr unsigned ramLines = ramSize / bytesPerLine;
constexpr unsigned decoderOffsetDigits = 2;
constexpr unsigned ramOffsetDigits = 5;
constexpr unsigned fuseOffsetDigits = 4;
constexpr unsigned maxFuseWords = 9720;  // the XC95108's
constexpr unsigned maxFuseLines = (maxFuseWords + bytesPerLine - 1) / bytesPerLine;
static_assert(ramSize % bytesPerLine == 0 && ramSize - bytesPerLine <= 0xFFFFF,
              "the RAM must fill whole lines with five-digit offsets");

struct ChipName {
  Chip chip;
  const char* name;
};
constexpr ChipName chipNames[] = {{Chip::XC95108, "xc95108"}, {Chip::XC9572, "xc9572"}};

// The longest file the format allows.
constexpr std::size_t DataLineLength(std::size_t keyLength, unsigned offsetDigits) {
  return keyLength + 1 + offsetDigits + 1 + 2 * bytesPerLine + 1;
}
constexpr std::size_t maxFileSize =
    sizeof("VELA-SIM-STATE 1") +          // with its line feed in place of the NUL
    sizeof("chip xc95108") +              // the longer chip name
    sizeof("decoder-index f") +
    sizeof("clock-value 1ff") + sizeof("clock-control 1ff") +
    decoderLines * DataLineLength(sizeof("decoder") - 1, decoderOffsetDigits) +
    ramLines * DataLineLength(sizeof("ram") - 1, ramOffsetDigits) +
    sizeof("cpld-read-protect 0") + sizeof("cpld-write-protect 0") + sizeof("cpld-usercode 00000000") +
    maxFuseLines * DataLineLength(sizeof("cpld-fuses") - 1, fuseOffsetDigits);
// Reading stops past this, whatever the file holds, so that no file can make
// a run read (and hold) without end. Well above the longest valid file: a
// file only a little too long (CR-LF line ends, a line too many, a digit too
// many) is read and refused by the parser, which names its line and fault.
constexpr std::size_t readLimit = 2 * maxFileSize;

// Parses a whole file image into `state`, which is filled completely (and
// only then) when the file is valid; on failure `error` says why and which
// line, without the file name.
bool Parse(const std::string& contents, SimState& state, std::string& error);

// The file image of `state`, hex digits in lower case.
std::string Format(const SimState& state);

}  // namespace vela::sim::stateformat

#endif
