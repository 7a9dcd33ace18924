/*
 * Serves the text in place, one line per refill, and looks for an interrupt before each new line.
 */
#include "tool/vela/Interruptible.h"

#include "vela/support/Interrupt.h"

namespace vela::cli {

RecordsUntilInterrupted::int_type RecordsUntilInterrupted::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // Tested before the interrupt, so a signal after the last line leaves `cut` false.
  if (served == text.size()) return traits_type::eof();
  if (vela::Interrupted()) {
    cut = true;
    return traits_type::eof();
  }
  std::size_t end = text.find('\n', served);
  end = end == std::string::npos ? text.size() : end + 1;
  char* begin = const_cast<char*>(text.data()) + served;
  setg(begin, begin, begin + (end - served));
  served = end;
  return traits_type::to_int_type(*gptr());
}

}  // namespace vela::cli
