/*
 * Reports a failed internal check on standard error and aborts, so it never returns.
 */
#include "support/Check.h"

#include <cstdio>
#include <cstdlib>

namespace vela {

void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "internal error: %s (%s:%d)\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vela
