// The remote-bitbang server under load and abuse, served in this process on
// the simulated board: a port slower than the client, a client that never
// reads, a process out of descriptors. OpenOCD is the client where a real
// one is needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/LoopbackClient.h"
#include "common/Portable.h"
#include "common/Subprocess.h"
#include "vela/board/XCPort.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/serve/RemoteBitbangServer.h"

namespace {

using vela::test::UnderValgrind;

using Clock = std::chrono::steady_clock;

// The simulated board behind a port that takes at least `ns` per access, as
// a real parallel port does (about 1 us).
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

 private:
  void Pace() {
    const auto end = Clock::now() + std::chrono::nanoseconds(ns);
    while (Clock::now() < end) {
    }
  }
  vela::PortDriver& board;
  std::uint64_t ns;
};

// A raw protocol client; reads give up after `timeoutSeconds`.
class Client : public vela::test::LoopbackClient {
 public:
  explicit Client(int port, int timeoutSeconds = 5) : LoopbackClient(port, timeoutSeconds) {}

  // A small receive window, so that answers back up soon.
  void ShrinkReceiveBuffer() {
    const int size = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  // Sends 'R' without waiting for as long as the socket takes them.
  std::size_t SendReadsUntilFull(std::chrono::milliseconds within) {
    const std::string reads(64 * 1024, 'R');
    std::size_t total = 0;
    const auto end = Clock::now() + within;
    while (Clock::now() < end) {
      const ssize_t n = send(fd, reads.data(), reads.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) total += static_cast<std::size_t>(n);
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return total;
  }
  // True when the server closed the connection (not a read timing out); the
  // bytes still in the way are read past.
  bool ClosedByServer() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }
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
    ASSERT_TRUE(WaitForLog(listening, 10));
    std::lock_guard<std::mutex> hold(logLock);
    port = std::atoi(log.c_str() + log.find(listening) + listening.size());
    ASSERT_GT(port, 0);
  }
  void TearDown() override {
    stop = 1;
    if (server.joinable()) server.join();
  }
  bool WaitForLog(const std::string& text, int seconds, std::size_t from = 0) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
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

// A client that sends reads and never takes their answers: while its answers
// wait, other clients are still refused, and after the time limit it is
// dropped and the next one is served.

TEST_F(ServerInProcess, AClientThatNeverReadsIsDroppedAndOthersAreAnsweredMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(Start(0, 1000));
  Client greedy(port);
  greedy.ShrinkReceiveBuffer();
  ASSERT_TRUE(greedy.Connect());
  EXPECT_GT(greedy.SendReadsUntilFull(std::chrono::milliseconds(300)), 0u);
  {
    Client second(port, 3);
    ASSERT_TRUE(second.Connect());
    EXPECT_TRUE(second.ClosedByServer()) << Log();
  }
  // The reads queued first are carried out first: slow in sanitizer builds.
  ASSERT_TRUE(WaitForLog("ended (dropped: its answers went unread for 1 s)", 90)) << Log();
  EXPECT_THAT(Log(), testing::HasSubstr("(one client at a time)"));
  Client next(port);
  ASSERT_TRUE(next.Connect());
  ASSERT_TRUE(next.Send("R"));
  EXPECT_EQ(next.Receive(1).size(), 1u) << Log();
}

// With no descriptor left for a new connection, the server takes it with its
// spare one and refuses it, and does not spin on the listener meanwhile.
TEST_F(ServerInProcess, AConnectionWithoutADescriptorIsRefusedWithoutSpinning) {
  // valgrind keeps descriptors of its own and emulates the descriptor limit,
  // so the numbers this test runs out of are not the server's there.
  if (UnderValgrind()) GTEST_SKIP() << "under valgrind, which manages the descriptor limit itself";
  ASSERT_NO_FATAL_FAILURE(Start());
  Client served(port);
  ASSERT_TRUE(served.Connect());
  ASSERT_TRUE(served.Send("R"));
  ASSERT_EQ(served.Receive(1).size(), 1u);
  Client refused(port, 3);  // its socket made before the descriptors run out

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  const int probe = dup(0);
  limit.rlim_cur = static_cast<rlim_t>(probe + 16);
  close(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<int> held;
  for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
  const auto cpuBefore = ServerCpu();
  const bool connected = refused.Connect();
  const bool closed = connected && refused.ClosedByServer();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto cpu = ServerCpu() - cpuBefore;
  for (const int fd : held) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_TRUE(connected);
  EXPECT_TRUE(closed) << Log();
  EXPECT_LT(cpu, std::chrono::milliseconds(500)) << "the server spun on the listener";
  EXPECT_THAT(Log(), testing::ContainsRegex("refused 127\\.0\\.0\\.1:[0-9]+: out of file descriptors"));
  ASSERT_TRUE(served.Send("R"));
  EXPECT_EQ(served.Receive(1).size(), 1u);  // the first client is still served
}

// A client that connects while the session before it still carries out the
// commands its client sent before leaving (as OpenOCD scripts of several
// plays do, connecting again at once) is taken once those are done, not
// refused: its command is answered after every one of the earlier session's.
TEST_F(ServerInProcess, AClientArrivingWhileTheLastSessionDrainsIsTakenOnceItEnds) {
  ASSERT_NO_FATAL_FAILURE(Start(2000));
  const std::string clocks(500000, '0');
  {
    Client first(port);
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(first.Send(clocks));
  }  // gone, its clocks still queued on a 2 us port
  Client second(port, 60);
  ASSERT_TRUE(second.Connect());
  ASSERT_TRUE(second.Send("R"));
  EXPECT_EQ(second.Receive(1).size(), 1u) << Log();
  const std::string log = Log();
  EXPECT_THAT(log, testing::HasSubstr("ended (client disconnected): 500000 bytes"));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("refused")));
}

// The process's peak resident memory, in bytes.
std::uint64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 7, "VmHWM:\t") == 0 || line.compare(0, 6, "VmHWM:") == 0) {
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  return 0;
}

// A client that floods the server faster than the port goes fills the
// queue to its cap and no further: the server's memory grows by about the
// cap, not twice it (a queue that grew by doubling past the cap did).
TEST_F(ServerInProcess, AFloodHoldsTheQueueToItsCap) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory for a while";
#endif
  if (UnderValgrind()) GTEST_SKIP() << "valgrind keeps its own memory";
  ASSERT_NO_FATAL_FAILURE(Start(2000));
  const std::uint64_t before = PeakResidentBytes();
  Client flood(port);
  ASSERT_TRUE(flood.Connect());
  // Clocks with no answers: the queue fills to the cap, then takes what the
  // port carries out.
  const std::string clocks(1 << 20, '0');
  std::size_t sent = 0;
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < end || sent < vela::bitbangQueueLimit + (8u << 20)) {
    const ssize_t n = send(flood.Fd(), clocks.data(), clocks.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (Clock::now() > end + std::chrono::seconds(60)) break;
  }
  ASSERT_GT(sent, vela::bitbangQueueLimit) << "the queue never filled";
  const std::uint64_t grown = PeakResidentBytes() - before;
  EXPECT_LT(grown, vela::bitbangQueueLimit + (vela::bitbangQueueLimit / 2)) << grown;
}

// Refusals come in bursts (a script retrying, a scan of the port): one line
// a second at most, the others counted in the next line.
TEST_F(ServerInProcess, RefusalLinesAreRateLimitedAndCountEveryConnection) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Client holder(port);
  ASSERT_TRUE(holder.Connect());
  ASSERT_TRUE(holder.Send("R"));
  ASSERT_EQ(holder.Receive(1).size(), 1u);
  constexpr int attempts = 200;
  for (int k = 0; k < attempts; ++k) {
    Client refused(port, 10);
    ASSERT_TRUE(refused.Connect());
    ASSERT_TRUE(refused.ClosedByServer()) << k;
  }
  ASSERT_TRUE(WaitForLog(" more connection", 10)) << Log();
  std::istringstream lines(Log());
  int refusalLines = 0, counted = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("refused ") == std::string::npos) continue;
    ++refusalLines;
    unsigned more = 1;  // a line of one refusal, or of those it counts
    if (line.find(" more connection") != std::string::npos) {
      EXPECT_EQ(std::sscanf(line.c_str() + line.find("refused "), "refused %u more", &more), 1) << line;
    }
    counted += static_cast<int>(more);
  }
  EXPECT_EQ(counted, attempts) << Log();
  EXPECT_LT(refusalLines, 20) << Log();
}

std::string OpenOCDPath() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const std::string candidate = std::string(dir) + "/openocd";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "openocd";
}

// OpenOCD streams the clocks of a long RUNTEST far faster than a port at a
// real board's pace takes them, and gives up when its socket stays full:
// the server takes them off the socket at once. Each play ends with the
// IDCODE read and checked, so the TAP state after the stream is right too.
TEST_F(ServerInProcess, StreamedClocksFasterThanThePortNeverMakeOpenOCDGiveUp) {
  // Ten plays of 2 M clocks through a server slowed some fifty times more
  // take longer than any CI allows; the queue is the same code either way.
  if (UnderValgrind()) GTEST_SKIP() << "under valgrind, whose slowdown makes this a test of hours";
  ASSERT_NO_FATAL_FAILURE(Start(100));
  const std::string svf = testing::TempDir() + "/long_runtest_" + std::to_string(getpid()) + ".svf";
  std::ofstream(svf) << "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n"
                        "RUNTEST 2000000 TCK;\n"
                        "SIR 8 TDI (FE);\nSDR 32 TDI (00000000) TDO (09506093) MASK (0FFFFFFF);\n"
                        "SIR 8 TDI (FF);\nSDR 1 TDI (0) TDO (0);\n";
  int failures = 0;
  for (int play = 0; play < 10; ++play) {
    const std::size_t logged = Log().size();
    const vela::test::ProcessResult r = vela::test::RunProcess(
        {OpenOCDPath(), "-c", "adapter driver remote_bitbang", "-c", "remote_bitbang host 127.0.0.1", "-c",
         "remote_bitbang port " + std::to_string(port), "-c", "transport select jtag", "-c",
         "jtag newtap xc tap -irlen 8 -expected-id 0x09506093", "-c", "gdb_port disabled", "-c",
         "tcl_port disabled", "-c", "telnet_port disabled", "-c", "init", "-c", "svf -quiet " + svf, "-c",
         "shutdown"},
        {}, 120);
    const bool ok = r.exitStatus == 0 && r.err.find("errno") == std::string::npos &&
                    r.err.find("svf file programmed successfully") != std::string::npos;
    if (!ok) ++failures;
    EXPECT_TRUE(ok) << "play " << play << ": " << r.err;
    ASSERT_TRUE(WaitForLog(" ended (", 60, logged)) << Log();
  }
  EXPECT_EQ(failures, 0);
  std::remove(svf.c_str());
  // Every play's clocks reached the board: the RUNTEST's 2 M and more.
  std::istringstream lines(Log());
  int sessions = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" bytes, ");
    if (line.find("ended (") == std::string::npos || at == std::string::npos) continue;
    ++sessions;
    EXPECT_GE(std::stoull(line.substr(at + 8)), 2000000u) << line;
  }
  EXPECT_EQ(sessions, 10);
}

}  // namespace
