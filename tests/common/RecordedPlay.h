#ifndef VELA_TESTS_COMMON_RECORDEDPLAY_H
#define VELA_TESTS_COMMON_RECORDEDPLAY_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/TckPulses.h"
#include "vela/driver/Delay.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "vela/support/VelaError.h"

namespace vela::test {

// A board on the recording driver as it is at power-on, in Test-Logic-Reset.
struct PortAndBoard {
  explicit PortAndBoard(VelaError& err) : board(&err, 1) {}
  RecordingDriver port;
  ScopedPortDriver guard{port};
  XC95Port board;
};

// For tests of the SVF and XSVF players: a new board for every play, so that
// plays can be compared access by access, the waits asked for (none is
// waited), and the TMS and TDI of every TCK pulse recorded.
struct RecordedPlay : ::testing::Test {
  std::ostringstream errText;
  VelaError err{errText};
  std::unique_ptr<PortAndBoard> rig;
  std::vector<std::uint64_t> waits;
  delay::ScopedWaitObserver observer{[this](const delay::WaitPlan& plan) {
    waits.push_back(plan.microseconds);
    return false;
  }};

  RecordedPlay() { err.SetName("vela"); }

  void NewBoard() {
    rig.reset();
    rig = std::make_unique<PortAndBoard>(err);
    rig->port.ClearAccesses();
    waits.clear();
    errText.str("");
  }
  std::string Tms() const {
    const std::vector<Pulse> p = PulsesOf(rig->port);
    return TmsOf(p, 0, p.size());
  }
  std::string Tdi() const {
    const std::vector<Pulse> p = PulsesOf(rig->port);
    return TdiOf(p, 0, p.size());
  }
  TAPState State() { return rig->board.GetJTAGPort().GetTAPState(); }
};

}  // namespace vela::test

#endif
