#ifndef VELA_BOARD_STANDARDSVF_H
#define VELA_BOARD_STANDARDSVF_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "vela/board/XCPort.h"
#include "vela/support/VelaError.h"

// The standard SVF player: whole Serial Vector Format files (revision E) as
// CPLD programming tools write them, and their binary form XSVF, played into
// the board's JTAG chain with TDO verification. It stands beside PlaySVF,
// which keeps its own line-based subset and its own order of header and
// trailer. Each format has its reader (board/SVFTextReader.h,
// board/XSVFReader.h); both feed one executor (board/ScanExecutor.h).
//
// Syntax: statements end at ';' and may span lines; '!' and '//' start a
// comment that runs to the end of the line; keywords, state names and hex
// digits are read in any case; blanks, tabs, CR and LF may stand between any
// two tokens and inside the parentheses of a hex value.
//
// Commands:
//   SIR, SDR       length [TDI (hex)] [TDO (hex)] [MASK (hex)] [SMASK (hex)]
//   HIR, HDR, TIR, TDR   the same; the patterns frame every later SIR or SDR
//                  (header shifted first, trailer last, as the standard has it)
//   ENDIR, ENDDR   IRPAUSE | DRPAUSE | RESET | IDLE: where later scans end
//   RUNTEST        [run_state] count TCK|SCK [min SEC [MAXIMUM max SEC]] [ENDSTATE state]
//                  [run_state] min SEC [MAXIMUM max SEC] [ENDSTATE state]
//   STATE          [path states ...] stable_state
//   FREQUENCY      [cycles HZ]
//   TRST           ON | OFF | Z | ABSENT
//   PIO, PIOMAP    refused: the board has no parallel test vectors
//
// Rules kept per register (SIR, SDR and each of the four patterns apart):
// TDI, MASK and SMASK carry over to the next statement of the same register
// while its length is unchanged; a new length needs a new TDI (unless it is
// 0), and MASK and SMASK go back to all ones. TDO is compared only in the
// statement that gives it (a pattern's TDO in every scan the pattern frames).
// A hex value may have more digits than its length needs only when every
// bit past the length is 0. SMASK is checked and kept, and the TDI bits are
// sent whatever it says (a don't-care bit may take any value).
//
// TAP moves follow the standard's default paths; a scan passes through
// Capture, except one from a Pause state into the same register, which goes
// Exit2 -> Shift (so one value can be split over statements), and ends in
// the ENDIR/ENDDR state (IDLE at first). STATE RESET
// without a path clocks five times with TMS high, so it reaches
// Test-Logic-Reset whatever the chain was in. A STATE path must be a walk of
// single TCK steps from the current state and end in a stable state. A
// scan with no bits at all (length 0, no patterns) clocks nothing. The play
// starts from the state the board's port has tracked (check-only runs start
// from Test-Logic-Reset) and leaves the TAP where the file leaves it.
//
// RUNTEST: the TAP goes to the run state (IDLE unless an earlier RUNTEST
// named another), a TCK count is clocked there (an SCK count, for which the
// board has no line, is waited as microseconds, one cycle at 1 MHz), the
// minimum time is waited through the board's Wait rounded up to the next
// microsecond, then the TAP goes to the end state (the run state unless
// given). MAXIMUM is checked and otherwise not used.
//
// FREQUENCY sets the highest TCK rate: no two clocks come closer than its
// period, and a RUNTEST of n TCK lasts at least n periods, however fast the
// port is (a vendor file's `FREQUENCY 1E6 HZ; RUNTEST 20000 TCK;` is a 20 ms
// program pulse). `FREQUENCY;` lifts it. SVFOptions::maxFrequency caps the
// rate as well; the lower of the two wins.
//
// Errors: every statement is read whole and checked before any of it
// reaches the port, so a statement with an error sends nothing, and the play
// stops there with nothing more sent. Each error is one major message (not
// fatal: the play returns, and the caller chooses its exit status) on the
// board's reporter (or the one given for a check), naming the file, the line
// where the error was found and the statement as far as it was read:
//   NAME MAJOR ERROR: FILE:LINE: WHAT in statement "SDR 32 TDI (00000000) ..."
// with " (statement from line K)" after WHAT when the statement began on an
// earlier line. A TDO mismatch is found once the scan is done (it still ends
// in its end state); it names the statement's first line, the command and
// the values in hex (highest digit first; a value past 1024 bits shows the
// 256 bits around the first difference, with their bit range):
//   NAME MAJOR ERROR: FILE:LINE: SDR TDO mismatch: expected 0x09506093, captured 0x09516093, mask 0x0FFFFFFF
// A mismatch in the bits of a header or trailer says "in the HDR header" (or
// the pattern concerned) after "mismatch". A stream that fails:
//   NAME MAJOR ERROR: FILE:LINE: read error: the file could not be read to its end
//
// XSVF (all of XAPP503's opcodes 00-18 and 1C; the Lattice extensions 19-1B
// are refused by name): errors and mismatches name the byte offset of the
// command and its opcode:
//   NAME MAJOR ERROR: FILE: byte 1234 (XSDRTDO): TDO mismatch: expected 0x.., captured 0x.., mask 0x..
//   NAME MAJOR ERROR: FILE: byte 20: unknown XSVF opcode 0x1D
// A file must end with XCOMPLETE; what follows it is not read.

// What a play came to. Played: the stream was played (or checked) to its end.
enum class SVFOutcome {
  Played,
  FileError,    // a syntax error, an unknown command or one the board cannot carry out
  TDOMismatch,  // captured bits differed from TDO under MASK
  ReadError,    // the stream could not be read
  Cancelled     // options.cancel stopped the play between statements
};

struct SVFOptions {
  std::string fileName = "SVF";  // the name errors give the file
  bool verifyTDO = true;         // false: TDO values are checked as syntax but never compared
  bool checkOnly = false;        // true: parse and check the whole file, no port access and no waits
  double maxFrequency = 0;       // Hz: the highest TCK rate allowed (0: no cap)
  // Called after each statement and while a long statement is being read,
  // with the bytes of the stream consumed and the statements completed so far.
  std::function<void(std::uint64_t bytes, std::uint64_t statements)> progress;
  // Asked after each statement carried out: true stops the play there, the
  // statement whole and nothing after it; a play then resets the TAP, so
  // that the pins go back to the CPLD's own logic.
  std::function<bool()> cancel;
};

struct SVFResult {
  SVFOutcome outcome = SVFOutcome::Played;
  std::uint64_t statements = 0;  // statements carried out (or checked) before the end or the error
  std::uint64_t scanBits = 0;    // bits shifted by SIR and SDR, headers and trailers included
  double frequency = 0;          // the last FREQUENCY in Hz; 0 when none was given or it was cleared
  std::uint64_t bytes = 0;       // bytes of the stream consumed when a cancel stopped the play
  bool Ok() const { return outcome == SVFOutcome::Played; }
};

// Plays `is` into the board's JTAG chain (or only checks it, with
// options.checkOnly). Errors go to the board port's reporter.
SVFResult PlayStandardSVF(XCPort& board, std::istream& is, const SVFOptions& options = SVFOptions());

// Checks `is` without any board: the same parse and checks as a play, no port
// access. Errors go to `err`.
SVFResult CheckStandardSVF(VelaError& err, std::istream& is, const SVFOptions& options = SVFOptions());

// The same for XSVF.
SVFResult PlayXSVF(XCPort& board, std::istream& is, const SVFOptions& options = SVFOptions());
SVFResult CheckXSVF(VelaError& err, std::istream& is, const SVFOptions& options = SVFOptions());

// Tells the formats apart by the first bytes of a file: XSVF starts with an
// opcode byte (0x00 to 0x1C) and holds control bytes, SVF is text.
enum class SVFFormat { SVF, XSVF };
SVFFormat DetectSVFFormat(const char* start, std::size_t size);

// Bounds on what a file may ask, checked before anything is sized.
#if defined(VELA_FUZZ_BUILD)
// Fuzz builds take the same checks with smaller bounds, so that no input can
// make one run take seconds of simulated clocking.
constexpr unsigned maxStandardSVFLength = 4096;
constexpr std::uint64_t maxStandardSVFRunTestCount = 100000;
// A RUNTEST's clocks in its stable state change nothing but time, so a fuzz
// build clocks only the first few on the port and counts the rest: the
// fuzzer spends its runs on the player's logic, not on waiting. The clocks
// counted so far in the process.
constexpr std::uint64_t fuzzRunTestClocksOnPort = 2;
std::uint64_t CountedRunTestClocks();
#else
constexpr unsigned maxStandardSVFLength = 16777216;                // bits of one scan value or pattern
constexpr std::uint64_t maxStandardSVFRunTestCount = 4294967295u;  // a RUNTEST clock count
#endif
constexpr double maxStandardSVFRunTestSeconds = 1000000;  // a RUNTEST minimum time
// What the waits and paced clocks of one file may add up to (an XSVF retry
// grows its wait, so XREPEAT could otherwise make years of a few bytes):
// no more than the longest single wait a file may ask. A check counts every
// retry XREPEAT allows.
constexpr double maxStandardSVFTotalWaitSeconds = maxStandardSVFRunTestSeconds;
// The slowest TCK rate FREQUENCY and a cap may ask (slower, a clock period
// would not fit the pacing's nanoseconds, and no part needs it).
constexpr double minStandardSVFFrequency = 1;

#endif
