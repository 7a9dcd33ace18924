#ifndef VELA_SERVE_REMOTEBITBANGSERVER_H
#define VELA_SERVE_REMOTEBITBANGSERVER_H

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "vela/ports/JTAGPort.h"
#include "vela/ports/JTAGShifter.h"
#include "vela/support/VelaError.h"

// A server for OpenOCD's remote_bitbang adapter: OpenOCD sends one byte per
// pin change and per TDO sample, and the server turns each into a port access
// on the board's JTAG lines. The lines are reached through the board's
// JTAGPort (built with XCPort::dataInvMask and its twins), so the simulated
// board, ppdev and direct I/O all serve.
//
// The wire protocol, one byte per command:
//   '0'..'7'  set TCK, TMS, TDI to bits 2, 1, 0 of the digit
//   'R'       answer '0' or '1', the TDO level
//   'r' 's' 't' 'u'  TRST and SRST: the board has neither, so they do nothing
//   'B' 'b'   the blink LED: none either
//   'Q'       end the session
// Any other byte ends the session too, with a log line naming it.

namespace vela {

// Where the server listens: a host name or address literal (IPv6 in
// brackets on the command line) and a port, 0 meaning any free one.
struct ListenAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 4567;
};

// "HOST:PORT" or "[IPV6]:PORT", the port in decimal from 0 to 65535. False,
// with `error` naming what is wrong, for anything else.
bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error);

struct RemoteBitbangOptions {
  ListenAddress listen;
  // Silences the listening line and the line per session; warnings and
  // errors still go out.
  bool quiet = false;
  // How long answers may wait for a client that does not read them before
  // that client is dropped.
  unsigned sendTimeoutMs = 10000;
  // How long a client that connects while the session before it still
  // carries out its last commands (its client gone) waits for them to end
  // before it is refused. OpenOCD scripts that play several files connect
  // again at once.
  unsigned drainWaitMs = 30000;
};

// The bytes received and not yet carried out, at most: OpenOCD streams pin
// changes without waiting, and gives up when its socket stays full, so the
// server takes them off the socket at once, however slow the port is.
constexpr std::size_t bitbangQueueLimit = 64u << 20;

// Totals of one session, as its log line shows them.
struct BitbangCounts {
  std::uint64_t bytes = 0;      // command bytes taken, the one that ended the session included
  std::uint64_t tckCycles = 0;  // rising edges of TCK
};

// Interprets the command bytes of one client on the port. Kept apart from
// the sockets so the protocol can be driven from a buffer.
class BitbangInterpreter {
 public:
  enum class End { None, Quit, UnknownByte };

  // Reads the TCK level once, so that the first rising edge is counted
  // right whatever the previous session left; then the fast shifter keeps
  // the control register's value: one write per pin command, one status
  // read per 'R', nothing read back.
  explicit BitbangInterpreter(JTAGPort& port);

  // Carries out the commands in bytes[0 .. size), appending the answers of
  // 'R' to `answers`, until the bytes run out or a command ends the session.
  // Gives the number of bytes taken; once the session has ended, no more.
  std::size_t Feed(const char* bytes, std::size_t size, std::string& answers);

  End GetEnd() const { return end; }
  unsigned char GetEndByte() const { return endByte; }
  const BitbangCounts& GetCounts() const { return counts; }

 private:
  void SetLines(unsigned digit);
  // The whole cycles at the start of bytes[0 .. size) (a digit with TCK low,
  // perhaps 'R', the same digit with TCK high), at most 32, carried out in
  // one call; gives the bytes taken, 0 when none starts there.
  std::size_t FeedCycles(const char* bytes, std::size_t size, std::string& answers);

  unsigned tck;
  JTAGShifter shifter;
  End end = End::None;
  unsigned char endByte = 0;
  BitbangCounts counts;
};

// A command byte as a log line shows it: in quotes, control characters
// escaped, with the code in hex ("'X' (0x58)", "'\x01' (0x01)"); a byte from
// 0x80 up by its code alone ("0xc3").
std::string CommandByteText(unsigned char byte);

// Where the server's log lines go: each comes without the program's name
// and without a line end, and the sink writes it as one line on standard
// error, headed by the name.
using LogSink = std::function<void(const std::string& line)>;

// Serves one client at a time on the board's port until `stop` becomes
// non-zero (a signal handler sets it; it is looked at every 100 ms at the
// latest). A client that connects while another is served is refused, with
// a log line; so is one that comes when the process has no descriptor left
// for it. A client that leaves its answers unread for
// options.sendTimeoutMs is dropped, with a log line. False, after a major error on `err`, when the address cannot
// be listened on; true when `stop` ended the serving.
bool ServeRemoteBitbang(JTAGPort& port, const RemoteBitbangOptions& options, const volatile std::sig_atomic_t& stop,
                        VelaError* err, const LogSink& log);

// Makes SIGINT and SIGTERM set the flag that ServeRemoteBitbang watches,
// instead of ending the process at once: serving then ends, and the program
// ends the way any run does (the simulated board writes its state file).
const volatile std::sig_atomic_t& StopOnInterrupt();

}  // namespace vela

#endif
