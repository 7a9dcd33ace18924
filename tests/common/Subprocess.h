#ifndef VELA_TESTS_COMMON_SUBPROCESS_H
#define VELA_TESTS_COMMON_SUBPROCESS_H

#include <map>
#include <string>
#include <vector>

namespace vela::test {

struct ProcessResult {
  int exitStatus = -1;   // exit status, or -1 if the process did not exit normally
  int termSignal = 0;    // signal that ended it, if any (POSIX only)
  std::string out;       // everything written on standard output
  std::string err;       // everything written on standard error
};

// Runs `argv` (argv[0] is the program path) with the current environment plus
// `env` (a value of "\x01unset" removes the variable), standard input from
// the null device, and collects both output streams. No shell is involved,
// on POSIX or on Windows; on Windows CR-LF line ends are read as LF. Ends the process after
// `timeoutSeconds`, so a hang fails the test instead of stalling it.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {},
                         int timeoutSeconds = 60);

// The same with standard error on a pseudo-terminal, as a user at a terminal
// sees it (the terminal turns each line end into "\r\n").
ProcessResult RunProcessOnTerminal(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 60);

constexpr const char* unsetVariable = "\x01unset";

// `argv` run by /bin/sh after the commands of `shellPrefix` (limits, signal
// dispositions); `argv` itself when the prefix is empty.
std::vector<std::string> AfterShellCommands(const std::string& shellPrefix, std::vector<std::string> argv);

// A new, empty directory in the test's temporary folder, its name starting with `stem`.
std::string MakeScratchDir(const std::string& stem);

}  // namespace vela::test

#endif
