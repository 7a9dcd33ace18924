#ifndef VELA_SUPPORT_BLOCKEDINPUT_H
#define VELA_SUPPORT_BLOCKEDINPUT_H

#include <cstddef>
#include <istream>
#include <vector>

namespace vela {

// A stream read in blocks for a parser that takes a byte at a time: the
// parser reads block[next...filled) and calls Fill when it is used up. A
// read error ends the input and is remembered, so that the parser can tell
// a file cut short from one that could not be read.
class BlockedInput {
 public:
  static constexpr std::size_t blockSize = 65536;

  explicit BlockedInput(std::istream& is) : is(is), block(blockSize) {}

  // The next block; false at the end of the stream or after a read error.
  bool Fill() {
    if (atEnd) return false;
    is.read(block.data(), static_cast<std::streamsize>(block.size()));
    filled = static_cast<std::size_t>(is.gcount());
    next = 0;
    if (is.bad()) {
      readFailed = true;
      filled = 0;
    }
    if (filled == 0) atEnd = true;
    return filled != 0;
  }

  bool readFailed = false;

 protected:
  std::istream& is;
  std::vector<char> block;
  std::size_t next = 0, filled = 0;
  bool atEnd = false;
};

}  // namespace vela

#endif
