// vela: the Vela Board's command line. Identifies the CPLD, plays SVF files
// into its JTAG chain, loads, saves and verifies the board RAM, and reads and
// writes the SAA7113 decoder, on a real board or the simulated one (--port sim).
#include <cstdio>
#include <iostream>
#include <string>
#ifdef _WIN32
#include <string.h>  // _stricmp
#endif

#include <CLI/CLI.hpp>

#include "vela/startup/PortSetting.h"
#include "vela/support/Interrupt.h"
#include "vela/support/Text.h"
#include "tool/vela/Backend.h"
#include "tool/vela/Commands.h"
#include "tool/vela/Session.h"

namespace {

using vela::cli::Action;
using vela::cli::Session;

const char* const exitStatusText =
    "Exit status: 0 success; 1 usage or setup error (wrong argument, unreadable or malformed file, port that "
    "cannot start, a simulated board state that cannot be saved); 2 the board answered wrongly (no I2C "
    "acknowledge, unknown or absent chip, verify or TDO mismatch, RAM that reads back wrong addresses).\n"
    "Ctrl-C or SIGTERM during work on the board: the scan or bus transaction in progress is finished, the TAP "
    "reset (the pins go back to the CPLD), one \"interrupted:\" line says how far the work came, status 130.\n"
    "Numbers: register numbers, register values and RAM addresses are hexadecimal, with or without 0x; counts "
    "and times are decimal. VELA_PORT gives the port when --port is absent.";

// The name that heads every message: argv[0] without its directory (and on
// Windows without ".exe", as Windows programs name themselves).
std::string ProgramName(const char* argv0) {
  std::string name = argv0 != nullptr ? argv0 : "";
#ifdef _WIN32
  const std::size_t slash = name.find_last_of("/\\");
#else
  const std::size_t slash = name.find_last_of('/');
#endif
  if (slash != std::string::npos) name.erase(0, slash + 1);
#ifdef _WIN32
  const std::string exe = ".exe";
  if (name.size() > exe.size() && _stricmp(name.c_str() + name.size() - exe.size(), exe.c_str()) == 0) {
    name.erase(name.size() - exe.size());
  }
#endif
  return name.empty() ? "vela" : name;
}

// Every subcommand's help ends with the exit statuses as well. CLI11 gives
// a new subcommand its parent's footer: a footer equal to the parent's is
// that copy, kept only where the subcommand takes arguments (a note on them
// means nothing in the help of a command without any), and the exit
// statuses are added once.
void AddExitStatusFooters(CLI::App& app, const std::string& parentFooter) {
  for (CLI::App* sub : app.get_subcommands({})) {
    const std::string given = sub->get_footer();
    std::string own = given;
    const bool takesArguments = sub->get_options().size() > 1;  // more than --help
    if (own == parentFooter && (own == exitStatusText || !takesArguments)) own.clear();
    sub->footer(own.empty() ? exitStatusText : own + "\n" + exitStatusText);
    AddExitStatusFooters(*sub, given);
  }
}

int ReportParseError(Session& session, CLI::App& app, const CLI::ParseError& e) {
  // --help and --version end the parse with status 0 and their text, which
  // must reach standard output like any command's result.
  if (e.get_exit_code() == 0) {
    app.exit(e);
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      session.Error("standard output: write error");
      return vela::cli::exitUsage;
    }
    return vela::cli::exitOk;
  }
  // CLI11 says only that a subcommand is required when the word given is no
  // subcommand; name the word.
  const std::vector<std::string> rest = app.remaining();
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !rest.empty()) {
    session.Error("unknown command " + vela::Quoted(rest.front()));
  } else {
    session.Error(vela::Escaped(e.what()));
  }
  session.Error("see '" + session.Name() + " --help', or '" + session.Name() + " COMMAND --help'");
  return vela::cli::exitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  Session session(ProgramName(argc > 0 ? argv[0] : nullptr));

  CLI::App app("The Vela Board's command line: CPLD identification, SVF play, board RAM, video decoder, JTAG "
               "server.",
               session.Name());
  app.set_version_flag("--version", session.Name() + " " VELA_VERSION);
  app.fallthrough();
  app.require_subcommand(1);
  app.footer(exitStatusText);
  app.add_option("--port", session.options.port,
                 vela::PortSettingChoices() + ": how the board is reached (default: VELA_PORT, else " +
                     vela::DescribePortSetting(vela::DefaultPortSetting()) + ")")
      ->type_name("PORT")
      ->check(CLI::Validator(
          [](std::string& value) {
            std::string why;
            return vela::cli::IsPortSetting(value, why) ? std::string() : why;
          },
          "", "port"));
  app.add_flag("-q,--quiet", session.options.quiet, "no progress lines (serve: no listening or session lines)");
  app.add_flag("-v,--verbose", session.options.verbose,
               "say which port was opened, the chip found, each step with its time and port accesses, and the "
               "port accesses of the whole run");
  app.add_flag("-y", session.options.ignoredYes, "accepted and ignored, so that scripts written for i2cset run")
      ->group("");

  Action action;
  for (vela::cli::AddCommand add : vela::cli::commandTable) add(app, action);
  AddExitStatusFooters(app, exitStatusText);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ReportParseError(session, app, e);
  }
  if (!action) {
    session.Error("no command given; see '" + session.Name() + " --help'");
    return vela::cli::exitUsage;
  }
  // A command that ran to its end before it noticed a signal (a single bus
  // transaction, an identification, the last byte of a transfer) did all its
  // work: its status stands, and nothing is said of an interrupt.
  int status = action(session);
  // The backend goes before the status is chosen: a simulated board whose
  // state could not be saved lost the run's work.
  if (!session.ReleaseBoard() && status == vela::cli::exitOk) status = vela::cli::exitUsage;
  // A result that never reached its file (a full disk, a closed pipe) is no success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    session.Error("standard output: write error");
    return status == vela::cli::exitOk ? vela::cli::exitUsage : status;
  }
  return status;
}
