#include "vela/support/Report.h"

#include <cerrno>
#include <iostream>

namespace vela {

namespace {

VelaError* registered = nullptr;

}  // namespace

VelaError& ProcessReporter() {
  if (registered != nullptr) return *registered;
  // Never destroyed, so that a report from an exit handler still has a reporter.
  static VelaError* const fallback = [] {
    auto* err = new VelaError(std::cerr);
#if defined(__GLIBC__)
    err->SetName(program_invocation_short_name);
#endif
    return err;
  }();
  return *fallback;
}

void SetProcessReporter(VelaError* reporter) { registered = reporter; }

void ForgetProcessReporter(const VelaError* reporter) {
  if (registered == reporter) registered = nullptr;
}

}  // namespace vela
