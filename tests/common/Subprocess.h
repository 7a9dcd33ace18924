#ifndef VELA_TESTS_COMMON_SUBPROCESS_H
#define VELA_TESTS_COMMON_SUBPROCESS_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vela::test {

struct ProcessResult {
  int exitStatus = -1;   // exit status, or -1 if the process did not exit normally
  int termSignal = 0;    // signal that ended it, if any (POSIX only)
  std::string out;       // everything written on standard output
  std::string err;       // everything written on standard error
  long peakResidentKiB = 0;  // the most memory it held, it and what it waited for (POSIX only)
};

// The setting that stands for the simulated board in the programs run here:
// "sim", or VELA_TEST_SIM_PORT's value (sim:ftdi in the end-to-end suite's
// second run), which replaces VELA_PORT=sim and --port sim on the way.
std::string SimPortSetting();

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

#ifndef _WIN32
// A program left running while the test talks to it (a server), started
// like RunProcess starts one. Destroying it kills a process still running
// and waits for it, so no test leaves one behind.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool Started() const { return pid > 0; }
  // Collects standard error until it holds `text` at `from` or later (true),
  // or `timeoutSeconds` pass or the process closes it (false).
  bool WaitForErr(const std::string& text, int timeoutSeconds, std::size_t from = 0);
  // Everything read from standard error so far.
  const std::string& Err() const { return err; }
  // True while the process has not exited.
  bool Running();
  // Sends `signal` and waits for the exit, killing the process after
  // `timeoutSeconds`; the result holds both output streams in full.
  ProcessResult Stop(int signal, int timeoutSeconds);

 private:
  // Reads what is there, waiting at most `milliseconds`; false once both
  // streams are closed.
  bool Collect(int milliseconds);

  int pid = -1;
  int outFd = -1;
  int errFd = -1;
  std::string out;
  std::string err;
  bool exited = false;
  int status = 0;
};
#endif  // _WIN32: the servers these tests drive are checked with Linux tools

}  // namespace vela::test

#endif
