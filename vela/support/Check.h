#ifndef VELA_SUPPORT_CHECK_H
#define VELA_SUPPORT_CHECK_H

// Internal preconditions: programming errors, never outside input. They stay
// checked in every build type (NDEBUG does not remove them). A broken one
// prints the condition text and aborts.
#define VELA_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::vela::CheckFailed(#cond, __FILE__, __LINE__))

namespace vela {

[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

}  // namespace vela

#endif
