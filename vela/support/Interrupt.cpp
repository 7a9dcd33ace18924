#include "vela/support/Interrupt.h"

namespace vela {

namespace {

volatile std::sig_atomic_t interruptRequested = 0;

// Windows' C runtime puts the default handler back before it calls this
// one, as SA_RESETHAND does on POSIX systems.
void OnSignal(int) { interruptRequested = 1; }

}  // namespace

void CatchInterrupts() {
#if defined(_WIN32)
  // The C runtime calls the handler on a thread of its own, which only sets
  // the flag.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGBREAK, OnSignal);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

const volatile std::sig_atomic_t& InterruptFlag() { return interruptRequested; }

bool Interrupted() { return interruptRequested != 0; }

void RequestInterrupt() { interruptRequested = 1; }

}  // namespace vela
