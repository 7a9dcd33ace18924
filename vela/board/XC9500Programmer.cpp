#include "vela/board/XC9500Programmer.h"

#include <cstdio>

#include "vela/data/Bitstream.h"
#include "vela/ports/JTAGShifter.h"
#include "vela/support/Check.h"

namespace xc9500 {

std::uint32_t WordData(const XC9500Word& word, const std::vector<std::uint8_t>& fuses) {
  std::uint32_t data = 0;
  for (unsigned j = 0; j < word.width; ++j) data |= static_cast<std::uint32_t>(fuses[word.firstFuse + j] & 1) << j;
  return data;
}

std::uint32_t VerifyMask(const XC9500Word& word) {
  std::uint32_t mask = 0;
  for (unsigned j = 0; j < word.width; ++j) {
    if (!XC9500IsUnverifiedBit(word, j)) mask |= 1u << j;
  }
  return mask;
}

}  // namespace xc9500

namespace {

const std::vector<unsigned> statusBits = {0, 1};
const std::vector<unsigned> readBits = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string Bits(std::uint32_t value, unsigned width) {
  std::string s;
  for (unsigned j = 0; j < width; ++j) s += ((value >> j) & 1) != 0 ? '1' : '0';  // fuse order: bit 0 first
  return s;
}

}  // namespace

std::string XC9500WordName(const XC9500Word& word) {
  std::string s = "FB " + std::to_string(word.fb);
  if (word.uim) s += ", UIM " + std::to_string(word.sub);
  s += ", row " + std::to_string(word.row) + ", column " + std::to_string(word.column) + " (address " +
       Hex(word.address, 5) + ")";
  return s;
}

// One run on the chain: the shifter and the scans of the flow. The shifter
// lives as long as the run, and hands the TAP state back to the board's
// port when it ends.
struct XC9500Programmer::Run {
  explicit Run(XCPort& board) : board(board), shifter(board.GetJTAGPort()), word(xc9500WordBits), wordOut(xc9500WordBits) {}

  // Both scans start and end in Run-Test/Idle.
  unsigned Ir(unsigned instruction) {
    Bitstream in(xc9500::irLength);
    Bitstream out(xc9500::irLength);
    in.SetWord(0, instruction);
    shifter.GoToState(ShiftIR);
    shifter.Shift(in, &out);
    ToIdle();
    return out.GetWord(0);
  }
  std::uint32_t Dr(unsigned length, std::uint32_t value, bool capture) {
    Bitstream in(length);
    Bitstream out(length);
    in.SetWord(0, value);
    shifter.GoToState(ShiftDR);
    shifter.Shift(in, capture ? &out : nullptr);
    ToIdle();
    return out.GetWord(0);
  }
  // A 27-bit word, capturing the low `captured` bits of what comes out
  // (the previous operation's status, and its data for a read).
  std::uint32_t Word(std::uint32_t value, const std::vector<unsigned>& captured) {
    word.SetWord(0, value);
    wordOut.Clear();
    shifter.GoToState(ShiftDR);
    shifter.ShiftCapturing(word, wordOut, captured);
    ToIdle();
    return wordOut.GetWord(0);
  }
  // Exit1 -> Update -> Run-Test/Idle.
  void ToIdle() {
    shifter.Clock(1, 0);
    shifter.Clock(0, 0);
  }
  // Reads every word with FVFY, in address order; `onWord` gets each word and
  // its data bits. Each shift brings out the word read by the one before. The
  // part then leaves ISP mode and its instruction is BYPASS.
  template <typename OnWord>
  void ReadWords(Progress& progress, const char* phase, const XC9500Device& d, OnWord onWord) {
    const unsigned total = d.WordCount();
    XC9500Word previous{};
    for (unsigned i = 0; i <= total; ++i) {
      if (progress && i % 64 == 0) progress(phase, i, total);
      const bool last = i == total;
      const XC9500Word w = XC9500WordAt(d, last ? total - 1 : i);
      const std::uint32_t out =
          Word(XC9500ConfigWord(w.address, 0xFF, last ? xc9500ControlNeutral : xc9500ControlStart), readBits);
      if (!last) shifter.IdleClocks(xc9500::verifyClocks);
      if (i > 0) onWord(previous, out & 3, (out >> 2) & 0xFF);
      previous = w;
    }
    if (progress) progress(phase, total, total);
    Ispex();
    Ir(xc9500::irBypass);
  }

  // Leaves ISP mode: the CPLD loads its new configuration and drives its
  // outputs again.
  void Ispex() {
    Ir(xc9500::irIspex);
    shifter.IdleClocks(xc9500::ispexClocks);
    board.Wait(xc9500::ispexUs, 1);
  }

  XCPort& board;
  JTAGShifter shifter;
  Bitstream word;
  Bitstream wordOut;
};

XC9500Programmer::XC9500Programmer(XCPort& board, XC9500Timing timing, Progress progress)
    : board(board), timing(timing), progress(std::move(progress)) {}

XC9500Result XC9500Programmer::Identify() {
  XC9500Result result;
  Run run(board);
  run.shifter.ResetTAP();
  run.shifter.GoToState(RunTestIdle);
  run.Ir(xc9500::irIdcode);
  idcode = run.Dr(32, 0, true);
  device = XC9500ByIdcode(idcode);
  // BYPASS, for its IR capture: the protection bits and the fixed 01.
  irCapture = run.Ir(xc9500::irBypass);
  if (device == nullptr) {
    result.outcome = XC9500Outcome::NoChip;
    std::string line = "the chain's IDCODE is " + Hex(idcode, 8) + ": ";
    if ((idcode & 0x0FF00FFF) == 0x09600093 || (idcode & 0x0FF00FFF) == 0x09700093) {
      line += "an XC9500XL or XV part, which programs by another algorithm; only the 5 V XC9536, XC9572 and XC95108 are supported";
    } else {
      line += "no XC9536, XC9572 or XC95108 (is the board powered and the cable in?)";
    }
    result.lines.push_back(line);
  } else if ((irCapture & xc9500::irCaptureFixedMask) != xc9500::irCaptureFixed) {
    result.outcome = XC9500Outcome::NotXC9500;
    result.lines.push_back("the IR capture is " + Hex(irCapture, 2) + ", not 01 in its low bits as on an " +
                           device->name + ": a longer chain or a broken TDO line");
  }
  return result;
}

namespace {

// The checks every run makes after Identify: the chip named by the file,
// and the protection bits that forbid the run.
bool ChipFits(const XC9500Device* device, const XC9500Device* expected, std::uint32_t idcode, XC9500Result& result) {
  if (expected != nullptr && device != expected) {
    result.outcome = XC9500Outcome::WrongChip;
    result.lines.push_back(std::string("the file is for an ") + expected->name + ", but the board carries an " +
                           device->name + " (IDCODE " + Hex(idcode, 8) + ")");
    return false;
  }
  return true;
}

bool Writable(const XC9500Device* device, unsigned irCapture, XC9500Result& result) {
  if ((irCapture & xc9500::irCaptureWriteProtect) == 0) return true;
  result.outcome = XC9500Outcome::WriteProtected;
  // Unsure: an erase at address 0x1AA55 is said to unlock a write-protected
  // part for one session; it is not tried, so as not to send a word whose
  // effect is not known.
  result.lines.push_back(std::string("the ") + device->name +
                         " is write-protected (IR capture bit 2): program and erase refused; the unlock sequence "
                         "is not attempted");
  return false;
}

}  // namespace

XC9500Result XC9500Programmer::Erase() {
  XC9500Result result = Identify();
  if (!result.Ok() || !Writable(device, irCapture, result)) return result;
  Run run(board);
  run.Ir(xc9500::irIspen);
  run.Ir(xc9500::irFbulk);
  static const char* const areaNames[] = {"main", "UIM"};
  for (unsigned area = 0; area < 2; ++area) {
    if (progress) progress("erase", area, 2);
    const std::uint32_t w = xc9500::BulkEraseWord(area);
    unsigned status = 0;
    for (unsigned attempt = 0; attempt < xc9500::maxErases; ++attempt) {
      run.Word(w, statusBits);
      board.WaitInterruptibly(std::uint64_t{timing.EraseMs()} * 1000);
      status = run.Word(w, statusBits) & 3;
      if (status == xc9500StatusGood || status == 0x2) break;
    }
    if (status != xc9500StatusGood) {
      result.outcome = status == 0x2 ? XC9500Outcome::WriteProtected : XC9500Outcome::EraseFailed;
      result.lines.push_back(std::string("erase of the ") + areaNames[area] + " area failed: status " +
                             Bits(status >> 1, 1) + Bits(status & 1, 1) +
                             (status == 0x2 ? " (write-protected)" : " (not finished after " +
                                                                        std::to_string(xc9500::maxErases) + " erase times of " +
                                                                        std::to_string(timing.EraseMs()) + " ms)"));
      run.Ispex();
      return result;
    }
  }
  if (progress) progress("erase", 2, 2);
  run.Ispex();
  return result;
}

XC9500Result XC9500Programmer::Program(const std::vector<std::uint8_t>& fuses, const XC9500Device* expected,
                                       bool verify) {
  XC9500Result result = Identify();
  if (!result.Ok() || !ChipFits(device, expected, idcode, result)) return result;
  VELA_CHECK(fuses.size() == device->FuseCount());
  result = Erase();
  if (!result.Ok()) return result;

  // The pass has its own run, which ends before verify starts another.
  const bool programmed = [&]() {
    Run run(board);
    const XC9500Device& d = *device;
    const unsigned pulse = timing.PulseUs(d);
    const unsigned total = d.WordCount();
    auto wordValue = [&](unsigned i, unsigned control) {
      const XC9500Word w = XC9500WordAt(d, i);
      return XC9500ConfigWord(w.address, xc9500::WordData(w, fuses), control);
    };
    // Pulses the word again until its status is 11; `pulses` were given so far.
    auto repulse = [&](unsigned i, unsigned pulses, unsigned status) {
      while (pulses < xc9500::maxPulses) {
        run.Word(wordValue(i, xc9500ControlStart), statusBits);
        board.WaitInterruptibly(pulse);
        ++pulses;
        status = run.Word(wordValue(i, xc9500ControlNeutral), statusBits) & 3;
        if (status == xc9500StatusGood) return true;
      }
      const XC9500Word w = XC9500WordAt(d, i);
      result.outcome = XC9500Outcome::ProgramFailed;
      std::string line = "program: " + XC9500WordName(w) + " failed " + std::to_string(pulses) +
                         " pulses (status " + Bits(status >> 1, 1) + Bits(status & 1, 1) + ")";
      // Which fuse: read the word back.
      run.Ir(xc9500::irFvfy);
      run.Word(wordValue(i, xc9500ControlStart), readBits);
      run.shifter.IdleClocks(xc9500::verifyClocks);
      const std::uint32_t got = (run.Word(wordValue(i, xc9500ControlNeutral), readBits) >> 2) & 0xFF;
      const std::uint32_t want = xc9500::WordData(w, fuses);
      std::string which;
      for (unsigned j = 0; j < w.width; ++j) {
        if (((got ^ want) >> j & 1) == 0) continue;
        which += (which.empty() ? ": fuse " : ", fuse ") + std::to_string(w.firstFuse + j) + " reads " +
                 std::to_string(got >> j & 1) + ", the file gives " + std::to_string(want >> j & 1);
      }
      line += which.empty() ? ": fuses " + std::to_string(w.firstFuse) + "-" + std::to_string(w.firstFuse + w.width - 1)
                            : which;
      result.lines.push_back(line);
      return false;
    };

    run.Ir(xc9500::irIspen);
    run.Ir(xc9500::irFpgm);
    // Each shift brings out the status of the word before it, so a word's
    // status is seen while the next one is already being programmed. A bad
    // status settles that next word first (its own status read by a neutral
    // shift), then pulses the failed word again on its own.
    int pending = -1;
    for (unsigned i = 0; i < total; ++i) {
      if (progress && i % 64 == 0) progress("program", i, total);
      const unsigned status = run.Word(wordValue(i, xc9500ControlStart), statusBits) & 3;
      board.WaitInterruptibly(pulse);
      if (pending >= 0 && status != xc9500StatusGood) {
        const unsigned own = run.Word(wordValue(i, xc9500ControlNeutral), statusBits) & 3;
        if (!repulse(static_cast<unsigned>(pending), 1, status) ||
            (own != xc9500StatusGood && !repulse(i, 1, own))) {
          run.Ispex();
          return false;
        }
        pending = -1;
        continue;
      }
      pending = static_cast<int>(i);
    }
    if (pending >= 0) {
      const unsigned status = run.Word(wordValue(static_cast<unsigned>(pending), xc9500ControlNeutral), statusBits) & 3;
      if (status != xc9500StatusGood && !repulse(static_cast<unsigned>(pending), 1, status)) {
        run.Ispex();
        return false;
      }
    }
    if (progress) progress("program", total, total);
    run.Ispex();
    if (!verify) run.Ir(xc9500::irBypass);
    return true;
  }();
  if (!programmed || !verify) return result;
  // Unsure: the vendor's flow verifies after ISPEX, once the new
  // configuration is loaded; a map that read-protects the part then reads as
  // all 1s. Such a map is not verified (the run says so) rather than read in
  // a way no documented flow uses.
  if (XC9500ReadProtects(*device, fuses)) {
    result.lines.push_back("not verified: the file read-protects the part, which then reads as all 1s");
    return result;
  }
  return Verify(fuses, expected);
}

namespace {

// Ends a word-by-word check that found differences, of which the first
// `shown` have their lines: the count of the others, then `summary`.
void EndDifferences(XC9500Result& result, unsigned shown, const std::string& summary) {
  result.outcome = XC9500Outcome::VerifyFailed;
  if (result.differences > shown) {
    result.lines.push_back("... and " + std::to_string(result.differences - shown) + " more words");
  }
  result.lines.push_back(summary);
}

}  // namespace

XC9500Result XC9500Programmer::Verify(const std::vector<std::uint8_t>& fuses, const XC9500Device* expected) {
  XC9500Result result = Identify();
  if (!result.Ok() || !ChipFits(device, expected, idcode, result)) return result;
  VELA_CHECK(fuses.size() == device->FuseCount());
  Run run(board);
  run.Ir(xc9500::irIspen);
  run.Dr(device->IspEnableBits(), xc9500::IspEnableVerifyValue(*device), false);
  const unsigned capture = run.Ir(xc9500::irFvfy);
  if ((capture & xc9500::irCaptureReadProtect) != 0) {
    result.outcome = XC9500Outcome::ReadProtected;
    result.lines.push_back(std::string("the ") + device->name +
                           " is read-protected (IR capture bit 3): its fuses read as all 1s and cannot be verified");
    run.Ispex();
    return result;
  }
  run.ReadWords(
      progress, "verify", *device,
      [&](const XC9500Word& w, unsigned status, std::uint32_t data) {
        const std::uint32_t mask = xc9500::VerifyMask(w);
        const std::uint32_t want = xc9500::WordData(w, fuses);
        if (status == xc9500StatusGood && ((data ^ want) & mask) == 0) return;
        if (++result.differences > differencesShown) return;
        std::string line = "verify: " + XC9500WordName(w) + ": fuses " + std::to_string(w.firstFuse) + "-" +
                           std::to_string(w.firstFuse + w.width - 1) + " read " + Bits(data, w.width) +
                           ", the file gives " + Bits(want, w.width);
        if (status != xc9500StatusGood) line += " (status " + Bits(status >> 1, 1) + Bits(status & 1, 1) + ")";
        result.lines.push_back(line);
      });
  if (result.differences > 0) {
    EndDifferences(result, differencesShown, "verify: " + std::to_string(result.differences) + " of " +
                               std::to_string(device->WordCount()) + " words differ from the file");
  }
  return result;
}

XC9500Result XC9500Programmer::Read(std::vector<std::uint8_t>& fuses) {
  XC9500Result result = Identify();
  if (!result.Ok()) return result;
  if ((irCapture & xc9500::irCaptureReadProtect) != 0) {
    result.outcome = XC9500Outcome::ReadProtected;
    result.lines.push_back(std::string("the ") + device->name +
                           " is read-protected (IR capture bit 3): its fuses read as all 1s, so no file is "
                           "written; erase it (losing the design) to use it again");
    return result;
  }
  fuses.assign(device->FuseCount(), 1);
  Run run(board);
  run.Ir(xc9500::irIspen);
  run.Dr(device->IspEnableBits(), xc9500::IspEnableVerifyValue(*device), false);
  run.Ir(xc9500::irFvfy);
  unsigned badStatus = 0;
  run.ReadWords(
      progress, "read", *device,
      [&](const XC9500Word& w, unsigned status, std::uint32_t data) {
        if (status != xc9500StatusGood) ++badStatus;
        for (unsigned j = 0; j < w.width; ++j) fuses[w.firstFuse + j] = static_cast<std::uint8_t>(data >> j & 1);
      });
  if (badStatus != 0) {
    result.outcome = XC9500Outcome::VerifyFailed;
    result.differences = badStatus;
    result.lines.push_back("read: " + std::to_string(badStatus) + " words came back with a status other than 11");
  }
  return result;
}

XC9500Result XC9500Programmer::BlankCheck() {
  XC9500Result result = Identify();
  if (!result.Ok()) return result;
  // The part has no blank-check instruction: a blank part reads all 1s. A
  // read-protected part reads all 1s too, whatever it holds.
  if ((irCapture & xc9500::irCaptureReadProtect) != 0) {
    result.outcome = XC9500Outcome::ReadProtected;
    result.lines.push_back(std::string("the ") + device->name +
                           " is read-protected (IR capture bit 3): it reads as all 1s, so it cannot be checked");
    return result;
  }
  Run run(board);
  run.Ir(xc9500::irIspen);
  run.Dr(device->IspEnableBits(), xc9500::IspEnableVerifyValue(*device), false);
  run.Ir(xc9500::irFvfy);
  run.ReadWords(
      progress, "blank-check", *device,
      [&](const XC9500Word& w, unsigned status, std::uint32_t data) {
        const std::uint32_t width = (1u << w.width) - 1;
        if (status == xc9500StatusGood && (data & width) == width) return;
        if (++result.differences > differencesShown) return;
        result.lines.push_back("blank-check: " + XC9500WordName(w) + ": fuses " + std::to_string(w.firstFuse) + "-" +
                               std::to_string(w.firstFuse + w.width - 1) + " read " + Bits(data, w.width));
      });
  if (result.differences > 0) {
    EndDifferences(result, differencesShown, "blank-check: not blank: " + std::to_string(result.differences) + " of " +
                               std::to_string(device->WordCount()) + " words hold programmed fuses");
  }
  return result;
}

XC9500Result XC9500Programmer::Usercode(std::uint32_t& usercode) {
  XC9500Result result = Identify();
  if (!result.Ok()) return result;
  Run run(board);
  run.Ir(xc9500::irUsercode);
  usercode = run.Dr(32, 0, true);
  run.Ir(xc9500::irBypass);
  return result;
}
