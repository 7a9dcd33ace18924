#include "tool/vela/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vela/support/Text.h"

namespace vela::cli {

namespace {

#ifdef _WIN32
constexpr int readFlags = O_RDONLY | O_BINARY;
#else
constexpr int readFlags = O_RDONLY;
#endif

}  // namespace

std::string InputName(const std::string& path) { return IsStandardStream(path) ? "standard input" : Escaped(path); }

std::string OutputName(const std::string& path) {
  return IsStandardStream(path) ? "standard output" : Escaped(path);
}

bool ReadWholeInput(Session& session, const std::string& path, std::uint64_t maxBytes, std::string& bytes) {
  const std::string name = InputName(path);
  int fd = 0;
  if (IsStandardStream(path)) {
#ifdef _WIN32
    _setmode(0, O_BINARY);
#endif
  } else {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
      session.Error(name + ": " + std::strerror(errno));
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      session.Error(name + ": is a folder");
      return false;
    }
    fd = ::open(path.c_str(), readFlags);
    if (fd < 0) {
      session.Error(name + ": cannot open: " + std::strerror(errno));
      return false;
    }
  }
  bytes.clear();
  char block[65536];
  bool ok = true;
  for (;;) {
    const auto n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      session.Error(name + ": read error: " + std::strerror(errno));
      ok = false;
      break;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::uint64_t>(n) > maxBytes) {
      session.Error(name + ": longer than " + std::to_string(maxBytes) + " bytes; not read");
      ok = false;
      break;
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
  if (fd != 0) ::close(fd);
  return ok;
}

bool WriteStandardOutput(Session& session, const std::string& bytes) {
#ifdef _WIN32
  std::fflush(stdout);
  _setmode(1, O_BINARY);
#endif
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    session.Error("standard output: write error");
    return false;
  }
  return true;
}

}  // namespace vela::cli
