/*
 * Runs programs for the tests and captures their output and their end. Spawn starts a child with
 * its streams on pipes or a pseudo-terminal; Run reads both until they end or the deadline passes,
 * then reaps the child. BackgroundProcess spreads the same work over several calls, keeping the
 * text read so far, the descriptors and the wait status between them. Both streams are polled
 * together, since a child blocks once a pipe that nobody reads is full.
 */
#include "common/Subprocess.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include <gtest/gtest.h>

namespace vela::test {

// The POSIX form of RunProcess; SubprocessWindows.cpp has the Windows one.
#ifndef _WIN32

namespace {

// Reads once from each stream that poll found ready, into its sink. A stream
// at its end is closed and its entry set to -1. Gives how many ended.
int ReadReady(pollfd (&fds)[2], std::string* const (&sinks)[2]) {
  int ended = 0;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[4096];
    // A hang-up can come with data still waiting, so the stream is read until read() gives no
    // more. On Linux a pseudo-terminal whose other end has closed gives an error here, not 0, and
    // that counts as the end too.
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<size_t>(n));
    } else {
      close(fds[i].fd);
      fds[i].fd = -1;
      ++ended;
    }
  }
  return ended;
}

// Lays the changes over this process's own environment. The map keeps one entry per name, so a
// change replaces the inherited value, and the unsetVariable marker removes the name.
std::vector<std::string> BuildEnvironment(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr) all[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [name, value] : changes) {
    if (value == unsetVariable) {
      all.erase(name);
    } else {
      all[name] = value;
    }
  }
  // The end-to-end suite's second run puts the simulated board behind
  // another simulated port (VELA_TEST_SIM_PORT=sim:ftdi).
  const auto port = all.find("VELA_PORT");
  // This also catches a VELA_PORT that was inherited. SimPortSetting reads this process's
  // environment, so erasing the variable from the child's copy below does not affect it.
  if (port != all.end() && port->second == "sim") port->second = SimPortSetting();
  all.erase("VELA_TEST_SIM_PORT");
  std::vector<std::string> result;
  for (const auto& [name, value] : all) result.push_back(name + "=" + value);
  return result;
}

// Starts `argv` with `env` applied, standard input from /dev/null, standard
// output on a pipe and standard error on a pipe, or with `terminal` on a
// pseudo-terminal (the pair's controller end is read like the pipe's read
// end). Gives the pid (or -1) and the reading ends.
int Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool terminal,
          int& outFd, int& errFd) {
  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC keeps these descriptors out of other programs started meanwhile; the copies dup2
  // makes on 1 and 2 do not carry the flag and survive execve.
  if (argv.empty() || pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  if (terminal ? openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) != 0 : pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return -1;
  }
  // The strings and pointer arrays are made before fork, because the child of a threaded process
  // may only make async-signal-safe calls, and allocating is not one. The pointers refer into
  // these vectors, which must not change before execve.
  std::vector<std::string> envStrings = BuildEnvironment(env);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  for (std::size_t k = 1; k < args.size(); ++k) {
    if (args[k] == "sim" && args[k - 1] == "--port") args[k] = SimPortSetting();
  }
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    // execve does not search PATH, so argv[0] must be a path.
    execve(argp[0], argp.data(), envp.data());
    // _exit skips the exit handlers and stream buffers copied from the parent. The caller sees
    // status 127 for a program that could not be started.
    _exit(127);
  }
  // The parent must drop its writing ends, or the reading ends would never report the end of the
  // stream.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return -1;
  }
  outFd = outPipe[0];
  errFd = errPipe[0];
  return pid;
}

ProcessResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  int timeoutSeconds, bool terminal) {
  ProcessResult result;
  int outFd = -1;
  int errFd = -1;
  const pid_t pid = Spawn(argv, env, terminal, outFd, errFd);
  if (pid < 0) return result;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool killed = false;
  // Ends when both streams have closed, not when the child exits: a descendant that still holds
  // one keeps the loop going up to the deadline.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    open -= ReadReady(fds, sinks);
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reaps the child and gives its resource use in one call; Linux counts ru_maxrss in KiB.
  wait4(pid, &status, 0, &usage);
  result.peakResidentKiB = usage.ru_maxrss;
  // A run stopped at the deadline gets no exit status; it shows as ended by SIGKILL.
  if (WIFEXITED(status) && !killed) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         int timeoutSeconds) {
  return Run(argv, env, timeoutSeconds, false);
}

ProcessResult RunProcessOnTerminal(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env, int timeoutSeconds) {
  return Run(argv, env, timeoutSeconds, true);
}

#endif  // _WIN32

std::vector<std::string> AfterShellCommands(const std::string& shellPrefix, std::vector<std::string> argv) {
  if (shellPrefix.empty()) return argv;
#ifdef _WIN32
  ADD_FAILURE() << "no POSIX shell on Windows for: " << shellPrefix;
  return argv;
#endif
  // exec puts the program in the shell's place, so the pid, signals and exit status are the
  // program's own. The prefix "ulimit -n 20" with {"/bin/x", "a"} gives: ulimit -n 20; exec
  // '/bin/x' 'a'. Arguments must not contain a single quote.
  std::string command = shellPrefix + "; exec";
  for (const std::string& a : argv) command += " '" + a + "'";
  return {"/bin/sh", "-c", command};
}

std::string MakeScratchDir(const std::string& stem) {
  namespace fs = std::filesystem;
  // Created exclusively under a random name, as mkdtemp does, on every system.
  std::mt19937_64 random(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::path(testing::TempDir()) / (stem + "_" + std::to_string(random() % 1000000000));
    std::error_code error;
    // create_directory gives false for a name already taken, so an existing folder is never shared
    // and the next random name is tried.
    if (fs::create_directory(candidate, error)) return candidate.string();
  }
  ADD_FAILURE() << "cannot create a folder under " << testing::TempDir();
  return std::string();
}

#ifndef _WIN32

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env) {
  pid = Spawn(argv, env, false, outFd, errFd);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid > 0 && Running()) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
}

// Waits once for output and takes in what is ready. False means that both streams have ended; a
// wait that runs out gives true, so callers must keep their own deadline.
bool BackgroundProcess::Collect(int milliseconds) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  if (outFd < 0 && errFd < 0) return false;
  if (poll(fds, 2, milliseconds) <= 0) return true;
  ReadReady(fds, sinks);
  outFd = fds[0].fd;
  errFd = fds[1].fd;
  return outFd >= 0 || errFd >= 0;
}

bool BackgroundProcess::WaitForErr(const std::string& text, int timeoutSeconds, std::size_t from) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // Text that has already arrived counts, so this may return without waiting. Pass the earlier
  // length as `from` to match new output only.
  while (err.find(text, from) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Collect(static_cast<int>(left.count()))) return false;
  }
  return true;
}

bool BackgroundProcess::Running() {
  if (pid <= 0 || exited) return false;
  // A successful waitpid reaps the child and frees its pid for reuse, so `exited` must be set here
  // to keep later calls from waiting for or signalling that number.
  if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
  return !exited;
}

ProcessResult BackgroundProcess::Stop(int signal, int timeoutSeconds) {
  ProcessResult result;
  if (pid <= 0) return result;
  bool killed = false;
  if (Running()) kill(pid, signal);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // Output is drained while the child shuts down, in steps of at most 50 ms so that the deadline
  // is checked even when it is silent.
  while (Collect(50)) {
    if (std::chrono::steady_clock::now() > deadline) {
      if (Running()) {
        kill(pid, SIGKILL);
        killed = true;
      }
      break;
    }
  }
  // Running() may have reaped the child already; `status` then holds its end, and a second wait
  // would find no such child.
  if (!exited) {
    waitpid(pid, &status, 0);
    exited = true;
  }
  if (WIFEXITED(status) && !killed) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  result.out = out;
  result.err = err;
  return result;
}

#endif  // _WIN32

}  // namespace vela::test
