#ifndef VELA_SUPPORT_REPORT_H
#define VELA_SUPPORT_REPORT_H

#include <cstdlib>
#include <ostream>

#include "vela/support/VelaError.h"

namespace vela {

// One whole message: the header, the parts inserted in order (numbers in the
// reporter's current format), the end. The parts end their own line.
template <typename... Parts>
void Report(VelaError& err, VelaErrorSeverity severity, const Parts&... parts) {
  err.SetSeverity(severity);
  (err << ... << parts);
  err << std::flush;
  err.EndMsg();
}

// A fatal message, which ends the program. Only a fuzz build's fatal ending
// returns; the false it then gives lets a caller that reports a fatal error
// write `return ReportFatal(...)` and leave the operation.
template <typename... Parts>
bool ReportFatal(VelaError& err, const Parts&... parts) {
  Report(err, VelaErrorFatal, parts...);
  return false;
}

// A fatal message after which nothing can go on, not even in a fuzz build
// (no memory, no port backend): the program ends here in every build.
template <typename... Parts>
[[noreturn]] void ReportFatalAndEnd(VelaError& err, const Parts&... parts) {
  Report(err, VelaErrorFatal, parts...);
  std::abort();  // only a fuzz build's fatal ending returns to here
}

// The reporter of code that is handed none (the port-driver start, the
// simulated board, allocation failures): the one the program registered, else
// one on the standard error stream named after the process.
VelaError& ProcessReporter();

// Registers the program's own reporter (null: back to the default one). A
// reporter unregisters itself when it is destroyed (ForgetProcessReporter).
void SetProcessReporter(VelaError* reporter);
void ForgetProcessReporter(const VelaError* reporter);

}  // namespace vela

#endif
