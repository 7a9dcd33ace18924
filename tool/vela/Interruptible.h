#ifndef VELA_TOOL_VELA_INTERRUPTIBLE_H
#define VELA_TOOL_VELA_INTERRUPTIBLE_H

#include <cstddef>
#include <streambuf>
#include <string>

namespace vela::cli {

// A text handed to a library reader one line at a time, which ends early,
// at a line's end, once Ctrl-C or SIGTERM came. The library's SVF subset
// player reads line by line and takes the end of its stream for the end of
// the work, so the statement in progress is carried out whole and nothing
// after it.
class RecordsUntilInterrupted : public std::streambuf {
 public:
  explicit RecordsUntilInterrupted(const std::string& text) : text(text) {}

  // True when a signal ended the text before its end.
  bool Cut() const { return cut; }
  // The bytes handed out.
  std::size_t Served() const { return served; }

 protected:
  int_type underflow() override;

 private:
  const std::string& text;
  std::size_t served = 0;
  bool cut = false;
};

}  // namespace vela::cli

#endif
