#ifndef VELA_TOOL_VELA_STREAMS_H
#define VELA_TOOL_VELA_STREAMS_H

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "tool/vela/Session.h"

namespace vela::cli {

// The name that stands for standard input or output.
inline bool IsStandardStream(const std::string& path) { return path == "-"; }

// How a file is named in messages: "standard input" for "-".
std::string InputName(const std::string& path);
std::string OutputName(const std::string& path);

// Reads the whole of `path` ("-": standard input) into `bytes` before any of
// it is used: a regular file, a pipe, a FIFO, a process substitution
// (/dev/fd/N), a character device. A directory is refused, and so is input
// past `maxBytes` (a device such as /dev/zero never ends). False after one
// line naming the file.
bool ReadWholeInput(Session& session, const std::string& path, std::uint64_t maxBytes, std::string& bytes);

// An input read twice, once to check it and once to use it, that is never
// held twice. A regular file is streamed from the disk each time (nothing of
// it is held beyond a block); anything else (standard input, a pipe, a FIFO,
// a process substitution, a device) cannot be read again, so it is read
// whole into memory once, bounded by `maxBytes`, and each pass reads that.
class RereadableInput {
 public:
  RereadableInput();
  ~RereadableInput();
  RereadableInput(const RereadableInput&) = delete;
  RereadableInput& operator=(const RereadableInput&) = delete;

  // False after one line naming the file (as ReadWholeInput).
  bool Open(Session& session, const std::string& path, std::uint64_t maxBytes);
  // The input from its first byte; each call starts a new pass (the stream
  // of the previous one is no longer read).
  std::istream& Rewind();
  // Its size in bytes (a regular file's as it was when opened).
  std::uint64_t Size() const { return size; }
  // Its first bytes, up to `n`.
  std::string Head(std::size_t n);
  // For a regular file: false after a line naming it when it is no longer
  // the file that was opened (another size or modification time), so that
  // what was checked is what is used. Always true for an input in memory.
  bool Unchanged(Session& session);
  // The line that byte `offset` is on, 1 for the first (re-reads a file).
  std::uint64_t LineAt(std::uint64_t offset);

 private:
  class FileBuffer;
  std::string name;
  std::vector<std::string> chunks;  // an input that cannot be read again
  std::unique_ptr<FileBuffer> file;
  std::unique_ptr<std::streambuf> memory;
  std::istream stream{nullptr};
  std::uint64_t size = 0;
};

// Writes `bytes` to standard output and flushes it; false after a line
// saying so.
bool WriteStandardOutput(Session& session, const std::string& bytes);

}  // namespace vela::cli

#endif
