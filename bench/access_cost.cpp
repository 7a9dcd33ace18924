// The work of the paths that stay one access at a time, on the simulated
// board that VELA_PORT=sim would give (so its settings hold: VELA_SIM_STATS,
// VELA_SIM_PORT_NS, VELA_SIM_VCD, faults), for access_cost.sh to count under
// callgrind: TAP moves of the fast shifter, and the remote-bitbang server's
// line changes as OpenOCD streams them.
//   access_cost tap|lines COUNT
// Prints the port writes and reads made, so that the script can divide the
// instructions of two sizes by the difference of their writes.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "BitbangTraffic.h"
#include "vela/board/XCPort.h"
#include "vela/driver/PortDriver.h"
#include "vela/ports/JTAGShifter.h"
#include "vela/serve/RemoteBitbangServer.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimTap.h"

namespace {

// Round trips Run-Test/Idle -> Shift-DR -> Pause-DR -> Shift-IR -> Run-Test/Idle:
// every move the SVF player and the RAM transfers make between scans.
void TapMoves(JTAGPort& port, long count) {
  JTAGShifter shifter(port);
  shifter.GoToState(RunTestIdle);
  for (long i = 0; i < count; ++i) {
    shifter.GoToState(ShiftDR);
    shifter.GoToState(PauseDR);
    shifter.GoToState(ShiftIR);
    shifter.GoToState(RunTestIdle);
  }
}

// Shift-DR bits as OpenOCD's remote_bitbang sends them; 4,096 bits made once
// and fed `count` times, so that making them is start-up. The TAP is taken
// to Shift-DR first (from Test-Logic-Reset, the fresh board's state: TMS 0, 1, 0, 0), where the bits'
// TMS 0 keeps it.
void LineChanges(JTAGPort& port, long count) {
  const std::string bytes = vela::bench::ShiftDrTraffic(4096);
  vela::BitbangInterpreter interpreter(port);
  std::string answers;
  answers.reserve(1024);
  const std::string toShiftDr = "04" "26" "04" "04";
  interpreter.Feed(toShiftDr.data(), toShiftDr.size(), answers);
  for (long i = 0; i < count; ++i) {
    answers.clear();
    interpreter.Feed(bytes.data(), bytes.size(), answers);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "tap" && mode != "lines") {
    std::fprintf(stderr, "access_cost: usage: access_cost tap|lines COUNT\n");
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  ::setenv("VELA_SIM_STATE", "none", 0);
  std::string error;
  std::unique_ptr<vela::PortDriver> board = vela::sim::MakeSimBoardFromEnvironment(error);
  if (!board) {
    std::fprintf(stderr, "access_cost: %s\n", error.c_str());
    return 1;
  }
  // The board counts its own accesses: no wrapper's call in the way.
  auto* sim = dynamic_cast<vela::sim::SimBoard*>(board.get());
  if (sim == nullptr) {
    std::fprintf(stderr, "access_cost: the simulated board is not a SimBoard\n");
    return 1;
  }
  {
    vela::ScopedPortDriver guard(*board);
    std::ostringstream errText;
    VelaError err(errText);
    JTAGPort port(&err, 1, XCPort::dataInvMask, XCPort::statusInvMask, XCPort::controlInvMask);
    if (mode == "tap") {
      TapMoves(port, count);
    } else {
      LineChanges(port, count);
      // The figure is Shift-DR's only if the bits were clocked there.
      if (sim->GetTapState() != vela::sim::TapShiftDR) {
        std::fprintf(stderr, "access_cost: the line changes did not stay in Shift-DR\n");
        return 1;
      }
    }
  }
  std::printf("%s %ld: %llu writes, %llu reads\n", mode.c_str(), count,
              static_cast<unsigned long long>(sim->Writes()), static_cast<unsigned long long>(sim->Reads()));
  return 0;
}
