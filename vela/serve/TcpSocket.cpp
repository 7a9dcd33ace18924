/*
 * Hides the differences between Winsock and POSIX sockets behind a handful of helpers, so that the
 * functions after them are written once for both. Listen turns a host and port into a bound,
 * non-blocking listener, and Accept takes one connection from it as a Socket that owns its handle.
 * WaitFor then tells which sockets are ready, and Receive and Send each make a single attempt and
 * sort the outcome into an Io value. Error codes live in per-thread system state, so each failure
 * is read through LastError before another call can replace it.
 */
#include "vela/serve/TcpSocket.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <vector>

namespace vela::net {

namespace {

// How many connections the system is asked to queue until Accept takes them.
constexpr int listenBacklog = 4;

#if defined(_WIN32)

using PollEntry = WSAPOLLFD;
constexpr int sendFlags = 0;

int LastError() { return WSAGetLastError(); }
// An interrupted call counts as "not now" too: nothing was transferred, and the same call can be
// made again later.
bool IsWouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }

std::string ErrorText(int error) {
  char text[256] = "";
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // System messages end in a full stop and a line break, which would split a log line: "Access is
  // denied.\r\n" becomes "Access is denied".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  // FormatMessageA gives length 0 for a code it has no text for, so the number itself is shown.
  return message.empty() ? "socket error " + std::to_string(error) : message;
}

void CloseHandle(Handle handle) { closesocket(static_cast<SOCKET>(handle)); }
// SOCKET is unsigned, so the POSIX test for a negative value would accept every handle.
bool IsValid(SOCKET s) { return s != INVALID_SOCKET; }

bool MakeNonBlocking(Handle handle) {
  u_long on = 1;
  return ioctlsocket(static_cast<SOCKET>(handle), FIONBIO, &on) == 0;
}

// Winsock needs starting once per process; it stays up until exit.
bool StartSockets(std::string& error) {
  // -1 means not tried yet, 0 failed, 1 running. A failure is remembered, so later calls report it
  // without trying again.
  static int started = -1;
  if (started < 0) {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 1 : 0;
  }
  if (started == 0) error = "cannot start Winsock";
  return started == 1;
}

int Poll(PollEntry* entries, std::size_t count, int milliseconds) {
  return WSAPoll(entries, static_cast<ULONG>(count), milliseconds);
}

bool IsOutOfDescriptors(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

SOCKET OpenSocket(int family, int type, int protocol) { return socket(family, type, protocol); }
SOCKET AcceptSocket(Handle listener, sockaddr* address, socklen_t* length) {
  return accept(static_cast<SOCKET>(listener), address, length);
}

#else

using PollEntry = pollfd;
// A client gone while an answer is sent gives an error, not SIGPIPE.
constexpr int sendFlags = MSG_NOSIGNAL;

int LastError() { return errno; }
bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }
std::string ErrorText(int error) { return std::strerror(error); }
void CloseHandle(Handle handle) { ::close(handle); }
bool IsValid(int fd) { return fd >= 0; }

bool MakeNonBlocking(Handle handle) {
  // The present flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
  // alone would clear the others.
  const int flags = fcntl(handle, F_GETFL);
  return flags >= 0 && fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool StartSockets(std::string&) { return true; }

int Poll(PollEntry* entries, std::size_t count, int milliseconds) {
  return ::poll(entries, static_cast<nfds_t>(count), milliseconds);
}

// Besides the process and system descriptor limits, lack of buffers or memory counts here.
bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// Close-on-exec is set in the same call that creates the descriptor, leaving no moment in which a
// child process could inherit it.
int OpenSocket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }
int AcceptSocket(Handle listener, sockaddr* address, socklen_t* length) {
  return ::accept4(listener, address, length, SOCK_CLOEXEC);
}

#endif

// "127.0.0.1:4567" or "[::1]:4567".
std::string AddressText(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  // The numeric flags keep this from asking a name server, which could block for seconds.
  if (getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) !=
      0) {
    return "(unknown address)";
  }
  if (address->sa_family == AF_INET6) return std::string("[") + host + "]:" + service;
  return std::string(host) + ":" + service;
}

}  // namespace

// The source gives up ownership, so only one destructor closes the handle. The flag is needed
// because 0 is a valid POSIX descriptor and cannot mean "none".
Socket::Socket(Socket&& other) noexcept : handle(other.handle), open(other.open) { other.open = false; }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The handle held so far would leak if it were overwritten unclosed. The self-assignment test
    // above keeps this from closing the very handle being moved.
    Close();
    handle = other.handle;
    open = other.open;
    other.open = false;
  }
  return *this;
}

void Socket::Close() {
  if (open) CloseHandle(handle);
  open = false;
}

bool Listen(const std::string& host, std::uint16_t port, Listener& listener, std::string& error) {
  if (!StartSockets(error)) return false;
  addrinfo hints{};
  // Both IPv4 and IPv6 results are wanted; the loop below tries them in the resolver's order.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    error = gai_strerror(resolved);
    return false;
  }
  // Stands if the list holds no address; otherwise each failing address overwrites it, so the last
  // failure is the one reported. After success the text may be left from an earlier address and
  // means nothing.
  error = "no address to listen on";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto raw = OpenSocket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (!IsValid(raw)) {
      error = ErrorText(LastError());
      continue;
    }
    // Owned from here on, so every `continue` below closes this attempt's socket. ErrorText has
    // already captured the reason by then.
    Socket s(static_cast<Handle>(raw));
#if !defined(_WIN32)
    // A server restarted right after its clients left can take its port
    // back at once instead of waiting out TIME_WAIT. (On Windows the option
    // would let another program take a port in use.)
    const int on = 1;
    setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    if (bind(s.Get(), a->ai_addr, static_cast<socklen_t>(a->ai_addrlen)) != 0 || listen(s.Get(), listenBacklog) != 0 ||
        !MakeNonBlocking(s.Get())) {
      error = ErrorText(LastError());
      continue;
    }
    // Asks the system for the address really bound: with port 0 it has just picked one, and the
    // requested address would still show 0.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(s.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      error = ErrorText(LastError());
      continue;
    }
    listener.addressText = AddressText(reinterpret_cast<sockaddr*>(&bound), length);
    listener.loopback = IsLoopbackAddress(reinterpret_cast<sockaddr*>(&bound));
    listener.socket = std::move(s);
    break;
  }
  // The entries `a` walks through belong to this list, so it is freed only once the loop is done.
  freeaddrinfo(found);
  return listener.socket.IsOpen();
}

Socket Accept(const Listener& listener, std::string& peer, AcceptFailure* failure) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const auto raw = AcceptSocket(listener.socket.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  if (failure != nullptr) *failure = AcceptFailure::None;
  if (!IsValid(raw)) {
    // Anything other than a shortage, such as a client that gave up before being taken, is
    // reported as NothingWaiting.
    if (failure != nullptr) *failure = IsOutOfDescriptors(LastError()) ? AcceptFailure::NoDescriptors
                                                                       : AcceptFailure::NothingWaiting;
    return Socket();
  }
  Socket client(static_cast<Handle>(raw));
  // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is set
  // again here.
  if (!MakeNonBlocking(client.Get())) return Socket();
  // Answers are a byte or a few: without this, each would wait for the
  // client's delayed acknowledgement.
  const int on = 1;
  // The result is ignored: if the option fails, answers are slower but still correct.
  setsockopt(client.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  peer = AddressText(reinterpret_cast<sockaddr*>(&address), length);
  return client;
}

#if defined(_WIN32)
SpareDescriptor::SpareDescriptor() {}
SpareDescriptor::~SpareDescriptor() {}
bool SpareDescriptor::Release() { return false; }
void SpareDescriptor::Retake() {}
#else
SpareDescriptor::SpareDescriptor() { Retake(); }
SpareDescriptor::~SpareDescriptor() {
  if (fd >= 0) ::close(fd);
}
// Meant to be followed by Accept, closing the client, then Retake. False means there was no
// reserve to give up, so no descriptor has been freed.
bool SpareDescriptor::Release() {
  if (fd < 0) return false;
  ::close(fd);
  fd = -1;
  return true;
}
// If opening fails, `fd` stays -1 and a later call tries again; while one is held, a call changes
// nothing.
void SpareDescriptor::Retake() {
  if (fd < 0) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}
#endif

// `size` must be above zero: an empty request also returns 0, which would be taken for the peer
// closing.
Io Receive(const Socket& socket, char* buffer, std::size_t size, std::size_t& count, std::string& error) {
  count = 0;
  const auto n = recv(socket.Get(), buffer, static_cast<int>(size), 0);
  if (n > 0) {
    count = static_cast<std::size_t>(n);
    return Io::Done;
  }
  if (n == 0) return Io::Closed;
  const int e = LastError();
  if (IsWouldBlock(e)) return Io::WouldBlock;
  error = ErrorText(e);
  return Io::Failed;
}

// Done may cover only part of the bytes: with `size` 10 and `count` 4, the caller still has the
// last 6 to send.
Io Send(const Socket& socket, const char* bytes, std::size_t size, std::size_t& count, std::string& error) {
  count = 0;
  const auto n = send(socket.Get(), bytes, static_cast<int>(size), sendFlags);
  if (n >= 0) {
    count = static_cast<std::size_t>(n);
    return Io::Done;
  }
  const int e = LastError();
  if (IsWouldBlock(e)) return Io::WouldBlock;
  error = ErrorText(e);
  return Io::Failed;
}

bool WaitFor(Waiting* waiting, std::size_t count, int milliseconds, std::string& error) {
  std::vector<PollEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].fd = static_cast<decltype(entries[i].fd)>(waiting[i].socket->Get());
    entries[i].events = waiting[i].forWrite ? POLLOUT : POLLIN;
    entries[i].revents = 0;
  }
  const int n = Poll(entries.data(), count, milliseconds);
  if (n < 0) {
    const int e = LastError();
    // Clears marks from an earlier wait, so the caller does not act on a socket that was not
    // checked this time.
    for (std::size_t i = 0; i < count; ++i) waiting[i].ready = false;
    if (IsWouldBlock(e)) return true;  // a signal: the caller looks at its flag
    error = ErrorText(e);
    return false;
  }
  // Errors and hang-ups are reported even when not asked for, so a broken connection counts as
  // ready and the next Receive or Send gives the reason. On a timeout every mark is false and the
  // result is still true.
  for (std::size_t i = 0; i < count; ++i) waiting[i].ready = entries[i].revents != 0;
  return true;
}

bool IsLoopbackAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace vela::net
