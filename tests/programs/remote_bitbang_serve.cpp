// remote_bitbang_serve: the remote-bitbang server on the backend VELA_PORT
// chooses, for the end-to-end tests and the benchmark.
//   remote_bitbang_serve [--listen HOST:PORT] [--quiet]

#include <iostream>
#include <string>

#include "board/XCPort.h"
#include "ports/PPort.h"
#include "support/Report.h"
#include "support/VelaError.h"
#include "tool/CommandLine.h"
#include "tool/RemoteBitbangServer.h"

int main(int argc, char** argv) {
  // Static, so that it outlives the backend, whose release at exit (the
  // simulated board's state file) may still have something to report.
  static VelaError err(std::cerr);
  err.SetName(argc > 0 ? ProgramName(argv[0]) : "remote_bitbang_serve");
  vela::SetProcessReporter(&err);
  vela::RemoteBitbangOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string error;
    if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--listen" && i + 1 < argc) {
      if (!vela::ParseListenAddress(argv[++i], options.listen, error)) {
        std::cerr << err.GetName() << ": " << error << std::endl;
        return 1;
      }
    } else {
      std::cerr << err.GetName() << ": usage: " << err.GetName() << " [--listen HOST:PORT] [--quiet]" << std::endl;
      return 1;
    }
  }
  const volatile std::sig_atomic_t& stop = vela::StopOnInterrupt();
  PPort port(&err, 1, XCPort::dataInvMask, XCPort::statusInvMask, XCPort::controlInvMask);
  // One write per line, so that no other writer's output cuts into one.
  const vela::LogSink log = [](const std::string& line) {
    std::cerr << (err.GetName() + ": " + line + "\n") << std::flush;
  };
  return vela::ServeRemoteBitbang(port, options, stop, &err, log) ? 0 : 1;
}
