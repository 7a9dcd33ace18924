#include "vela/board/SVFPlayer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "vela/data/HexNumber.h"
#include "vela/support/Numbers.h"
#include "vela/support/Report.h"
#include "vela/support/Text.h"

namespace {

// The header and trailer patterns belong to the player as a whole, not to one
// play: SVF keeps them in force until a later HIR, HDR, TIR or TDR replaces
// them, and a second file played in the same run starts with what the first
// one left. Built, empty, at their first use; released at exit.
struct SVFPatterns {
  Bitstream irHeader{0};
  Bitstream irTrailer{0};
  Bitstream drHeader{0};
  Bitstream drTrailer{0};
};

SVFPatterns& SharedPatterns() {
  static SVFPatterns patterns;
  return patterns;
}

// What the instruction and data twins differ in. The walks are TAP state
// lists ended by -1: into the shift state from Run-Test/Idle, and back from
// Exit1 to Run-Test/Idle (always through Pause).
struct ScanTwin {
  Bitstream SVFPatterns::*header;
  Bitstream SVFPatterns::*trailer;
  int into[5];
  int back[5];
};

constexpr ScanTwin irTwin = {&SVFPatterns::irHeader,
                             &SVFPatterns::irTrailer,
                             {SelectDRScan, SelectIRScan, CaptureIR, ShiftIR, -1},
                             {PauseIR, Exit2IR, UpdateIR, RunTestIdle, -1}};
constexpr ScanTwin drTwin = {&SVFPatterns::drHeader,
                             &SVFPatterns::drTrailer,
                             {SelectDRScan, CaptureDR, ShiftDR, -1, -1},
                             {PauseDR, Exit2DR, UpdateDR, RunTestIdle, -1}};

void Walk(JTAGPort& port, const int (&states)[5]) {
  port.GoThroughStates(states[0], states[1], states[2], states[3], states[4]);
}

// Whole seconds of the monotonic clock, for the progress marks.
long long WholeSecond() {
  using namespace std::chrono;
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// One line: at most maxSVFLineLength characters up to the next line feed,
// which is consumed and not kept. A carriage return just before the line
// feed (or the end of the input) belongs to the line end, as a text-mode
// stream of the board tools' home platform reads it: CR-LF files play as
// they do there. False when nothing could be read.
// `consumed` counts the bytes taken from the stream.
bool ReadLine(std::istream& is, std::string& line, std::uint64_t& consumed) {
  using Traits = std::char_traits<char>;
  line.clear();
  int c = Traits::eof();
  // The characters straight from the stream's buffer, one sentry for the
  // line instead of one a character, with the stream's state set as
  // is.get() would set it: end of input, a stream that was not good, a
  // buffer that failed.
  const std::istream::sentry ready(is, true);
  if (!ready) {
    is.setstate(std::ios::failbit);
  } else {
    std::streambuf* buffer = is.rdbuf();
    bool inputEnded = false, bufferFailed = false;
    try {
      while (line.size() < maxSVFLineLength) {
        c = buffer->sbumpc();
        if (c == Traits::eof()) {
          inputEnded = true;
          break;
        }
        ++consumed;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
      }
    } catch (...) {
      c = Traits::eof();
      bufferFailed = true;
    }
    if (bufferFailed) {
      is.setstate(std::ios::badbit);
    } else if (inputEnded) {
      is.setstate(std::ios::eofbit | std::ios::failbit);
    }
  }
  if (c == Traits::eof() && (line.empty() || is.bad())) return false;
  bool ended = c == '\n' || c == Traits::eof();
  if (!ended) {
    // A line of exactly the maximum length keeps its end, CR-LF too.
    if (is.peek() == '\r') {
      is.get();
      if (is.peek() != '\n') {
        is.unget();
      } else {
        ++consumed;
      }
    }
    if (is.peek() == '\n') {
      is.get();
      ++consumed;
      ended = true;
    }
  }
  if (ended && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// The statement as a message shows it: blanks and tabs trimmed at both ends,
// control characters (such as a carriage return) written as escapes.
std::string Printable(const std::string& statement) {
  const std::size_t first = statement.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = statement.find_last_not_of(" \t");
  return vela::Escaped(statement.substr(first, last - first + 1));
}

class Player {
 public:
  explicit Player(XCPort& board) : board(board), port(board.GetJTAGPort()) {}

  // Carries out one line; false when the play must stop.
  bool Line(std::string line, unsigned long number);
  // Lines that held a command word.
  unsigned long Statements() const { return statements; }

 private:
  struct Command;
  using Handler = bool (Player::*)(std::string& operands, const Command& command);
  struct Command {
    const char* word;
    Handler run;
    const ScanTwin* twin;              // SIR, SDR: the instruction or data twin
    Bitstream SVFPatterns::*pattern;  // HIR, HDR, TIR, TDR: the pattern they set
  };
  static const Command commands[];

  bool Nothing(std::string&, const Command&) { return true; }
  bool EndState(std::string& operands, const Command& command);
  bool SetPattern(std::string& operands, const Command& command);
  bool Scan(std::string& operands, const Command& command);
  bool RunTest(std::string& operands, const Command& command);

  // The three scan operands (length, TDI, value) as a bit string; null after
  // a syntax error has been reported.
  std::unique_ptr<Bitstream> Pattern(std::string& operands);
  // A number as "%ld" reads it, within 0 .. max; false after a syntax error.
  bool Number(const std::string& word, long max, const std::string& what, long& value);
  bool SyntaxError(const std::string& reason);

  XCPort& board;
  JTAGPort& port;
  std::string statement;
  unsigned long lineNumber = 0;
  unsigned long statements = 0;
};

// Each twin pair shares its handler and differs only in the descriptor.
const Player::Command Player::commands[] = {
    {"TRST", &Player::Nothing, nullptr, nullptr},
    {"STATE", &Player::Nothing, nullptr, nullptr},
    {"ENDIR", &Player::EndState, nullptr, nullptr},
    {"ENDDR", &Player::EndState, nullptr, nullptr},
    {"HIR", &Player::SetPattern, nullptr, &SVFPatterns::irHeader},
    {"HDR", &Player::SetPattern, nullptr, &SVFPatterns::drHeader},
    {"TIR", &Player::SetPattern, nullptr, &SVFPatterns::irTrailer},
    {"TDR", &Player::SetPattern, nullptr, &SVFPatterns::drTrailer},
    {"SIR", &Player::Scan, &irTwin, nullptr},
    {"SDR", &Player::Scan, &drTwin, nullptr},
    {"RUNTEST", &Player::RunTest, nullptr, nullptr},
};

bool Player::Line(std::string line, unsigned long number) {
  line = line.substr(0, line.find(';'));  // one statement a line; the rest is ignored
  line = line.substr(0, line.find("//"));
  if (line.empty()) return true;
  statement = line;
  lineNumber = number;
  const std::string keywd = NextWord(line);
  if (keywd.empty()) return true;
  ++statements;
  for (const Command& command : commands) {
    if (keywd == command.word) return (this->*command.run)(line, command);
  }
  // Escaped as the syntax errors are: the word comes from the file.
  return vela::ReportFatal(*port.GetErr(), "unknown SVF command: ", vela::Escaped(keywd), '\n');
}

bool Player::SyntaxError(const std::string& reason) {
  return vela::ReportFatal(*port.GetErr(), "SVF syntax error in line ", lineNumber, " (", reason,
                           "): ", Printable(statement), '\n');
}

bool Player::Number(const std::string& word, long max, const std::string& what, long& value) {
  if (word.empty()) return SyntaxError("missing " + what);
  const char* start = word.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtol(start, &end, 10);
  if (end == start) return SyntaxError(what + " is not a number");
  if (value < 0) return SyntaxError("negative " + what);
  if (errno == ERANGE || value > max) return SyntaxError(what + " above " + std::to_string(max));
  return true;
}

std::unique_ptr<Bitstream> Player::Pattern(std::string& operands) {
  long length = 0;
  if (!Number(NextWord(operands), maxSVFScanLength, "length", length)) return nullptr;
  std::string word = NextWord(operands);
  // Generators write an empty pattern as a bare length of 0.
  if (length == 0 && word.empty()) return std::make_unique<Bitstream>(0);
  if (word != "TDI") {
    SyntaxError("TDI expected");
    return nullptr;
  }
  word = NextWord(operands);
  if (word.size() < 2 || word.front() != '(' || word.back() != ')') {
    SyntaxError("value expected in parentheses");
    return nullptr;
  }
  const std::string digits = word.substr(1, word.size() - 2);
  for (const char c : digits) {
    if (vela::HexDigit(c) < 0) {
      SyntaxError("not a hex digit in value");
      return nullptr;
    }
  }
  // The rightmost digit holds bits 0-3; digit bits past the length are
  // dropped. Eight digits make a word, so long values are not built bit by bit.
  const unsigned numBits = static_cast<unsigned>(length);
  auto bits = std::make_unique<Bitstream>(numBits);
  const std::size_t n = digits.size();
  for (unsigned w = 0; w < Bitstream::WordCount(numBits) && std::size_t{w} * 8 < n; ++w) {
    std::uint32_t value = 0;
    for (std::size_t k = std::min<std::size_t>(8, n - std::size_t{w} * 8); k-- > 0;) {
      value = (value << 4) | static_cast<std::uint32_t>(HexDigitValue(digits[n - 1 - (std::size_t{w} * 8 + k)]));
    }
    const unsigned used = numBits - w * 32;
    if (used < 32) value &= (std::uint32_t{1} << used) - 1;
    bits->SetWord(w, value);
  }
  return bits;
}

bool Player::EndState(std::string& operands, const Command&) {
  // Every scan ends in Run-Test/Idle: that is the only end state there is.
  if (NextWord(operands) != "IDLE") return SyntaxError("IDLE expected");
  return true;
}

bool Player::SetPattern(std::string& operands, const Command& command) {
  std::unique_ptr<Bitstream> v = Pattern(operands);
  if (!v) return false;
  SharedPatterns().*command.pattern = *v;
  return true;
}

bool Player::Scan(std::string& operands, const Command& command) {
  const ScanTwin* twin = command.twin;
  std::unique_ptr<Bitstream> v = Pattern(operands);
  if (!v) return false;
  SVFPatterns& patterns = SharedPatterns();
  const Bitstream& header = patterns.*twin->header;
  const Bitstream& trailer = patterns.*twin->trailer;
  // Header highest, trailer lowest: the trailer's bits leave first. Files
  // mostly leave both empty, and then the value is the scan as it stands.
  std::unique_ptr<Bitstream> whole;
  Bitstream* scan = v.get();
  if (header.GetLength() != 0 || trailer.GetLength() != 0) {
    std::unique_ptr<Bitstream> headed(header.Concat(*v));
    whole.reset(headed->Concat(trailer));
    scan = whole.get();
  }
  // Nothing to shift: a shift state cannot be left without shifting a bit,
  // so the statement leaves the chain as it is.
  if (scan->GetLength() == 0) return true;
  Walk(port, twin->into);
  port.Scan(*scan, *scan);
  Walk(port, twin->back);
  return true;
}

bool Player::RunTest(std::string& operands, const Command&) {
  long count = 0;
  if (!Number(NextWord(operands), maxSVFRunTestCount, "count", count)) return false;
  if (NextWord(operands) != "TCK") return SyntaxError("TCK expected");
  // The TAP stays in Run-Test/Idle without clocks: the count is taken as the
  // time that many cycles take at 1 MHz.
  board.Wait(static_cast<unsigned>(count), 1);
  return true;
}

}  // namespace

std::string NextWord(std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) {
    line.clear();
    return std::string();
  }
  const std::size_t end = line.find_first_of(" \t", start);
  std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  line.erase(0, end);  // erase(0, npos) empties it
  return word;
}

namespace {

// The play of both forms: with no callbacks, the '+' marks once a second on
// the standard error stream.
SubsetSVFResult Play(XCPort& board, std::istream& is, const SubsetSVFCallbacks* callbacks) {
  SubsetSVFResult result;
  JTAGPort& port = board.GetJTAGPort();
  port.ResetTAP();
  port.GoThroughStates(RunTestIdle, -1);
  long long noted = WholeSecond();
  Player player(board);
  std::string line;
  std::uint64_t consumed = 0;
  for (;;) {
    if (callbacks != nullptr && callbacks->cancel && callbacks->cancel()) {
      // The pins go back to the CPLD's own logic, as after a whole play.
      port.ResetTAP();
      result.cancelled = true;
      return result;
    }
    if (!ReadLine(is, line, consumed)) break;
    ++result.lines;
    if (callbacks == nullptr) {
      const long long now = WholeSecond();
      if (now != noted) {
        noted = now;
        std::cerr << "+" << std::flush;
      }
    }
    const bool carriedOut = player.Line(line, static_cast<unsigned long>(result.lines));
    result.statements = player.Statements();
    if (!carriedOut) return result;
    result.bytes = consumed;
    if (callbacks != nullptr && callbacks->progress) callbacks->progress(result.bytes, result.statements);
  }
  if (callbacks == nullptr) std::cerr << std::endl;
  port.ResetTAP();
  board.Wait(100, 1000);
  if (player.Statements() == 0) {
    // An empty file, or one of comments only (/dev/null, the wrong file):
    // nothing was configured, which must not pass for success.
    vela::Report(*port.GetErr(), VelaErrorMinor, "SVF file holds no statement\n");
    return result;
  }
  result.played = true;
  return result;
}

}  // namespace

bool PlaySVF(XCPort& board, std::istream& is) { return Play(board, is, nullptr).played; }

SubsetSVFResult PlaySVF(XCPort& board, std::istream& is, const SubsetSVFCallbacks& callbacks) {
  return Play(board, is, &callbacks);
}
