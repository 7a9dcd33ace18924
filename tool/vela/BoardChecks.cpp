/*
 * Turns an IDCODE reading into either a finished "chip" step or one error line with a likely
 * cause. ChipIsKnown hands a code without a device name to ReportUnknownChip and passes its exit
 * status on; for a known chip, status is left as it was.
 */
#include "tool/vela/BoardChecks.h"

#include <cstdio>

namespace vela::cli {

int ReportUnknownChip(Session& session, const ChipReading& chip) {
  char text[200];
  if (chip.idcode == 0 || chip.idcode == 0xFFFFFFFFu) {
    std::snprintf(text, sizeof text,
                  "no chip answers on the JTAG chain: IDCODE reads 0x%08X (TDO stuck at %d: board not powered "
                  "or not connected?)",
                  static_cast<unsigned>(chip.idcode), chip.idcode == 0 ? 0 : 1);
  } else {
    // Bit 0 is dropped, then come 11, 16 and 4 bits: 0x19504093 splits into manufacturer 0x049,
    // part 0x9504, version 1.
    std::snprintf(text, sizeof text,
                  "unknown chip: IDCODE 0x%08X (manufacturer 0x%03X, part 0x%04X, version %u); expected an "
                  "XC9572 or XC95108",
                  static_cast<unsigned>(chip.idcode), static_cast<unsigned>((chip.idcode >> 1) & 0x7FF),
                  static_cast<unsigned>((chip.idcode >> 12) & 0xFFFF), static_cast<unsigned>(chip.idcode >> 28));
  }
  session.Error(text);
  return exitBoard;
}

bool ChipIsKnown(Session& session, int& status) {
  XC95Port& board = session.Board();
  Session::Step step(session, "chip");
  const ChipReading chip = ReadChip(board);
  if (chip.device != nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "%s (IDCODE 0x%08X)", chip.device, static_cast<unsigned>(chip.idcode));
    step.Done(text);
    return true;
  }
  status = ReportUnknownChip(session, chip);
  return false;
}

}  // namespace vela::cli
