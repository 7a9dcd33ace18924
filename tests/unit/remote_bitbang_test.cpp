// The remote-bitbang protocol on the recording driver: which port accesses
// each command byte makes with the board's masks, the answers, the endings
// and the counts; the listen address and the byte names of the log.
#include "vela/serve/RemoteBitbangServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <string>
#include <vector>

#include "vela/board/XCPort.h"
#include "common/RecordedPort.h"
#include "vela/serve/TcpSocket.h"

namespace {

using vela::BitbangInterpreter;
using vela::PortAccess;
using vela::test::R;
using vela::test::W;

constexpr std::uint16_t status = 0x379;
constexpr std::uint16_t control = 0x37A;

// The recording base is constructed before port, so the address of its err member is valid when
// JTAGPort receives it. The three masks are the board's own, so the expected register values below
// include its inversions.
struct BoardPort : vela::test::RecordedPort {
  JTAGPort port{&err, 1, XCPort::dataInvMask, XCPort::statusInvMask, XCPort::controlInvMask};
};

std::vector<PortAccess> Feed(BitbangInterpreter& interpreter, const std::string& bytes, std::string& answers,
                             BoardPort& board) {
  const std::size_t before = board.Accesses().size();
  interpreter.Feed(bytes.data(), bytes.size(), answers);
  return {board.Accesses().begin() + static_cast<long>(before), board.Accesses().end()};
}

TEST(BitbangInterpreter, EachDigitSetsTheThreeLinesInOneWrite) {
  // The control register as the board wires it: TCK on bit 1 and TMS on bit
  // 2 pass unchanged, TDI on bit 3 is driven inverted; bit 0 (nStrobe) keeps
  // the level read when the session starts, and the register is never read
  // again. Written out by hand, apart from the masks.
  struct Case {
    char digit;
    std::uint8_t written;
  };
  const Case cases[] = {
      {'0', 0x08}, {'1', 0x00}, {'2', 0x0C}, {'3', 0x04},
      {'4', 0x0A}, {'5', 0x02}, {'6', 0x0E}, {'7', 0x06},
  };
  for (const std::uint8_t other : {0x00, 0x01, 0xF1}) {
    for (const Case& c : cases) {
      BoardPort board;
      board.driver.Write(control, other);  // bits outside the three lines too
      BitbangInterpreter interpreter(board.port);
      std::string answers;
      const std::uint8_t expected = static_cast<std::uint8_t>((other & 0xF1) | c.written);
      EXPECT_THAT(Feed(interpreter, std::string(1, c.digit), answers, board),
                  testing::ElementsAre(W(control, expected)))
          << c.digit << " over " << int(other);
      EXPECT_THAT(Feed(interpreter, std::string(1, c.digit), answers, board),
                  testing::ElementsAre(W(control, expected)))
          << c.digit << " again over " << int(other);
      EXPECT_EQ(answers, "");
    }
  }
}

TEST(BitbangInterpreter, ReadAnswersTdoFromStatusBitSeven) {
  BoardPort board;
  board.driver.QueueStatus({0x80, 0x7F, 0xFF, 0x00});
  BitbangInterpreter interpreter(board.port);
  std::string answers;
  EXPECT_THAT(Feed(interpreter, "RRRR", answers, board),
              testing::ElementsAre(R(status, 0x80), R(status, 0x7F), R(status, 0xFF), R(status, 0x00)));
  EXPECT_EQ(answers, "1010");
}

TEST(BitbangInterpreter, ResetAndBlinkCommandsTouchNothing) {
  BoardPort board;
  BitbangInterpreter interpreter(board.port);
  std::string answers;
  EXPECT_TRUE(Feed(interpreter, "rstuBb", answers, board).empty());
  EXPECT_EQ(answers, "");
  EXPECT_EQ(interpreter.GetEnd(), BitbangInterpreter::End::None);
  EXPECT_EQ(interpreter.GetCounts().bytes, 6u);
}

TEST(BitbangInterpreter, QuitAndUnknownBytesEndTheSessionAndNothingAfterThemRuns) {
  struct Case {
    std::string bytes;
    BitbangInterpreter::End end;
    unsigned char endByte;
    std::size_t taken;
  };
  const Case cases[] = {
      {"R0Q4R", BitbangInterpreter::End::Quit, 0, 3},
      {std::string("R0\x01", 3) + "4R", BitbangInterpreter::End::UnknownByte, 0x01, 3},
      {"R0O4R", BitbangInterpreter::End::UnknownByte, 'O', 3},  // an SWD command
      {"R0\n4R", BitbangInterpreter::End::UnknownByte, '\n', 3},
      {"R0\xff" "4R", BitbangInterpreter::End::UnknownByte, 0xFF, 3},
  };
  for (const Case& c : cases) {
    BoardPort board;
    BitbangInterpreter interpreter(board.port);
    std::string answers;
    EXPECT_EQ(interpreter.Feed(c.bytes.data(), c.bytes.size(), answers), c.taken);
    EXPECT_EQ(interpreter.GetEnd(), c.end);
    if (c.end == BitbangInterpreter::End::UnknownByte) {
      EXPECT_EQ(interpreter.GetEndByte(), c.endByte);
    }
    EXPECT_EQ(answers, "0");
    EXPECT_EQ(interpreter.GetCounts().bytes, c.taken);
    // Once ended, a session takes no more.
    const std::size_t accesses = board.Accesses().size();
    EXPECT_EQ(interpreter.Feed("4R", 2, answers), 0u);
    EXPECT_EQ(board.Accesses().size(), accesses);
  }
}

TEST(BitbangInterpreter, CountsRisingEdgesOfTckOnly) {
  struct Case {
    std::uint8_t controlBefore;  // what the last session left on the lines
    std::string bytes;
    std::uint64_t cycles;
  };
  const Case cases[] = {
      {0x00, "04040404", 4},
      {0x00, "045676704", 2},  // TMS and TDI changes while TCK is high are no cycles
      {0x02, "4404", 1},     // TCK already high: the first '4' is no edge
      {0x00, "RRrBQ", 0},
  };
  for (const Case& c : cases) {
    BoardPort board;
    board.driver.Write(control, c.controlBefore);
    BitbangInterpreter interpreter(board.port);
    std::string answers;
    interpreter.Feed(c.bytes.data(), c.bytes.size(), answers);
    EXPECT_EQ(interpreter.GetCounts().tckCycles, c.cycles) << c.bytes;
    EXPECT_EQ(interpreter.GetCounts().bytes, c.bytes.size());
  }
}

TEST(BitbangInterpreter, WholeCyclesFedAtOnceMakeTheAccessesOfOneByteAtATime) {
  // Fed whole, runs of cycles go to the port in one call; fed byte by byte,
  // each command goes alone. Runs longer than one call's 32 cycles, a read
  // on the last cycle of a call, and byte pairs that are no whole cycle
  // (another digit after TCK low, TCK high twice, a cycle cut at the end).
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    const char digit = static_cast<char>('0' + (i * 7 + i / 5) % 4);
    bytes += digit;
    if (i % 3 != 2) bytes += 'R';  // cycle 31 reads
    bytes += static_cast<char>(digit + 4);
    if (i == 40) bytes += "0R14Rr5";
  }
  bytes += "2R";
  auto run = [&bytes](bool whole, std::string& answers, BitbangInterpreter::End& end, std::uint64_t& cycles) {
    BoardPort board;
    std::vector<std::uint8_t> levels;
    for (int i = 0; i < 200; ++i) levels.push_back(static_cast<std::uint8_t>((i * 5) % 3 == 0 ? 0x80 : 0x00));
    for (std::uint8_t level : levels) board.driver.QueueStatus({level});
    BitbangInterpreter interpreter(board.port);
    if (whole) {
      EXPECT_EQ(interpreter.Feed(bytes.data(), bytes.size(), answers), bytes.size());
    } else {
      for (char c : bytes) EXPECT_EQ(interpreter.Feed(&c, 1, answers), 1u);
    }
    end = interpreter.GetEnd();
    cycles = interpreter.GetCounts().tckCycles;
    EXPECT_EQ(interpreter.GetCounts().bytes, bytes.size());
    return board.Accesses();
  };
  std::string wholeAnswers, byteAnswers;
  BitbangInterpreter::End wholeEnd, byteEnd;
  std::uint64_t wholeCycles = 0, byteCycles = 0;
  const std::vector<PortAccess> whole = run(true, wholeAnswers, wholeEnd, wholeCycles);
  const std::vector<PortAccess> single = run(false, byteAnswers, byteEnd, byteCycles);
  EXPECT_TRUE(whole == single);
  EXPECT_EQ(wholeAnswers, byteAnswers);
  EXPECT_NE(wholeAnswers.find('1'), std::string::npos);
  EXPECT_NE(wholeAnswers.find('0'), std::string::npos);
  EXPECT_EQ(wholeCycles, byteCycles);
  EXPECT_EQ(wholeCycles, 71u);
  EXPECT_EQ(wholeEnd, byteEnd);
}

// Three forms: printable characters in quotes, ASCII control codes including 0x7F as a quoted
// escape, and bytes above 0x7F as the bare number. The escape uses upper-case hex digits, the
// number lower-case ones.
TEST(CommandByteText, PrintableBytesQuotedOthersEscaped) {
  EXPECT_EQ(vela::CommandByteText('X'), "'X' (0x58)");
  EXPECT_EQ(vela::CommandByteText(0x01), "'\\x01' (0x01)");
  EXPECT_EQ(vela::CommandByteText(0x1B), "'\\x1B' (0x1b)");
  EXPECT_EQ(vela::CommandByteText(0x7F), "'\\x7F' (0x7f)");
  EXPECT_EQ(vela::CommandByteText(0xC3), "0xc3");
}

TEST(ParseListenAddress, TakesHostAndPort) {
  struct Case {
    const char* text;
    const char* host;
    std::uint16_t port;
  };
  // Brackets are stripped from an IPv6 host while a zone such as %eth0 stays. Both ends of the
  // port range, 0 and 65535, are accepted.
  const Case cases[] = {
      {"127.0.0.1:4567", "127.0.0.1", 4567}, {"localhost:0", "localhost", 0},
      {"0.0.0.0:65535", "0.0.0.0", 65535},   {"[::1]:4567", "::1", 4567},
      {"[fe80::1%eth0]:1", "fe80::1%eth0", 1},
  };
  for (const Case& c : cases) {
    vela::ListenAddress address;
    std::string error;
    ASSERT_TRUE(vela::ParseListenAddress(c.text, address, error)) << c.text << ": " << error;
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
}

TEST(ParseListenAddress, RefusesAnythingElseNamingIt) {
  struct Case {
    std::string text;
    const char* says;
  };
  // Each text is paired with a fragment of the message it must produce. "045670" is refused
  // although its value, 45670, is in range, and "::1:4567" because without brackets the last colon
  // could belong to the address.
  const Case cases[] = {
      {"127.0.0.1", "has no port"},
      {":4567", "has no host"},
      {"[]:4567", "has no host"},
      {"localhost:", "from 0 to 65535"},
      {"localhost:65536", "from 0 to 65535"},
      {"localhost:045670", "from 0 to 65535"},
      {"localhost:+1", "from 0 to 65535"},
      {"localhost:-1", "from 0 to 65535"},
      {"localhost:12x", "from 0 to 65535"},
      {"localhost: 1", "from 0 to 65535"},
      {"::1:4567", "in brackets"},
      {"[::1]4567", "[IPV6]:PORT"},
      {"[::1:4567", "[IPV6]:PORT"},
      {"", "has no port"},
      {std::string("host\x1b[2J:1x"), "\"host\\x1B[2J:1x\""},
  };
  for (const Case& c : cases) {
    vela::ListenAddress address;
    std::string error;
    EXPECT_FALSE(vela::ParseListenAddress(c.text, address, error)) << c.text;
    EXPECT_THAT(error, testing::HasSubstr(c.says)) << c.text;
    // The raw escape character must not reach the message, where a terminal would act on it; it
    // has to appear as the text \x1B.
    EXPECT_EQ(error.find('\x1b'), std::string::npos);
    // These are the defaults of a new ListenAddress, so a refused text must leave the output
    // argument as it was.
    EXPECT_EQ(address.host, "127.0.0.1");  // untouched
    EXPECT_EQ(address.port, 4567);
  }
}

TEST(IsLoopbackAddress, OnlyAddressesThisHostAloneReaches) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},        {"127.255.0.9", true},      {"::1", true},
      {"::ffff:127.0.0.1", true}, {"0.0.0.0", false},         {"10.0.0.1", false},
      {"128.0.0.1", false},       {"::", false},              {"::ffff:10.0.0.1", false},
      {"fe80::1", false},         {"::2", false},
  };
  for (const Case& c : cases) {
    // Both structures live outside the branches, because address points into one of them until the
    // check below.
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* address = nullptr;
    if (inet_pton(AF_INET, c.address, &v4.sin_addr) == 1) {
      // inet_pton fills in just the address bytes; the family must be set by hand, as it tells the
      // callee which structure the generic pointer refers to.
      v4.sin_family = AF_INET;
      address = reinterpret_cast<const sockaddr*>(&v4);
    } else {
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &v6.sin6_addr), 1) << c.address;
      v6.sin6_family = AF_INET6;
      address = reinterpret_cast<const sockaddr*>(&v6);
    }
    EXPECT_EQ(vela::net::IsLoopbackAddress(address), c.loopback) << c.address;
  }
}

}  // namespace
