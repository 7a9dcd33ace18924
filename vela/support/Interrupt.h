#ifndef VELA_SUPPORT_INTERRUPT_H
#define VELA_SUPPORT_INTERRUPT_H

#include <csignal>

namespace vela {

// Ctrl-C and SIGTERM as a request to stop, not as the end of the process.
//
// One flag for the whole process, because a signal is: it reaches the
// process, not the operation running, and whichever long operation runs
// then (a RAM transfer, an SVF play, the JTAG server, a programming run)
// must see it. Each operation looks at the flag between its scans or bus
// transactions, finishes the one in progress, gives the pins back to the
// CPLD and ends; a process killed in the middle of a scan would leave the
// CPLD in EXTEST with the RAM half written.

// Makes SIGINT, SIGTERM and SIGHUP (Ctrl-Break on Windows) set the flag from
// now on; a hangup that is ignored (nohup) stays ignored. The first signal
// only sets it; all of them then go back to their defaults, so that a second
// signal of any of these kinds ends a program that no longer answers.
// A wait in poll() or read() returns at once (no SA_RESTART).
void CatchInterrupts();

// The flag, for code that watches it through a reference.
const volatile std::sig_atomic_t& InterruptFlag();

// True once a signal asked the process to stop.
bool Interrupted();

// The status a program ends with when a signal stopped it: 128 + SIGINT's
// number, as shells report a process killed by Ctrl-C.
inline constexpr int interruptedExitStatus = 130;

// Sets the flag as a signal would (tests and code that stop on other grounds).
// Safe to call from a signal handler.
void RequestInterrupt();
// Clears the flag (tests that stop one run and go on with the next).
void ClearInterrupt();

// Clears the flag, for a host that goes on once an interrupted operation has
// ended (the Python module, whose caller gets KeyboardInterrupt and may start
// the next operation).
void ClearInterrupt();

}  // namespace vela

#endif
