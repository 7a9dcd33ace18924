#include "tool/vela/Session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "tool/vela/Backend.h"
#include "vela/sim/SimBoard.h"
#include "vela/ports/BoardWiring.h"
#include "vela/support/Interrupt.h"
#include "vela/support/Report.h"
#include "vela/support/Text.h"
#include "tool/vela/Numbers.h"

namespace vela::cli {

Session::Session(std::string programName) : reports(std::move(programName)), savedCerr(std::cerr.rdbuf()) {
  // Whatever the library writes on std::cerr is headed by the name as well.
  std::cerr.rdbuf(&reports);
  std::ostream reportStream(&reports);
  err = std::make_unique<VelaError>(reportStream);
  err->SetName(reports.Name());
  // Code that is handed no reporter (the backend's start, the simulated
  // board's settings) reports through this one too.
  SetProcessReporter(err.get());
  // A fatal library message ends the program through exit() in the middle of
  // the work: the progress line the reporter drew again after the message
  // goes, so that the message is what the terminal shows last.
  std::atexit(AbandonProgress);
}

Session::~Session() {
  reports.EndPending();
  reports.ReportSuppressed();
  std::cerr.rdbuf(savedCerr);
}

void Session::Info(const std::string& text) {
  if (options.verbose) reports.Info(text);
}

namespace {

double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::uint64_t Accesses() {
  const PortAccessCounts counts = BackendAccesses();
  return counts.reads + counts.writes;
}

}  // namespace

Session::Step::Step(Session& session, std::string name)
    : session(session), name(std::move(name)), start(Seconds()), accesses(Accesses()) {}

void Session::Step::Done(const std::string& detail) {
  if (done) return;
  done = true;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f s", Seconds() - start);
  session.Info(name + (detail.empty() ? "" : ": " + detail) + ": " + seconds + ", " +
               std::to_string(Accesses() - accesses) + " port accesses");
}

int Session::UsageError(const std::string& argument, const std::string& why) {
  Error(argument + ": " + why);
  return exitUsage;
}

bool Session::Hex(const std::string& argument, const std::string& text, std::uint64_t max,
                  std::uint64_t& value) {
  std::string why;
  return ParseHex(text, max, value, why) || NumberError(argument, text, why);
}

bool Session::Decimal(const std::string& argument, const std::string& text, std::uint64_t max,
                      std::uint64_t& value) {
  std::string why;
  return ParseDecimal(text, max, value, why) || NumberError(argument, text, why);
}

bool Session::NumberError(const std::string& argument, const std::string& text, const std::string& why) {
  UsageError(argument, Quoted(text) + ": " + why);
  return false;
}

I2CPort& Session::Board() {
  if (!board) {
    std::string error;
    if (!StartBackend(options.port, error, options.verbose)) {
      Error(error);
      std::exit(exitUsage);
    }
    board.emplace(err.get(), wiring::portNum, wiring::sclPos, wiring::sdawPos, wiring::sdarPos, wiring::busDelay);
    // From here on a signal lets the scan or bus transaction in progress
    // finish, and the work ends through Interrupted. Said after that, so
    // that a signal sent once the line is seen is always honoured.
    CatchInterrupts();
    Info("port: " + BackendDescription());
    const std::string held = sim::SimBoardHeld();
    if (!held.empty()) Info("simulated board: " + held);
  }
  return *board;
}

int Session::Interrupted(const std::string& what) {
  if (board) board->ResetTAP();
  Error("interrupted: " + what);
  interruptReported = true;
  return exitInterrupted;
}

bool Session::ReleaseBoard() {
  if (board) {
    const PortAccessCounts counts = BackendAccesses();
    Info("port accesses in all: " + std::to_string(counts.reads + counts.writes) + " (" +
         std::to_string(counts.reads) + " reads, " + std::to_string(counts.writes) + " writes)");
  }
  board.reset();
  const int before = err->GetNumErrors(VelaErrorMajor);
  ReleaseBackend();
  return err->GetNumErrors(VelaErrorMajor) == before;
}

std::unique_ptr<ProgressLine> Session::Progress(const std::string& what, std::uint64_t total, ProgressUnit unit,
                                                const std::string& countName) {
  const bool shown = !options.quiet && isatty(STDERR_FILENO) == 1;
  return std::make_unique<ProgressLine>(Name() + ": " + what, total, unit, shown, stderr, ProgressLine::Clock(),
                                        countName, shown ? TerminalColumns() : 0);
}

}  // namespace vela::cli
