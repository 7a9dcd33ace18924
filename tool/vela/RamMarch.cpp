#include "tool/vela/RamMarch.h"

#include <vector>

#include "vela/board/FastRAM.h"
#include "vela/support/Interrupt.h"

namespace vela::cli {

// The passes: 00 written; read as 00, FF written; read as FF, 00 written;
// read as 00, the address pattern written; the address pattern read.
namespace {

struct MarchPass {
  int check;  // the value read first: -1 none, -2 the address pattern
  int write;  // the value written then: the same codes
};
constexpr MarchPass marchPasses[] = {{-1, 0x00}, {0x00, 0xFF}, {0xFF, 0x00}, {0x00, -2}, {-2, -1}};

std::uint8_t AddressPattern(std::uint32_t a) { return static_cast<std::uint8_t>(a ^ (a >> 8) ^ (a >> 16) ^ 0x5A); }

}  // namespace

std::uint64_t MarchBytes(std::uint32_t from, std::uint32_t to, bool reads) {
  std::uint64_t n = 0;
  for (const MarchPass& p : marchPasses) n += ((reads ? p.check : p.write) != -1) ? to - from : 0;
  return n;
}

MarchResult MarchRAM(XC95Port& board, std::uint32_t from, std::uint32_t to,
                     const std::function<void(std::uint64_t)>& progress) {
  const std::uint32_t size = to - from;
  std::vector<std::uint8_t> bytes(size);
  MarchResult result;
  VelaError& err = *board.GetJTAGPort().GetErr();
  const int minorBefore = err.GetNumErrors(VelaErrorMinor);
  std::uint64_t done = 0;
  auto report = [&](std::uint64_t n) {
    if (progress) progress(done + n);
    return !vela::Interrupted();
  };
  const auto stopped = [&](const RAMTransferResult& moved) {
    if (moved.complete) return false;
    result.interrupted = vela::Interrupted();  // else the board could not be set up
    result.bytesMoved = done + moved.bytesDone;
    return true;
  };
  for (const MarchPass& p : marchPasses) {
    if (p.check != -1) {
      if (stopped(FastReadRAM(board, from, bytes.data(), size, report))) return result;
      done += size;
      for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint32_t a = from + i;
        const std::uint8_t want = p.check == -2 ? AddressPattern(a) : static_cast<std::uint8_t>(p.check);
        if (bytes[i] != want && result.wrong++ == 0) result.firstWrong = a;
      }
    }
    if (p.write != -1) {
      for (std::uint32_t i = 0; i < size; ++i) {
        bytes[i] = p.write == -2 ? AddressPattern(from + i) : static_cast<std::uint8_t>(p.write);
      }
      if (stopped(FastWriteRAM(board, from, bytes.data(), size, report))) return result;
      done += size;
    }
  }
  result.bytesMoved = done;
  result.complete = true;
  result.sampledWrong = err.GetNumErrors(VelaErrorMinor) != minorBefore;
  return result;
}

}  // namespace vela::cli
