#ifndef VELA_TESTS_COMMON_LOOPBACK_CLIENT_H
#define VELA_TESTS_COMMON_LOOPBACK_CLIENT_H

// POSIX only: the remote-bitbang tests' raw protocol client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vela::test {

// A TCP client of a server on a loopback port, speaking raw bytes. Its reads
// give up after `timeoutSeconds`, so that a server that stops answering
// fails the test instead of hanging it. The socket is made at once (and
// counts against the process's descriptors) and connects on Connect().
class LoopbackClient {
 public:
  LoopbackClient(int port, int timeoutSeconds) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval timeout{timeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~LoopbackClient() { close(fd); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool Connect() { return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; }
  int Fd() const { return fd; }

  bool Send(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Up to `count` bytes, fewer when the server closes the connection or the
  // read times out first.
  std::string Receive(std::size_t count) {
    std::string got;
    while (got.size() < count) {
      char buffer[256];
      const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 protected:
  int fd;

 private:
  sockaddr_in address{};
};

}  // namespace vela::test

#endif
