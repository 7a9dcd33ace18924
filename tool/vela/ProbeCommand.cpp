// vela port probe: for a new cable, card or adapter, which port was opened
// and, line by line, whether the board answers on it; with --loopback, what a
// loopback plug carries from each output pin to the inputs.
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tool/vela/Backend.h"
#include "tool/vela/Commands.h"
#include "tool/vela/Probe.h"
#include "vela/board/IdentifyChip.h"
#include "vela/driver/PortDriver.h"
#include "vela/ports/BoardWiring.h"
#include "vela/ports/JTAGPort.h"

namespace vela::cli {

namespace {

// The connector's pins the board uses, with the register bit behind each
// and whether the PC's port inverts it there.
struct Pin {
  // The number is the connector's pin; `address` and `bit` say where the PC sees it.
  unsigned number;
  const char* name;
  std::uint16_t address;
  std::uint8_t bit;
  bool inverted;
};
// `inverted` is what lets the rest of the code speak in connector levels: for pins 14 and 17 a set
// register bit means a low pin.
constexpr Pin outputPins[] = {{2, "D0, SCL", dataAddress, 0x01, false},
                              {3, "D1, SDA", dataAddress, 0x02, false},
                              {14, "nAutoFd, TCK", controlAddress, 0x02, true},
                              {16, "nInit, TMS", controlAddress, 0x04, false},
                              {17, "nSelectIn, TDI", controlAddress, 0x08, true}};
constexpr Pin inputPins[] = {{11, "Busy, TDO", statusAddress, 0x80, true},
                             {15, "nError, SDA read", statusAddress, 0x08, false}};

// Register values that put every output pin low.
constexpr std::uint8_t dataAllLow = 0x00;
// Pins 14 and 17 are inverted, so their bits 0x02 and 0x08 are set to pull them low; pin 16 is
// not, so its bit 0x04 is clear.
constexpr std::uint8_t controlAllLow = 0x0A;

// Changes one pin's bit and leaves the others. Pin 14 high clears its bit, 0x0A to 0x08; pin 16
// high sets its bit, 0x0A to 0x0E.
std::uint8_t WithPin(std::uint8_t value, const Pin& pin, bool high) {
  const bool bitSet = high != pin.inverted;
  return static_cast<std::uint8_t>(bitSet ? (value | pin.bit) : (value & ~pin.bit));
}

// Undoes the inversion on reading: for Busy on pin 11 a set bit 0x80 means a low pin.
bool PinLevel(PortDriver& port, const Pin& pin) {
  return ((port.Read(pin.address) & pin.bit) != 0) != pin.inverted;
}

std::string PinText(const Pin& pin) { return "pin " + std::to_string(pin.number) + " (" + pin.name + ")"; }

}  // namespace

// Tries each output against each input, then names the inputs that followed none. It writes the
// port's registers directly, so it is meant for a plug and not for a board.
std::vector<std::string> ProbeLoopback(PortDriver& port, bool& allFollow) {
  std::vector<std::string> lines;
  allFollow = true;
  std::vector<bool> inputFollowed(std::size(inputPins), false);
  for (const Pin& out : outputPins) {
    std::string followers;
    for (std::size_t k = 0; k < std::size(inputPins); ++k) {
      const Pin& in = inputPins[k];
      bool follows = true;
      // Both levels are driven twice: an input stuck at one level fails on the other, and one that
      // matches a single change by chance is likely to fail on the repeat.
      for (bool level : {true, false, true, false}) {
        // Both registers are written at every step, so that each output other than the tested one
        // is low, including those in the other register.
        port.Write(dataAddress, out.address == dataAddress ? WithPin(dataAllLow, out, level) : dataAllLow);
        port.Write(controlAddress, out.address == controlAddress ? WithPin(controlAllLow, out, level) : controlAllLow);
        if (PinLevel(port, in) != level) follows = false;
      }
      if (follows) {
        inputFollowed[k] = true;
        followers += (followers.empty() ? "" : " and ") + PinText(in);
      }
    }
    lines.push_back(PinText(out) + (followers.empty() ? ": no input follows it" : " -> " + followers));
  }
  // Puts all outputs low before the levels of the silent inputs are read, and leaves the port that
  // way.
  port.Write(dataAddress, dataAllLow);
  port.Write(controlAddress, controlAllLow);
  for (std::size_t k = 0; k < std::size(inputPins); ++k) {
    if (inputFollowed[k]) continue;
    allFollow = false;
    const bool level = PinLevel(port, inputPins[k]);
    lines.push_back(PinText(inputPins[k]) + " follows no output and stays " + (level ? "high" : "low") +
                    ": check the plug's wire to it");
  }
  return lines;
}

namespace {

struct ProbeOptions {
  bool loopback = false;
};

// One check's line: "ok   WHAT" or "FAIL WHAT: HINT".
struct Checks {
  // Decides the exit status at the end: a failed check is counted and the next ones still run, so
  // one call shows every bad line.
  int failures = 0;
  void Line(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
  }
};

int RunProbe(Session& session, const ProbeOptions& options) {
  I2CPort& board = session.Board();
  std::printf("port: %s\n", BackendDescription().c_str());
  // The loopback test ends the command here, since the checks below need a real board.
  if (options.loopback) {
    bool allFollow = false;
    for (const std::string& line : ProbeLoopback(CurrentPortDriver(), allFollow)) std::printf("%s\n", line.c_str());
    return allFollow ? exitOk : exitBoard;
  }
  Checks checks;
  // TDO through BYPASS, on the exact-sequence path: every line one access.
  JTAGPort& jtag = board.GetJTAGPort();
  jtag.ResetTAP();
  // From reset to Shift-IR, one state at a time; the -1 ends the list.
  jtag.GoThroughStates(RunTestIdle, SelectDRScan, SelectIRScan, CaptureIR, ShiftIR, -1);
  Bitstream ones(8);
  // An instruction of all ones is BYPASS by the JTAG standard, which puts a single bit between TDI
  // and TDO.
  for (unsigned i = 0; i < 8; ++i) ones.SetBit(i, 1);
  Bitstream irOut(8);
  jtag.Scan(ones, irOut);
  jtag.GoThroughStates(UpdateIR, SelectDRScan, CaptureDR, ShiftDR, -1);
  // Mixes runs and single bits, so a stuck or shifted line does not reproduce it.
  const unsigned pattern[] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0};
  const unsigned length = static_cast<unsigned>(std::size(pattern));
  Bitstream in(length), out(length);
  for (unsigned i = 0; i < length; ++i) in.SetBit(i, pattern[i]);
  jtag.Scan(in, out);
  jtag.ResetTAP();
  unsigned highBits = 0;
  // BYPASS captures a 0, so the first bit out must be 0 and each later one the input bit before
  // it: 1, 0, 1, 1 in gives 0, 1, 0, 1 out.
  bool delayed = out.GetBit(0) == 0;
  for (unsigned i = 0; i < length; ++i) {
    highBits += out.GetBit(i);
    if (i > 0 && out.GetBit(i) != pattern[i - 1]) delayed = false;
  }
  // A working chain returns eight high bits of the sixteen, so all high or all low can only mean a
  // TDO that does not move. These cases come first because they call for a different hint from a
  // TDO that changes wrongly.
  if (highBits == length) {
    checks.Line(false, "TDO on pin 11 stays high: check the cable, TCK on pin 14 and the board's power");
  } else if (highBits == 0) {
    checks.Line(false, "TDO on pin 11 stays low: check the cable, TCK on pin 14 and the board's power");
  } else {
    checks.Line(delayed, delayed ? "TDO follows the chain's BYPASS bit (pins 14, 16, 17 and 11)"
                                 : "TDO on pin 11 changes but does not follow TDI through BYPASS: check TDI on pin "
                                   "17, TMS on pin 16 and TCK on pin 14");
  }
  // The IDCODE, on the fast path (on an FTDI adapter its clock commands).
  const ChipReading chip = FastReadChip(board);
  char idcode[96];
  // A null device means that the IDCODE read is not one of the known parts; the number is printed
  // either way.
  if (chip.device != nullptr) {
    std::snprintf(idcode, sizeof idcode, "IDCODE 0x%08X: %s", static_cast<unsigned>(chip.idcode), chip.device);
    checks.Line(true, idcode);
  } else {
    std::snprintf(idcode, sizeof idcode, "IDCODE 0x%08X is no XC9572's or XC95108's", static_cast<unsigned>(chip.idcode));
    checks.Line(false, std::string(idcode) + ": check TMS on pin 16 and TCK on pin 14");
  }
  // SDA driven on pin 3, read back on pin 15, with SCL high: a START and a
  // STOP to the decoder, which leave the bus idle.
  board.SetSDA(0);
  // Read while SDA is driven low; the release follows at once, so that the bus is free again
  // before the result is judged.
  const unsigned low = board.GetSDA();
  board.SetSDA(1);
  const unsigned high = board.GetSDA();
  // A line that cannot be pulled low is reported first, whatever the second reading was.
  if (low != 0) {
    checks.Line(false, "SDA read on pin 15 stays high while pin 3 pulls it low: check pins 3 and 15");
  } else if (high != 1) {
    checks.Line(false, "SDA read on pin 15 stays low when pin 3 releases it: check pin 15, and what holds the bus");
  } else {
    checks.Line(true, "SDA read back on pin 15 follows SDA driven on pin 3");
  }
  // The decoder's acknowledge of its address.
  const unsigned char address = wiring::decoderWriteByte;
  // Sends the address byte alone, so no register of the decoder is written.
  const I2CResult ack = board.WriteTransaction(1, &address);
  checks.Line(ack.acknowledged, ack.acknowledged ? "the decoder acknowledges its address 0x4A (SCL on pin 2)"
                                                 : "the decoder does not acknowledge 0x4A: check SCL on pin 2, SDA "
                                                   "on pins 3 and 15, and the decoder's power");
  // One failed check is enough for the board's exit status.
  return checks.failures == 0 ? exitOk : exitBoard;
}

}  // namespace

void AddPortCommand(CLI::App& app, Action& action) {
  CLI::App* port = app.add_subcommand("port", "Check the port and the cable");
  // "port" does nothing by itself, so the parser insists on a subcommand.
  port->require_subcommand(1);
  auto options = std::make_shared<ProbeOptions>();
  CLI::App* probe = port->add_subcommand("probe", "Name the port and check the board's lines one by one");
  probe->add_flag("--loopback", options->loopback,
                  "no board: drive every output pin and say which input pin follows it, on a loopback plug");
  probe->footer(
      "Prints the port, then a line for each check, \"ok\" or \"FAIL\" with the line to look at: TDO through the "
      "chain's BYPASS bit (pins 14, 16, 17, 11), the CPLD's IDCODE, SDA driven on pin 3 and read on pin 15, the "
      "decoder's acknowledge. With --loopback: for each output pin (2, 3, 14, 16, 17) the input pins (11, 15) that "
      "follow it; the plug to use joins pin 17 to pin 11 and pin 3 to pin 15. Exit status 2 when a check fails.");
  // The action is tied to "probe", not to "port"; the lambda's copy of the pointer keeps the
  // options alive until it runs.
  OnChosen(probe, action, [options](Session& session) { return RunProbe(session, *options); });
}

}  // namespace vela::cli
