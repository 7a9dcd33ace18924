// A port-driver DLL that serves the simulated Vela Board, so that the real
// programs can be run through the DLL backend: the board is made from the
// VELA_SIM_* settings on the first call and destroyed when the DLL is
// unloaded, which writes its state file as VELA_PORT=sim does at exit.

#include <memory>
#include <string>

#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/support/Report.h"

namespace {

std::unique_ptr<vela::PortDriver> board;

// A setting the board refuses ends the program, as VELA_PORT=sim does.
vela::PortDriver& Board() {
  if (board == nullptr) {
    std::string error;
    board = vela::sim::MakeSimBoardFromEnvironment(error);
    if (board == nullptr) vela::ReportFatalAndEnd(vela::ProcessReporter(), error, '\n');
  }
  return *board;
}

}  // namespace

extern "C" {

__declspec(dllexport) unsigned char __stdcall DlPortReadPortUchar(unsigned long port) {
  return Board().Read(static_cast<std::uint16_t>(port));
}

__declspec(dllexport) void __stdcall DlPortWritePortUchar(unsigned long port, unsigned char value) {
  Board().Write(static_cast<std::uint16_t>(port), value);
}

}  // extern "C"
