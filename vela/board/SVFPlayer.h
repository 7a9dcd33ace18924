#ifndef VELA_BOARD_SVFPLAYER_H
#define VELA_BOARD_SVFPLAYER_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "vela/board/XCPort.h"

// Plays a line-oriented subset of SVF into the board's JTAG chain: SIR and
// SDR with TDI data, the HIR/HDR/TIR/TDR header and trailer patterns, RUNTEST
// as a timed wait; TRST, STATE, ENDIR IDLE and ENDDR IDLE are accepted and do
// nothing. TDO is never compared. A statement with an unknown command word,
// or one whose operands are malformed, stops the play with a fatal error.
// A stream without any statement is a minor error. True when the stream was
// played to its end and held a statement. A carriage return that ends a line
// is part of the line end.
bool PlaySVF(XCPort& board, std::istream& is);

// The same play for a program that shows its own progress and can be
// stopped: the callbacks take the place of the '+' marks, and the outcome is
// a value.
struct SubsetSVFCallbacks {
  // After each line, with the bytes of the stream consumed and the
  // statements carried out so far.
  std::function<void(std::uint64_t bytes, std::uint64_t statements)> progress;
  // Asked before each line: true stops the play there, the statement before
  // it carried out whole; the TAP is reset, as at the end of a play.
  std::function<bool()> cancel;
};

struct SubsetSVFResult {
  bool played = false;     // the stream was played to its end and held a statement
  bool cancelled = false;  // `cancel` stopped the play
  std::uint64_t lines = 0;       // lines carried out
  std::uint64_t statements = 0;  // of them, lines that held a command word
  std::uint64_t bytes = 0;       // bytes of the stream consumed by those lines
};

SubsetSVFResult PlaySVF(XCPort& board, std::istream& is, const SubsetSVFCallbacks& callbacks);

// Cuts the next word (separated by blanks and tabs only) off the front of
// line; line keeps what follows, starting with the separator. Empty when only
// blanks and tabs were left (line then becomes empty).
std::string NextWord(std::string& line);

// Bounds on operands read from a file, checked before anything is sized.
#if defined(VELA_FUZZ_BUILD)
// Fuzz builds take the same checks with a smaller bound, so that no input
// can make one run take seconds of simulated scanning.
constexpr long maxSVFScanLength = 4096;
#else
constexpr long maxSVFScanLength = 1000000;  // bits of one pattern or scan value
#endif
constexpr long maxSVFRunTestCount = 2147483647;  // microseconds (a 32-bit count)
constexpr std::size_t maxSVFLineLength = 399;  // longer lines are cut; the rest is the next line

#endif
