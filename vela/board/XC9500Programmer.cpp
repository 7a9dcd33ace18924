#include "vela/board/XC9500Programmer.h"

#include <cstdio>

#include "vela/data/Bitstream.h"
#include "vela/ports/JTAGShifter.h"
#include "vela/support/Check.h"
#include "vela/support/Interrupt.h"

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

std::vector<std::uint8_t> WithoutProtection(const XC9500Device& device, const std::vector<std::uint8_t>& fuses) {
  std::vector<std::uint8_t> body = fuses;
  for (bool read : {true, false}) {
    for (unsigned f : XC9500ProtectFuses(device, read)) body[f] = 1;
  }
  return body;
}

std::vector<unsigned> ProtectWords(const XC9500Device& device, const std::vector<std::uint8_t>& fuses) {
  std::vector<unsigned> words;
  for (unsigned i = 0; i < device.WordCount(); ++i) {
    const XC9500Word w = XC9500WordAt(device, i);
    for (unsigned j = 0; j < w.width; ++j) {
      if (XC9500IsProtectBit(w, j) && fuses[w.firstFuse + j] == 0) {
        words.push_back(i);
        break;
      }
    }
  }
  return words;
}

}  // namespace xc9500

namespace {

const std::vector<unsigned> statusBits = {0, 1};
const std::vector<unsigned> readBits = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<unsigned> wordBits = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                        14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string Status(unsigned status) { return std::string(1, (status & 2) != 0 ? '1' : '0') + ((status & 1) != 0 ? '1' : '0'); }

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
  explicit Run(XCPort& board)
      : board(board),
        shifter(board.GetJTAGPort()),
        word(xc9500WordBits),
        wordOut(xc9500WordBits),
        data(xc9500::dataBits),
        dataOut(xc9500::dataBits) {}

  // Each scan starts in Run-Test/Idle and ends there, after `idle` clocks
  // there when given.
  unsigned Ir(unsigned instruction, unsigned idle = 0) {
    Bitstream in(xc9500::irLength);
    Bitstream out(xc9500::irLength);
    in.SetWord(0, instruction);
    shifter.ScanToIdle(ShiftIR, in, &out, nullptr, idle);
    return out.GetWord(0);
  }
  std::uint32_t Dr(unsigned length, std::uint32_t value, bool capture) {
    Bitstream in(length);
    Bitstream out(length);
    in.SetWord(0, value);
    shifter.ScanToIdle(ShiftDR, in, capture ? &out : nullptr, nullptr);
    return out.GetWord(0);
  }
  // A 27-bit word, capturing the low `captured` bits of what comes out
  // (the previous operation's status, and its data for a read).
  std::uint32_t Word(std::uint32_t value, const std::vector<unsigned>& captured, unsigned idle = 0) {
    word.SetWord(0, value);
    wordOut.Clear();
    shifter.ScanToIdle(ShiftDR, word, &wordOut, &captured, idle);
    return wordOut.GetWord(0);
  }
  // A 10-bit ISPDATA shift (data << 2 | control) of FPGMI or FVFYI,
  // capturing the previous word's status, and its data with `withData`.
  std::uint32_t Data(std::uint32_t value, bool withData = false, unsigned idle = 0) {
    data.SetWord(0, value);
    dataOut.Clear();
    shifter.ScanToIdle(ShiftDR, data, &dataOut, withData ? &readBits : &statusBits, idle);
    return dataOut.GetWord(0);
  }
  // A word read back: its status and data bits and, when a 27-bit FVFY
  // shift brought it out, the address its echo carried.
  struct Echo {
    unsigned status;
    std::uint32_t data;
    bool whole;
    std::uint32_t address;
  };
  static Echo WholeEcho(std::uint32_t out) { return {out & 3, (out >> 2) & 0xFF, true, (out >> 10) & 0x1FFFF}; }
  static Echo DataEcho(std::uint32_t out) { return {out & 3, (out >> 2) & 0xFF, false, 0}; }

  // Reads every word in address order: FVFY with the first word's address,
  // then FVFYI for each later word (data and control: the part steps to the
  // next address), each 10-bit shift bringing out the data and status of
  // the word before, then a neutral shift for the last one. `sent(i)` gives
  // the data bits sent with word i (the file's, as the vendor's flow sends
  // them; the part ignores them); `onWord` gets each word and its Echo. The
  // caller has loaded FVFY.
  //
  // With `checkpoints`, the first word of every FB is read alone, as the
  // one-word flow reads every word: FVFY, that word in full, the next word
  // in full bringing out the first one's whole echo (address, data, status
  // 11), then FVFYI again for the rest of the FB. What the first 27-bit
  // capture after a change from FVFYI back to FVFY holds is not documented,
  // so the word in flight is first read out of FVFYI with its neutral shift,
  // and that capture is never used; the FVFY to FVFYI change, whose first
  // shift brings out the word FVFY read, is documented.
  //
  // The part then leaves ISP mode and its instruction is BYPASS. False when
  // Ctrl-C stopped the read (after the word in flight).
  template <typename Sent, typename OnWord>
  bool ReadWords(Progress& progress, const char* phase, const XC9500Device& d, bool checkpoints, Sent sent,
                 OnWord onWord) {
    const unsigned total = d.WordCount();
    const std::uint32_t neutral = 0xFFu << 2 | xc9500ControlNeutral;
    bool increment = false;  // FVFYI loaded
    bool inFlight = false;   // `previous` was read; the next shift brings it out
    XC9500Word previous{};
    unsigned i = 0;
    for (; i < total; ++i) {
      if (progress && i % 64 == 0) progress(phase, i, total);
      if (i > 0 && vela::Interrupted()) break;
      const XC9500Word w = XC9500WordAt(d, i);
      if (increment && checkpoints && !w.uim && w.row == 0 && w.column == 0) {
        onWord(previous, DataEcho(Data(neutral, true)));
        Ir(xc9500::irFvfy);
        increment = false;
        inFlight = false;
      }
      // Each word with its read time (verifyClocks) in Run-Test/Idle.
      if (increment) {
        onWord(previous, DataEcho(Data((sent(i) & 0xFF) << 2 | xc9500ControlStart, true, xc9500::verifyClocks)));
      } else {
        const std::uint32_t out = Word(XC9500ConfigWord(w.address, sent(i) & 0xFF, xc9500ControlStart),
                                       inFlight ? wordBits : statusBits, xc9500::verifyClocks);
        if (inFlight) onWord(previous, WholeEcho(out));
      }
      // Once a word's whole echo is out (without checkpoints, after the
      // first word), FVFYI reads on.
      if (!increment && (inFlight || !checkpoints)) {
        Ir(xc9500::irFvfyi);
        increment = true;
      }
      previous = w;
      inFlight = true;
    }
    // The last word, or the one in flight when Ctrl-C came.
    if (inFlight) {
      onWord(previous, increment ? DataEcho(Data(neutral, true))
                                 : WholeEcho(Word(XC9500ConfigWord(previous.address, 0xFF, xc9500ControlNeutral),
                                                  wordBits)));
    }
    const bool whole = i == total;
    if (progress && whole) progress(phase, total, total);
    Ispex();
    Ir(xc9500::irBypass);
    return whole;
  }

  // Leaves ISP mode: the CPLD loads its new configuration and drives its
  // outputs again.
  void Ispex() {
    Ir(xc9500::irIspex, xc9500::ispexClocks);
    board.Wait(xc9500::ispexUs, 1);
  }

  XCPort& board;
  JTAGShifter shifter;
  Bitstream word;
  Bitstream wordOut;
  Bitstream data;
  Bitstream dataOut;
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

// The checks every run makes after Identify: the chip named by the file.
bool ChipFits(const XC9500Device* device, const XC9500Device* expected, std::uint32_t idcode, XC9500Result& result) {
  if (expected != nullptr && device != expected) {
    result.outcome = XC9500Outcome::WrongChip;
    result.lines.push_back(std::string("the file is for an ") + expected->name + ", but the board carries an " +
                           device->name + " (IDCODE " + Hex(idcode, 8) + ")");
    return false;
  }
  return true;
}

// Ends a word-by-word check that found differences, of which the first
// `shown` have their lines: the count of the others, then `summary`.
void EndDifferences(XC9500Result& result, unsigned shown, const std::string& summary) {
  result.outcome = XC9500Outcome::VerifyFailed;
  if (result.differences > shown) {
    result.lines.push_back("... and " + std::to_string(result.differences - shown) + " more words");
  }
  result.lines.push_back(summary);
}

// "FB 0, row 3, column 2 (address 0x00062), FB 1, ..." for the first few.
std::string WordList(const XC9500Device& d, const std::vector<unsigned>& words) {
  std::string s;
  for (std::size_t k = 0; k < words.size() && k < XC9500Programmer::differencesShown; ++k) {
    s += (k == 0 ? "" : "; ") + XC9500WordName(XC9500WordAt(d, words[k]));
  }
  if (words.size() > XC9500Programmer::differencesShown) {
    s += "; and " + std::to_string(words.size() - XC9500Programmer::differencesShown) + " more";
  }
  return s;
}

}  // namespace

// Refuses a write-protected part, unless asked to unlock it.
bool XC9500Programmer::Writable(XC9500Result& result) {
  if ((irCapture & xc9500::irCaptureWriteProtect) == 0 || unlock) return true;
  result.outcome = XC9500Outcome::WriteProtected;
  result.lines.push_back(std::string("the ") + device->name +
                         " is write-protected (IR capture bit 2): program and erase refused; --unlock overrides "
                         "the protection (an erase at address 0x1AA55) and erases the part");
  return false;
}

// In ISP mode: unlocks a write-protected part when asked, then erases every
// area, and leaves ISP mode (ISPEX) whatever came of it. A part of revision
// 2 or later takes FBULK, one erase for the main areas of every FB and one
// for the UIM areas; an earlier one has no bulk erase and takes FERASE, FB
// by FB. Each erase gets the whole erase time, then a neutral shift reads
// its status.
bool XC9500Programmer::EraseAreas(Run& run, XC9500Result& result) {
  const bool bulk = xc9500::HasBulkErase(idcode);
  const unsigned instruction = bulk ? xc9500::irFbulk : xc9500::irFerase;
  const unsigned ms = timing.EraseMs();
  Say(false, std::string("erase: ") + device->name + " revision " + std::to_string(idcode >> 28) + ", " +
                 (bulk ? "FBULK of the main and the UIM areas"
                       : "FERASE of each FB's main and UIM area (no bulk erase below revision 2)") +
                 ", " + std::to_string(ms) + " ms each");
  run.Ir(instruction);
  auto fail = [&](XC9500Outcome outcome, const std::string& line) {
    result.outcome = outcome;
    result.lines.push_back(line);
    run.Ispex();
    return false;
  };
  // Ctrl-C: an erase cut short leaves its area partly erased, which the
  // next erase makes whole; `done` areas were erased.
  auto stopped = [&](std::size_t done, std::size_t total) {
    return fail(XC9500Outcome::Interrupted, "the " + std::string(device->name) + " is partly erased (" +
                                                std::to_string(done) + " of " + std::to_string(total) +
                                                " areas); run vela erase or vela program again");
  };
  const std::size_t areaCount = bulk ? 2 : 2 * device->functionBlocks;
  if ((irCapture & xc9500::irCaptureWriteProtect) != 0) {
    Say(true, std::string("--unlock: the ") + device->name +
                  " is write-protected; unlocking it (an erase at address 0x1AA55) and erasing it");
    const std::uint32_t w = XC9500ConfigWord(xc9500::unlockAddress, 0xFF, xc9500ControlStart);
    run.Word(w, statusBits);
    if (!board.WaitInterruptibly(std::uint64_t{ms} * 1000)) return stopped(0, areaCount);
    const unsigned status = run.Word(w | xc9500ControlNeutral, statusBits) & 3;
    // The protection bit of the IR capture reads 0 once the part is unlocked.
    const unsigned capture = run.Ir(instruction);
    if (status != xc9500StatusGood || (capture & xc9500::irCaptureWriteProtect) != 0) {
      return fail(XC9500Outcome::WriteProtected,
                  std::string("the ") + device->name + " did not unlock: the erase at address 0x1AA55 gave status " +
                      Status(status) + " and the IR capture " + Hex(capture, 2) + " (bit 2 still " +
                      std::to_string(capture >> 2 & 1) + ")");
    }
  }
  std::vector<std::pair<std::uint32_t, std::string>> areas;
  if (bulk) {
    areas = {{xc9500::BulkEraseWord(0), "main area"}, {xc9500::BulkEraseWord(1), "UIM area"}};
  } else {
    for (unsigned fb = 0; fb < device->functionBlocks; ++fb) {
      for (unsigned area = 0; area < 2; ++area) {
        areas.emplace_back(xc9500::BlockEraseWord(fb, area),
                           (area == 0 ? "main area of FB " : "UIM area of FB ") + std::to_string(fb));
      }
    }
  }
  for (std::size_t a = 0; a < areas.size(); ++a) {
    if (progress) progress("erase", a, areas.size());
    if (vela::Interrupted()) {
      if (a > 0) return stopped(a, areas.size());
      return fail(XC9500Outcome::Interrupted, "the " + std::string(device->name) + " is as it was: not erased");
    }
    const std::uint32_t w = areas[a].first;
    unsigned status = 0;
    for (unsigned attempt = 0; attempt < xc9500::maxErases; ++attempt) {
      run.Word(w, statusBits);
      if (!board.WaitInterruptibly(std::uint64_t{ms} * 1000)) return stopped(a, areas.size());
      status = run.Word(w | xc9500ControlNeutral, statusBits) & 3;
      if (status == xc9500StatusGood || status == 0x2) break;
    }
    if (status != xc9500StatusGood) {
      return fail(status == 0x2 ? XC9500Outcome::WriteProtected : XC9500Outcome::EraseFailed,
                  "erase of the " + areas[a].second + " failed: status " + Status(status) +
                      (status == 0x2 ? std::string(" (write-protected)")
                                     : " (not finished after " + std::to_string(xc9500::maxErases) +
                                           " erases of " + std::to_string(ms) + " ms" + ")"));
    }
  }
  if (progress) progress("erase", areas.size(), areas.size());
  // Read protection stays latched until ISPEX, even on an erased part.
  run.Ispex();
  return true;
}

XC9500Result XC9500Programmer::Erase() {
  XC9500Result result = Identify();
  if (!result.Ok() || !Writable(result)) return result;
  Run run(board);
  run.Ir(xc9500::irIspen);
  if (EraseAreas(run, result)) {
    run.Ir(xc9500::irBypass);
  } else if (result.outcome == XC9500Outcome::Interrupted) {
    run.Ir(xc9500::irBypass);
  }
  return result;
}

// Pulses word `value` with FPGM (already loaded) until a repeat of the word
// reads status 11, as the vendor's files read the status of their last
// word: the same word again with control 10, which programs it once more
// with the same data, and brings out the status of the pulse before. The
// status a shift brings out right after the instruction was loaded is no
// word's, so the first pulse only starts the count. Every pulse gets its
// whole time: leaving Run-Test/Idle early would abort it. False when no
// repeat read 11 within `pulses` pulses.
bool XC9500Programmer::Settle(Run& run, std::uint32_t value, unsigned pulses) {
  const unsigned pulse = timing.PulseUs(*device);
  run.Word(value, statusBits);
  board.Wait(pulse, 1);
  for (unsigned p = 1; p < pulses; ++p) {
    const unsigned status = run.Word(value, statusBits) & 3;
    board.Wait(pulse, 1);
    if (status == xc9500StatusGood) return true;
  }
  return false;
}

// In ISP mode, with FPGM and FPGMI: every word once, in address order. A word
// whose status is not 11 is pulsed again on its own; one that still fails
// after 32 pulses goes into `failed` and the pass goes on. The last word of
// a run of FPGMI shifts has its status read the vendor's way, by FPGM and
// the word repeated with control 10: a further FPGMI shift with control 10
// would program the next address (what a part does past its last address
// is not documented: unsure, so it is never asked). The part is left in ISP
// mode. False only when Ctrl-C stopped the pass (after the word in flight;
// the part is then out of ISP mode and the result says how far it got).
bool XC9500Programmer::ProgramPass(Run& run, const std::vector<std::uint8_t>& fuses, std::vector<unsigned>& failed,
                                   XC9500Result& result) {
  const XC9500Device& d = *device;
  const unsigned pulse = timing.PulseUs(d);
  const unsigned total = d.WordCount();
  auto full = [&](unsigned i) {
    const XC9500Word w = XC9500WordAt(d, i);
    return XC9500ConfigWord(w.address, xc9500::WordData(w, fuses), xc9500ControlStart);
  };
  auto short_ = [&](unsigned i) { return xc9500::WordData(XC9500WordAt(d, i), fuses) << 2 | xc9500ControlStart; };
  // Word i had one pulse; it is pulsed alone until a repeat reads 11.
  auto settle = [&](unsigned i) {
    run.Ir(xc9500::irFpgm);
    if (!Settle(run, full(i), xc9500::maxPulses - 1)) failed.push_back(i);
  };
  // The next word starts afresh: FPGM with its address, then FPGMI. The
  // first FPGMI shift brings out the status of the word FPGM programmed, as
  // the part's documented sequence has it; should a part lose that status at
  // the instruction change, verify still finds the word.
  bool fresh = true;
  int pending = -1;  // the word whose status the next shift brings out
  unsigned i = 0;
  for (; i < total; ++i) {
    if (progress && i % 64 == 0) progress("program", i, total);
    if (vela::Interrupted()) break;
    if (fresh) {
      run.Ir(xc9500::irFpgm);
      run.Word(full(i), statusBits);
      board.Wait(pulse, 1);
      run.Ir(xc9500::irFpgmi);
      fresh = false;
      pending = static_cast<int>(i);
      continue;
    }
    const unsigned status = run.Data(short_(i)) & 3;
    board.Wait(pulse, 1);
    if (status != xc9500StatusGood) {
      // The word in flight has its status read by its own repeat.
      settle(static_cast<unsigned>(pending));
      settle(i);
      fresh = true;
      pending = -1;
      continue;
    }
    pending = static_cast<int>(i);
  }
  if (pending >= 0) settle(static_cast<unsigned>(pending));
  if (i < total) {
    run.Ispex();
    run.Ir(xc9500::irBypass);
    result.outcome = XC9500Outcome::Interrupted;
    result.lines.push_back("the " + std::string(d.name) + " is partly programmed: " + std::to_string(i) + " of " +
                           std::to_string(total) + " words; run vela program again");
    return false;
  }
  if (progress) progress("program", total, total);
  return true;
}

// In ISP mode: the words that hold programmed protect fuses, each alone
// with FPGM, its status read by the word repeated with control 10, pulsed
// again like any word.
void XC9500Programmer::ProtectPass(Run& run, const std::vector<std::uint8_t>& fuses,
                                   const std::vector<unsigned>& words, std::vector<unsigned>& failed) {
  const XC9500Device& d = *device;
  run.Ir(xc9500::irFpgm);
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (progress) progress("protect", k, words.size());
    const XC9500Word w = XC9500WordAt(d, words[k]);
    if (!Settle(run, XC9500ConfigWord(w.address, xc9500::WordData(w, fuses), xc9500ControlStart), xc9500::maxPulses)) {
      failed.push_back(words[k]);
    }
  }
  if (progress) progress("protect", words.size(), words.size());
}

void XC9500Programmer::SayVerify() const {
  Say(false, "verify: " + std::to_string(device->WordCount()) + " words, " +
                 (wholeWords ? "FVFY, each word's echo checked whole (address, data, status)"
                             : "FVFY then FVFYI, each word's data and status checked, the first word of each FB "
                               "alone with FVFY, its echo checked whole (address too)"));
}

// In ISP mode with verify's ISPEN and FVFY loaded: reads every word back
// and compares it with the file: its data bits (those above a narrow column
// too, which read 0) and status 11, under the full mask but the
// write-protect fuse, which the vendor's files leave out too.
//
// By default the read is Run::ReadWords with its checkpoints: FVFYI for
// most words, whose 10-bit shifts bring out no address, and the first word
// of each FB alone with FVFY, its whole echo checked. With whole words,
// every word is read as the vendor's files read it: FVFY one word at a
// time, each shift sending the word as programmed (address, data, control
// 10) and bringing out the word before it whole, the last word sent once
// more to read it. An echo with another address means the part read
// another word, and is a difference even when the data match.
//
// Names the first differences and the USERCODE when it differs; leaves ISP
// mode. False when Ctrl-C stopped it (after the word in flight).
bool XC9500Programmer::VerifyPass(Run& run, const std::vector<std::uint8_t>& fuses, XC9500Result& result) {
  const XC9500Device& d = *device;
  const unsigned total = d.WordCount();
  std::vector<std::uint8_t> back(d.FuseCount(), 1);
  auto check = [&](const XC9500Word& w, const Run::Echo& echo) {
    for (unsigned j = 0; j < w.width; ++j) back[w.firstFuse + j] = static_cast<std::uint8_t>(echo.data >> j & 1);
    const std::uint32_t want = xc9500::WordData(w, fuses);
    // Every data bit counts, those above a narrow column too (they read 0).
    std::uint32_t mask = 0xFF;
    for (unsigned j = 0; j < w.width; ++j) {
      if (XC9500IsUnverifiedBit(w, j)) mask &= ~(1u << j);
    }
    const bool wrongAddress = echo.whole && echo.address != w.address;
    if (echo.status == xc9500StatusGood && !wrongAddress && ((echo.data ^ want) & mask) == 0) return;
    if (++result.differences > differencesShown) return;
    std::string line = "verify: " + XC9500WordName(w) + ": fuses " + std::to_string(w.firstFuse) + "-" +
                       std::to_string(w.firstFuse + w.width - 1) + " read " + Bits(echo.data, w.width) +
                       ", the file gives " + Bits(want, w.width);
    if (wrongAddress) line += " (the part echoed address " + Hex(echo.address, 5) + ")";
    if (echo.status != xc9500StatusGood) line += " (status " + Status(echo.status) + ")";
    result.lines.push_back(line);
  };
  bool whole = true;
  if (!wholeWords) {
    whole = run.ReadWords(
        progress, "verify", d, true, [&](unsigned i) { return xc9500::WordData(XC9500WordAt(d, i), fuses); }, check);
  } else {
    auto sent = [&](unsigned i) {
      const XC9500Word w = XC9500WordAt(d, i);
      return XC9500ConfigWord(w.address, xc9500::WordData(w, fuses), xc9500ControlStart);
    };
    run.Word(sent(0), statusBits, xc9500::verifyClocks);
    for (unsigned i = 1; i <= total; ++i) {
      if (progress && i % 64 == 0) progress("verify", i, total);
      // Ctrl-C: the word in flight is read by its repeat, then the pass ends.
      const bool last = i == total || vela::Interrupted();
      const std::uint32_t echo = run.Word(sent(last ? i - 1 : i), wordBits, xc9500::verifyClocks);
      check(XC9500WordAt(d, i - 1), Run::WholeEcho(echo));
      if (last) {
        whole = i == total;
        break;
      }
    }
    if (progress && whole) progress("verify", total, total);
    run.Ispex();
    run.Ir(xc9500::irBypass);
  }
  if (!whole) {
    result.outcome = XC9500Outcome::Interrupted;
    return false;
  }
  if (result.differences > 0) {
    const std::uint32_t got = XC9500Usercode(back), want = XC9500Usercode(fuses);
    if (got != want) {
      result.lines.push_back("verify: the USERCODE reads " + Hex(got, 8) + ", the file gives " + Hex(want, 8));
    }
    EndDifferences(result, differencesShown + (got != want ? 1 : 0),
                   "verify: " + std::to_string(result.differences) + " of " + std::to_string(d.WordCount()) +
                       " words differ from the file");
  }
  return true;
}

XC9500Result XC9500Programmer::Program(const std::vector<std::uint8_t>& fuses, const XC9500Device* expected,
                                       bool verify) {
  XC9500Result result = Identify();
  if (!result.Ok() || !ChipFits(device, expected, idcode, result) || !Writable(result)) return result;
  VELA_CHECK(fuses.size() == device->FuseCount());
  const XC9500Device& d = *device;
  Run run(board);
  run.Ir(xc9500::irIspen);
  if (!EraseAreas(run, result)) {
    if (result.outcome == XC9500Outcome::Interrupted) run.Ir(xc9500::irBypass);
    return result;
  }
  if (vela::Interrupted()) {
    run.Ir(xc9500::irBypass);
    result.outcome = XC9500Outcome::Interrupted;
    result.lines.push_back("the " + std::string(d.name) + " is erased; run vela program again");
    return result;
  }

  // Everything but the protect fuses, which come last.
  const std::vector<std::uint8_t> body = xc9500::WithoutProtection(d, fuses);
  const std::vector<unsigned> protect = xc9500::ProtectWords(d, fuses);
  std::vector<unsigned> failed;
  Say(false, "program: " + std::to_string(d.WordCount()) + " words, FPGM then FPGMI, " +
                 std::to_string(timing.PulseUs(d)) + " us each" +
                 (protect.empty() ? std::string() : ", the protect fuses left for last"));
  run.Ir(xc9500::irIspen);
  if (!ProgramPass(run, body, failed, result)) return result;
  run.Ispex();

  const std::string statusLine =
      failed.empty() ? std::string()
                     : "program: " + std::to_string(failed.size()) + " words still reported a failed status after " +
                           std::to_string(xc9500::maxPulses) + " pulses: " + WordList(d, failed);
  if (verify) {
    SayVerify();
    run.Ir(xc9500::irIspen);
    run.Dr(d.IspEnableBits(), xc9500::IspEnableVerifyValue(d), false);
    run.Ir(xc9500::irFvfy);
    XC9500Result checked;
    if (!VerifyPass(run, body, checked)) {
      result.outcome = XC9500Outcome::Interrupted;
      result.lines.push_back("the " + std::string(d.name) + " is programmed but not verified" +
                             (protect.empty() ? std::string() : ", its protect fuses not programmed") +
                             "; run vela program again");
      return result;
    }
    if (!checked.Ok()) {
      result.outcome = XC9500Outcome::VerifyFailed;
      if (!failed.empty()) result.lines.push_back(statusLine);
      result.lines.insert(result.lines.end(), checked.lines.begin(), checked.lines.end());
      result.differences = checked.differences;
      if (!protect.empty()) result.lines.push_back("the protect fuses were not programmed: the design did not verify");
      return result;
    }
    if (!failed.empty()) {
      result.lines.push_back("warning: " + statusLine + "; yet every word verifies (recycled parts are known to "
                                                        "report so)");
    }
  } else if (!failed.empty()) {
    run.Ir(xc9500::irBypass);
    result.outcome = XC9500Outcome::ProgramFailed;
    result.lines.push_back(statusLine + "; not verified (--no-verify)");
    return result;
  }

  if (!protect.empty()) {
    if (vela::Interrupted()) {
      run.Ir(xc9500::irBypass);
      result.outcome = XC9500Outcome::Interrupted;
      result.lines.push_back("the " + std::string(d.name) + " is programmed" + (verify ? " and verified" : "") +
                             ", its protect fuses not programmed; run vela program again");
      return result;
    }
    std::vector<unsigned> protectFailed;
    Say(false, "protect: " + std::to_string(protect.size()) + " words that hold programmed protect fuses");
    run.Ir(xc9500::irIspen);
    ProtectPass(run, fuses, protect, protectFailed);
    run.Ispex();
    // The protection is latched at ISPEX: the IR capture now shows it.
    const unsigned capture = run.Ir(xc9500::irBypass);
    std::string missing;
    if (XC9500ReadProtects(d, fuses) && (capture & xc9500::irCaptureReadProtect) == 0) missing += "read";
    if (XC9500WriteProtects(d, fuses) && (capture & xc9500::irCaptureWriteProtect) == 0) {
      missing += missing.empty() ? "write" : " and write";
    }
    if (!protectFailed.empty() || !missing.empty()) {
      result.outcome = XC9500Outcome::ProgramFailed;
      if (!protectFailed.empty()) {
        result.lines.push_back("protect: " + std::to_string(protectFailed.size()) +
                               " words failed their status after " + std::to_string(xc9500::maxPulses) +
                               " pulses: " + WordList(d, protectFailed));
      }
      if (!missing.empty()) {
        result.lines.push_back("protect: the IR capture is " + Hex(capture, 2) + ": the part is not " + missing +
                               "-protected, as the file asks");
      }
    }
    return result;
  }
  run.Ir(xc9500::irBypass);
  return result;
}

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
  SayVerify();
  if (!VerifyPass(run, fuses, result)) {
    result.outcome = XC9500Outcome::Interrupted;
    result.lines.push_back("verify stopped; the " + std::string(device->name) + " is as it was");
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
  const bool whole = run.ReadWords(
      progress, "read", *device, false, [](unsigned) { return 0xFFu; },
      [&](const XC9500Word& w, const Run::Echo& echo) {
        if (echo.status != xc9500StatusGood) ++badStatus;
        for (unsigned j = 0; j < w.width; ++j) fuses[w.firstFuse + j] = static_cast<std::uint8_t>(echo.data >> j & 1);
      });
  if (!whole) {
    result.outcome = XC9500Outcome::Interrupted;
    result.lines.push_back("read stopped; nothing is written");
  } else if (badStatus != 0) {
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
  const bool whole = run.ReadWords(
      progress, "blank-check", *device, false, [](unsigned) { return 0xFFu; },
      [&](const XC9500Word& w, const Run::Echo& echo) {
        const std::uint32_t width = (1u << w.width) - 1;
        const std::uint32_t data = echo.data;
        if (echo.status == xc9500StatusGood && (data & width) == width) return;
        if (++result.differences > differencesShown) return;
        result.lines.push_back("blank-check: " + XC9500WordName(w) + ": fuses " + std::to_string(w.firstFuse) + "-" +
                               std::to_string(w.firstFuse + w.width - 1) + " read " + Bits(data, w.width));
      });
  if (!whole) {
    result.outcome = XC9500Outcome::Interrupted;
    result.lines.push_back("blank check stopped");
  } else if (result.differences > 0) {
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
