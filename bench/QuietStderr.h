#ifndef VELA_BENCH_QUIETSTDERR_H
#define VELA_BENCH_QUIETSTDERR_H

#include <iostream>
#include <sstream>
#include <streambuf>

namespace vela::bench {

// The progress marks of the board's own transfers go to standard error; a
// benchmark keeps them out of its table for as long as this lives.
class QuietStderr {
 public:
  QuietStderr() : saved(std::cerr.rdbuf(sink.rdbuf())) {}
  ~QuietStderr() { std::cerr.rdbuf(saved); }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  std::ostringstream sink;
  std::streambuf* saved;
};

}  // namespace vela::bench

#endif
