// The Windows form of RunProcess: CreateProcess with pipes for both output
// streams, each drained by its own thread so that neither can fill up and
// stall the child.
#ifdef _WIN32

#include <windows.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Subprocess.h"

namespace vela::test {

namespace {

// Quoted as the C runtime's argument parser splits a command line: inside
// quotes, backslashes are literal except before a quote.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

// Variable names are case-insensitive on Windows.
struct NameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return _stricmp(a.c_str(), b.c_str()) < 0;
  }
};

// The environment block for the child: ours with `changes`, sorted as
// CreateProcess expects, every entry ended by a NUL and the block by one more.
std::vector<char> BuildEnvironment(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string, NameLess> all;
  char* block = GetEnvironmentStringsA();
  for (const char* e = block; e != nullptr && *e != '\0'; e += std::strlen(e) + 1) {
    // Entries such as "=C:=C:\dir" (a drive's current folder) start with '='.
    const char* eq = std::strchr(e + 1, '=');
    if (eq != nullptr) all[std::string(e, static_cast<std::size_t>(eq - e))] = eq + 1;
  }
  FreeEnvironmentStringsA(block);
  for (const auto& [name, value] : changes) {
    if (value == unsetVariable) {
      all.erase(name);
    } else {
      all[name] = value;
    }
  }
  std::vector<char> result;
  for (const auto& [name, value] : all) {
    const std::string entry = name + "=" + value;
    result.insert(result.end(), entry.begin(), entry.end());
    result.push_back('\0');
  }
  result.push_back('\0');
  return result;
}

void Drain(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
}

// Output is read as text, as a text-mode stream reads it: the CR-LF line
// ends of the C runtime's text-mode output come back as LF.
void ToLineFeeds(std::string& text) {
  std::size_t to = 0;
  for (std::size_t from = 0; from < text.size(); ++from) {
    if (text[from] == '\r' && from + 1 < text.size() && text[from + 1] == '\n') continue;
    text[to++] = text[from];
  }
  text.resize(to);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         int timeoutSeconds) {
  ProcessResult result;
  if (argv.empty()) return result;

  // The child's ends are inheritable only while this process starts it: a
  // child started meanwhile by another thread would inherit them too and
  // keep the pipes open after this child ends.
  static std::mutex starting;
  std::unique_lock<std::mutex> startingOne(starting);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return result;
  }
  // Only the child's ends are inherited.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);

  std::string commandLine;
  for (const std::string& arg : argv) commandLine += (commandLine.empty() ? "" : " ") + QuoteArgument(arg);
  std::vector<char> commandBuffer(commandLine.begin(), commandLine.end());
  commandBuffer.push_back('\0');
  std::vector<char> environment = BuildEnvironment(env);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(argv[0].c_str(), commandBuffer.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, environment.data(), nullptr, &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  startingOne.unlock();
  if (!started) {
    // Said where the test looks, so that a failure names it.
    result.err = "test harness: cannot start " + argv[0] + ": error " + std::to_string(GetLastError()) + "\n";
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
  }
  CloseHandle(process.hThread);

  std::thread outReader(Drain, outRead, std::ref(result.out));
  std::thread errReader(Drain, errRead, std::ref(result.err));
  const bool finished =
      WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000) == WAIT_OBJECT_0;
  if (!finished) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  outReader.join();
  errReader.join();
  ToLineFeeds(result.out);
  ToLineFeeds(result.err);
  if (!finished) {
    result.err += "test harness: " + argv[0] + " still running after " + std::to_string(timeoutSeconds) +
                  " s, ended\n";
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  DWORD code = 0;
  if (finished && GetExitCodeProcess(process.hProcess, &code)) result.exitStatus = static_cast<int>(code);
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace vela::test

#endif
