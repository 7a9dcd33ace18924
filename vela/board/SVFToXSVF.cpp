#include "vela/board/SVFToXSVF.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "vela/board/SVFTextReader.h"
#include "vela/data/Bitstream.h"

namespace {

// XSVF's numbers for the states, in the diagram's column order.
unsigned XsvfState(TAPState s) {
  // The index is the TAPState value itself, so the table is right only while that enum keeps its
  // order.
  static const unsigned codes[16] = {0x00, 0x01, 0x02, 0x09, 0x03, 0x0A, 0x04, 0x0B,
                                     0x05, 0x0C, 0x06, 0x0D, 0x07, 0x0E, 0x08, 0x0F};
  return codes[s];
}

class XSVFWriter : public SVFSink {
 public:
  XSVFWriter(std::ostream& os, const XSVFWriteOptions& write) : os(os), write(write) {
    Byte(0x07);  // XREPEAT 0: no retries, whatever a player's default
    Byte(0x00);
  }

  bool Scan(const SVFScan& scan) override {
    if (scan.end != RunTestIdle && scan.end != PauseDR && scan.end != PauseIR) {
      return Refuse("an ENDIR or ENDDR RESET end state has no XSVF form");
    }
    const unsigned n = scan.tdi->GetLength();
    if (write.maxScanBytes != 0 && (n + 7) / 8 > write.maxScanBytes) {
      return Refuse("a scan of " + std::to_string(n) + " bits takes " + std::to_string((n + 7) / 8) +
                    " bytes in XSVF, above the limit of " + std::to_string(write.maxScanBytes) +
                    " (--max-scan-bytes)");
    }
    // The scan before it has no RUNTEST after it.
    Settle(0);
    if (!write.waitState) {
      pendingAt = buffer.size();
      pendingInIdle = scan.end == RunTestIdle;
    }
    const unsigned end = scan.end == RunTestIdle ? 0 : 1;
    if (scan.ir) {
      if (n > 65535) return Refuse("an instruction scan of more than 65535 bits has no XSVF form");
      if (scan.expected) ++droppedIRChecks;
      if (end != endIR) {
        Byte(0x13);
        Byte(end);
        endIR = end;
      }
      if (n <= 255) {
        Byte(0x02);
        Byte(n);
      } else {
        Byte(0x15);
        Number(n, 2);
      }
      Vector(*scan.tdi);
      Into(ShiftIR, scan.end);
      return true;
    }
    if (end != endDR) {
      Byte(0x14);
      Byte(end);
      endDR = end;
    }
    if (n != sdrSize) {
      Byte(0x08);
      Number(n, 4);
      sdrSize = n;
    }
    // The mask a player must hold for this scan: the statement's (all ones
    // when it has none), or all zeros for an unchecked scan: XSDR compares
    // with the last XSDRTDO value, and some players compare with whatever
    // their buffer holds before the first one.
    auto want = std::make_unique<Bitstream>(n);
    if (scan.expected) {
      for (unsigned i = 0; i < n; ++i) want->SetBit(i, scan.mask ? scan.mask->GetBit(i) : 1u);
    }
    if (!mask || *mask != *want) {
      Byte(0x01);
      Vector(*want);
      mask = std::move(want);
    }
    if (scan.expected) {
      Byte(0x09);
      Vector(*scan.tdi);
      Vector(*scan.expected);
    } else {
      Byte(0x03);
      Vector(*scan.tdi);
    }
    Into(ShiftDR, scan.end);
    return true;
  }

  bool Reset() override {
    Settle(0);
    State(TestLogicReset);
    return true;
  }
  bool GoTo(TAPState stable) override {
    Settle(0);
    if (stable != tap) State(stable);
    return true;
  }
  bool Walk(TAPState next) override {
    Settle(0);
    if (next == tap && next != TestLogicReset) {
      if (!write.waitState) {
        return Refuse("a STATE path that stays in a state for a clock needs XWAITSTATE, which small players do "
                      "not take (--waitstate writes it)");
      }
      WaitState(next, next, 1, 0);  // one clock in a state that holds
    } else {
      State(next);
    }
    return true;
  }
  bool RunTest(const SVFRunTest& r) override {
    if (!write.waitState) {
      if (pendingAt == noPending || !pendingInIdle || r.run != RunTestIdle || r.end != RunTestIdle) {
        return Refuse("only a RUNTEST in IDLE, ending in IDLE, right after a scan that ends in IDLE has an XSVF "
                      "form without XWAITSTATE, which small players do not take (--waitstate writes it)");
      }
      // The longest of the minimum time, the SCK cycles and the clocks at
      // the file's rate (1 MHz, as the vendor's files count, when none).
      double microseconds = std::max(static_cast<double>(r.minMicroseconds), static_cast<double>(r.sck));
      microseconds = std::max(microseconds, std::ceil(static_cast<double>(r.tck) * 1e6 / (hz > 0 ? hz : 1e6)));
      if (microseconds > 4294967295.0) return Refuse("a RUNTEST above 4294967295 microseconds has no XSVF form");
      Settle(static_cast<std::uint32_t>(microseconds));
      return true;
    }
    double microseconds = static_cast<double>(r.minMicroseconds) + static_cast<double>(r.sck);
    if (hz > 0) microseconds += std::ceil(static_cast<double>(r.tck) * 1e6 / hz);
    if (microseconds > 4294967295.0 || r.tck > 4294967295u) {
      return Refuse("a RUNTEST above 4294967295 clocks or microseconds has no XSVF form");
    }
    WaitState(r.run, r.end, r.tck, static_cast<std::uint64_t>(microseconds));
    return true;
  }
  bool Frequency(double f) override {
    hz = f;
    return true;
  }
  std::string Problem() const override { return problem; }
  const Bitstream& Captured() const override { return none; }
  unsigned FirstDifference() const override { return 0; }

  void Complete() {
    Settle(0);
    Byte(0x00);
    os.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  }

  std::uint64_t droppedIRChecks = 0;
  std::uint64_t bytes = 0;

 private:
  bool Refuse(const std::string& why) {
    problem = why;
    return false;
  }
  void Byte(unsigned b) {
    buffer += static_cast<char>(b);
    ++bytes;
  }
  // The scan written last gets its XRUNTEST, `microseconds` (0: none), set
  // before it when the one in force differs.
  void Settle(std::uint32_t microseconds) {
    if (pendingAt == noPending) return;
    const std::size_t at = pendingAt;
    pendingAt = noPending;
    if (microseconds == runTest) return;
    runTest = microseconds;
    const char set[5] = {0x04, static_cast<char>(microseconds >> 24), static_cast<char>(microseconds >> 16),
                         static_cast<char>(microseconds >> 8), static_cast<char>(microseconds)};
    buffer.insert(at, set, sizeof set);
    bytes += sizeof set;
  }
  void Number(std::uint64_t v, unsigned count) {
    for (unsigned k = count; k-- > 0;) Byte(static_cast<unsigned>((v >> (8 * k)) & 0xFF));
  }
  // The first bit shifted is bit 0 of the last byte.
  void Vector(const Bitstream& v) {
    const unsigned n = v.GetLength();
    for (unsigned k = (n + 7) / 8; k-- > 0;) {
      unsigned b = 0;
      for (unsigned i = 0; i < 8; ++i) {
        if (k * 8 + i < n && v.GetBit(k * 8 + i)) b |= 1u << i;
      }
      Byte(b);
    }
  }
  void State(TAPState s) {
    Byte(0x12);
    Byte(XsvfState(s));
    tap = s;
  }
  void WaitState(TAPState wait, TAPState end, std::uint64_t clocks, std::uint64_t microseconds) {
    Byte(0x18);
    Byte(XsvfState(wait));
    Byte(XsvfState(end));
    Number(clocks, 4);
    Number(microseconds, 4);
    tap = end;
  }
  void Into(TAPState, TAPState end) { tap = end; }

  std::ostream& os;
  const XSVFWriteOptions write;
  std::string buffer;  // the whole file, written out at XCOMPLETE
  static constexpr std::size_t noPending = static_cast<std::size_t>(-1);
  std::size_t pendingAt = noPending;  // where the last scan starts, while its XRUNTEST is open
  bool pendingInIdle = false;
  std::uint32_t runTest = 0;  // the XRUNTEST in force
  std::string problem;
  Bitstream none{0};
  TAPState tap = TestLogicReset;
  unsigned endIR = 0, endDR = 0;
  unsigned sdrSize = 0;
  std::unique_ptr<Bitstream> mask;
  double hz = 0;
};

}  // namespace

XSVFConversion ConvertSVFToXSVF(VelaError& err, std::istream& svf, std::ostream& xsvf, const SVFOptions& options,
                                const XSVFWriteOptions& write) {
  XSVFConversion result;
  XSVFWriter writer(xsvf, write);
  result.svf = ReadSVFText(err, svf, options, writer, TestLogicReset);
  if (result.svf.Ok()) writer.Complete();
  result.droppedIRChecks = writer.droppedIRChecks;
  result.bytes = writer.bytes;
  return result;
}
