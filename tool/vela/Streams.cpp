/*
 * Reads input files and standard input, and writes standard output, with "-" standing for the
 * standard streams. ReadWholeInput gives the bytes in one bounded string. RereadableInput serves
 * input that is read more than once: a regular file stays on disk behind its descriptor, while
 * standard input and other sources are kept in memory as chunks. Both kinds are then read through
 * one stream, which Rewind sets back to the first byte. Open must succeed before the other calls,
 * and Head and LineAt move that shared stream.
 */
#include "tool/vela/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vela/support/Text.h"

namespace vela::cli {

namespace {

#ifdef _WIN32
// Without O_BINARY the Windows runtime turns CR LF into LF, and the bytes read would differ from
// those in the file.
constexpr int readFlags = O_RDONLY | O_BINARY;
#else
constexpr int readFlags = O_RDONLY;
#endif

}  // namespace

std::string InputName(const std::string& path) { return IsStandardStream(path) ? "standard input" : Escaped(path); }

std::string OutputName(const std::string& path) {
  return IsStandardStream(path) ? "standard output" : Escaped(path);
}

namespace {

// Reads all of `fd` into `bytes`, bounded by `maxBytes`.
bool ReadAll(Session& session, const std::string& name, int fd, std::uint64_t maxBytes, std::string& bytes) {
  bytes.clear();
  char block[65536];
  for (;;) {
    const auto n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      session.Error(name + ": read error: " + std::strerror(errno));
      return false;
    }
    if (n == 0) return true;
    // Checked before the append, so `bytes` never grows past the limit. With a limit of 100000,
    // blocks of 65536 and 34464 bytes pass, and one byte more is refused.
    if (bytes.size() + static_cast<std::uint64_t>(n) > maxBytes) {
      session.Error(name + ": longer than " + std::to_string(maxBytes) + " bytes; not read");
      return false;
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

// Opens `path` for reading (0, standard input, for "-"); a directory is
// refused. -1 after a line naming the file.
int OpenInput(Session& session, const std::string& path, const std::string& name) {
  if (IsStandardStream(path)) {
#ifdef _WIN32
    _setmode(0, O_BINARY);
#endif
    return 0;
  }
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    session.Error(name + ": " + std::strerror(errno));
    return -1;
  }
  // Checked before the open because POSIX systems let a directory be opened for reading; the
  // failure would come only at the first read.
  if (S_ISDIR(info.st_mode)) {
    session.Error(name + ": is a folder");
    return -1;
  }
  const int fd = ::open(path.c_str(), readFlags);
  if (fd < 0) session.Error(name + ": cannot open: " + std::strerror(errno));
  return fd;
}

// What tells one state of a regular file from another.
struct FileStamp {
  std::uint64_t size = 0;
  long long seconds = 0;
  long nanoseconds = 0;
  bool operator==(const FileStamp& b) const {
    return size == b.size && seconds == b.seconds && nanoseconds == b.nanoseconds;
  }
};

FileStamp StampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.seconds = static_cast<long long>(info.st_mtime);
#ifndef _WIN32
  stamp.nanoseconds = static_cast<long>(info.st_mtim.tv_nsec);
#endif
  return stamp;
}

// Reads chunks in memory, in order, without a copy of them.
class ChunkBuffer : public std::streambuf {
 public:
  explicit ChunkBuffer(std::vector<std::string>& chunks) : chunks(chunks) {}

 protected:
  int_type underflow() override {
    // A loop, since a chunk can be empty: input that exactly fills one chunk leaves an empty one
    // behind it, and empty input leaves just that.
    while (gptr() == egptr()) {
      if (next == chunks.size()) return traits_type::eof();
      std::string& chunk = chunks[next++];
      setg(chunk.data(), chunk.data(), chunk.data() + chunk.size());
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::vector<std::string>& chunks;
  std::size_t next = 0;
};

// Thrown out of a read that failed: the stream reading takes it for a bad
// stream (badbit), as a read error of the file.
struct FileReadFailed {};

}  // namespace

bool ReadWholeInput(Session& session, const std::string& path, std::uint64_t maxBytes, std::string& bytes) {
  const std::string name = InputName(path);
  const int fd = OpenInput(session, path, name);
  if (fd < 0) return false;
  const bool ok = ReadAll(session, name, fd, maxBytes, bytes);
  // Descriptor 0 belongs to the process and stays open.
  if (fd != 0) ::close(fd);
  return ok;
}

// A regular file read in blocks through its descriptor.
class RereadableInput::FileBuffer : public std::streambuf {
 public:
  // Takes over `fd`, which the destructor closes.
  FileBuffer(int fd, const FileStamp& stamp) : fd(fd), stamp(stamp), block(65536) {}
  ~FileBuffer() override { ::close(fd); }

  bool Rewind() {
    // Empties the buffer, so that the next read goes to the descriptor and not to bytes left from
    // the old position.
    setg(block.data(), block.data(), block.data());
    return ::lseek(fd, 0, SEEK_SET) == 0;
  }
  bool Unchanged() const {
    struct stat info;
    return ::fstat(fd, &info) == 0 && StampOf(info) == stamp;
  }
  const FileStamp& Stamp() const { return stamp; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
      const auto n = ::read(fd, block.data(), static_cast<unsigned>(block.size()));
      if (n < 0 && errno == EINTR) continue;
      // Returning eof here would make a file cut short by an error look complete.
      if (n < 0) throw FileReadFailed();
      if (n == 0) return traits_type::eof();
      setg(block.data(), block.data(), block.data() + n);
      return traits_type::to_int_type(*gptr());
    }
  }

 private:
  int fd;
  FileStamp stamp;
  std::vector<char> block;
};

// Constructor and destructor are defined here because FileBuffer is a complete type only from this
// point, and deleting one needs that.
RereadableInput::RereadableInput() = default;
RereadableInput::~RereadableInput() = default;

// `maxBytes` bounds only input held in memory; a regular file is not loaded, and its size is taken
// from the stamp.
bool RereadableInput::Open(Session& session, const std::string& path, std::uint64_t maxBytes) {
  name = InputName(path);
  const int fd = OpenInput(session, path, name);
  if (fd < 0) return false;
  struct stat info;
  if (fd != 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    file = std::make_unique<FileBuffer>(fd, StampOf(info));
    size = file->Stamp().size;
    return true;
  }
  // In chunks that never grow past what they reserved, so that no part of
  // the input is ever held twice while it is read.
  constexpr std::size_t chunkSize = 1u << 20;
  bool ok = true;
  for (;;) {
    if (chunks.empty() || chunks.back().size() == chunkSize) {
      chunks.emplace_back();
      chunks.back().reserve(chunkSize);
    }
    std::string& chunk = chunks.back();
    const std::size_t at = chunk.size();
    // The chunk is stretched to full size, read into behind what it holds, then cut back to what
    // arrived. With 300 bytes held and 200 read it ends at 500; an error counts as 0, so a retry
    // starts from the same place.
    chunk.resize(chunkSize);
    const auto n = ::read(fd, &chunk[at], static_cast<unsigned>(chunkSize - at));
    chunk.resize(at + static_cast<std::size_t>(std::max<decltype(n)>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      session.Error(name + ": read error: " + std::strerror(errno));
      ok = false;
      break;
    }
    if (n == 0) break;
    size += static_cast<std::uint64_t>(n);
    if (size > maxBytes) {
      session.Error(name + ": longer than " + std::to_string(maxBytes) + " bytes; not read");
      ok = false;
      break;
    }
  }
  if (fd != 0) ::close(fd);
  return ok;
}

// Clears the end-of-file and error state of the last reading too, so a stream read to its end can
// be used again.
std::istream& RereadableInput::Rewind() {
  stream.clear();
  if (file) {
    // A file that cannot be wound back reads as a read error.
    if (!file->Rewind()) {
      stream.rdbuf(nullptr);
      stream.setstate(std::ios::badbit);
      return stream;
    }
    stream.rdbuf(file.get());
  } else {
    // A ChunkBuffer only moves forward, so each rewind makes a new one over the same chunks.
    memory = std::make_unique<ChunkBuffer>(chunks);
    stream.rdbuf(memory.get());
  }
  return stream;
}

std::string RereadableInput::Head(std::size_t n) {
  std::string head(n, '\0');
  std::istream& is = Rewind();
  is.read(&head[0], static_cast<std::streamsize>(n));
  // Input shorter than `n` gives a shorter head: 5 bytes of input give 5 for a request of 16.
  head.resize(static_cast<std::size_t>(is.gcount()));
  return head;
}

bool RereadableInput::Unchanged(Session& session) {
  if (!file || file->Unchanged()) return true;
  session.Error(name + ": changed while it was being checked; not played");
  return false;
}

std::uint64_t RereadableInput::LineAt(std::uint64_t offset) {
  std::istream& is = Rewind();
  std::uint64_t line = 1;
  char block[65536];
  while (offset > 0 && is) {
    is.read(block, static_cast<std::streamsize>(std::min<std::uint64_t>(offset, sizeof block)));
    // A short last read fails the stream but still delivers bytes, so they are counted before the
    // loop tests the stream.
    const auto n = static_cast<std::size_t>(is.gcount());
    if (n == 0) break;
    line += static_cast<std::uint64_t>(std::count(block, block + n, '\n'));
    offset -= n;
  }
  return line;
}

bool WriteStandardOutput(Session& session, const std::string& bytes) {
#ifdef _WIN32
  // Text already buffered goes out in the old mode before the switch.
  std::fflush(stdout);
  _setmode(1, O_BINARY);
#endif
  // The flush is part of the test because fwrite may only fill the buffer, and a full disk then
  // shows up at the flush.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    session.Error("standard output: write error");
    return false;
  }
  return true;
}

}  // namespace vela::cli
