#ifndef VELA_SERVE_TCPSOCKET_H
#define VELA_SERVE_TCPSOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>

struct sockaddr;

// The few TCP calls the remote-bitbang server makes, on POSIX sockets or
// Winsock. Every socket is non-blocking: the server waits in WaitFor only,
// where it can look at its stop flag.
namespace vela::net {

#if defined(_WIN32)
using Handle = std::uintptr_t;  // a Winsock SOCKET
#else
using Handle = int;
#endif

// Closes the socket when it goes out of scope.
class Socket {
 public:
  Socket() = default;
  explicit Socket(Handle handle) : handle(handle), open(true) {}
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;

  bool IsOpen() const { return open; }
  Handle Get() const { return handle; }
  void Close();

 private:
  Handle handle = 0;
  bool open = false;
};

struct Listener {
  Socket socket;
  std::string addressText;  // the address bound, "127.0.0.1:4567" or "[::1]:4567"
  bool loopback = false;
};

// Binds the first address `host` resolves to that takes a listening socket
// on `port` (0: any free one). False, with the reason, when none does.
bool Listen(const std::string& host, std::uint16_t port, Listener& listener, std::string& error);

// Why Accept gave no connection.
enum class AcceptFailure { None, NothingWaiting, NoDescriptors };

// A connection waiting on the listener, with the peer's address text; a
// closed socket when there is none after all (NothingWaiting) or when the
// process or the system has no descriptor left for it (NoDescriptors: the
// connection stays waiting, and the listener stays readable).
Socket Accept(const Listener& listener, std::string& peer, AcceptFailure* failure = nullptr);

// A descriptor kept in reserve (on /dev/null), so that a connection can
// still be taken and closed when the process has run out of descriptors:
// Release frees it for that, Retake takes it again. Windows has no such
// limit on sockets; there both do nothing and Release gives false.
class SpareDescriptor {
 public:
  SpareDescriptor();
  ~SpareDescriptor();
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;
  bool Release();
  void Retake();

 private:
  int fd = -1;
};

enum class Io { Done, WouldBlock, Closed, Failed };

// One receive or send of at most `size` bytes; `count` gives how many went.
Io Receive(const Socket& socket, char* buffer, std::size_t size, std::size_t& count, std::string& error);
Io Send(const Socket& socket, const char* bytes, std::size_t size, std::size_t& count, std::string& error);

// A socket to wait for: readable (or closed, or an error), or writable.
struct Waiting {
  const Socket* socket = nullptr;
  bool forWrite = false;
  bool ready = false;
};

// Waits until one of `count` sockets is ready or `milliseconds` pass, or a
// signal comes. False, with the reason, when waiting itself fails.
bool WaitFor(Waiting* waiting, std::size_t count, int milliseconds, std::string& error);

// True for 127.0.0.0/8, ::1 and 127.x mapped into IPv6: the addresses only
// this host reaches.
bool IsLoopbackAddress(const sockaddr* address);

}  // namespace vela::net

#endif
