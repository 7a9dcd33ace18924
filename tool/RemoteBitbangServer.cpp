#include "tool/RemoteBitbangServer.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "ports/JTAGPort.h"
#include "support/Interrupt.h"
#include "support/Report.h"
#include "support/Text.h"
#include "tool/TcpSocket.h"

namespace vela {

namespace {

// The three JTAG outputs sit side by side on the control register, so one
// field write sets all three together: one read-back and one write per pin
// command.
constexpr unsigned linesLoPos = std::min({JTAGPort::tckPos, JTAGPort::tmsPos, JTAGPort::tdiPos});
constexpr unsigned linesHiPos = std::max({JTAGPort::tckPos, JTAGPort::tmsPos, JTAGPort::tdiPos});
static_assert(linesHiPos - linesLoPos == 2, "TCK, TMS and TDI are adjacent control bits");

// The bits of a pin command digit.
constexpr unsigned digitTck = 4;
constexpr unsigned digitTms = 2;
constexpr unsigned digitTdi = 1;

// How long the server waits for the network before it looks at the stop
// flag again.
constexpr int waitMilliseconds = 100;
constexpr std::size_t receiveSize = 64 * 1024;

enum class SendResult { Sent, Failed, Stopped };

// Sends all of `bytes`, waiting while the client's window is full, but never
// past a stop request.
SendResult SendAll(const net::Socket& socket, const std::string& bytes, const volatile std::sig_atomic_t& stop,
                   std::string& error) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (stop) return SendResult::Stopped;
    std::size_t count = 0;
    switch (net::Send(socket, bytes.data() + sent, bytes.size() - sent, count, error)) {
      case net::Io::Done: sent += count; continue;
      case net::Io::Failed:
      case net::Io::Closed: return SendResult::Failed;
      case net::Io::WouldBlock: break;
    }
    net::Waiting writable{&socket, true, false};
    if (!net::WaitFor(&writable, 1, waitMilliseconds, error)) return SendResult::Failed;
  }
  return SendResult::Sent;
}

class Server {
 public:
  Server(PPort& port, const RemoteBitbangOptions& options, const volatile std::sig_atomic_t& stop, VelaError* err,
         const LogSink& log)
      : port(port), options(options), stop(stop), err(err), log(log), buffer(receiveSize) {}

  bool Run();

 private:
  void Info(const std::string& text) {
    if (!options.quiet) Line(text);
  }
  void Line(const std::string& text, const char* kind = "") { log(std::string(kind) + "remote-bitbang: " + text); }
  bool ReportListenFailure(const std::string& reason);
  void TakeConnection();
  void Receive();
  // Closes the connection and writes its log line; `why` says how it ended.
  // An ending that is a fault (`always`) is written even when quiet.
  void EndSession(const std::string& why, bool always);

  PPort& port;
  const RemoteBitbangOptions& options;
  const volatile std::sig_atomic_t& stop;
  VelaError* err;
  const LogSink& log;
  net::Listener listener;
  net::Socket client;
  std::string peer;
  std::unique_ptr<BitbangSession> session;
  std::vector<char> buffer;
  std::string answers;
};

bool Server::ReportListenFailure(const std::string& reason) {
  Report(*err, VelaErrorMajor, "cannot listen on ", Quoted(options.listen.host), " port ", options.listen.port, ": ",
         reason, "\n");
  return false;
}

bool Server::Run() {
  // The first access starts the backend: a port that cannot be opened ends
  // the program now, not when the first client has connected.
  port.GetControl(JTAGPort::tckPos, JTAGPort::tckPos);
  std::string error;
  if (!net::Listen(options.listen.host, options.listen.port, listener, error)) return ReportListenFailure(error);
  if (!listener.loopback) {
    Line("listening on " + listener.addressText +
             ", which other hosts can reach: the protocol has no authentication, so whoever connects drives the board",
         "warning: ");
  }
  Info("listening on " + listener.addressText);
  bool ok = true;
  while (!stop) {
    net::Waiting waiting[2] = {{&listener.socket, false, false}, {&client, false, false}};
    const std::size_t count = client.IsOpen() ? 2 : 1;
    if (!net::WaitFor(waiting, count, waitMilliseconds, error)) {
      Report(*err, VelaErrorMajor, "remote-bitbang: waiting for clients failed: ", error, "\n");
      ok = false;
      break;
    }
    // The client first: its bytes were there before anyone else's connection.
    if (count == 2 && waiting[1].ready) Receive();
    if (waiting[0].ready) TakeConnection();
  }
  if (client.IsOpen()) EndSession("server stopped", false);
  return ok;
}

void Server::TakeConnection() {
  std::string newPeer;
  net::Socket newClient = net::Accept(listener, newPeer);
  if (!newClient.IsOpen()) return;  // gone before it was taken, or out of descriptors: wait again
  if (client.IsOpen()) {
    // One board, one master: a second client would interleave its pin
    // changes with the first one's scans.
    Line("refused " + newPeer + ": serving " + peer + " (one client at a time)");
    return;
  }
  client = std::move(newClient);
  peer = newPeer;
  session = std::make_unique<BitbangSession>(port);
}

void Server::Receive() {
  std::size_t n = 0;
  std::string error;
  switch (net::Receive(client, buffer.data(), buffer.size(), n, error)) {
    case net::Io::Done: break;
    case net::Io::WouldBlock: return;
    case net::Io::Closed: EndSession("client disconnected", false); return;
    case net::Io::Failed: EndSession("connection failed: " + error, true); return;
  }
  answers.clear();
  session->Feed(buffer.data(), n, answers);
  // The answers go out before the next wait for bytes: the client may be
  // waiting for them before it sends more.
  switch (SendAll(client, answers, stop, error)) {
    case SendResult::Sent: break;
    case SendResult::Stopped: EndSession("server stopped", false); return;
    case SendResult::Failed: EndSession("connection failed: " + error, true); return;
  }
  switch (session->GetEnd()) {
    case BitbangSession::End::None: break;
    case BitbangSession::End::Quit: EndSession("quit", false); break;
    case BitbangSession::End::UnknownByte:
      EndSession("unknown command byte " + CommandByteText(session->GetEndByte()), true);
      break;
  }
}

void Server::EndSession(const std::string& why, bool always) {
  const BitbangCounts counts = session->GetCounts();
  client.Close();
  session.reset();
  const std::string text = "session from " + peer + " ended (" + why + "): " + std::to_string(counts.bytes) +
                           " bytes, " + std::to_string(counts.tckCycles) + " TCK cycles";
  if (always) {
    Line(text);
  } else {
    Info(text);
  }
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error) {
  const std::string shown = Quoted(text);
  std::string host;
  std::size_t colon = std::string::npos;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "listen address " + shown + ": use [IPV6]:PORT, for example [::1]:4567";
      return false;
    }
    host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos) {
      error = "listen address " + shown + " has no port: use HOST:PORT, for example 127.0.0.1:4567";
      return false;
    }
    host = text.substr(0, colon);
    if (host.find(':') != std::string::npos) {
      error = "listen address " + shown + ": an IPv6 address goes in brackets, as in [::1]:4567";
      return false;
    }
  }
  if (host.empty()) {
    error = "listen address " + shown + " has no host: use HOST:PORT, for example 127.0.0.1:4567";
    return false;
  }
  const std::string digits = text.substr(colon + 1);
  unsigned long port = 0;
  bool valid = !digits.empty() && digits.size() <= 5;
  for (const char c : digits) {
    if (c < '0' || c > '9') valid = false;
    if (valid) port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!valid || port > 65535) {
    error = "listen address " + shown + ": the port must be a decimal number from 0 to 65535";
    return false;
  }
  address.host = host;
  address.port = static_cast<std::uint16_t>(port);
  return true;
}

BitbangSession::BitbangSession(PPort& port) : port(port), tck(port.GetControl(JTAGPort::tckPos, JTAGPort::tckPos)) {}

void BitbangSession::SetLines(unsigned digit) {
  const unsigned newTck = (digit & digitTck) != 0 ? 1 : 0;
  const unsigned tms = (digit & digitTms) != 0 ? 1 : 0;
  const unsigned tdi = (digit & digitTdi) != 0 ? 1 : 0;
  const unsigned field = newTck << (JTAGPort::tckPos - linesLoPos) | tms << (JTAGPort::tmsPos - linesLoPos) |
                         tdi << (JTAGPort::tdiPos - linesLoPos);
  port.SetControl(field, linesLoPos, linesHiPos);
  if (newTck == 1 && tck == 0) ++counts.tckCycles;
  tck = newTck;
}

std::size_t BitbangSession::Feed(const char* bytes, std::size_t size, std::string& answers) {
  std::size_t i = 0;
  while (i < size && end == End::None) {
    const unsigned char c = static_cast<unsigned char>(bytes[i++]);
    ++counts.bytes;
    switch (c) {
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        SetLines(c - '0');
        break;
      case 'R':
        answers.push_back(port.GetStatus(JTAGPort::tdoPos, JTAGPort::tdoPos) != 0 ? '1' : '0');
        break;
      case 'r': case 's': case 't': case 'u':  // TRST and SRST: not on the board
      case 'B': case 'b':                      // blink: no LED
        break;
      case 'Q':
        end = End::Quit;
        break;
      default:
        end = End::UnknownByte;
        endByte = c;
        break;
    }
  }
  return i;
}

std::string CommandByteText(unsigned char byte) {
  static const char digits[] = "0123456789abcdef";
  std::string hex = "0x";
  hex += digits[byte >> 4];
  hex += digits[byte & 0xF];
  // A byte from 0x80 up is no character on its own: the code alone names it.
  if (byte >= 0x80) return hex;
  return "'" + Escaped(std::string(1, static_cast<char>(byte))) + "' (" + hex + ")";
}

bool ServeRemoteBitbang(PPort& port, const RemoteBitbangOptions& options, const volatile std::sig_atomic_t& stop,
                        VelaError* err, const LogSink& log) {
  Server server(port, options, stop, err, log);
  return server.Run();
}

const volatile std::sig_atomic_t& StopOnInterrupt() {
  CatchInterrupts();
  return InterruptFlag();
}

}  // namespace vela
