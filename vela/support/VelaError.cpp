/*
 * Writes error messages to a borrowed stream buffer and counts them by severity. SetSeverity
 * starts a message and stores the severity that EndMsg later uses to pick the counter, so the two
 * calls belong together in that order. A fatal message also runs the process-wide ending, shared
 * by all reporters.
 */
#include "vela/support/VelaError.h"

#include <cstdlib>

#include "vela/support/Check.h"
#include "vela/support/Report.h"

namespace {

// Leaves through the normal exit, so static objects are destroyed and the
// streams flushed.
void ExitWithStatusOne() { std::exit(1); }

// Process-wide: the one way a fatal message ends the program.
void (*fatalEnding)() = ExitWithStatusOne;

}  // namespace

VelaError::VelaError(std::ostream& s) : std::ostream(s.rdbuf()), numErrors{}, severity(VelaErrorNone) {}

// Without this, ProcessReporter could hand out a destroyed object; a different registered reporter
// is left in place.
VelaError::~VelaError() { vela::ForgetProcessReporter(this); }

void VelaError::SetSeverity(VelaErrorSeverity s) {
  severity = s;
  switch (severity) {
    case VelaErrorNone:
      *this << name << ": " << std::flush;
      break;
    case VelaErrorMinor:
      *this << name << " MINOR ERROR: " << std::flush;
      break;
    case VelaErrorMajor:
      *this << name << " MAJOR ERROR: " << std::flush;
      break;
    case VelaErrorFatal:
      *this << name << " FATAL ERROR: ";
      break;
    default:
      // An unknown severity becomes minor: this call writes that header, and EndMsg counts the
      // complaint. The severity stays minor, so the caller's own EndMsg adds a second one.
      SetSeverity(VelaErrorMinor);
      *this << std::endl << "error severity was incorrectly set!" << std::endl;
      EndMsg();
      break;
  }
}

void VelaError::EndMsg() {
  switch (severity) {
    case VelaErrorNone:
    case VelaErrorMinor:
    case VelaErrorMajor:
      ++numErrors[severity];
      break;
    case VelaErrorFatal:
      // Counted before the ending runs, so a host whose ending returns still finds the error in
      // the counts.
      ++numErrors[VelaErrorFatal];
      *this << "Abnormal termination of program\n" << std::flush;
      fatalEnding();
      break;
    default:
      break;
  }
}

void VelaError::SimpleMsg(VelaErrorSeverity s, const std::string& msg) {
  SetSeverity(s);
  *this << msg;
  EndMsg();
}

int VelaError::GetNumErrors(VelaErrorSeverity s) const {
  VELA_CHECK(s>=VelaErrorMin && s<VelaErrorMax);
  return numErrors[s];
}

void VelaError::SetNumErrors(VelaErrorSeverity s, int n) {
  VELA_CHECK(s>=VelaErrorMin && s<VelaErrorMax);
  numErrors[s] = n;
}

bool VelaError::IsError() const {
  for (int i = VelaErrorMin; i < VelaErrorMax; ++i) {
    if (numErrors[i] != 0) return true;
  }
  return false;
}

void VelaError::SetFatalEnding(FatalEnding ending) { fatalEnding = ending != nullptr ? ending : ExitWithStatusOne; }
