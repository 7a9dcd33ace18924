#include "vela/support/Interrupt.h"

namespace vela {

namespace {

volatile std::sig_atomic_t interruptRequested = 0;

#if defined(_WIN32)
constexpr int caught[] = {SIGINT, SIGTERM, SIGBREAK};
#else
// SIGHUP too: a terminal closed under a RAM transfer stops it as Ctrl-C does.
constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};
#endif

// The first signal only sets the flag. Every caught signal then goes back to
// its default, so that a second one of any kind (Ctrl-C, then SIGTERM from
// `timeout` or a service manager) ends a program that no longer answers.
// signal() and sigaction() may be called from a handler.
void OnSignal(int) {
  interruptRequested = 1;
#if defined(_WIN32)
  for (int signal : caught) std::signal(signal, SIG_DFL);
#else
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int signal : caught) sigaction(signal, &fallback, nullptr);
#endif
}

}  // namespace

void CatchInterrupts() {
#if defined(_WIN32)
  // The C runtime calls the handler on a thread of its own, which only sets
  // the flag.
  for (int signal : caught) std::signal(signal, OnSignal);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No signal of the set may run the handler while another one runs it.
  for (int signal : caught) sigaddset(&action.sa_mask, signal);
  for (int signal : caught) {
    // A hangup ignored by the one who started us (nohup) stays ignored.
    struct sigaction before {};
    if (signal == SIGHUP && sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
#endif
}

const volatile std::sig_atomic_t& InterruptFlag() { return interruptRequested; }

bool Interrupted() { return interruptRequested != 0; }

void RequestInterrupt() { interruptRequested = 1; }

void ClearInterrupt() { interruptRequested = 0; }

}  // namespace vela
