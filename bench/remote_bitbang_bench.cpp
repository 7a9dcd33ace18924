// The remote-bitbang server's protocol work without the network: command
// bytes as OpenOCD streams a long scan, carried out through the board's
// PPort on the simulated board, and on a driver that does nothing (the
// protocol and the port layer alone). Items are command bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "BitbangTraffic.h"
#include "vela/board/XCPort.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/serve/RemoteBitbangServer.h"

namespace {

// A port with nothing behind it.
class NullDriver : public vela::PortDriver {
 public:
  std::uint8_t Read(std::uint16_t) override { return 0; }
  void Write(std::uint16_t, std::uint8_t) override {}
};

void Feed(benchmark::State& state, vela::PortDriver& driver) {
  vela::ScopedPortDriver guard(driver);
  std::ostringstream errText;
  VelaError err(errText);
  JTAGPort port(&err, 1, XCPort::dataInvMask, XCPort::statusInvMask, XCPort::controlInvMask);
  const std::string bytes = vela::bench::ShiftDrTraffic(16384);
  std::string answers;
  std::int64_t fed = 0;
  for (auto _ : state) {
    vela::BitbangInterpreter interpreter(port);
    answers.clear();
    fed += static_cast<std::int64_t>(interpreter.Feed(bytes.data(), bytes.size(), answers));
    benchmark::DoNotOptimize(answers.data());
  }
  state.SetItemsProcessed(fed);
}

void BM_FeedOnSimulatedBoard(benchmark::State& state) {
  vela::sim::SimBoard board;
  Feed(state, board);
}
BENCHMARK(BM_FeedOnSimulatedBoard);

void BM_FeedOnNullDriver(benchmark::State& state) {
  NullDriver driver;
  Feed(state, driver);
}
BENCHMARK(BM_FeedOnNullDriver);

}  // namespace
