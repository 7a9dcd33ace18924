#ifndef VELA_BOARD_SVFTEXTREADER_H
#define VELA_BOARD_SVFTEXTREADER_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "vela/board/StandardSVF.h"
#include "vela/data/Bitstream.h"
#include "vela/ports/JTAGPort.h"
#include "vela/support/VelaError.h"

// What the SVF text reader hands on, statement by statement, once a
// statement has been read whole and checked: the executor when a file is
// played or checked, the XSVF writer when it is converted.

// One SIR or SDR with its header and trailer already in place: in shift
// order the header first, then the statement's bits, then the trailer.
struct SVFScan {
  bool ir = false;
  const Bitstream* tdi = nullptr;       // at least one bit
  const Bitstream* expected = nullptr;  // null: nothing compared
  const Bitstream* mask = nullptr;      // null: all ones
  TAPState end = RunTestIdle;           // ENDIR or ENDDR
};

struct SVFRunTest {
  TAPState run = RunTestIdle;
  std::uint64_t tck = 0;              // clocks in the run state
  std::uint64_t sck = 0;              // SCK cycles, waited as microseconds
  std::uint64_t minMicroseconds = 0;  // the minimum time, rounded up
  TAPState end = RunTestIdle;
};

class SVFSink {
 public:
  virtual ~SVFSink() = default;
  // Each is false when it could not be carried out: Problem() then says
  // why, or it is empty for a scan whose captured bits disagree, which
  // Captured() and FirstDifference() describe.
  virtual bool Scan(const SVFScan& scan) = 0;
  virtual bool Reset() = 0;                 // STATE RESET alone: five TMS-high clocks
  virtual bool GoTo(TAPState stable) = 0;   // STATE with one other stable state: the default path
  virtual bool Walk(TAPState next) = 0;     // one clock of a STATE path
  virtual bool RunTest(const SVFRunTest& runTest) = 0;
  virtual bool Frequency(double hz) = 0;    // 0: as fast as the port goes
  virtual std::string Problem() const { return std::string(); }
  virtual const Bitstream& Captured() const = 0;
  virtual unsigned FirstDifference() const = 0;
};

// Reads `is` as SVF text (the syntax of board/StandardSVF.h) into `sink`,
// the TAP starting in `start` (a stable state). Errors, TDO mismatches
// included, are reported on `err` as StandardSVF.h describes.
SVFResult ReadSVFText(VelaError& err, std::istream& is, const SVFOptions& options, SVFSink& sink, TAPState start);

#endif
