#include "vela/support/Check.h"

#include <cstdio>
#include <cstdlib>

#include "vela/support/Report.h"

namespace vela {

void CheckFailed(const char* condition, const char* file, int line) {
  // Headed by the program's name like every other line on standard error.
  std::fprintf(stderr, "%s: internal error: %s (%s:%d)\n", ProcessReporter().GetName().c_str(), condition, file,
               line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vela
