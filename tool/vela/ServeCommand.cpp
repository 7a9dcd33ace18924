// vela serve remote-bitbang: OpenOCD's remote_bitbang adapter drives the
// board's JTAG chain over TCP.
#include <csignal>
#include <memory>
#include <string>

#include "vela/ports/JTAGPort.h"
#include "vela/serve/RemoteBitbangServer.h"
#include "tool/vela/Commands.h"

namespace vela::cli {

namespace {

struct ServeOptions {
  std::string listen;  // empty: the default address
};

int RunRemoteBitbang(Session& session, const ServeOptions& serve) {
  RemoteBitbangOptions options;
  options.quiet = session.options.quiet;
  if (!serve.listen.empty()) {
    std::string error;
    if (!ParseListenAddress(serve.listen, options.listen, error)) {
      session.Error(error);
      return exitUsage;
    }
  }
  // Ctrl-C and SIGTERM are how serving ends.
  session.LetSignalsEndNormally();
  const volatile std::sig_atomic_t& stop = StopOnInterrupt();
  // The board's own port: its JTAG lines, with the board's masks.
  JTAGPort& port = session.Board().GetJTAGPort();
  // The program's own lines, never held back however many sessions there are.
  const LogSink log = [&session](const std::string& line) { session.Error(line); };
  return ServeRemoteBitbang(port, options, stop, &session.Err(), log) ? exitOk : exitUsage;
}

}  // namespace

void AddServeCommand(CLI::App& app, Action& action) {
  CLI::App* serve = app.add_subcommand("serve", "Serve the board's JTAG chain to another program");
  serve->require_subcommand(1);

  auto options = std::make_shared<ServeOptions>();
  CLI::App* bitbang =
      serve->add_subcommand("remote-bitbang", "OpenOCD's remote_bitbang protocol over TCP, until Ctrl-C or SIGTERM");
  bitbang
      ->add_option("--listen", options->listen,
                   "address and port to listen on (default 127.0.0.1:4567; [::1]:PORT for IPv6; port 0 takes any "
                   "free one)")
      ->type_name("HOST:PORT");
  bitbang->footer(
      "Connect OpenOCD with -c \"adapter driver remote_bitbang\" -c \"remote_bitbang host 127.0.0.1\" -c "
      "\"remote_bitbang port 4567\" -c \"transport select jtag\" -c \"jtag newtap xc tap -irlen 8\". One client "
      "is served at a time; each session ends with one line on standard error (not with --quiet). The protocol "
      "has no authentication: an address other than loopback gets a warning.");
  OnChosen(bitbang, action, [options](Session& s) { return RunRemoteBitbang(s, *options); });
}

}  // namespace vela::cli
