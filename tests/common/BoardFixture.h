#ifndef VELA_TESTS_COMMON_BOARDFIXTURE_H
#define VELA_TESTS_COMMON_BOARDFIXTURE_H

#include <sstream>

#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/support/VelaError.h"

namespace vela::test {

// An XC95 board on port 1 of `Driver`, installed for the fixture's lifetime,
// with an error reporter that writes into `errText`.
template <typename Driver>
struct BoardOn {
  Driver driver;
  ScopedPortDriver guard{driver};
  std::ostringstream errText;
  VelaError err{errText};
  XC95Port board{&err, 1};
};

using RecordedBoard = BoardOn<RecordingDriver>;  // unit tests: every access written down
// Integration tests: the simulated Vela Board, its waits fast (they move the
// board's clock without sleeping).
struct SimulatedBoard : BoardOn<sim::SimBoard> {
  SimulatedBoard() { driver.SetFastWaits(true); }
};

// The simulated Vela Board with the chip given, its waits real, and an XC95
// board on port 1 of it (`sim` named for the tests that look inside it).
struct OnSimBoard {
  explicit OnSimBoard(sim::Chip chip = sim::Chip::XC95108) : sim(chip) {}
  sim::SimBoard sim;
  ScopedPortDriver guard{sim};
  std::ostringstream errText;
  VelaError err{errText};
  XC95Port board{&err, 1};
};

}  // namespace vela::test

#endif
