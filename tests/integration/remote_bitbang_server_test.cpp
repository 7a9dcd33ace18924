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
#include "common/ServerInProcess.h"
#include "common/Subprocess.h"
#include "vela/board/XCPort.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/serve/RemoteBitbangServer.h"

namespace {

using vela::test::ServerInProcess;
using vela::test::UnderValgrind;

using Clock = std::chrono::steady_clock;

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

// The wait for the last session's commands is bounded: a client that
// arrives while they would take longer (a port slowed to 100 us an access
// under 500,000 queued clocks, 50 s at least) is refused once
// the bound has passed, naming it, and the server then still serves.
TEST_F(ServerInProcess, AClientArrivingWhileTheLastSessionDrainsIsRefusedAfterTheBound) {
  options.drainWaitMs = 300;
  ASSERT_NO_FATAL_FAILURE(Start(100000));
  {
    Client first(port);
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(first.Send(std::string(500000, '0')));
  }
  Client second(port, 60);
  ASSERT_TRUE(second.Connect());
  EXPECT_TRUE(second.ClosedByServer()) << Log();
  // The line follows the close.
  ASSERT_TRUE(WaitForLog("did not carry out its last commands within 300 ms", 60)) << Log();
  EXPECT_THAT(Log(), testing::ContainsRegex("refused 127\\.0\\.0\\.1:[0-9]+: the session from 127\\.0\\.0\\.1:[0-9]+ "
                                            "did not carry out its last commands within 300 ms"));
  slow->SetPace(0);  // the rest of the clocks go at once
  ASSERT_TRUE(WaitForLog("ended (client disconnected): 500000 bytes", 60)) << Log();
  Client third(port);
  ASSERT_TRUE(third.Connect());
  ASSERT_TRUE(third.Send("R"));
  EXPECT_EQ(third.Receive(1).size(), 1u) << Log();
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
  // Clocks with no answers: the queue fills to the cap on the slow port,
  // then takes what the port carries out, a port at full speed from then on
  // so that the socket's megabytes beyond the cap pass soon.
  const std::string clocks(1 << 20, '0');
  std::size_t sent = 0;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (sent < vela::bitbangQueueLimit + (8u << 20)) {
    const ssize_t n = send(flood.Fd(), clocks.data(), clocks.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    if (sent > vela::bitbangQueueLimit) slow->SetPace(0);
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (Clock::now() > end) break;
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

}  // namespace
