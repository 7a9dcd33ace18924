#ifndef VELA_TOOL_VELA_SESSION_H
#define VELA_TOOL_VELA_SESSION_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vela/ports/I2CPort.h"
#include "vela/support/VelaError.h"
#include "tool/vela/Progress.h"
#include "tool/vela/Reporter.h"

namespace vela::cli {

// Exit statuses, the same for every subcommand.
enum ExitStatus : int {
  exitOk = 0,
  exitUsage = 1,  // a wrong command line or input file, or a setup that cannot work
  exitBoard = 2,  // the board answered wrongly: NACK, mismatch, unknown chip
  exitInterrupted = 130,  // Ctrl-C or SIGTERM stopped the work (128 + SIGINT)
};

// The global options.
struct GlobalOptions {
  std::optional<std::string> port;  // --port; VELA_PORT when absent
  bool quiet = false;               // -q/--quiet: no progress lines, no server log
  bool verbose = false;             // -v/--verbose: the port, the chip, each step with its time
  bool ignoredYes = false;          // -y: taken and ignored, as i2cset scripts pass it
};

// One run of the program: its options, its reporting and the board, which
// is reached only when a subcommand asks for it (so that a wrong command line
// never touches the port).
class Session {
 public:
  explicit Session(std::string programName);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  GlobalOptions options;

  const std::string& Name() const { return reports.Name(); }

  // One line on standard error, headed by the program's name.
  void Error(const std::string& text) { reports.Own(text); }
  // A usage error naming the argument; gives exitUsage.
  int UsageError(const std::string& argument, const std::string& why);
  // Parses a register number, register value or RAM address: hexadecimal,
  // with or without 0x. False after reporting a usage error naming it.
  bool Hex(const std::string& argument, const std::string& text, std::uint64_t max, std::uint64_t& value);
  // Parses a count or a time: decimal. False after a usage error naming it.
  bool Decimal(const std::string& argument, const std::string& text, std::uint64_t max, std::uint64_t& value);

  // With -v, one line on standard error: what was opened, found or done.
  void Info(const std::string& text);

  // A step of the work, said with -v when it ends: "STEP: 1.234 s, N port
  // accesses" (with a detail after the name when one is given).
  class Step {
   public:
    Step(Session& session, std::string name);
    ~Step() { Done(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    void Done(const std::string& detail = std::string());

   private:
    Session& session;
    std::string name;
    double start;
    std::uint64_t accesses;
    bool done = false;
  };

  // The library's reporter: messages go through the line filter above.
  VelaError& Err() { return *err; }
  ReportBuffer& Reports() { return reports; }

  // The board (an I2C master is a whole XC95 board as well). The first call
  // starts the backend; a backend that cannot start ends the program with
  // exitUsage.
  I2CPort& Board();

  // The end of work that Ctrl-C or SIGTERM stopped: the TAP is reset, so
  // that the CPLD leaves EXTEST and its pins go back to its own logic, and
  // one line "interrupted: WHAT" says how far the work came. Gives
  // exitInterrupted.
  int Interrupted(const std::string& what);
  // True once Interrupted was called (the program's end then adds nothing).
  bool InterruptReported() const { return interruptReported; }
  // For a command that a signal ends in the ordinary way (the JTAG server):
  // the program's end then takes no signal for an interruption.
  void LetSignalsEndNormally() { signalEndsNormally = true; }
  bool SignalEndsNormally() const { return signalEndsNormally; }

  // Lets the board go and releases the backend, when one was started (the
  // simulated board writes its state file then). False when the release
  // reported an error: the run's changes to the board were lost.
  bool ReleaseBoard();

  // A progress line that shows only on a terminal and without --quiet; with a
  // `countName`, it shows a count of those beside the amount.
  std::unique_ptr<ProgressLine> Progress(const std::string& what, std::uint64_t total, ProgressUnit unit,
                                         const std::string& countName = std::string());

 private:
  // A usage error for a number; gives false.
  bool NumberError(const std::string& argument, const std::string& text, const std::string& why);

  ReportBuffer reports;
  std::streambuf* savedCerr;
  std::unique_ptr<VelaError> err;
  // The board classes have virtual functions but no virtual destructor; a
  // final class makes plain that the object destroyed is the whole board.
  struct SessionBoard final : I2CPort {
    using I2CPort::I2CPort;
  };
  std::optional<SessionBoard> board;
  bool interruptReported = false;
  bool signalEndsNormally = false;
};

}  // namespace vela::cli

#endif
