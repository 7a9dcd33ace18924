// XSVF: one opcode byte, then its operands; numbers big-endian; a vector of
// n bits takes ceil(n/8) bytes, the first bit shifted being bit 0 of the
// last byte. Each command is read whole and checked before any of it
// reaches the port.
//
// TAP moves follow the reference player's: Test-Logic-Reset is always
// reached by five TMS-high clocks (even from Test-Logic-Reset); every other
// state by the shortest road, which from a stable state is the SVF
// standard's default path. Going to the state the TAP is in clocks nothing.
//
// A DR scan that may be retried (XSDR, XSDRTDO, XSDRINC's scans) is tried up
// to 1 + XREPEAT times while TDO disagrees. With an XRUNTEST time a failed
// try leaves Shift-DR by Exit1, Pause, Exit2 and back into Shift-DR, where
// leaving by Exit1 again shifts one extra bit, then goes through Update to
// Run-Test/Idle and waits the time, grown by a quarter for every retry;
// without a time it just ends in the ENDDR state and tries again.
#include "vela/board/XSVFReader.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "vela/data/Bitstream.h"
#include "vela/support/BlockedInput.h"
#include "vela/support/Check.h"
#include "vela/support/Report.h"
#include "vela/support/Text.h"

namespace {

enum Opcode : unsigned {
  XCOMPLETE = 0x00,
  XTDOMASK = 0x01,
  XSIR = 0x02,
  XSDR = 0x03,
  XRUNTEST = 0x04,
  XREPEAT = 0x07,
  XSDRSIZE = 0x08,
  XSDRTDO = 0x09,
  XSETSDRMASKS = 0x0A,
  XSDRINC = 0x0B,
  XSDRB = 0x0C,
  XSDRC = 0x0D,
  XSDRE = 0x0E,
  XSDRTDOB = 0x0F,
  XSDRTDOC = 0x10,
  XSDRTDOE = 0x11,
  XSTATE = 0x12,
  XENDIR = 0x13,
  XENDDR = 0x14,
  XSIR2 = 0x15,
  XCOMMENT = 0x16,
  XWAIT = 0x17,
  XWAITSTATE = 0x18,
  LCOUNT = 0x19,
  LDELAY = 0x1A,
  LSDR = 0x1B,
  XTRST = 0x1C,
  numOpcodes
};

const char* const opcodeNames[numOpcodes] = {
    "XCOMPLETE", "XTDOMASK", "XSIR",     "XSDR",     "XRUNTEST", nullptr,      nullptr,  "XREPEAT",
    "XSDRSIZE",  "XSDRTDO",  "XSETSDRMASKS", "XSDRINC", "XSDRB", "XSDRC",      "XSDRE",  "XSDRTDOB",
    "XSDRTDOC",  "XSDRTDOE", "XSTATE",   "XENDIR",   "XENDDR",   "XSIR2",      "XCOMMENT", "XWAIT",
    "XWAITSTATE", "LCOUNT",  "LDELAY",   "LSDR",     "XTRST"};

// XSVF numbers the states in the diagram's column order.
constexpr TAPState xsvfStates[16] = {TestLogicReset, RunTestIdle, SelectDRScan, CaptureDR, ShiftDR, Exit1DR,
                                     PauseDR,        Exit2DR,     UpdateDR,     SelectIRScan, CaptureIR, ShiftIR,
                                     Exit1IR,        PauseIR,     Exit2IR,      UpdateIR};

bool IsIR(TAPState s) {
  return s == SelectIRScan || s == CaptureIR || s == ShiftIR || s == Exit1IR || s == PauseIR || s == Exit2IR ||
         s == UpdateIR;
}

constexpr std::uint64_t maxRetryWait = static_cast<std::uint64_t>(maxStandardSVFRunTestSeconds) * 1000000u;

std::string Hex2(unsigned v) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[(v >> 4) & 15] + digits[v & 15];
}

class XReader : private vela::BlockedInput {
 public:
  XReader(VelaError& err, std::istream& is, const SVFOptions& options, ScanExecutor& executor)
      : BlockedInput(is), err(err), options(options), x(executor) {}

  SVFResult Read();

 private:
  // Byte access; false at the end of the stream or after a read error.
  bool Byte(unsigned& value);
  bool Number(unsigned bytes, std::uint64_t& value);
  // A vector of `bits` bits; null after an error (reported).
  std::unique_ptr<Bitstream> Vector(unsigned bits);
  bool Fill();

  bool Run(unsigned op);
  bool Cut() {
    if (readFailed) return ReadError();
    return Error("the file ends inside the command");
  }
  bool Error(const std::string& what);
  bool ReadError();
  bool MismatchError(const Bitstream& expected, const Bitstream* mask, const std::string& which);

  // The reference player's walk to `target`.
  bool GoTo(TAPState target);
  void StepTms(unsigned tms) { x.Step(tapNextState[x.State()][tms]); }
  // One scan in the reference player's way, retries included; false after
  // a reported mismatch.
  bool Shift(TAPState shift, const Bitstream& tdi, const Bitstream* expected, const Bitstream* mask, TAPState end,
             std::uint64_t runTest, unsigned maxRepeat, const std::string& which = std::string());
  bool ReadState(TAPState& state);
  // The mask held for the current XSDRSIZE (null: all ones).
  const Bitstream* Mask() const { return mask && mask->GetLength() == sdrSize ? mask.get() : nullptr; }
  // The expected value of the last XSDRTDO, when it is of the current size.
  const Bitstream* Expected() const {
    return options.verifyTDO && expected && expected->GetLength() == sdrSize ? expected.get() : nullptr;
  }

  VelaError& err;
  const SVFOptions& options;
  ScanExecutor& x;
  SVFResult result;
  std::uint64_t offset = 0;    // bytes consumed
  std::uint64_t opOffset = 0;  // where the command being read starts
  unsigned op = 0;

  unsigned sdrSize = 0;
  unsigned repeat = 0;
  std::uint64_t runTest = 0;
  TAPState endIR = RunTestIdle, endDR = RunTestIdle;
  std::unique_ptr<Bitstream> mask, expected, addressMask, dataMask;
};

bool XReader::Fill() {
  if (atEnd) return false;
  if (options.progress && offset != 0) options.progress(offset, result.statements);
  return BlockedInput::Fill();
}

bool XReader::Byte(unsigned& value) {
  if (next == filled && !Fill()) return false;
  value = static_cast<unsigned char>(block[next++]);
  ++offset;
  return true;
}

bool XReader::Number(unsigned bytes, std::uint64_t& value) {
  value = 0;
  for (unsigned k = 0; k < bytes; ++k) {
    unsigned b;
    if (!Byte(b)) return Cut();
    value = value << 8 | b;
  }
  return true;
}

std::unique_ptr<Bitstream> XReader::Vector(unsigned bits) {
  auto v = std::make_unique<Bitstream>(bits);
  // Byte k from the end holds bits 8k..8k+7, so it lands whole in word k/4
  // at bit 8(k%4): the words fill from the top down as the bytes come, as
  // many bytes at a time as the block holds.
  unsigned k = (bits + 7) / 8;  // bytes still to come
  std::uint32_t word = 0;
  while (k > 0) {
    if (next == filled && !Fill()) {
      Cut();
      return nullptr;
    }
    const unsigned wordStart = (k - 1) & ~3u;
    const std::size_t run = std::min<std::size_t>(k - wordStart, filled - next);
    offset += run;
    for (std::size_t j = 0; j < run; ++j) {
      --k;
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(block[next++])) << (8 * (k & 3u));
    }
    if (k == wordStart) {
      // Bits past the length (the first byte's high bits) are padding.
      const unsigned w = k / 4;
      const unsigned live = bits - 32 * w;
      if (live < 32) word &= (std::uint32_t{1} << live) - 1;
      v->SetWord(w, word);
      word = 0;
    }
  }
  return v;
}

bool XReader::Error(const std::string& what) {
  result.outcome = SVFOutcome::FileError;
  const char* name = op < numOpcodes ? opcodeNames[op] : nullptr;
  vela::Report(err, VelaErrorMajor, vela::Escaped(options.fileName), ": byte ", opOffset,
               name ? std::string(" (") + name + ")" : std::string(), ": ", what, '\n');
  return false;
}

bool XReader::ReadError() {
  result.outcome = SVFOutcome::ReadError;
  vela::Report(err, VelaErrorMajor, vela::Escaped(options.fileName), ": byte ", offset,
               ": read error: the file could not be read to its end\n");
  return false;
}

bool XReader::MismatchError(const Bitstream& want, const Bitstream* wantMask, const std::string& which) {
  std::string where;
  const std::string values = MismatchValues(want, x.Captured(), 0, wantMask, x.FirstDifference(), where);
  result.outcome = SVFOutcome::TDOMismatch;
  vela::Report(err, VelaErrorMajor, vela::Escaped(options.fileName), ": byte ", opOffset, " (", opcodeNames[op],
               "): TDO mismatch", which, where, ": ", values, '\n');
  return false;
}

SVFResult XReader::Read() {
  for (;;) {
    opOffset = offset;
    unsigned b;
    if (!Byte(b)) {
      if (readFailed) {
        ReadError();
      } else {
        op = numOpcodes;
        Error("the file ends without XCOMPLETE (cut short?)");
      }
      break;
    }
    op = b;
    if (op == XCOMPLETE) {
      ++result.statements;
      // XCOMPLETE ends the file: anything after it is not XSVF of this
      // file (two files joined, or a file padded by whatever wrote it).
      opOffset = offset;
      if (Byte(b)) {
        op = numOpcodes;
        Error("data after XCOMPLETE, which ends an XSVF file");
      } else if (readFailed) {
        ReadError();
      }
      break;
    }
    if (op >= numOpcodes || opcodeNames[op] == nullptr) {
      op = numOpcodes;
      Error("unknown XSVF opcode " + Hex2(b));
      break;
    }
    if (op == LCOUNT || op == LDELAY || op == LSDR) {
      Error("a Lattice extension to XSVF, which is not played");
      break;
    }
    if (!Run(op)) break;
    if (x.WaitsTooLong()) {
      Error(x.WaitsTooLongText() + (x.Playing() ? "" : ", counting every retry XREPEAT allows"));
      break;
    }
    ++result.statements;
    if (options.progress) options.progress(offset, result.statements);
    if (options.cancel && options.cancel()) {
      result.outcome = SVFOutcome::Cancelled;
      result.bytes = offset;
      break;
    }
  }
  result.scanBits = x.ScanBits();
  return result;
}

bool XReader::ReadState(TAPState& state) {
  unsigned b;
  if (!Byte(b)) return Cut();
  if (b > 0x0F) return Error("state " + Hex2(b) + " is not a TAP state (0x00 to 0x0F)");
  state = xsvfStates[b];
  return true;
}

bool XReader::GoTo(TAPState target) {
  if (target == TestLogicReset) {
    x.ResetTAP();
    return true;
  }
  TAPState at = x.State();
  if (target != at && ((target == Exit2DR && at != PauseDR) || (target == Exit2IR && at != PauseIR))) {
    return Error(std::string("Exit2 can only be reached from Pause, not from ") + tapStateNames[at]);
  }
  const bool ir = IsIR(target);
  while ((at = x.State()) != target) {
    unsigned tms = 0;
    switch (at) {
      case TestLogicReset: tms = 0; break;
      case RunTestIdle: tms = 1; break;
      case SelectDRScan: tms = ir ? 1 : 0; break;
      case CaptureDR: tms = target == ShiftDR ? 0 : 1; break;
      case ShiftDR: tms = 1; break;
      case Exit1DR: tms = target == PauseDR ? 0 : 1; break;
      case PauseDR: tms = 1; break;
      case Exit2DR: tms = target == ShiftDR ? 0 : 1; break;
      case UpdateDR: tms = target == RunTestIdle ? 0 : 1; break;
      case SelectIRScan: tms = 0; break;
      case CaptureIR: tms = target == ShiftIR ? 0 : 1; break;
      case ShiftIR: tms = 1; break;
      case Exit1IR: tms = target == PauseIR ? 0 : 1; break;
      case PauseIR: tms = 1; break;
      case Exit2IR: tms = target == ShiftIR ? 0 : 1; break;
      case UpdateIR: tms = target == RunTestIdle ? 0 : 1; break;
    }
    StepTms(tms);
  }
  return true;
}

bool XReader::Shift(TAPState shift, const Bitstream& tdi, const Bitstream* want, const Bitstream* wantMask,
                    TAPState end, std::uint64_t wait, unsigned maxRepeat, const std::string& which) {
  const bool exitShift = shift != end;
  if (tdi.GetLength() == 0) {
    // No bits: only the wait, in Run-Test/Idle.
    if (wait != 0) {
      if (!GoTo(RunTestIdle)) return false;
      x.WaitMicroseconds(wait);
    }
    return true;
  }
  if (!x.Playing() && exitShift && want != nullptr && wait != 0) {
    // A check compares no TDO, so no retry comes: it counts what every
    // retry XREPEAT allows would wait, the wait grown as a play grows it.
    std::uint64_t grown = wait;
    for (unsigned k = 0; k < maxRepeat; ++k) {
      grown = std::min(grown + (grown >> 2), maxRetryWait);
      x.CountWait(grown);
    }
  }
  for (unsigned attempt = 0;; ++attempt) {
    if (!GoTo(shift)) return false;
    const bool ok = x.Shift(tdi, want, wantMask, exitShift);
    if (exitShift) {
      if (!ok && wait != 0 && attempt < maxRepeat) {
        StepTms(0);  // Exit1-DR -> Pause-DR
        if (!GoTo(ShiftDR)) return false;
        // Grown by a quarter, but never past the longest wait a file may
        // ask (a hundred retries would otherwise overflow it).
        wait = std::min(wait + (wait >> 2), maxRetryWait);
      } else if (!GoTo(end)) {
        return false;
      }
      if (wait != 0) {
        if (!GoTo(RunTestIdle)) return false;
        x.WaitMicroseconds(wait);
      }
    }
    if (ok) return true;
    if (attempt >= maxRepeat) {
      // Keep the message's values: the next scan reuses the captured bits.
      return MismatchError(*want, wantMask, which);
    }
  }
}

bool XReader::Run(unsigned code) {
  switch (code) {
    case XTDOMASK: {
      auto v = Vector(sdrSize);
      if (!v) return false;
      mask = std::move(v);
      return true;
    }
    case XSIR:
    case XSIR2: {
      std::uint64_t length;
      if (!Number(code == XSIR ? 1 : 2, length)) return false;
      if (length > maxStandardSVFLength) {
        return Error("length " + std::to_string(length) + " above " + std::to_string(maxStandardSVFLength));
      }
      auto tdi = Vector(static_cast<unsigned>(length));
      if (!tdi) return false;
      return Shift(ShiftIR, *tdi, nullptr, nullptr, endIR, runTest, 0);
    }
    case XSDR:
    case XSDRTDO: {
      auto tdi = Vector(sdrSize);
      if (!tdi) return false;
      if (code == XSDRTDO) {
        auto tdo = Vector(sdrSize);
        if (!tdo) return false;
        expected = std::move(tdo);
      }
      return Shift(ShiftDR, *tdi, Expected(), Mask(), endDR, runTest, repeat);
    }
    case XRUNTEST: return Number(4, runTest);
    case XREPEAT: {
      std::uint64_t v;
      if (!Number(1, v)) return false;
      repeat = static_cast<unsigned>(v);
      return true;
    }
    case XSDRSIZE: {
      std::uint64_t v;
      if (!Number(4, v)) return false;
      if (v > maxStandardSVFLength) {
        return Error("length " + std::to_string(v) + " above " + std::to_string(maxStandardSVFLength));
      }
      sdrSize = static_cast<unsigned>(v);
      return true;
    }
    case XSETSDRMASKS: {
      auto address = Vector(sdrSize);
      if (!address) return false;
      auto data = Vector(sdrSize);
      if (!data) return false;
      addressMask = std::move(address);
      dataMask = std::move(data);
      return true;
    }
    case XSDRINC: {
      auto tdi = Vector(sdrSize);
      if (!tdi) return false;
      std::uint64_t count;
      if (!Number(1, count)) return false;
      if (!addressMask || addressMask->GetLength() != sdrSize) {
        return Error("no XSETSDRMASKS for the length " + std::to_string(sdrSize));
      }
      // Where the data bits go: the data mask's ones, lowest first.
      std::vector<unsigned> places;
      for (unsigned i = 0; i < sdrSize; ++i) {
        if (dataMask->GetBit(i)) places.push_back(i);
      }
      std::vector<std::unique_ptr<Bitstream>> data;
      for (std::uint64_t k = 0; k < count; ++k) {
        auto d = Vector(static_cast<unsigned>(places.size()));
        if (!d) return false;
        data.push_back(std::move(d));
      }
      const Bitstream* want = Expected();
      if (!Shift(ShiftDR, *tdi, want, Mask(), endDR, runTest, repeat, " in scan 1 of " + std::to_string(count + 1))) {
        return false;
      }
      for (std::uint64_t k = 0; k < count; ++k) {
        // TDI += the address mask, as numbers of sdrSize bits (the carry
        // past the top is dropped).
        unsigned carry = 0;
        for (unsigned i = 0; i < sdrSize; ++i) {
          const unsigned sum = tdi->GetBit(i) + addressMask->GetBit(i) + carry;
          tdi->SetBit(i, sum & 1u);
          carry = sum >> 1;
        }
        for (std::size_t j = 0; j < places.size(); ++j) tdi->SetBit(places[j], data[k]->GetBit(static_cast<unsigned>(j)));
        if (!Shift(ShiftDR, *tdi, want, Mask(), endDR, runTest, repeat,
                   " in scan " + std::to_string(k + 2) + " of " + std::to_string(count + 1))) {
          return false;
        }
      }
      return true;
    }
    case XSDRB:
    case XSDRC:
    case XSDRE:
    case XSDRTDOB:
    case XSDRTDOC:
    case XSDRTDOE: {
      auto tdi = Vector(sdrSize);
      if (!tdi) return false;
      std::unique_ptr<Bitstream> tdo;
      const bool checked = code >= XSDRTDOB;
      if (checked) {
        tdo = Vector(sdrSize);
        if (!tdo) return false;
      }
      const bool last = code == XSDRE || code == XSDRTDOE;
      if ((code == XSDRC || code == XSDRE || code == XSDRTDOC || code == XSDRTDOE) && x.State() != ShiftDR &&
          sdrSize != 0) {
        return Error(std::string("continues a shift, but the TAP is in ") + tapStateNames[x.State()] +
                     ", not Shift-DR");
      }
      // Every bit is checked: these commands take no mask.
      return Shift(ShiftDR, *tdi, checked && options.verifyTDO ? tdo.get() : nullptr, nullptr,
                   last ? endDR : ShiftDR, 0, 0);
    }
    case XSTATE: {
      TAPState s;
      if (!ReadState(s)) return false;
      return GoTo(s);
    }
    case XENDIR:
    case XENDDR: {
      unsigned b;
      if (!Byte(b)) return Cut();
      if (b > 1) return Error("end state " + Hex2(b) + " is neither 0 (Run-Test/Idle) nor 1 (Pause)");
      TAPState& end = code == XENDIR ? endIR : endDR;
      end = b == 0 ? RunTestIdle : (code == XENDIR ? PauseIR : PauseDR);
      return true;
    }
    case XCOMMENT:
      for (;;) {
        unsigned b;
        if (!Byte(b)) {
          if (readFailed) return ReadError();
          return Error("comment not ended by a NUL byte");
        }
        if (b == 0) return true;
      }
    case XWAIT:
    case XWAITSTATE: {
      TAPState wait, end;
      if (!ReadState(wait) || !ReadState(end)) return false;
      std::uint64_t clocks = 0, microseconds = 0;
      if (code == XWAITSTATE && !Number(4, clocks)) return false;
      if (!Number(4, microseconds)) return false;
      if (clocks > maxStandardSVFRunTestCount) {
        return Error("clock count " + std::to_string(clocks) + " above " + std::to_string(maxStandardSVFRunTestCount));
      }
      if (code == XWAITSTATE && clocks != 0 && tapNextState[wait][wait == TestLogicReset ? 1 : 0] != wait) {
        return Error(std::string("clocks cannot be held in ") + tapStateNames[wait]);
      }
      if (!GoTo(wait)) return false;
      x.Hold(clocks);
      x.WaitMicroseconds(microseconds);
      return GoTo(end);
    }
    case XTRST: {
      unsigned b;
      if (!Byte(b)) return Cut();
      if (b == 0) return Error("TRST ON: the board has no TRST line");
      if (b > 3) return Error("TRST mode " + Hex2(b) + " is not ON, OFF, Z or ABSENT (0 to 3)");
      return true;  // no line to drive
    }
  }
  VELA_CHECK(false);
  return false;
}

}  // namespace

SVFResult ReadXSVF(VelaError& err, std::istream& is, const SVFOptions& options, ScanExecutor& executor) {
  XReader reader(err, is, options, executor);
  return reader.Read();
}
