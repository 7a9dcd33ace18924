/*
 * Plays or checks SVF and XSVF streams by joining the format's reader to a ScanExecutor that lives
 * for one run. The SVF reader calls back into a sink that turns its statements into TAP moves,
 * scans and waits, while the XSVF reader is handed the executor itself. A null board turns the run
 * into a check, which is how both the checkOnly option and the Check functions work.
 */
#include "vela/board/StandardSVF.h"

#include <istream>
#include <string>

#include "vela/board/SVFTextReader.h"
#include "vela/board/ScanExecutor.h"
#include "vela/board/XSVFReader.h"

namespace {

// The SVF reader's statements, carried out by the executor.
class ExecutorSink : public SVFSink {
 public:
  explicit ExecutorSink(ScanExecutor& x) : x(x) {}

  bool Scan(const SVFScan& scan) override {
    x.Go(scan.ir ? ShiftIR : ShiftDR);
    const bool ok = x.Shift(*scan.tdi, scan.expected, scan.mask, true);
    x.Go(scan.end);  // a mismatch is told once the scan has ended
    return ok;
  }
  bool Reset() override {
    x.ResetTAP();
    return true;
  }
  bool GoTo(TAPState stable) override {
    x.Go(stable);
    return true;
  }
  bool Walk(TAPState next) override {
    x.Step(next);
    return true;
  }
  bool RunTest(const SVFRunTest& r) override {
    x.Go(r.run);
    x.Hold(r.tck);
    x.WaitMicroseconds(r.sck);
    x.WaitMicroseconds(r.minMicroseconds);
    // The total runs over the whole file: two minimum times of 600000 s make 1200000 s, past the
    // limit of 1000000 s, so the second RUNTEST fails here with the TAP still in its run state.
    if (x.WaitsTooLong()) {
      problem = x.WaitsTooLongText();
      return false;
    }
    x.Go(r.end);
    return true;
  }
  std::string Problem() const override { return problem; }
  bool Frequency(double hz) override {
    x.SetFileFrequency(hz);
    return true;
  }
  const Bitstream& Captured() const override { return x.Captured(); }
  unsigned FirstDifference() const override { return x.FirstDifference(); }

 private:
  ScanExecutor& x;
  std::string problem;
};

SVFResult RunSVF(VelaError& err, XCPort* board, std::istream& is, const SVFOptions& options) {
  ScanExecutor executor(board);
  executor.SetFrequencyCap(options.maxFrequency);
  ExecutorSink sink(executor);
  const TAPState start = executor.State();
  const SVFResult result = ReadSVFText(err, is, options, sink, start);
  // The reset needs the executor's shifter, so it comes before the return destroys it. Other
  // outcomes leave the TAP where the reader stopped.
  if (result.outcome == SVFOutcome::Cancelled && board != nullptr) executor.ResetTAP();
  return result;
}

SVFResult RunXSVF(VelaError& err, XCPort* board, std::istream& is, const SVFOptions& options) {
  ScanExecutor executor(board);
  executor.SetFrequencyCap(options.maxFrequency);
  const SVFResult result = ReadXSVF(err, is, options, executor);
  if (result.outcome == SVFOutcome::Cancelled && board != nullptr) executor.ResetTAP();
  return result;
}

}  // namespace

SVFResult PlayStandardSVF(XCPort& board, std::istream& is, const SVFOptions& options) {
  VelaError& err = *board.GetJTAGPort().GetErr();
  // With checkOnly the board lends only its error reporter.
  return RunSVF(err, options.checkOnly ? nullptr : &board, is, options);
}

SVFResult CheckStandardSVF(VelaError& err, std::istream& is, const SVFOptions& options) {
  return RunSVF(err, nullptr, is, options);
}

SVFResult PlayXSVF(XCPort& board, std::istream& is, const SVFOptions& options) {
  VelaError& err = *board.GetJTAGPort().GetErr();
  return RunXSVF(err, options.checkOnly ? nullptr : &board, is, options);
}

SVFResult CheckXSVF(VelaError& err, std::istream& is, const SVFOptions& options) {
  return RunXSVF(err, nullptr, is, options);
}

SVFFormat DetectSVFFormat(const char* start, std::size_t size) {
  if (size == 0) return SVFFormat::SVF;
  const unsigned char first = static_cast<unsigned char>(start[0]);
  const auto space = [](unsigned char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  if (first <= 0x1C && !space(first)) return SVFFormat::XSVF;
  // Bytes from 0x80 up count as text, thanks to the unsigned cast. 0x1D to 0x1F pass both tests
  // and become XSVF at the loop's first byte.
  if (first >= 0x20) return SVFFormat::SVF;
  // XSDRTDO, XSETSDRMASKS, XSDRINC, XSDRB and XSDRC share their bytes with
  // white space: the rest decides. Text has no other control bytes; XSVF's
  // numbers and vectors are full of them (a zero byte at the latest).
  for (std::size_t i = 0; i < size; ++i) {
    // A tab followed by 0x00 gives XSVF at i = 1; a tab followed by "SIR 8" runs to the end and
    // gives SVF.
    const unsigned char c = static_cast<unsigned char>(start[i]);
    if ((c < 0x20 && !space(c)) || c == 0x7F) return SVFFormat::XSVF;
  }
  return SVFFormat::SVF;
}
