#include "vela/board/SVFTextReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "vela/board/ScanExecutor.h"
#include "vela/data/Bitstream.h"
#include "vela/support/BlockedInput.h"
#include "vela/support/Check.h"
#include "vela/support/Numbers.h"
#include "vela/support/Report.h"
#include "vela/support/Text.h"
#include "vela/support/Utils.h"

namespace {

// The standard's names of the sixteen TAP states.
struct StateName {
  const char* name;
  TAPState state;
};
constexpr StateName stateNames[] = {
    {"RESET", TestLogicReset}, {"IDLE", RunTestIdle},      {"DRSELECT", SelectDRScan}, {"DRCAPTURE", CaptureDR},
    {"DRSHIFT", ShiftDR},      {"DREXIT1", Exit1DR},       {"DRPAUSE", PauseDR},       {"DREXIT2", Exit2DR},
    {"DRUPDATE", UpdateDR},    {"IRSELECT", SelectIRScan}, {"IRCAPTURE", CaptureIR},   {"IRSHIFT", ShiftIR},
    {"IREXIT1", Exit1IR},      {"IRPAUSE", PauseIR},       {"IREXIT2", Exit2IR},       {"IRUPDATE", UpdateIR},
};

const char* SVFName(TAPState s) {
  for (const StateName& n : stateNames) {
    if (n.state == s) return n.name;
  }
  return "?";
}

bool FindState(const std::string& upperWord, TAPState& state) {
  for (const StateName& n : stateNames) {
    if (upperWord == n.name) {
      state = n.state;
      return true;
    }
  }
  return false;
}

bool IsStable(TAPState s) { return IsStableState(s); }

bool Adjacent(TAPState from, TAPState to) { return tapNextState[from][0] == to || tapNextState[from][1] == to; }

std::string Upper(std::string word) { return ToUpper(word); }

// Reads the stream in blocks and cuts it into the standard's tokens, keeping
// the line number and, for messages, the start of the current statement.
class Reader : private vela::BlockedInput {
 public:
  enum Kind { Word, Open, Semicolon, End, Bad };

  Reader(std::istream& is, const SVFOptions& options, const std::uint64_t& statements)
      : BlockedInput(is), options(options), statements(statements) {}

  // The next token: a word (in `word`), '(', ';', the end of the stream, or
  // Bad once a read failed or a stray character was met (`problem` says which).
  Kind Next();
  // After '(': the hex digits up to ')' as a string of `length` bits.
  // Null after a problem (in `problem`).
  std::unique_ptr<Bitstream> Value(unsigned length);

  void StartStatement() {
    shown.clear();
    statementLine = 0;
  }
  void Show(const std::string& piece);

  std::string word;
  std::string problem;
  using BlockedInput::readFailed;
  unsigned long line = 1;           // line of the character being read
  unsigned long tokenLine = 1;      // line of the last token
  unsigned long statementLine = 0;  // line of the statement's first token
  std::string shown;                // the statement so far, as messages show it
  std::uint64_t consumed = 0;       // bytes of the stream used up

 private:
  static constexpr std::size_t maxShown = 72;
  static constexpr std::size_t maxWord = 256;

  int Peek() {
    if (next == filled && !Fill()) return -1;
    return static_cast<unsigned char>(block[next]);
  }
  int Get() {
    const int c = Peek();
    if (c < 0) return c;
    ++next;
    ++consumed;
    if (c == '\n') ++line;
    return c;
  }
  bool Fill();
  bool TooLong(const std::string& seen, unsigned length);
  static bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
  static bool EndsWord(int c) { return c < 0 || IsBlank(c) || c == '(' || c == ')' || c == ';' || c == '!' || c == '/'; }
  void SkipToLineEnd() {
    for (int c = Peek(); c >= 0 && c != '\n'; c = Peek()) Get();
  }

  const SVFOptions& options;
  const std::uint64_t& statements;
};

bool Reader::Fill() {
  if (atEnd) return false;
  if (options.progress && consumed != 0) options.progress(consumed, statements);
  return BlockedInput::Fill();
}

bool Reader::TooLong(const std::string& seen, unsigned length) {
  Show("(" + seen.substr(0, 16) + "...)");
  problem = "value has more bits than the length " + std::to_string(length);
  return false;
}

void Reader::Show(const std::string& piece) {
  if (shown.size() > maxShown) return;
  if (!shown.empty()) shown += ' ';
  shown += vela::Escaped(piece);
  if (shown.size() > maxShown) shown = shown.substr(0, maxShown) + "...";
}

Reader::Kind Reader::Next() {
  for (;;) {
    int c = Peek();
    if (c < 0) return readFailed ? Bad : End;
    if (IsBlank(c)) {
      Get();
      continue;
    }
    if (c == '!') {
      SkipToLineEnd();
      continue;
    }
    tokenLine = line;
    if (statementLine == 0) statementLine = line;
    if (c == '/') {
      Get();
      if (Peek() == '/') {
        SkipToLineEnd();
        if (shown.empty()) statementLine = 0;
        continue;
      }
      problem = "stray '/'";
      return Bad;
    }
    if (c == ';') {
      Get();
      return Semicolon;
    }
    if (c == '(') {
      Get();
      return Open;
    }
    if (c == ')') {
      Get();
      problem = "')' without '('";
      return Bad;
    }
    word.clear();
    while (!EndsWord(Peek())) {
      if (word.size() == maxWord) {
        problem = "word longer than " + std::to_string(maxWord) + " characters";
        return Bad;
      }
      word += static_cast<char>(Get());
    }
    Show(word);
    return Word;
  }
}

// Hex digit values by character, -1 for every other character: the one
// digit conversion, looked up once per character of a long value.
struct HexTable {
  signed char value[256];
  HexTable() {
    for (int c = 0; c < 256; ++c) {
      value[c] = static_cast<signed char>(vela::HexDigit(static_cast<char>(c)));
    }
  }
};
const HexTable hexTable;

std::unique_ptr<Bitstream> Reader::Value(unsigned length) {
  // Leading zeros are dropped as they come, so a value takes no more memory
  // than its length needs, however many zeros it is padded with.
  const std::size_t maxDigits = (length + 3) / 4;
  std::string digits;  // the digits as written, highest first, from the first non-zero one
  std::string seen;    // the start of the value as written, for messages
  digits.reserve(std::min<std::size_t>(maxDigits, blockSize));
  auto see = [&](const char* text, std::size_t n) {
    if (seen.size() <= 16) seen.append(text, std::min<std::size_t>(n, 17 - seen.size()));
  };
  for (;;) {
    // Runs of digits straight from the block, taken a run at a time: long
    // values are mostly that.
    while (next < filled) {
      const char* run = block.data() + next;
      std::size_t n = 0;
      while (next + n < filled && hexTable.value[static_cast<unsigned char>(run[n])] >= 0) ++n;
      if (n == 0) break;
      std::size_t from = 0;
      if (digits.empty()) {
        while (from < n && run[from] == '0') ++from;
      }
      if (n - from > maxDigits - digits.size()) {
        // The digit after the room left is one too many: the value as
        // written up to it.
        const std::size_t upto = from + (maxDigits - digits.size()) + 1;
        see(run, upto);
        next += upto;
        consumed += upto;
        TooLong(seen, length);
        return nullptr;
      }
      see(run, n);
      digits.append(run + from, n - from);
      next += n;
      consumed += n;
    }
    const int c = Get();
    if (c < 0) {
      problem = readFailed ? std::string() : "value not closed by ')'";
      return nullptr;
    }
    if (IsBlank(c)) continue;
    if (c == ')') break;
    const int v = hexTable.value[c];
    if (v < 0) {
      Show("(" + seen);
      problem = "'" + vela::Escaped(std::string(1, static_cast<char>(c))) + "' is not a hex digit";
      return nullptr;
    }
    const char digit = static_cast<char>(c);
    see(&digit, 1);
    if (digits.empty() && v == 0) continue;
    if (digits.size() == maxDigits) {
      TooLong(seen, length);
      return nullptr;
    }
    digits += digit;
  }
  Show("(" + (seen.size() > 16 ? seen.substr(0, 16) + "..." : seen) + ")");
  auto valueOf = [](char c) { return static_cast<std::uint32_t>(hexTable.value[static_cast<unsigned char>(c)]); };
  if (!digits.empty()) {
    unsigned top = valueOf(digits[0]);
    unsigned topBits = 0;
    for (; top != 0; top >>= 1) ++topBits;
    if (4 * (digits.size() - 1) + topBits > length) {
      problem = "value has more bits than the length " + std::to_string(length);
      return nullptr;
    }
  }
  auto bits = std::make_unique<Bitstream>(length);
  // Eight digits to a word, the rightmost digit in the lowest bits.
  const std::size_t n = digits.size();
  const char* last = digits.data() + n - 1;
  for (std::size_t w = 0; w * 8 < n; ++w) {
    std::uint32_t word32 = 0;
    for (std::size_t k = std::min<std::size_t>(8, n - w * 8); k-- > 0;) {
      word32 = (word32 << 4) | valueOf(*(last - (w * 8 + k)));
    }
    bits->SetWord(static_cast<unsigned>(w), word32);
  }
  return bits;
}

// What one register (SIR, SDR or one of the four patterns) keeps from one
// statement to the next. A null mask stands for all ones.
struct Register {
  bool given = false;
  unsigned length = 0;
  std::unique_ptr<Bitstream> tdi = std::make_unique<Bitstream>(0);  // a pattern never set is empty
  std::unique_ptr<Bitstream> mask, smask;
  std::unique_ptr<Bitstream> tdo;  // patterns only: compared in every scan they frame
};

enum RegisterIndex { RegSIR, RegSDR, RegHIR, RegHDR, RegTIR, RegTDR, numRegisters };

// What the instruction and data twins (SIR/SDR, HIR/HDR, TIR/TDR,
// ENDIR/ENDDR) differ in.
struct Twin {
  unsigned index;  // 0 instruction, 1 data: the end state each keeps
  RegisterIndex scan, header, trailer;
  const char* headerName;
  const char* trailerName;
};
constexpr Twin irTwin = {0, RegSIR, RegHIR, RegTIR, "HIR header", "TIR trailer"};
constexpr Twin drTwin = {1, RegSDR, RegHDR, RegTDR, "HDR header", "TDR trailer"};

// Bits `from` on of `part` into `whole` from bit `at` (a null part: all ones).
void Place(Bitstream& whole, unsigned at, const Bitstream* part, unsigned length) {
  for (unsigned i = 0; i < length; ++i) whole.SetBit(at + i, part ? part->GetBit(i) : 1u);
}

class TextReader {
 public:
  TextReader(VelaError& err, std::istream& is, const SVFOptions& options, SVFSink& sink, TAPState start)
      : err(err), sink(sink), options(options), reader(is, options, result.statements), tap(start) {
    VELA_CHECK(IsStable(tap));
  }

  SVFResult Read();

 private:
  struct Command {
    const char* word;
    bool (TextReader::*run)(const Command& command);
    const Twin* twin;   // the twins' commands: instruction or data
    RegisterIndex reg;  // patterns: the one they set
  };
  static const Command commands[];

  bool Pattern(const Command& command);
  bool ScanCommand(const Command& command);
  bool EndState(const Command& command);
  bool State(const Command& command);
  bool RunTest(const Command& command);
  bool Frequency(const Command& command);
  bool Trst(const Command& command);
  bool Refused(const Command& command);

  // Reads a scan's operands into a register (the statement's own TDO in
  // `tdo`); false after an error.
  bool ReadScan(const Command& command, Register& reg, std::unique_ptr<Bitstream>& tdo);
  // The remaining words of the statement up to ';'; false after an error.
  bool Words(std::vector<std::string>& words);
  bool Number(const std::string& text, const std::string& what, double& value);
  bool StableState(const std::string& text, TAPState& state);
  // A sink that could not carry a statement out: its reason as a file error.
  bool SinkProblem() { return FileError(sink.Problem()); }
  bool Mismatch(const Command& command, const Bitstream& captured, unsigned offset, const Register& part,
                const char* partName, const Bitstream& tdo, unsigned firstDiff);

  bool Fail(SVFOutcome outcome, unsigned long line, const std::string& what, bool withStatement);
  bool FileError(const std::string& what) { return Fail(SVFOutcome::FileError, reader.tokenLine, what, true); }
  bool Unended() { return Fail(SVFOutcome::FileError, reader.line, "statement not ended by ';'", true); }
  bool ReaderProblem();

  VelaError& err;
  SVFSink& sink;
  const SVFOptions& options;
  SVFResult result;
  Reader reader;
  bool sckSaid = false;  // the note on SCK cycles
  TAPState tap;  // where the statements read so far leave the TAP
  Register registers[numRegisters];
  TAPState endState[2] = {RunTestIdle, RunTestIdle};  // ENDIR, ENDDR
  TAPState runState = RunTestIdle;
};

const TextReader::Command TextReader::commands[] = {
    {"SIR", &TextReader::ScanCommand, &irTwin, RegSIR},
    {"SDR", &TextReader::ScanCommand, &drTwin, RegSDR},
    {"HIR", &TextReader::Pattern, &irTwin, RegHIR},
    {"HDR", &TextReader::Pattern, &drTwin, RegHDR},
    {"TIR", &TextReader::Pattern, &irTwin, RegTIR},
    {"TDR", &TextReader::Pattern, &drTwin, RegTDR},
    {"ENDIR", &TextReader::EndState, &irTwin, RegSIR},
    {"ENDDR", &TextReader::EndState, &drTwin, RegSDR},
    {"STATE", &TextReader::State, nullptr, RegSIR},
    {"RUNTEST", &TextReader::RunTest, nullptr, RegSIR},
    {"FREQUENCY", &TextReader::Frequency, nullptr, RegSIR},
    {"TRST", &TextReader::Trst, nullptr, RegSIR},
    {"PIO", &TextReader::Refused, nullptr, RegSIR},
    {"PIOMAP", &TextReader::Refused, nullptr, RegSIR},
};

bool TextReader::Fail(SVFOutcome outcome, unsigned long line, const std::string& what, bool withStatement) {
  result.outcome = outcome;
  std::string where;
  if (withStatement) {
    if (reader.statementLine != 0 && reader.statementLine != line) {
      where = " (statement from line " + std::to_string(reader.statementLine) + ")";
    }
    where += " in statement \"" + reader.shown + "\"";
  }
  vela::Report(err, VelaErrorMajor, vela::Escaped(options.fileName), ':', line, ": ", what, where, '\n');
  return false;
}

bool TextReader::ReaderProblem() {
  if (reader.readFailed) {
    return Fail(SVFOutcome::ReadError, reader.line, "read error: the file could not be read to its end", false);
  }
  return Fail(SVFOutcome::FileError, reader.line, reader.problem, true);
}

SVFResult TextReader::Read() {
  for (;;) {
    reader.StartStatement();
    Reader::Kind kind = reader.Next();
    if (kind == Reader::End) break;
    if (kind == Reader::Bad) {
      ReaderProblem();
      break;
    }
    if (kind == Reader::Semicolon) continue;  // an empty statement
    if (kind != Reader::Word) {
      FileError("command expected");
      break;
    }
    const std::string keyword = Upper(reader.word);
    const Command* command = nullptr;
    for (const Command& c : commands) {
      if (keyword == c.word) command = &c;
    }
    if (command == nullptr) {
      FileError("unknown command '" + vela::Escaped(reader.word) + "'");
      break;
    }
    if (!(this->*command->run)(*command)) break;
    ++result.statements;
    if (options.progress) options.progress(reader.consumed, result.statements);
    if (options.cancel && options.cancel()) {
      result.outcome = SVFOutcome::Cancelled;
      result.bytes = reader.consumed;
      break;
    }
  }
  return result;
}

bool TextReader::Words(std::vector<std::string>& words) {
  for (;;) {
    switch (reader.Next()) {
      case Reader::Word: words.push_back(Upper(reader.word)); break;
      case Reader::Semicolon: return true;
      case Reader::End: return Unended();
      case Reader::Open: return FileError("'(' where no value belongs");
      case Reader::Bad: return ReaderProblem();
    }
  }
}

bool TextReader::Number(const std::string& text, const std::string& what, double& value) {
  // Only decimal reals as the standard writes them (1000, 1E6, 1.00E-02): no
  // hex floats, infinities or NaNs.
  char* end = nullptr;
  const bool decimal = !text.empty() && text.find_first_not_of("0123456789.E+-") == std::string::npos;
  value = decimal ? std::strtod(text.c_str(), &end) : -1;
  if (!decimal || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0) {
    return FileError(what + " expected, not '" + vela::Escaped(text) + "'");
  }
  return true;
}

bool TextReader::StableState(const std::string& text, TAPState& state) {
  if (!FindState(text, state)) return FileError("'" + vela::Escaped(text) + "' is not a TAP state");
  if (!IsStable(state)) {
    return FileError(text + " is not a stable state (RESET, IDLE, DRPAUSE or IRPAUSE)");
  }
  return true;
}
bool TextReader::ReadScan(const Command& command, Register& reg, std::unique_ptr<Bitstream>& tdo) {
  Reader::Kind kind = reader.Next();
  if (kind == Reader::Bad) return ReaderProblem();
  if (kind == Reader::End) return Unended();
  if (kind != Reader::Word) return FileError(std::string(command.word) + " needs a length");
  const std::string lengthText = reader.word;
  if (lengthText.find_first_not_of("0123456789") != std::string::npos) {
    return FileError("length expected, not '" + vela::Escaped(lengthText) + "'");
  }
  const std::string significant = lengthText.substr(std::min(lengthText.find_first_not_of('0'), lengthText.size()));
  if (significant.size() > 9 || std::stoul("0" + significant) > maxStandardSVFLength) {
    return FileError("length " + vela::Escaped(lengthText) + " above " + std::to_string(maxStandardSVFLength));
  }
  const unsigned length = static_cast<unsigned>(std::stoul("0" + significant));
  std::unique_ptr<Bitstream> tdi, mask, smask;
  for (;;) {
    kind = reader.Next();
    if (kind == Reader::Semicolon) break;
    if (kind == Reader::Bad) return ReaderProblem();
    if (kind == Reader::End) return Unended();
    if (kind != Reader::Word) return FileError("TDI, TDO, MASK or SMASK expected");
    const std::string field = Upper(reader.word);
    std::unique_ptr<Bitstream>* slot = field == "TDI"   ? &tdi
                                       : field == "TDO"   ? &tdo
                                       : field == "MASK"  ? &mask
                                       : field == "SMASK" ? &smask
                                                          : nullptr;
    if (slot == nullptr) return FileError("'" + vela::Escaped(reader.word) + "' is not TDI, TDO, MASK or SMASK");
    if (*slot) return FileError(field + " given twice");
    kind = reader.Next();
    if (kind == Reader::Bad) return ReaderProblem();
    if (kind == Reader::End) return Unended();
    if (kind != Reader::Open) return FileError(field + " needs a value in parentheses");
    *slot = reader.Value(length);
    if (!*slot) return ReaderProblem();
  }
  // The carry-over rules: a value not given is the one before while the
  // length stays; a new length needs its TDI, and MASK and SMASK go back to
  // all ones.
  const bool sameLength = reg.given && reg.length == length;
  if (!tdi) {
    if (sameLength) {
      tdi = std::move(reg.tdi);
    } else if (length == 0) {
      tdi = std::make_unique<Bitstream>(0);
    } else {
      return FileError(std::string(command.word) + " of a new length (" + std::to_string(length) +
                       " bits) needs TDI");
    }
  }
  if (!mask && sameLength) mask = std::move(reg.mask);
  if (!smask && sameLength) smask = std::move(reg.smask);
  reg.given = true;
  reg.length = length;
  reg.tdi = std::move(tdi);
  reg.mask = std::move(mask);
  reg.smask = std::move(smask);
  return true;
}

bool TextReader::Pattern(const Command& command) {
  Register& reg = registers[command.reg];
  std::unique_ptr<Bitstream> tdo;
  if (!ReadScan(command, reg, tdo)) return false;
  reg.tdo = std::move(tdo);
  return true;
}

bool TextReader::ScanCommand(const Command& command) {
  const Twin& twin = *command.twin;
  Register& data = registers[twin.scan];
  std::unique_ptr<Bitstream> tdo;
  if (!ReadScan(command, data, tdo)) return false;
  const Register& header = registers[twin.header];
  const Register& trailer = registers[twin.trailer];
  const unsigned total = header.length + data.length + trailer.length;
  result.scanBits += total;
  if (total == 0) return true;  // a shift state cannot be left without a bit: nothing to clock
  const bool compare = options.verifyTDO && (tdo || header.tdo || trailer.tdo);
  SVFScan scan;
  scan.ir = twin.index == 0;
  scan.end = endState[twin.index];
  // In shift order the header leaves first, then the statement's bits, then
  // the trailer: the header's bits are for the devices nearer TDO. Without
  // patterns the statement's values go out as they are.
  std::unique_ptr<Bitstream> framedTdi, framedExpected, framedMask;
  const bool framed = header.length != 0 || trailer.length != 0;
  if (!framed) {
    scan.tdi = data.tdi.get();
    if (compare) {
      scan.expected = tdo.get();
      scan.mask = data.mask.get();
    }
  } else {
    std::unique_ptr<Bitstream> low(data.tdi->Concat(*header.tdi));
    framedTdi.reset(trailer.tdi->Concat(*low));
    scan.tdi = framedTdi.get();
    if (compare) {
      // One expected value and mask over the whole scan; a part without TDO
      // is masked out.
      framedExpected = std::make_unique<Bitstream>(total);
      framedMask = std::make_unique<Bitstream>(total);
      const Register* parts[3] = {&header, &data, &trailer};
      const Bitstream* partTdo[3] = {header.tdo.get(), tdo.get(), trailer.tdo.get()};
      unsigned at = 0;
      for (int p = 0; p < 3; ++p) {
        if (partTdo[p]) {
          Place(*framedExpected, at, partTdo[p], parts[p]->length);
          Place(*framedMask, at, parts[p]->mask.get(), parts[p]->length);
        }
        at += parts[p]->length;
      }
      scan.expected = framedExpected.get();
      scan.mask = framedMask.get();
    }
  }
  if (sink.Scan(scan)) {
    tap = scan.end;
    return true;
  }
  if (!sink.Problem().empty()) return SinkProblem();
  // The part the first difference falls in is the one named.
  const unsigned diff = sink.FirstDifference();
  const Bitstream& captured = sink.Captured();
  if (diff < header.length) {
    return Mismatch(command, captured, 0, header, twin.headerName, *header.tdo, diff);
  }
  if (diff < header.length + data.length) {
    return Mismatch(command, captured, header.length, data, nullptr, *tdo, diff - header.length);
  }
  return Mismatch(command, captured, header.length + data.length, trailer, twin.trailerName, *trailer.tdo,
                  diff - header.length - data.length);
}

bool TextReader::Mismatch(const Command& command, const Bitstream& captured, unsigned offset, const Register& part,
                          const char* partName, const Bitstream& tdo, unsigned firstDiff) {
  std::string where;
  const std::string values = MismatchValues(tdo, captured, offset, part.mask.get(), firstDiff, where);
  std::string what = std::string(command.word) + " TDO mismatch";
  if (partName) what += std::string(" in the ") + partName;
  return Fail(SVFOutcome::TDOMismatch, reader.statementLine, what + where + ": " + values, false);
}

bool TextReader::EndState(const Command& command) {
  std::vector<std::string> words;
  if (!Words(words)) return false;
  if (words.size() != 1) return FileError(std::string(command.word) + " takes one stable state");
  TAPState state;
  if (!StableState(words[0], state)) return false;
  endState[command.twin->index] = state;
  return true;
}

bool TextReader::State(const Command&) {
  std::vector<std::string> words;
  if (!Words(words)) return false;
  if (words.empty()) return FileError("STATE needs a state");
  std::vector<TAPState> path;
  for (const std::string& w : words) {
    TAPState s;
    if (!FindState(w, s)) return FileError("'" + vela::Escaped(w) + "' is not a TAP state");
    path.push_back(s);
  }
  if (!IsStable(path.back())) return FileError(words.back() + " is not a stable state (RESET, IDLE, DRPAUSE or IRPAUSE)");
  if (path.size() == 1) {
    // Five clocks with TMS high reach Test-Logic-Reset from any state, so
    // the model and the chain agree from here on whatever came before.
    if (!(path[0] == TestLogicReset ? sink.Reset() : sink.GoTo(path[0]))) return SinkProblem();
    tap = path[0];
    return true;
  }
  // The whole walk is checked before the first clock.
  TAPState at = tap;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!Adjacent(at, path[i])) {
      return FileError(std::string("STATE path: ") + words[i] + " does not follow " + SVFName(at) + " in one clock");
    }
    at = path[i];
  }
  for (TAPState s : path) {
    if (!sink.Walk(s)) return SinkProblem();
  }
  tap = at;
  return true;
}

bool TextReader::RunTest(const Command&) {
  std::vector<std::string> words;
  if (!Words(words)) return false;
  std::size_t i = 0;
  auto more = [&] { return i < words.size(); };
  TAPState run = runState;
  TAPState state;
  if (more() && FindState(words[i], state)) {
    if (!StableState(words[i], run)) return false;
    ++i;
  }
  if (!more()) return FileError("RUNTEST needs a clock count or a time");
  double first = 0;
  if (!Number(words[i++], "a clock count or a time", first)) return false;
  std::uint64_t tckCount = 0, sckCount = 0;
  double minTime = 0;
  if (more() && (words[i] == "TCK" || words[i] == "SCK")) {
    if (first != std::floor(first) || first > static_cast<double>(maxStandardSVFRunTestCount)) {
      return FileError("clock count must be a whole number up to " + std::to_string(maxStandardSVFRunTestCount));
    }
    (words[i] == "TCK" ? tckCount : sckCount) = static_cast<std::uint64_t>(first);
    ++i;
    if (more() && words[i] != "MAXIMUM" && words[i] != "ENDSTATE") {
      if (!Number(words[i++], "a minimum time", minTime)) return false;
      if (!more() || words[i] != "SEC") return FileError("SEC expected after the minimum time");
      ++i;
    }
  } else if (more() && words[i] == "SEC") {
    minTime = first;
    ++i;
  } else {
    return FileError("TCK, SCK or SEC expected after the number");
  }
  if (minTime > maxStandardSVFRunTestSeconds) {
    return FileError("minimum time above " + std::to_string(static_cast<long>(maxStandardSVFRunTestSeconds)) + " s");
  }
  if (more() && words[i] == "MAXIMUM") {
    ++i;
    double maxTime = 0;
    if (!more()) return FileError("MAXIMUM needs a time");
    if (!Number(words[i++], "a maximum time", maxTime)) return false;
    if (!more() || words[i] != "SEC") return FileError("SEC expected after the maximum time");
    ++i;
    if (maxTime < minTime) return FileError("maximum time below the minimum time");
  }
  TAPState end = run;
  if (more() && words[i] == "ENDSTATE") {
    ++i;
    if (!more()) return FileError("ENDSTATE needs a stable state");
    if (!StableState(words[i++], end)) return false;
  }
  if (more()) return FileError("'" + vela::Escaped(words[i]) + "' not expected here");
  SVFRunTest runTest;
  runTest.run = run;
  runTest.end = end;
  runTest.tck = tckCount;
  // The board has no SCK line: its cycles are waited as at 1 MHz, said
  // once a file.
  runTest.sck = sckCount;
  if (sckCount != 0 && !sckSaid) {
    sckSaid = true;
    err << err.GetName() << ": " << vela::Escaped(options.fileName) << ':' << reader.tokenLine
        << ": note: the board has no SCK (system clock) line: RUNTEST's SCK cycles are waited as microseconds, "
           "as at 1 MHz"
        << std::endl;
  }
  // Rounded up to whole microseconds; only float noise below a nanosecond
  // is not taken as a microsecond more.
  const double microseconds = minTime * 1e6;
  runTest.minMicroseconds = static_cast<std::uint64_t>(microseconds);
  if (microseconds - static_cast<double>(runTest.minMicroseconds) > 1e-3) ++runTest.minMicroseconds;
  if (!sink.RunTest(runTest)) return SinkProblem();
  runState = run;
  tap = end;
  return true;
}

bool TextReader::Frequency(const Command&) {
  std::vector<std::string> words;
  if (!Words(words)) return false;
  double hz = 0;
  if (!words.empty()) {
    if (!Number(words[0], "a frequency", hz)) return false;
    if (words.size() != 2 || words[1] != "HZ") return FileError("FREQUENCY takes a number and HZ");
    if (hz == 0) return FileError("frequency 0 HZ");
    if (hz < minStandardSVFFrequency) return FileError("frequency below 1 HZ: no part is clocked that slowly");
  }
  if (!sink.Frequency(hz)) return SinkProblem();
  result.frequency = hz;  // 0: back to full speed
  return true;
}

bool TextReader::Trst(const Command&) {
  std::vector<std::string> words;
  if (!Words(words)) return false;
  if (words.size() != 1) return FileError("TRST takes one of ON, OFF, Z, ABSENT");
  if (words[0] == "ON") return FileError("TRST ON: the board has no TRST line");
  if (words[0] == "OFF" || words[0] == "Z" || words[0] == "ABSENT") return true;  // no line to drive
  return FileError("TRST takes one of ON, OFF, Z, ABSENT");
}

bool TextReader::Refused(const Command& command) {
  return FileError(std::string(command.word) + ": the board has no parallel test vectors");
}

}  // namespace

SVFResult ReadSVFText(VelaError& err, std::istream& is, const SVFOptions& options, SVFSink& sink, TAPState start) {
  TextReader reader(err, is, options, sink, start);
  return reader.Read();
}
