#ifndef VELA_TOOL_VELA_RAMMARCH_H
#define VELA_TOOL_VELA_RAMMARCH_H

#include <cstdint>
#include <functional>

#include "vela/board/XC95Port.h"

namespace vela::cli {

// What a march over RAM[from, to) found.
struct MarchResult {
  std::uint64_t wrong = 0;      // bytes read other than written
  std::uint32_t firstWrong = 0;  // the first of them
  bool sampledWrong = false;     // an address read back on the pins other than driven (reported by the library)
  bool interrupted = false;      // a signal stopped it after `bytesMoved` bytes
  bool complete = false;         // every pass ran
  std::uint64_t bytesMoved = 0;  // bytes written and read
};

// A march in whole-range passes on the fast RAM transfers, which move in one
// direction a transfer: 00 written; read as 00, FF written; read as FF, 00
// written; read as 00, each byte's own address pattern written; the pattern
// read, which catches two addresses landing on one cell. The per-cell
// read-then-write order of a textbook march is not kept: a coupling fault
// between neighbouring cells can go unseen. `progress` gets the bytes moved
// so far. Ctrl-C or SIGTERM stops it after the byte in progress.
MarchResult MarchRAM(XC95Port& board, std::uint32_t from, std::uint32_t to,
                     const std::function<void(std::uint64_t)>& progress = {});
// The bytes a march over [from, to) writes (reads false) or reads (true).
std::uint64_t MarchBytes(std::uint32_t from, std::uint32_t to, bool reads);

}  // namespace vela::cli

#endif
