#include "vela/sim/VcdWriter.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "vela/support/Check.h"
#include "vela/support/Text.h"

namespace vela::sim {

namespace {

// Identifier codes: one printable character per wire, from '!' on.
char Code(unsigned wire) { return static_cast<char>('!' + wire); }

#ifdef _WIN32

// Binary, so that the file keeps its LF line ends. (Windows has no FIFOs in
// its file system to wait on.)
std::FILE* OpenForWriting(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) error = std::strerror(errno);
  return file;
}

#else

// Created or emptied like fopen's "w", but a FIFO is opened without waiting:
// with no process reading it the open would block the run for ever, so that
// is refused; with a reader it is written like a file (blocking again, so
// that a slow reader only slows the run).
std::FILE* OpenForWriting(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno == ENXIO ? "it is a FIFO that no process reads" : std::strerror(errno);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* file = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : ::fdopen(fd, "w");
  if (file == nullptr) {
    error = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

#endif

}  // namespace

VcdWriter::~VcdWriter() {
  std::string ignored;
  Close(last + start + 1, ignored);
}

bool VcdWriter::Open(const std::string& filePath, const std::vector<std::string>& names,
                     const std::vector<bool>& initial, std::uint64_t nowNs, std::string& error) {
  VELA_CHECK(names.size()==initial.size());
  VELA_CHECK(names.size()<=94);
  std::string ignored;
  Close(nowNs, ignored);
  file = OpenForWriting(filePath, error);
  if (file == nullptr) return false;
  path = filePath;
  wires = static_cast<unsigned>(names.size());
  std::fputs("$version Vela Board simulator $end\n", file);
  std::fputs("$timescale 1 ns $end\n", file);
  std::fputs("$scope module vela_board $end\n", file);
  for (unsigned i = 0; i < wires; ++i) {
    std::fprintf(file, "$var wire 1 %c %s $end\n", Code(i), names[i].c_str());
  }
  std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file);
  for (unsigned i = 0; i < wires; ++i) {
    std::fprintf(file, "%c%c\n", initial[i] ? '1' : '0', Code(i));
  }
  std::fputs("$end\n", file);
  // Flushed at once, so a file that takes no data (a full disk) is refused
  // before the run rather than found at its end.
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    const int cause = errno;
    std::fclose(file);
    file = nullptr;
    error = std::strerror(cause);
    return false;
  }
  start = nowNs;
  last = 0;
  return true;
}

std::uint64_t VcdWriter::NextTime(std::uint64_t nowNs) {
  const std::uint64_t now = nowNs > start ? nowNs - start : 0;
  last = now > last ? now : last + 1;
  return last;
}

bool VcdWriter::Failed(std::string& error) {
  const int cause = errno;
  std::fclose(file);
  file = nullptr;
  error = "could not write the waveform file " + vela::Quoted(path) + ": " + std::strerror(cause);
  return false;
}

bool VcdWriter::Change(unsigned wire, bool level, std::uint64_t nowNs, std::string& error) {
  if (file == nullptr) return true;
  VELA_CHECK(wire<wires);
  const unsigned long long time = NextTime(nowNs);
  // Each change reaches the file at once, so that a disk that fills up ends
  // the run where it happens, before the run reports a result as if the
  // capture it was asked for were whole. A capture is for short runs, so a
  // write per change is cheap enough.
  if (std::fprintf(file, "#%llu\n%c%c\n", time, level ? '1' : '0', Code(wire)) < 0 || std::fflush(file) != 0) {
    return Failed(error);
  }
  return true;
}

bool VcdWriter::Close(std::uint64_t nowNs, std::string& error) {
  if (file == nullptr) return true;
  const unsigned long long time = NextTime(nowNs);
  std::fprintf(file, "#%llu\n", time);
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file) != 0) return Failed(error);
  if (std::fclose(file) != 0) {
    file = nullptr;
    error = "could not write the waveform file " + vela::Quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  file = nullptr;
  return true;
}

}  // namespace vela::sim
