#include "vela/serve/RemoteBitbangServer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "vela/ports/JTAGPort.h"
#include "vela/support/Interrupt.h"
#include "vela/support/Numbers.h"
#include "vela/support/Report.h"
#include "vela/support/Text.h"
#include "vela/serve/TcpSocket.h"

namespace vela {

namespace {

// The bits of a pin command digit.
constexpr unsigned digitTck = 4;
constexpr unsigned digitTms = 2;
constexpr unsigned digitTdi = 1;

// How long the server waits for the network before it looks at the stop
// flag again.
constexpr int waitMilliseconds = 100;
constexpr std::size_t receiveSize = 64 * 1024;
// Commands carried out between two looks at the socket: on a 1 us port a few
// milliseconds, far less than the client takes to fill its socket.
constexpr std::size_t commandsPerTurn = 4096;
// Answers waiting to be sent, at most, before the port waits for the client.
constexpr std::size_t answersLimit = 1u << 20;
// How long the listener is left alone when even the spare descriptor could
// not take a connection.
constexpr auto acceptBackoff = std::chrono::seconds(1);
// Refusals are said at most once a period; those in between are counted and
// said in one line with the next.
constexpr auto refusalLinePeriod = std::chrono::seconds(1);

using Clock = std::chrono::steady_clock;

// A time in milliseconds as the log says it: "30 s", "300 ms".
std::string Duration(unsigned ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

class Server {
 public:
  Server(JTAGPort& port, const RemoteBitbangOptions& options, const volatile std::sig_atomic_t& stop, VelaError* err,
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
  void StartSession(net::Socket newClient, const std::string& newPeer);
  // The client has gone or quit: only its last commands remain.
  bool SessionEnding() const {
    return clientGone || (interpreter && interpreter->GetEnd() != BitbangInterpreter::End::None);
  }
  // A connection refused, said within the refusal lines' rate.
  void Refuse(const std::string& who, const std::string& why);
  void SayRefusals();
  void RefuseForLackOfDescriptors();
  // Takes all the client's bytes there are, up to the queue's limit.
  void Drain();
  // Carries out a turn's worth of queued commands.
  void Work();
  // Sends what it can of the answers without waiting.
  void Flush();
  // Ends the session when its commands, its answers or its time have run out.
  void CheckEnd();
  std::size_t Queued() const { return queue.size() - queueHead; }
  // Closes the connection and writes its log line; `why` says how it ended.
  // An ending that is a fault (`always`) is written even when quiet.
  void EndSession(const std::string& why, bool always);

  JTAGPort& port;
  const RemoteBitbangOptions& options;
  const volatile std::sig_atomic_t& stop;
  VelaError* err;
  const LogSink& log;
  net::Listener listener;
  net::SpareDescriptor spare;
  Clock::time_point listenerResting{};
  net::Socket client;
  std::string peer;
  // The connection that waits for the session before it to end.
  net::Socket waiting;
  std::string waitingPeer;
  Clock::time_point waitingSince{};
  // Refusals not said yet, and when the last line was.
  unsigned refusalsUnsaid = 0;
  std::string lastRefusalWhy;
  Clock::time_point lastRefusalLine{};
  std::unique_ptr<BitbangInterpreter> interpreter;
  std::vector<char> buffer;
  std::vector<char> queue;  // commands received, from queueHead on (a vector: its reserve is exact)
  std::size_t queueHead = 0;
  bool clientGone = false;      // no more bytes will come
  std::string clientFault;      // why the connection failed, when it did
  std::string answers;          // answers not yet sent, from answersHead on
  std::size_t answersHead = 0;
  Clock::time_point lastSend{};  // the last time answers went out (or began to wait)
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
    const bool serving = client.IsOpen();
    const bool work = serving && Queued() > 0 && answers.size() - answersHead < answersLimit;
    net::Waiting waiting[3];
    std::size_t count = 0;
    int listenerAt = -1, readAt = -1, writeAt = -1;
    if (Clock::now() >= listenerResting) {
      listenerAt = static_cast<int>(count);
      waiting[count++] = {&listener.socket, false, false};
    }
    if (serving && !clientGone && Queued() < bitbangQueueLimit) {
      readAt = static_cast<int>(count);
      waiting[count++] = {&client, false, false};
    }
    if (serving && answersHead < answers.size()) {
      writeAt = static_cast<int>(count);
      waiting[count++] = {&client, true, false};
    }
    // With commands queued the port goes on at once; the sockets are only looked at.
    if (!net::WaitFor(waiting, count, work ? 0 : waitMilliseconds, error)) {
      Report(*err, VelaErrorMajor, "remote-bitbang: waiting for clients failed: ", error, "\n");
      ok = false;
      break;
    }
    // The client first: its bytes were there before anyone else's connection.
    if (readAt >= 0 && waiting[readAt].ready) Drain();
    if (writeAt >= 0 && waiting[writeAt].ready) Flush();
    if (client.IsOpen()) Work();
    if (client.IsOpen()) CheckEnd();
    if (!client.IsOpen() && this->waiting.IsOpen()) StartSession(std::move(this->waiting), waitingPeer);
    if (this->waiting.IsOpen() && Clock::now() - waitingSince >= std::chrono::milliseconds(options.drainWaitMs)) {
      this->waiting.Close();
      Refuse(waitingPeer, "the session from " + peer + " did not carry out its last commands within " +
                              Duration(options.drainWaitMs));
    }
    if (listenerAt >= 0 && waiting[listenerAt].ready) TakeConnection();
    if (refusalsUnsaid != 0 && Clock::now() - lastRefusalLine >= refusalLinePeriod) SayRefusals();
  }
  if (client.IsOpen()) EndSession("server stopped", false);
  if (refusalsUnsaid != 0) SayRefusals();
  return ok;
}

void Server::Refuse(const std::string& who, const std::string& why) {
  lastRefusalWhy = why;
  if (Clock::now() - lastRefusalLine < refusalLinePeriod) {
    ++refusalsUnsaid;
    return;
  }
  Line("refused " + who + ": " + why);
  lastRefusalLine = Clock::now();
}

void Server::SayRefusals() {
  Line("refused " + std::to_string(refusalsUnsaid) + " more connection" + (refusalsUnsaid == 1 ? "" : "s") +
       " since the last such line, the last because " + lastRefusalWhy);
  refusalsUnsaid = 0;
  lastRefusalLine = Clock::now();
}

void Server::TakeConnection() {
  std::string newPeer;
  net::AcceptFailure failure = net::AcceptFailure::None;
  net::Socket newClient = net::Accept(listener, newPeer, &failure);
  if (failure == net::AcceptFailure::NoDescriptors) return RefuseForLackOfDescriptors();
  if (!newClient.IsOpen()) return;  // gone before it was taken: wait again
  if (client.IsOpen()) {
    // A client whose session only carries out its last commands: the new
    // one waits for them (one at a time).
    if (SessionEnding() && !waiting.IsOpen()) {
      waiting = std::move(newClient);
      waitingPeer = newPeer;
      waitingSince = Clock::now();
      return;
    }
    // One board, one master: a second client would interleave its pin
    // changes with the first one's scans.
    Refuse(newPeer, "serving " + peer + " (one client at a time)");
    return;
  }
  StartSession(std::move(newClient), newPeer);
}

void Server::StartSession(net::Socket newClient, const std::string& newPeer) {
  client = std::move(newClient);
  peer = newPeer;
  interpreter = std::make_unique<BitbangInterpreter>(port);
  queue.clear();
  queueHead = 0;
  answers.clear();
  answersHead = 0;
  clientGone = false;
  clientFault.clear();
  lastSend = Clock::now();
}

// The connection waits while there is no descriptor to take it, and keeps
// the listener readable: taken with the spare descriptor and closed at once,
// it is refused instead of being left to spin the server.
void Server::RefuseForLackOfDescriptors() {
  if (spare.Release()) {
    std::string newPeer;
    net::Socket refused = net::Accept(listener, newPeer);
    spare.Retake();
    if (refused.IsOpen()) {
      refused.Close();
      Refuse(newPeer, "out of file descriptors");
      return;
    }
  }
  Line("cannot take a connection: out of file descriptors; trying again in 1 s");
  listenerResting = Clock::now() + acceptBackoff;
}

void Server::Drain() {
  std::string error;
  while (Queued() < bitbangQueueLimit) {
    std::size_t n = 0;
    const std::size_t room = std::min(buffer.size(), bitbangQueueLimit - Queued());
    switch (net::Receive(client, buffer.data(), room, n, error)) {
      case net::Io::Done: break;
      case net::Io::WouldBlock: return;
      case net::Io::Closed: clientGone = true; return;
      case net::Io::Failed:
        clientGone = true;
        clientFault = error;
        return;
    }
    // The carried-out front goes before the queue grows, and before it
    // would pass its cap: the queue never holds more than the cap.
    if (queueHead > 0 && (queueHead >= queue.size() / 2 || queue.size() + n > bitbangQueueLimit)) {
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queueHead));
      queueHead = 0;
    }
    // Made once at the cap: its pages take memory only as the queue fills
    // them, and no growth ever copies the queue into a buffer twice its size.
    if (queue.capacity() < bitbangQueueLimit) queue.reserve(bitbangQueueLimit);
    queue.insert(queue.end(), buffer.data(), buffer.data() + n);
  }
}

void Server::Work() {
  if (interpreter->GetEnd() != BitbangInterpreter::End::None) return;
  const std::size_t unsent = answers.size() - answersHead;
  if (Queued() == 0 || unsent >= answersLimit) return;
  if (answersHead > 0 && answersHead == answers.size()) {
    answers.clear();
    answersHead = 0;
  }
  if (unsent == 0) lastSend = Clock::now();  // the time limit runs from the first answer waiting
  const std::size_t n = std::min(Queued(), commandsPerTurn);
  queueHead += interpreter->Feed(queue.data() + queueHead, n, answers);
  // The answers go out before the next wait for bytes: the client may be
  // waiting for them before it sends more.
  if (answersHead < answers.size()) Flush();
}

void Server::Flush() {
  std::string error;
  while (answersHead < answers.size()) {
    std::size_t count = 0;
    switch (net::Send(client, answers.data() + answersHead, answers.size() - answersHead, count, error)) {
      case net::Io::Done:
        answersHead += count;
        lastSend = Clock::now();
        continue;
      case net::Io::WouldBlock: return;
      case net::Io::Failed:
      case net::Io::Closed:
        answers.clear();
        answersHead = 0;
        clientGone = true;
        if (clientFault.empty()) clientFault = error.empty() ? "closed" : error;
        queue.clear();
        queueHead = 0;
        return;
    }
  }
}

void Server::CheckEnd() {
  const bool unsent = answersHead < answers.size();
  if (unsent && Clock::now() - lastSend >= std::chrono::milliseconds(options.sendTimeoutMs)) {
    EndSession("dropped: its answers went unread for " + Duration(options.sendTimeoutMs), true);
    return;
  }
  switch (interpreter->GetEnd()) {
    case BitbangInterpreter::End::None: break;
    case BitbangInterpreter::End::Quit:
      if (!unsent) EndSession("quit", false);
      return;
    case BitbangInterpreter::End::UnknownByte:
      if (!unsent) EndSession("unknown command byte " + CommandByteText(interpreter->GetEndByte()), true);
      return;
  }
  if (!clientFault.empty() && !unsent) {
    EndSession("connection failed: " + clientFault, true);
  } else if (clientGone && Queued() == 0 && !unsent) {
    EndSession("client disconnected", false);
  }
}

void Server::EndSession(const std::string& why, bool always) {
  const BitbangCounts counts = interpreter->GetCounts();
  client.Close();
  interpreter.reset();
  queue.clear();
  queue.shrink_to_fit();
  queueHead = 0;
  answers.clear();
  answersHead = 0;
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
  std::uint64_t port = 0;
  std::string why;
  if (digits.size() > 5 || !ParseDecimal(digits, 65535, port, why, LeadingZeros::Allowed)) {
    error = "listen address " + shown + ": the port must be a decimal number from 0 to 65535";
    return false;
  }
  address.host = host;
  address.port = static_cast<std::uint16_t>(port);
  return true;
}

BitbangInterpreter::BitbangInterpreter(JTAGPort& port)
    : tck(port.GetControl(JTAGPort::tckPos, JTAGPort::tckPos)), shifter(port) {}

void BitbangInterpreter::SetLines(unsigned digit) {
  const unsigned newTck = (digit & digitTck) != 0 ? 1 : 0;
  const unsigned tms = (digit & digitTms) != 0 ? 1 : 0;
  const unsigned tdi = (digit & digitTdi) != 0 ? 1 : 0;
  shifter.SetLines(newTck, tms, tdi);
  if (newTck == 1 && tck == 0) ++counts.tckCycles;
  tck = newTck;
}

std::size_t BitbangInterpreter::FeedCycles(const char* bytes, std::size_t size, std::string& answers) {
  std::uint32_t tms = 0, tdi = 0, capture = 0;
  unsigned n = 0;
  std::size_t taken = 0;
  static_assert(digitTms == 2 && digitTdi == 1, "TMS and TDI are a cycle digit's two low bits");
  // A cycle is its TCK-low digit, an 'R' or not, and the same digit with TCK high.
  while (n < 32 && taken + 2 <= size) {
    const unsigned digit = static_cast<unsigned char>(bytes[taken]) - unsigned{'0'};
    if (digit > 3) break;
    const char high = static_cast<char>('0' + (digit | digitTck));
    if (bytes[taken + 1] == high) {
      taken += 2;
    } else if (bytes[taken + 1] == 'R' && taken + 3 <= size && bytes[taken + 2] == high) {
      capture |= std::uint32_t{1} << n;
      taken += 3;
    } else {
      break;
    }
    tms |= std::uint32_t{(digit >> 1) & 1u} << n;
    tdi |= std::uint32_t{digit & 1u} << n;
    ++n;
  }
  if (n == 0) return 0;
  const std::uint32_t tdo = shifter.LineCycles(tms, tdi, capture, n);
  // The answers, in order, for the cycles read.
  for (std::uint32_t left = capture, levels = tdo; left != 0; left >>= 1, levels >>= 1) {
    if ((left & 1u) != 0) answers.push_back((levels & 1u) != 0 ? '1' : '0');
  }
  counts.bytes += taken;
  counts.tckCycles += n;
  tck = 1;
  return taken;
}

std::size_t BitbangInterpreter::Feed(const char* bytes, std::size_t size, std::string& answers) {
  std::size_t i = 0;
  while (i < size && end == End::None) {
    if (const std::size_t taken = FeedCycles(bytes + i, size - i, answers)) {
      i += taken;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(bytes[i++]);
    ++counts.bytes;
    switch (c) {
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        SetLines(c - '0');
        break;
      case 'R':
        answers.push_back(shifter.ReadTDO() != 0 ? '1' : '0');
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

bool ServeRemoteBitbang(JTAGPort& port, const RemoteBitbangOptions& options, const volatile std::sig_atomic_t& stop,
                        VelaError* err, const LogSink& log) {
  Server server(port, options, stop, err, log);
  return server.Run();
}

const volatile std::sig_atomic_t& StopOnInterrupt() {
  CatchInterrupts();
  return InterruptFlag();
}

}  // namespace vela
