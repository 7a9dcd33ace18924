#ifndef VELA_SIM_SIMTAP_H
#define VELA_SIM_SIMTAP_H

#include <array>
#include <cstdint>

namespace vela::sim {

// The sixteen states of the IEEE 1149.1 TAP controller, numbered as they are
// usually listed beside the state diagram: the DR column, then the IR column.
enum TapState : std::uint8_t {
  TapTestLogicReset = 0,
  TapRunTestIdle = 1,
  TapSelectDRScan = 2,
  TapCaptureDR = 3,
  TapShiftDR = 4,
  TapExit1DR = 5,
  TapPauseDR = 6,
  TapExit2DR = 7,
  TapUpdateDR = 8,
  TapSelectIRScan = 9,
  TapCaptureIR = 10,
  TapShiftIR = 11,
  TapExit1IR = 12,
  TapPauseIR = 13,
  TapExit2IR = 14,
  TapUpdateIR = 15,
};

constexpr unsigned tapStateCount = 16;

// Successor on a TCK rising edge: tapNext[state][tms]. Typed from the state
// diagram, arc by arc, independently of the library's own table.
constexpr std::array<std::array<TapState, 2>, tapStateCount> tapNext{{
    {TapRunTestIdle, TapTestLogicReset},  // Test-Logic-Reset
    {TapRunTestIdle, TapSelectDRScan},    // Run-Test/Idle
    {TapCaptureDR, TapSelectIRScan},      // Select-DR-Scan
    {TapShiftDR, TapExit1DR},             // Capture-DR
    {TapShiftDR, TapExit1DR},             // Shift-DR
    {TapPauseDR, TapUpdateDR},            // Exit1-DR
    {TapPauseDR, TapExit2DR},             // Pause-DR
    {TapShiftDR, TapUpdateDR},            // Exit2-DR
    {TapRunTestIdle, TapSelectDRScan},    // Update-DR
    {TapCaptureIR, TapTestLogicReset},    // Select-IR-Scan
    {TapShiftIR, TapExit1IR},             // Capture-IR
    {TapShiftIR, TapExit1IR},             // Shift-IR
    {TapPauseIR, TapUpdateIR},            // Exit1-IR
    {TapPauseIR, TapExit2IR},             // Pause-IR
    {TapShiftIR, TapUpdateIR},            // Exit2-IR
    {TapRunTestIdle, TapSelectDRScan},    // Update-IR
}};

constexpr bool FiveTmsHighReachReset() {
  for (unsigned s = 0; s < tapStateCount; ++s) {
    TapState state = static_cast<TapState>(s);
    for (int i = 0; i < 5; ++i) state = tapNext[state][1];
    if (state != TapTestLogicReset) return false;
  }
  return true;
}

// The property every master's reset relies on.
static_assert(FiveTmsHighReachReset(), "five TMS-high clocks must reach Test-Logic-Reset");
static_assert(tapNext[TapShiftDR][0] == TapShiftDR && tapNext[TapShiftIR][0] == TapShiftIR &&
                  tapNext[TapPauseDR][0] == TapPauseDR && tapNext[TapPauseIR][0] == TapPauseIR &&
                  tapNext[TapRunTestIdle][0] == TapRunTestIdle,
              "Shift, Pause and Run-Test/Idle hold on TMS 0");

}  // namespace vela::sim

#endif
