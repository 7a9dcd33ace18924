#include "vela/board/XC9500SVF.h"

#include <cstdio>
#include <ostream>

#include "vela/support/Check.h"

namespace {

// The statements, built into one string.
class SvfText {
 public:
  void Line(const std::string& text) { out += text + "\n"; }
  void Ir(unsigned instruction) { Line("SIR 8 TDI (" + Hex(instruction, 2) + ");"); }
  void IrChecked(unsigned instruction, unsigned tdo, unsigned mask) {
    Line("SIR 8 TDI (" + Hex(instruction, 2) + ") TDO (" + Hex(tdo, 2) + ") MASK (" + Hex(mask, 2) + ");");
  }
  void Dr(unsigned length, std::uint32_t tdi) {
    Line("SDR " + std::to_string(length) + " TDI (" + Hex(tdi, Digits(length)) + ");");
  }
  // Mask bits at 1 are compared, the rest are ignored. TDO and MASK are written out each time, so
  // no check leans on values from an earlier scan.
  void DrChecked(unsigned length, std::uint32_t tdi, std::uint32_t tdo, std::uint32_t mask) {
    const int d = Digits(length);
    Line("SDR " + std::to_string(length) + " TDI (" + Hex(tdi, d) + ") TDO (" + Hex(tdo, d) + ") MASK (" +
         Hex(mask, d) + ");");
  }
  // A wait in Run-Test/Idle: the count at 1 MHz and the time itself.
  void RunTest(std::uint64_t microseconds) {
    char text[96];
    // At 1 MHz a clock lasts 1 us, so one number serves as both: 1500 gives "RUNTEST 1500 TCK
    // 1.50E-03 SEC;".
    std::snprintf(text, sizeof text, "RUNTEST %llu TCK %.2E SEC;", static_cast<unsigned long long>(microseconds),
                  static_cast<double>(microseconds) / 1e6);
    Line(text);
  }
  void Clocks(unsigned count) { Line("RUNTEST " + std::to_string(count) + " TCK;"); }
  const std::string& Text() const { return out; }

 private:
  // Rounds up to whole hex digits: 8 bits take 2, 9 bits take 3.
  static int Digits(unsigned length) { return static_cast<int>((length + 3) / 4); }
  static std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, static_cast<unsigned>(value));
    return text;
  }
  std::string out;
};

void Ispex(SvfText& svf) {
  svf.Ir(xc9500::irIspex);
  // 100 TCK, and at least 100 us whatever the player's clock.
  svf.RunTest(xc9500::ispexUs > xc9500::ispexClocks ? xc9500::ispexUs : xc9500::ispexClocks);
}

// FBULK of the main then the UIM areas, or, for the revisions without a
// bulk erase, FERASE of each FB's two areas; each checked for status 11 by
// the same word shifted again, as the vendor's files do.
void Erase(SvfText& svf, const XC9500Device& d, const XC9500Timing& timing, bool perBlock) {
  svf.Line(perBlock ? "! erase: every FB's main and UIM area (FERASE), each checked for status 11"
                    : "! erase: both areas (FBULK), each checked for status 11");
  svf.Ir(xc9500::irIspen);
  svf.Ir(perBlock ? xc9500::irFerase : xc9500::irFbulk);
  std::vector<std::uint32_t> words;
  for (unsigned fb = 0; fb < (perBlock ? d.functionBlocks : 1); ++fb) {
    for (unsigned area = 0; area < 2; ++area) {
      words.push_back(perBlock ? xc9500::BlockEraseWord(fb, area) : xc9500::BulkEraseWord(area));
    }
  }
  for (const std::uint32_t w : words) {
    svf.Dr(xc9500WordBits, w);
    svf.RunTest(std::uint64_t{timing.EraseMs()} * 1000);
    svf.DrChecked(xc9500WordBits, w, xc9500StatusGood, 0x3);
  }
  Ispex(svf);
}

// The words of `order` with FPGM, in that order, each followed by the
// program time; each shift checks the status of the word before, and the
// last word is shifted once more, with control 10 as the vendor's files do,
// to read its status.
void ProgramWords(SvfText& svf, const XC9500Device& d, const std::vector<std::uint8_t>& fuses,
                  const std::vector<unsigned>& order, const XC9500Timing& timing) {
  svf.Ir(xc9500::irIspen);
  svf.Ir(xc9500::irFpgm);
  const unsigned pulse = timing.PulseUs(d);
  for (std::size_t k = 0; k <= order.size(); ++k) {
    const bool repeat = k == order.size();
    const XC9500Word w = XC9500WordAt(d, order[repeat ? k - 1 : k]);
    const std::uint32_t value = XC9500ConfigWord(w.address, xc9500::WordData(w, fuses), xc9500ControlStart);
    if (k == 0) {
      svf.Dr(xc9500WordBits, value);
    } else {
      svf.DrChecked(xc9500WordBits, value, xc9500StatusGood, 0x3);
    }
    if (!repeat) svf.RunTest(pulse);
  }
  Ispex(svf);
}

// FVFY of every word, each sent as programmed; each shift brings out the
// word read by the one before, checked whole (address, data, status 11)
// under a full mask but the write-protect bit; the last word is sent twice.
void Verify(SvfText& svf, const XC9500Device& d, const std::vector<std::uint8_t>& fuses) {
  svf.Line("! verify: each shift brings out the word read by the one before");
  svf.Ir(xc9500::irIspen);
  svf.Dr(d.IspEnableBits(), xc9500::IspEnableVerifyValue(d));
  svf.Ir(xc9500::irFvfy);
  const unsigned total = d.WordCount();
  for (unsigned i = 0; i <= total; ++i) {
    const XC9500Word w = XC9500WordAt(d, i == total ? total - 1 : i);
    const std::uint32_t value = XC9500ConfigWord(w.address, xc9500::WordData(w, fuses), xc9500ControlStart);
    if (i == 0) {
      svf.Dr(xc9500WordBits, value);
    } else {
      const XC9500Word p = XC9500WordAt(d, i - 1);
      const std::uint32_t tdo = XC9500ConfigWord(p.address, xc9500::WordData(p, fuses), xc9500StatusGood);
      std::uint32_t mask = (1u << xc9500WordBits) - 1;
      for (unsigned j = 0; j < 8; ++j) {
        if (j < p.width && XC9500IsUnverifiedBit(p, j)) mask &= ~(1u << (2 + j));
      }
      svf.DrChecked(xc9500WordBits, value, tdo, mask);
    }
    if (i < total) svf.Clocks(xc9500::verifyClocks);
  }
  Ispex(svf);
}

}  // namespace

void WriteXC9500SVF(std::ostream& os, const XC9500Device& device, const std::vector<std::uint8_t>& fuses,
                    XC9500SVFMode mode, const XC9500Timing& timing, const std::string& title, bool perBlockErase) {
  VELA_CHECK(fuses.size() == device.FuseCount());
  SvfText svf;
  std::string name;
  for (char c : title) name += (c == '\n' || c == '\r' || static_cast<unsigned char>(c) < 0x20) ? '?' : c;
  static const char* const modeNames[] = {"erase, program and verify", "erase only", "verify only"};
  svf.Line(std::string("! ") + device.name + ": " + modeNames[static_cast<int>(mode)] + " of " + name);
  svf.Line("! written by vela jed2svf; the waits are the part's shortest or longer, never shorter");
  svf.Line("TRST OFF;");
  svf.Line("ENDIR IDLE;");
  svf.Line("ENDDR IDLE;");
  svf.Line("STATE RESET;");
  svf.Line("STATE IDLE;");
  svf.Line("FREQUENCY 1E6 HZ;");
  // The IDCODE, revision masked; then BYPASS's IR capture: the fixed 01 and
  // "not in ISP mode" (bits 7-5 0), as the vendor's flow checks it.
  svf.Ir(xc9500::irIdcode);
  svf.DrChecked(32, 0, device.idcode, xc9500IdcodeMask);
  svf.IrChecked(xc9500::irBypass, 0x01, 0xE3);
  // Every word with the protect fuses erased, verified; only then the
  // protect fuses, so that a read-protecting design is verified before it
  // locks itself.
  const std::vector<std::uint8_t> body = xc9500::WithoutProtection(device, fuses);
  const std::vector<unsigned> protect = xc9500::ProtectWords(device, fuses);
  if (mode != XC9500SVFMode::VerifyOnly) Erase(svf, device, timing, perBlockErase);
  if (mode == XC9500SVFMode::Program) {
    svf.Line("! program: every word in address order; each shift checks the status of the word before");
    std::vector<unsigned> all(device.WordCount());
    for (unsigned i = 0; i < all.size(); ++i) all[i] = i;
    ProgramWords(svf, device, body, all, timing);
  }
  if (mode != XC9500SVFMode::EraseOnly) Verify(svf, device, mode == XC9500SVFMode::Program ? body : fuses);
  if (mode == XC9500SVFMode::Program && !protect.empty()) {
    svf.Line("! protect: the words that hold programmed read- or write-protect fuses, once the rest verified");
    ProgramWords(svf, device, fuses, protect, timing);
    // Latched at ISPEX: the IR capture shows the protection now.
    unsigned bits = 0;
    if (XC9500ReadProtects(device, fuses)) bits |= xc9500::irCaptureReadProtect;
    if (XC9500WriteProtects(device, fuses)) bits |= xc9500::irCaptureWriteProtect;
    svf.IrChecked(xc9500::irBypass, 0x01 | bits, 0xE3 | bits);
  }
  svf.Ir(xc9500::irBypass);
  os << svf.Text();
}
