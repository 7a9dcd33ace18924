#ifndef VELA_TESTS_COMMON_SERVER_IN_PROCESS_H
#define VELA_TESTS_COMMON_SERVER_IN_PROCESS_H

// The remote-bitbang server run in the test's own process on the simulated
// board, behind a port that can be slowed to a real one's pace; its log
// lines kept for the test. For the server's integration tests and the slow
// ones. POSIX only, as the server's tests are.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "vela/board/XCPort.h"
#include "vela/driver/PortDriver.h"
#include "vela/serve/RemoteBitbangServer.h"
#include "vela/sim/SimBoard.h"

namespace vela::test {

using ServerClock = std::chrono::steady_clock;

// The simulated board behind a port that takes at least `ns` per access, as
// a real parallel port does (about 1 us); the pace can change while the
// server runs.
class SlowPort : public vela::PortDriver {
 public:
  explicit SlowPort(vela::PortDriver& board, std::uint64_t ns) : board(board), ns(ns) {}
  std::uint8_t Read(std::uint16_t address) override {
    Pace();
    return board.Read(address);
  }
  void Write(std::uint16_t address, std::uint8_t value) override {
    Pace();
    board.Write(address, value);
  }
  void SetPace(std::uint64_t newNs) { ns = newNs; }

 private:
  void Pace() {
    const auto end = ServerClock::now() + std::chrono::nanoseconds(ns.load(std::memory_order_relaxed));
    while (ServerClock::now() < end) {
    }
  }
  vela::PortDriver& board;
  std::atomic<std::uint64_t> ns;
};

class ServerInProcess : public testing::Test {
 protected:
  void Start(std::uint64_t portNs = 0, unsigned sendTimeoutMs = 10000) {
    slow = std::make_unique<SlowPort>(board, portNs);
    route = std::make_unique<vela::ScopedPortDriver>(*slow);
    jtag = std::make_unique<JTAGPort>(&err, 1, XCPort::dataInvMask, XCPort::statusInvMask, XCPort::controlInvMask);
    options.listen.port = 0;
    options.sendTimeoutMs = sendTimeoutMs;
    server = std::thread([this] {
      vela::ServeRemoteBitbang(*jtag, options, stop, &err, [this](const std::string& line) {
        std::lock_guard<std::mutex> hold(logLock);
        log += line + "\n";
      });
    });
    const std::string listening = "listening on 127.0.0.1:";
    ASSERT_TRUE(WaitForLog(listening, 120));  // valgrind on a loaded machine starts slowly
    std::lock_guard<std::mutex> hold(logLock);
    port = std::atoi(log.c_str() + log.find(listening) + listening.size());
    ASSERT_GT(port, 0);
  }
  void TearDown() override {
    stop = 1;
    if (server.joinable()) server.join();
  }
  bool WaitForLog(const std::string& text, int seconds, std::size_t from = 0) {
    const auto end = ServerClock::now() + std::chrono::seconds(seconds);
    while (ServerClock::now() < end) {
      {
        std::lock_guard<std::mutex> hold(logLock);
        if (log.find(text, from) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string Log() {
    std::lock_guard<std::mutex> hold(logLock);
    return log;
  }
  // The processor time the server's thread has used.
  std::chrono::nanoseconds ServerCpu() {
    clockid_t id;
    timespec used{};
    if (pthread_getcpuclockid(server.native_handle(), &id) != 0 || clock_gettime(id, &used) != 0) return {};
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
  }

  vela::sim::SimBoard board;
  std::unique_ptr<SlowPort> slow;
  std::unique_ptr<vela::ScopedPortDriver> route;
  std::ostringstream errText;
  VelaError err{errText};
  std::unique_ptr<JTAGPort> jtag;  // made once the port is routed: it reads the port at once
  vela::RemoteBitbangOptions options;
  volatile std::sig_atomic_t stop = 0;
  std::thread server;
  std::mutex logLock;
  std::string log;
  int port = 0;
};

}  // namespace vela::test

#endif
