// vela test: the board's self-test. JTAG chain, RAM wiring through boundary
// scan, optionally a march over the whole RAM, and the decoder.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vela/board/IdentifyChip.h"
#include "vela/data/Bitstream.h"
#include "vela/data/RAMScanRegister.h"
#include "vela/ports/JTAGShifter.h"
#include "vela/support/Interrupt.h"
#include "tool/vela/BoardChecks.h"
#include "tool/vela/Commands.h"
#include "tool/vela/DecoderRegisters.h"
#include "tool/vela/RamMarch.h"

namespace vela::cli {

namespace {

constexpr unsigned addressLines = RAMScanRegister::numAddrPins;
constexpr unsigned dataLines = RAMScanRegister::numDataPins;
constexpr std::uint32_t addressMask = (1u << addressLines) - 1;
constexpr unsigned irLength = 8;
constexpr unsigned instructionSamplePreload = 0x01;
constexpr unsigned instructionBypass = 0xFF;
// The IR capture pattern of these CPLDs: bit 0 set, bit 1 clear.
constexpr unsigned irCaptureMask = 0x03, irCaptureFixed = 0x01;
// Longer than any boundary-scan register of the family, so that a marker
// shifted in after this many zeros comes out after exactly the register's
// length.
constexpr unsigned scanFlush = 1024;
// What a port access costs on a real parallel port (an ISA-speed I/O cycle),
// for the estimate of the march's time.
constexpr double realPortAccessSeconds = 1e-6;

struct Results {
  const BoardCheckLine& sink;
  unsigned failed = 0;
  void Line(bool passed, const std::string& text) {
    sink(passed, text);
    if (!passed) ++failed;
  }
};

std::string Hex(unsigned value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string RegisterLength(int length) {
  if (length == -1) return "no marker came through (TDO stuck at 0?)";
  if (length == -2) return "ones where zeros were shifted in (TDO stuck at 1?)";
  return std::to_string(length) + (length == 1 ? " bit" : " bits");
}

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// One IR scan then one DR scan through the fast shifter, from Run-Test/Idle
// or Test-Logic-Reset; the TAP ends in Run-Test/Idle. Gives the IR capture
// and the DR bits shifted out.
struct ChainScan {
  unsigned irCapture = 0;
  std::vector<unsigned> dr;
};

ChainScan ScanChain(XC95Port& board, unsigned instruction, const Bitstream& drIn) {
  ChainScan result;
  JTAGShifter shifter(board.GetJTAGPort());
  shifter.ResetTAP();
  shifter.GoToState(ShiftIR);
  Bitstream ir(irLength), irOut(irLength);
  for (unsigned i = 0; i < irLength; ++i) ir.SetBit(i, (instruction >> i) & 1);
  shifter.Shift(ir, &irOut);
  for (unsigned i = 0; i < irLength; ++i) result.irCapture |= irOut.GetBit(i) << i;
  shifter.GoToState(ShiftDR);
  Bitstream drOut(drIn.GetLength());
  shifter.Shift(drIn, &drOut);
  shifter.GoToState(RunTestIdle);
  for (unsigned i = 0; i < drOut.GetLength(); ++i) result.dr.push_back(drOut.GetBit(i));
  shifter.ResetTAP();
  return result;
}

// Shifts `flush` zeros, a one, and as many zeros again; the one comes out
// after as many bits as the register holds. -1 when it never does, -2 when
// ones come out where the zeros before it should (TDO stuck high).
int MeasureRegister(XC95Port& board, unsigned instruction, unsigned flush, unsigned& irCapture) {
  Bitstream in(2 * flush + 1);
  in.SetBit(flush, 1);
  const ChainScan scan = ScanChain(board, instruction, in);
  irCapture = scan.irCapture;
  // The zeros shifted in ahead of the marker come out just before it.
  for (unsigned i = flush - 16; i < flush; ++i) {
    if (scan.dr[i] != 0) return -2;
  }
  for (unsigned i = flush; i < scan.dr.size(); ++i) {
    if (scan.dr[i] != 0) return static_cast<int>(i - flush);
  }
  return -1;
}

// The JTAG chain: IDCODE, IR capture, BYPASS, boundary-scan length. False
// when the chip is not known (the RAM checks need its pin tables).
bool CheckChain(XC95Port& board, Results& results, unsigned& bsrLength) {
  const ChipReading chip = ReadChip(board);
  if (chip.device == nullptr) {
    results.Line(false, "JTAG IDCODE: " + Hex(chip.idcode, 8) +
                            (chip.idcode == 0 || chip.idcode == 0xFFFFFFFFu ? " (TDO stuck: no chip answers)"
                                                                            : " (not an XC9572 or XC95108)"));
  } else {
    results.Line(true, "JTAG IDCODE: " + Hex(chip.idcode, 8) + " (" + chip.device + ")");
  }
  unsigned irCapture = 0;
  const int bypass = MeasureRegister(board, instructionBypass, 32, irCapture);
  results.Line((irCapture & irCaptureMask) == irCaptureFixed,
               "JTAG IR capture: " + Hex(irCapture, 2) + " (bits 1-0 must read 01)");
  results.Line(bypass == 1, "JTAG BYPASS: " + RegisterLength(bypass) + " (1 bit)");
  const int length = MeasureRegister(board, instructionSamplePreload, scanFlush, irCapture);
  const int expected = chip.device == nullptr ? -1 : std::string(chip.device) == "XC95108" ? 324 : 216;
  std::string text = "JTAG boundary scan: " + RegisterLength(length);
  text += expected > 0 ? " (" + std::to_string(expected) + " for the " + chip.device + ")"
                       : std::string(" (216 or 324; no known chip to hold it to)");
  results.Line(expected > 0 && length == expected, text);
  bsrLength = static_cast<unsigned>(std::max(length, 0));
  return chip.device != nullptr;
}

// The RAM's pins through the boundary-scan register under EXTEST, on the fast
// shifter. Each read also samples what the address and data pins carry.
class ExtestPins {
 public:
  explicit ExtestPins(XC95Port& board) : board(board) {}
  ~ExtestPins() { Close(); }
  ExtestPins(const ExtestPins&) = delete;
  ExtestPins& operator=(const ExtestPins&) = delete;

  bool Open() {
    if (!board.IsInitialized() && !board.Initialize()) return false;
    const RAMScanRegister& own = *board.GetBSR();
    unsigned addr[addressLines], data[dataLines], ctrl[RAMScanRegister::numCtrlPins];
    for (unsigned i = 0; i < addressLines; ++i) addr[i] = own.GetAddrPos(i);
    for (unsigned i = 0; i < dataLines; ++i) data[i] = own.GetDataPos(i);
    for (unsigned i = 0; i < RAMScanRegister::numCtrlPins; ++i) ctrl[i] = own.GetCtrlPos(i);
    bsr.emplace(own.GetLength(), addr, data, ctrl);
    sampled.emplace(own.GetLength(), addr, data, ctrl);
    for (unsigned i = 0; i < addressLines; ++i) positions.push_back(addr[i] + 2);
    for (unsigned i = 0; i < dataLines; ++i) positions.push_back(data[i] + 2);
    for (unsigned i = 0; i < RAMScanRegister::numCtrlPins; ++i) positions.push_back(ctrl[i] + 2);
    std::sort(positions.begin(), positions.end());
    shifter.emplace(board.GetJTAGPort());
    shifter->ResetTAP();
    shifter->GoToState(ShiftIR);
    Bitstream extest(board.GetInstr()->GetLength());  // all zeros
    shifter->Shift(extest, nullptr);
    shifter->GoToState(ShiftDR);
    Controls(1, 1, 1);
    return true;
  }

  void Close() {
    if (!shifter) return;
    Controls(1, 1, 1);
    shifter->GoToState(RunTestIdle);
    shifter->ResetTAP();  // out of EXTEST
    shifter.reset();
  }

  // The three control lines driven, nothing else; their pins as sampled.
  unsigned Controls(unsigned ce, unsigned oe, unsigned we) {
    bsr->Clear();
    bsr->DriveControls(ce, oe, we);
    Apply();
    Sample();
    unsigned levels = 0;
    for (unsigned i = 0; i < RAMScanRegister::numCtrlPins; ++i) levels |= sampled->GetBit(bsr->GetCtrlPos(i) + 2) << i;
    return levels;
  }

  void Write(std::uint32_t address, unsigned value) {
    bsr->Clear();
    bsr->DriveAddress(address);
    bsr->DriveData(value);
    bsr->DriveControls(0, 1, 1);
    Apply();
    bsr->DriveControls(0, 1, 0);
    Apply();
    bsr->DriveControls(0, 1, 1);
    Apply();
  }

  // The byte read at `address`, and the address the pins carried.
  unsigned Read(std::uint32_t address, std::uint32_t& pins) {
    bsr->Clear();
    bsr->DriveAddress(address);
    bsr->FloatData();
    bsr->DriveControls(0, 0, 1);
    Apply();  // Update-DR drives the read, Capture-DR samples it
    Sample();
    bsr->DriveControls(0, 1, 1);
    Apply();
    pins = sampled->GetSampledAddress();
    return sampled->GetSampledData();
  }

 private:
  void Apply() {
    shifter->Shift(*bsr, nullptr);
    shifter->GoToState(ShiftDR);
  }
  // Shifts the same image in again while the samples come out.
  void Sample() {
    shifter->ShiftCapturing(*bsr, *sampled, positions);
    shifter->GoToState(ShiftDR);
  }

  XC95Port& board;
  std::optional<RAMScanRegister> bsr;
  std::optional<RAMScanRegister> sampled;
  std::vector<unsigned> positions;
  std::optional<JTAGShifter> shifter;
};

// Lines named from what each pattern drove and what came back: a line that
// always reads 0 or 1 is stuck, two lines that always read alike where they
// were driven apart are shorted.
std::vector<std::string> NameFaults(const char* prefix, unsigned lines,
                                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& seen) {
  std::vector<std::string> faults;
  std::vector<bool> stuck(lines, false);
  for (unsigned j = 0; j < lines; ++j) {
    bool ever0 = false, ever1 = false, wrong = false;
    for (const auto& [driven, got] : seen) {
      const unsigned bit = (got >> j) & 1;
      (bit != 0 ? ever1 : ever0) = true;
      if (bit != ((driven >> j) & 1)) wrong = true;
    }
    if (wrong && (!ever0 || !ever1)) {
      stuck[j] = true;
      faults.push_back(prefix + std::to_string(j) + " stuck at " + (ever1 ? "1" : "0"));
    }
  }
  for (unsigned j = 0; j < lines; ++j) {
    for (unsigned k = j + 1; k < lines; ++k) {
      if (stuck[j] || stuck[k]) continue;
      bool apart = false, alike = true;
      for (const auto& [driven, got] : seen) {
        if (((driven >> j) & 1) != ((driven >> k) & 1)) apart = true;
        if (((got >> j) & 1) != ((got >> k) & 1)) alike = false;
      }
      if (apart && alike) faults.push_back(prefix + std::to_string(j) + " and " + prefix + std::to_string(k) + " shorted");
    }
  }
  return faults;
}

void CheckControls(ExtestPins& pins, Results& results) {
  const char* names[] = {"CE", "OE", "WE"};
  std::vector<std::string> faults;
  // All released, then each one asserted alone: the RAM stays deselected
  // (CE high) while OE or WE moves.
  const unsigned patterns[] = {0x7, 0x6, 0x5, 0x3};
  for (unsigned line = 0; line < 3; ++line) {
    bool ever0 = false, ever1 = false, wrong = false;
    for (unsigned p : patterns) {
      const unsigned got = pins.Controls(p & 1, (p >> 1) & 1, (p >> 2) & 1);
      const unsigned bit = (got >> line) & 1;
      (bit != 0 ? ever1 : ever0) = true;
      if (bit != ((p >> line) & 1)) wrong = true;
    }
    if (wrong) faults.push_back(std::string(names[line]) + (ever0 && ever1 ? " does not follow its drive"
                                                                          : ever1 ? " stuck at 1" : " stuck at 0"));
  }
  results.Line(faults.empty(), "RAM control lines CE, OE, WE: " + (faults.empty() ? "driven and read back" : Join(faults)));
}

// Walking ones and zeros at address 0.
bool CheckData(ExtestPins& pins, Results& results) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (unsigned k = 0; k < dataLines; ++k) {
    for (unsigned value : {1u << k, ~(1u << k) & 0xFFu}) {
      std::uint32_t ignored = 0;
      pins.Write(0, value);
      seen.emplace_back(value, pins.Read(0, ignored));
    }
  }
  std::vector<std::string> faults = NameFaults("D", dataLines, seen);
  bool wrong = false;
  for (const auto& [driven, got] : seen) wrong = wrong || driven != got;
  if (wrong && faults.empty()) faults.push_back("bytes read back wrong at 0x00000");
  results.Line(faults.empty(), "RAM data lines D0-D7: " + (faults.empty() ? "ones and zeros walked at 0x00000" : Join(faults)));
  return faults.empty();
}

// Writes at 0 and at each 2^k, read back (the classic walk), with the
// address pins sampled at every read: a line stuck or shorted on the nets
// shows in the samples; one that the samples do not show (between the CPLD
// and the RAM) shows as bytes landing at the wrong address.
void CheckAddress(ExtestPins& pins, Results& results, bool dataGood) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  std::uint32_t sample = 0;
  for (unsigned k = 0; k < addressLines; ++k) {
    for (std::uint32_t a : {1u << k, addressMask & ~(1u << k)}) {
      pins.Read(a, sample);
      seen.emplace_back(a, sample);
    }
  }
  std::vector<std::string> faults = NameFaults("A", addressLines, seen);
  if (faults.empty() && dataGood) {
    constexpr unsigned pattern = 0xAA, antipattern = 0x55;
    for (unsigned k = 0; k < addressLines; ++k) pins.Write(1u << k, pattern);
    pins.Write(0, antipattern);
    for (unsigned k = 0; k < addressLines; ++k) {
      if (pins.Read(1u << k, sample) != pattern) faults.push_back("A" + std::to_string(k) + " stuck at 1 beyond the CPLD");
    }
    pins.Write(0, pattern);
    for (unsigned j = 0; j < addressLines && faults.empty(); ++j) {
      pins.Write(1u << j, antipattern);
      if (pins.Read(0, sample) != pattern) faults.push_back("A" + std::to_string(j) + " stuck at 0 beyond the CPLD");
      for (unsigned k = 0; k < addressLines; ++k) {
        if (k != j && pins.Read(1u << k, sample) != pattern) {
          faults.push_back("A" + std::to_string(j) + " and A" + std::to_string(k) + " shorted beyond the CPLD");
        }
      }
      pins.Write(1u << j, pattern);
    }
  }
  std::string text = "RAM address lines A0-A16: ";
  if (!faults.empty()) {
    text += Join(faults);
  } else if (dataGood) {
    text += "walked at 0 and each 2^k, pins sampled";
  } else {
    text += "pins sampled; the walk needs good data lines";
  }
  results.Line(faults.empty() && dataGood, text);
}

// Port accesses of the fast transfers per byte, for a register of `length`
// cells: a scan is the register's length plus the moves Update-DR ->
// Shift-DR, two writes a clock; a written byte is three scans, a read byte
// one, plus the 25 sample cells read.
double EstimatedRealSeconds(unsigned length, std::uint64_t writes, std::uint64_t reads) {
  const double scan = 2.0 * (length + 5);
  const double accesses = static_cast<double>(writes) * 3 * scan + static_cast<double>(reads) * (scan + 25);
  return accesses * realPortAccessSeconds;
}

// False when Ctrl-C or SIGTERM stopped the march (said, with how far it came).
bool CheckMarch(Session& session, XC95Port& board, const BoardCheckLine& line, unsigned length) {
  constexpr std::uint32_t size = XC95Port::ramEnd;
  const std::uint64_t writes = MarchBytes(0, size, false), reads = MarchBytes(0, size, true);
  const double estimate = EstimatedRealSeconds(length, writes, reads);
  std::printf("march over %u bytes: %llu bytes written, %llu read; about %.0f minutes on a real port "
              "(at 1 us a port access)\n",
              size, static_cast<unsigned long long>(writes), static_cast<unsigned long long>(reads), estimate / 60);
  std::fflush(stdout);
  std::unique_ptr<ProgressLine> progress = session.Progress("test --full", writes + reads, ProgressUnit::Bytes);
  const MarchResult march = MarchRAM(board, 0, size, [&](std::uint64_t n) { progress->Update(n); });
  if (!march.complete) {
    progress->Stop();
    if (march.interrupted) {
      session.Interrupted("test --full: the RAM march stopped after " + std::to_string(march.bytesMoved) + " of " +
                          std::to_string(writes + reads) + " bytes; the checks before it are above");
      return false;
    }
    line(false, "RAM march over 0x00000-0x1FFFF: the board could not be set up for it");
    return true;
  }
  progress->Finish();
  session.Reports().ReportSuppressed();
  std::string text = "RAM march over 0x00000-0x1FFFF: ";
  if (march.wrong == 0 && !march.sampledWrong) {
    text += "every byte held 00, FF and its own pattern";
  } else {
    text += std::to_string(march.wrong) + " reads wrong, the first at " + Hex(march.firstWrong, 5);
    if (march.sampledWrong) text += "; the address pins read back other than driven";
  }
  line(march.wrong == 0 && !march.sampledWrong, text);
  return true;
}

void CheckDecoder(DecoderBus& bus, Results& results) {
  unsigned char status = 0;
  if (!bus.Read(decoderStatusRegister, 1, &status)) {
    results.Line(false, "decoder: no acknowledge at " + DecoderBusAddress());
    return;
  }
  results.Line(true, "decoder: acknowledges at " + DecoderBusAddress());
  unsigned version = 0;
  const std::optional<std::string> id = ReadDecoderIdentification(bus, version);
  results.Line(id && id->compare(0, 6, "1f7113") == 0,
               "decoder identification: " + (id ? "\"" + *id + "\"" : std::string("no answer")) + " (a SAA7113 reads \"1f7113...\")");
  // The status byte is the decoder's view of its input: a board with no
  // video attached is not locked and still sound.
  const bool readable = bus.Read(decoderStatusRegister, 1, &status);
  results.Line(readable, "decoder status: " + (readable ? DescribeDecoderStatus(status) : std::string("no answer")));
}

struct TestOptions {
  bool full = false;
};

int RunTest(Session& session, const TestOptions& options) {
  const BoardCheckLine print = [](bool passed, const std::string& text) {
    std::printf("%s  %s\n", passed ? "passed" : "FAILED", text.c_str());
    std::fflush(stdout);
  };
  BoardChecksHooks hooks;
  bool interrupted = false;
  if (options.full) {
    hooks.march = [&](XC95Port& board, const BoardCheckLine& line) {
      if (!CheckMarch(session, board, line, board.GetBSR()->GetLength())) interrupted = true;
    };
  }
  DecoderBus bus(session);
  const unsigned failed = RunBoardChecks(session.Board(), bus, print, hooks);
  if (interrupted) return exitInterrupted;
  if (failed != 0) {
    session.Error("test: " + std::to_string(failed) + (failed == 1 ? " check" : " checks") + " failed");
    return exitBoard;
  }
  return exitOk;
}

}  // namespace

unsigned RunBoardChecks(XC95Port& board, DecoderBus& bus, const BoardCheckLine& line, const BoardChecksHooks& hooks) {
  Results results{line};
  unsigned bsrLength = 0;
  if (CheckChain(board, results, bsrLength)) {
    bool dataGood = false;
    {
      ExtestPins pins(board);
      if (pins.Open()) {
        CheckControls(pins, results);
        dataGood = CheckData(pins, results);
        CheckAddress(pins, results, dataGood);
      }
    }
    if (hooks.march) hooks.march(board, [&](bool passed, const std::string& text) { results.Line(passed, text); });
    // A march stopped by Ctrl-C or SIGTERM ends the checks (it said so).
    if (vela::Interrupted()) return results.failed;
  } else {
    results.Line(false, "RAM wiring: not tested, the CPLD was not identified");
  }
  CheckDecoder(bus, results);
  return results.failed;
}

void AddTestCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<TestOptions>();
  CLI::App* sub = app.add_subcommand("test", "Check the board: JTAG chain, RAM wiring, decoder");
  sub->add_flag("--full", options->full, "also a march over the whole RAM (its time on a real port is printed first)");
  sub->footer(
      "Prints one line per check, \"passed\" or \"FAILED\", naming the line or pin at fault; status 2 when any "
      "check failed. The RAM is overwritten; the CPLD's design is not needed and not changed.");
  OnChosen(sub, action, [options](Session& s) { return RunTest(s, *options); });
}

}  // namespace vela::cli
