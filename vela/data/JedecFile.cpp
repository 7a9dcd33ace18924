/*
 * Parses a JEDEC fuse file into a JedecFile and writes one back. ReadJedec holds the whole text in
 * memory and a Parser walks it: Run finds STX, gives Field one field at a time up to ETX, checks
 * the transmission checksum and ends in Finish, which settles what depends on several fields.
 * Parsing fills a local JedecFile, so the caller's object changes only on success. WriteJedec
 * builds the text from STX to ETX before anything else, because the transmission checksum covers
 * exactly those bytes.
 */
#include "vela/data/JedecFile.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "vela/support/Check.h"
#include "vela/support/Numbers.h"
#include "vela/support/Text.h"

namespace {

using vela::Escaped;
using vela::HexDigit;
using vela::Quoted;

constexpr char stx = '\x02';
constexpr char etx = '\x03';
constexpr std::uint8_t notGiven = 2;  // a fuse no L field set (yet)

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the character at `i` ends a line: LF, or a CR that no LF follows
// (a file of CR line ends, as old Macintosh tools write).
bool EndsLine(const std::string& text, std::size_t i) {
  return text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
}

// The mask keeps the number to four digits, as both checksums are 16-bit sums.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// A character of a field as a message names it.
std::string Shown(char c) {
  return Quoted(std::string(1, c));
}

// The fields between STX and ETX, one at a time, keeping the line count.
class FieldReader {
 public:
  // The text is held by reference and must outlive the reader; `line` is the line number at
  // `from`.
  FieldReader(const std::string& text, std::size_t from, unsigned line) : text(text), at(from), line(line) {}

  // Skips blanks; false at ETX (or the end of the text).
  bool Next() {
    while (at < text.size() && IsBlank(text[at])) Step();
    // False has two causes, ETX and the end of the text; Run tells them apart with AtEnd.
    return at < text.size() && text[at] != etx;
  }
  bool AtEtx() const { return at < text.size() && text[at] == etx; }
  std::size_t Position() const { return at; }
  unsigned Line() const { return line; }
  // '\0' at the end looks the same as a NUL in the text, so loops ask AtEnd first.
  char Peek() const { return at < text.size() ? text[at] : '\0'; }
  bool AtEnd() const { return at >= text.size(); }
  // Precondition !AtEnd(), since the character left behind is examined. A CR-LF pair adds one
  // line, at its LF.
  void Step() {
    if (EndsLine(text, at)) ++line;
    ++at;
  }

 private:
  const std::string& text;
  std::size_t at;
  unsigned line;
};

// The state of one parse. Fields are stored as they come and judged together in Finish, so F, C
// and N DEVICE may stand anywhere between STX and ETX; only QF must come before the first L.
// Nothing is reset, so an object serves for one Run.
class Parser {
 public:
  Parser(const std::string& text, JedecFile& file, JedecError& error) : text(text), file(file), error(error) {}

  bool Run();

 private:
  // Returns false in every case, so that a caller can record the error and leave in one statement.
  bool Fail(unsigned line, const std::string& what) {
    error.line = line;
    error.text = what;
    return false;
  }
  // The body of a field up to its '*' (the reader left on the character after it).
  bool Body(FieldReader& r, char id, unsigned startLine, std::string& body);
  bool Decimal(const std::string& body, unsigned startLine, const char* what, unsigned long long max,
               unsigned long long& value);
  bool Field(FieldReader& r);
  bool Fuses(FieldReader& r, unsigned startLine);
  bool Finish(unsigned etxLine);

  const std::string& text;
  JedecFile& file;
  JedecError& error;
  // Lines count from 1, so 0 here and in deviceLine means the field has not been seen.
  unsigned qfLine = 0;
  unsigned deviceLine = 0;
  // Kept apart from the value because 0 is itself a valid default.
  bool haveDefault = false;
  std::uint8_t defaultFuse = 0;
  std::vector<unsigned> fuseLine;  // the line of the L field that gave each fuse
  bool haveChecksum = false;
  unsigned checksum = 0;
  unsigned checksumLine = 0;
  // Sized by QF; an entry is 0, 1 or notGiven until Finish fills the gaps.
  std::vector<std::uint8_t> fuses;
};

// Line ends and blanks inside the field are kept in the body, so callers trim it where that
// matters. Meeting ETX first is an error, which stops a missing '*' from swallowing the checksum.
bool Parser::Body(FieldReader& r, char id, unsigned startLine, std::string& body) {
  body.clear();
  while (!r.AtEnd() && r.Peek() != '*') {
    if (r.AtEtx()) return Fail(r.Line(), "field " + Shown(id) + " from line " + std::to_string(startLine) +
                                             " is not ended by '*' before ETX");
    body += r.Peek();
    r.Step();
  }
  if (r.AtEnd()) return Fail(r.Line(), "the file ends inside field " + Shown(id) + " from line " +
                                           std::to_string(startLine) + " (no '*', no ETX)");
  r.Step();
  return true;
}

// A note that names the device: "DEVICE", alone or before a blank.
bool IsDeviceNote(const std::string& note) {
  // A note shorter than six characters fails the comparison, so note[6] is read only when it
  // exists. "DEVICES" is an ordinary note.
  return note.compare(0, 6, "DEVICE") == 0 && (note.size() == 6 || IsBlank(note[6]));
}

std::string Trimmed(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The error text depends on ParseDecimal's reason beginning with "out of range"; any other reason
// is reported as no decimal number.
bool Parser::Decimal(const std::string& body, unsigned startLine, const char* what, unsigned long long max,
                     unsigned long long& value) {
  const std::string digits = Trimmed(body);
  value = 0;
  if (digits.empty()) return Fail(startLine, std::string(what) + ": no number");
  std::uint64_t parsed = 0;
  std::string why;
  if (!vela::ParseDecimal(digits, max, parsed, why, vela::LeadingZeros::Allowed)) {
    return Fail(startLine, std::string(what) + ": " + Quoted(digits) +
                               (why.rfind("out of range", 0) == 0 ? " is above " + std::to_string(max) : " is no decimal number"));
  }
  value = parsed;
  return true;
}

bool Parser::Run() {
  const std::size_t stxAt = text.find(stx);
  unsigned line = 1;
  if (stxAt == std::string::npos) {
    return Fail(1, "no STX (0x02) in the file: it holds no JEDEC fields");
  }
  file.header = text.substr(0, stxAt);
  // Counts the header's line ends, so that the reader starts with the line STX stands on.
  for (std::size_t k = 0; k < stxAt; ++k) line += EndsLine(text, k) ? 1 : 0;
  // The first LF of the whole text, header included, decides the line end for writing. Text
  // without any LF, such as one with lone CRs, gets "\n".
  const std::size_t lf = text.find('\n');
  file.lineEnd = lf != std::string::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";

  FieldReader r(text, stxAt + 1, line);
  while (r.Next()) {
    if (!Field(r)) return false;
  }
  if (r.AtEnd()) return Fail(r.Line(), "the file ends before ETX (0x03): it is cut short");
  const unsigned etxLine = r.Line();
  const std::size_t etxAt = r.Position();

  // The transmission checksum: four hex digits right after ETX.
  unsigned sum = 0;
  // STX and ETX are both part of the sum, and bytes count as 0 to 255 whatever the sign of char.
  // For STX, '*', ETX it is 2 + 42 + 3 = 47, or 002F.
  for (std::size_t i = stxAt; i <= etxAt; ++i) sum += static_cast<unsigned char>(text[i]);
  sum &= 0xFFFF;
  unsigned given = 0;
  std::size_t i = etxAt + 1;
  for (; i < text.size() && i < etxAt + 5; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) break;
    given = given * 16 + static_cast<unsigned>(d);
  }
  // The loop reaches etxAt + 5 only after four hex digits; a shorter text or another character
  // stops it earlier.
  if (i != etxAt + 5) return Fail(etxLine, "no transmission checksum (4 hex digits) after ETX");
  // 0000 stands for a checksum that was not computed and is accepted without comparison.
  if (given != 0 && given != sum) {
    // The sum over the same text with CR-LF line ends: a file whose CRs a
    // transfer dropped (and no other byte) is taken, with a note.
    unsigned withCrs = sum;
    // Each LF without a CR before it adds 13, the code of CR: ten bare LFs raise the sum by 130.
    for (std::size_t k = stxAt; k <= etxAt; ++k) {
      if (text[k] == '\n' && (k == 0 || text[k - 1] != '\r')) withCrs += '\r';
    }
    if ((withCrs & 0xFFFF) != given) {
      return Fail(etxLine, "transmission checksum " + Hex4(given) + " does not match the file's " + Hex4(sum) +
                               " (a file whose line ends were changed has another sum; 0000 after ETX means not "
                               "computed)");
    }
    file.readNotes.push_back(JedecError{etxLine, "note: the transmission checksum " + Hex4(given) +
                                                     " is that of this text with CR-LF line ends: its CRs were lost "
                                                     "on the way, and the file is taken"});
  }
  unsigned tailLine = etxLine;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (EndsLine(text, i)) ++tailLine;
    // Blanks, line ends and the DOS end-of-file mark may follow; nothing else.
    if (!IsBlank(c) && c != '\x1A') return Fail(tailLine, "text after the transmission checksum");
  }
  return Finish(etxLine);
}

// Precondition: Next has just returned true, so there is an identifier to take. On success the
// reader stands just past the field's '*'. L fields go their own way because their characters are
// checked one by one, with the line each stands on.
bool Parser::Field(FieldReader& r) {
  const unsigned startLine = r.Line();
  const char id = r.Peek();
  r.Step();
  if (id == 'L') return Fuses(r, startLine);
  std::string body;
  if (!Body(r, id, startLine, body)) return false;
  unsigned long long value = 0;
  switch (id) {
    case 'Q': {
      const char kind = body.empty() ? '\0' : body[0];
      const std::string number = body.empty() ? body : body.substr(1);
      if (kind == 'F') {
        if (qfLine != 0) return Fail(startLine, "a second QF field (the first is on line " + std::to_string(qfLine) + ")");
        if (!Decimal(number, startLine, "QF", 10000000, value)) return false;
        bool known = false;
        // Only the fuse count of a known device gets past this, which also bounds the size of the
        // vector assigned below. Whether it is the count of the named device is left to Finish.
        for (const XC9500Device& d : xc9500Devices) known = known || d.FuseCount() == value;
        if (!known) {
          return Fail(startLine, "QF " + std::to_string(value) +
                                     " is the fuse count of no XC9500 device (XC9536 18144, XC9572 41472, "
                                     "XC95108 69984)");
        }
        qfLine = startLine;
        fuses.assign(static_cast<std::size_t>(value), notGiven);
        return true;
      }
      if (kind == 'P') {
        if (!Decimal(number, startLine, "QP", 10000, value)) return false;
        file.pins = static_cast<unsigned>(value);
        return true;
      }
      // The number is checked for form and range and then dropped.
      if (kind == 'V') return Decimal(number, startLine, "QV", 1000000000, value);
      return Fail(startLine, "unknown field " + Quoted("Q" + std::string(1, kind)));
    }
    // Only stored here and applied in Finish, so it also covers fuses when it follows the L
    // fields. A later F field replaces an earlier one.
    case 'F': {
      const std::string v = Trimmed(body);
      if (v != "0" && v != "1") return Fail(startLine, "F field: " + Quoted(v) + " is no default fuse value (0 or 1)");
      haveDefault = true;
      defaultFuse = static_cast<std::uint8_t>(v[0] - '0');
      return true;
    }
    case 'N': {
      const std::string note = Trimmed(body);
      // The DEVICE note is kept in the list as well, which lets WriteJedec put the device name
      // back in the same place among the notes.
      file.notes.push_back(note);
      if (IsDeviceNote(note)) {
        if (deviceLine != 0) {
          return Fail(startLine, "a second N DEVICE field (the first is on line " + std::to_string(deviceLine) + ")");
        }
        file.device = Trimmed(note.substr(6));
        deviceLine = startLine;
        if (file.device.empty()) return Fail(startLine, "N DEVICE names no device");
      }
      return true;
    }
    // The sum can be compared only once defaults have filled the map, so it waits for Finish.
    case 'C': {
      const std::string v = Trimmed(body);
      unsigned sum = 0;
      bool ok = v.size() == 4;
      for (char c : v) {
        const int d = HexDigit(c);
        ok = ok && d >= 0;
        // A character that is no hex digit enters as 0 just to keep the sum defined; `ok` is
        // already false then.
        sum = sum * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
      }
      if (!ok) return Fail(startLine, "C field: " + Quoted(v) + " is no 4-digit hex checksum");
      if (haveChecksum) return Fail(startLine, "a second C field (the first is on line " + std::to_string(checksumLine) + ")");
      haveChecksum = true;
      checksum = sum;
      checksumLine = startLine;
      return true;
    }
    case 'K':
      return Fail(startLine, "K fields (fuses in hex) are not supported; the XC9500 fitter writes L fields");
    // Fields that give no fuses: test conditions, package, pin list, test
    // vectors, security and electrical fuses, and design notes.
    case 'X': case 'J': case 'P': case 'V': case 'G': case 'E': case 'D': case 'S': case 'R': case 'T': case 'A':
      // Body has taken the field up to its '*', so nothing is left to skip.
      return true;
    default:
      return Fail(startLine, "unknown field " + Shown(id));
  }
}

// Reads "L<first fuse> <values>*": values go to consecutive fuses, and blanks or line ends between
// them take no position. The map may be given by any number of L fields, in any order.
bool Parser::Fuses(FieldReader& r, unsigned startLine) {
  if (qfLine == 0) return Fail(startLine, "L field before QF: the fuse count is not known yet");
  unsigned long long start = 0;
  bool haveDigit = false;
  while (!r.AtEnd() && r.Peek() >= '0' && r.Peek() <= '9') {
    // Held at QF once past it, so that no number of digits overflows.
    start = std::min<unsigned long long>(start * 10 + static_cast<unsigned>(r.Peek() - '0'), fuses.size());
    haveDigit = true;
    r.Step();
  }
  if (!haveDigit) return Fail(startLine, "L field without its first fuse number");
  // With QF 18144, L99999 is held at 18144 after its fifth digit. That is one past the last fuse,
  // so it is refused here.
  if (start >= fuses.size()) {
    return Fail(startLine, "L field: its first fuse is past QF " + std::to_string(fuses.size()));
  }
  if (r.AtEnd() || !IsBlank(r.Peek())) {
    return Fail(r.Line(), "L field: a blank must follow the fuse number " + std::to_string(start));
  }
  std::size_t next = static_cast<std::size_t>(start);
  std::size_t given = 0;
  for (;;) {
    if (r.AtEnd()) return Fail(r.Line(), "the file ends inside the L field from line " + std::to_string(startLine));
    const char c = r.Peek();
    if (c == '*') break;
    if (c == etx) {
      return Fail(r.Line(), "the L field from line " + std::to_string(startLine) + " is not ended by '*' before ETX");
    }
    if (c == '0' || c == '1') {
      if (next >= fuses.size()) {
        return Fail(r.Line(), "fuse " + std::to_string(next) + " (L" + std::to_string(start) + " from line " +
                                  std::to_string(startLine) + ") is past QF " + std::to_string(fuses.size()));
      }
      const auto value = static_cast<std::uint8_t>(c - '0');
      // Made at the first fuse value and parallel to `fuses`, so any fuse that is not notGiven has
      // its line recorded.
      if (fuseLine.empty()) fuseLine.assign(fuses.size(), 0);
      // Giving a fuse twice is accepted when both values agree; the recorded line is then that of
      // the later field.
      if (fuses[next] != notGiven && fuses[next] != value) {
        return Fail(r.Line(), "fuse " + std::to_string(next) + " is " + std::to_string(value) + " in the L field from line " +
                                  std::to_string(startLine) + " but " + std::to_string(fuses[next]) +
                                  " in the one from line " + std::to_string(fuseLine[next]));
      }
      fuseLine[next] = startLine;
      fuses[next++] = value;
      ++given;
    } else if (!IsBlank(c)) {
      return Fail(r.Line(), "L field: " + Shown(c) + " is no fuse value (0 or 1)");
    }
    r.Step();
  }
  r.Step();
  if (given == 0) return Fail(startLine, "L" + std::to_string(start) + " gives no fuses");
  return true;
}

// The order matters: the device must be known before its fuse count can be compared, and each fuse
// must have a value before the C checksum is taken.
bool Parser::Finish(unsigned etxLine) {
  if (qfLine == 0) return Fail(etxLine, "no QF field: the fuse count is not given");
  if (deviceLine == 0) return Fail(etxLine, "no N DEVICE field: the file does not name its device");
  std::string why;
  const XC9500Device* device = XC9500ByName(file.device, &why);
  if (device == nullptr) return Fail(deviceLine, "N DEVICE " + Quoted(file.device) + ": " + why);
  // QF 41472 passes Field as the count of some device, but fails here when the file names an
  // XC9536, which has 18144 fuses.
  if (device->FuseCount() != fuses.size()) {
    return Fail(qfLine, "QF " + std::to_string(fuses.size()) + " is not the fuse count of the " + device->name + " (" +
                            std::to_string(device->FuseCount()) + ") that N DEVICE on line " +
                            std::to_string(deviceLine) + " names");
  }
  for (std::size_t i = 0; i < fuses.size(); ++i) {
    if (fuses[i] != notGiven) continue;
    if (!haveDefault) {
      return Fail(etxLine, "fuse " + std::to_string(i) + " is given by no L field and there is no F default");
    }
    fuses[i] = defaultFuse;
  }
  if (haveChecksum) {
    // Fuses that came from the F default count in the sum just like those from L fields.
    const unsigned sum = JedecFuseChecksum(fuses);
    if (sum != checksum) {
      return Fail(checksumLine, "C checksum " + Hex4(checksum) + " does not match the fuses' " + Hex4(sum));
    }
  }
  file.fuses = std::move(fuses);
  return true;
}

}  // namespace

std::string JedecMessage(const std::string& fileName, const JedecError& error) {
  return vela::Escaped(fileName) + ":" + std::to_string(error.line) + ": " + error.text;
}

bool ReadJedec(std::istream& is, JedecFile& file, JedecError& error) {
  std::string text;
  char buffer[65536];
  // The last, partial read sets the fail state that ends the loop, and gcount still gives its
  // bytes. Testing the size after each block keeps the text to at most one buffer above the limit.
  while (is) {
    is.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(is.gcount()));
    if (text.size() > maxJedecFileBytes) {
      error.line = 1;
      error.text = "larger than " + std::to_string(maxJedecFileBytes >> 20) + " MiB: no XC9500 fuse map is that long";
      return false;
    }
  }
  // Reaching the end sets failbit too, so only badbit tells a read error from a normal end.
  if (is.bad()) {
    error.line = 1;
    error.text = "read error: the file could not be read to its end";
    return false;
  }
  JedecFile read;
  // The parser holds references to all three arguments; on failure `error` is filled in and `file`
  // stays as it was.
  Parser parser(text, read, error);
  if (!parser.Run()) return false;
  file = std::move(read);
  return true;
}

const XC9500Device* JedecDevice(const JedecFile& file) { return XC9500ByName(file.device); }

// `fuses` must have exactly the device's fuse count, or the check in WriteJedec fails. The header
// ends with a line end, which puts STX at the start of a line.
std::string ReadBackJedecText(const XC9500Device& device, const std::vector<std::uint8_t>& fuses) {
  JedecFile jedec = BlankJedec(device);
  jedec.fuses = fuses;
  jedec.header = std::string("Fuses of an ") + device.name + " read back by vela" + jedec.lineEnd;
  std::ostringstream text;
  WriteJedec(text, jedec);
  return text.str();
}

// Every fuse starts as 1. An empty deviceName means the device's own name; a given one must be a
// name XC9500ByName accepts if the result is to be written.
JedecFile BlankJedec(const XC9500Device& device, const std::string& deviceName) {
  JedecFile file;
  file.device = deviceName.empty() ? device.name : deviceName;
  file.notes.push_back("DEVICE " + file.device);
  file.fuses.assign(device.FuseCount(), 1);
  return file;
}

// Packs eight fuses into a byte, the first in bit 0, and adds the bytes modulo 65536. Nine fuses
// 1,0,1,1,0,0,0,0,1 give 1 + 4 + 8 = 13 and then 1, so 14. A last group of fewer than eight counts
// as if filled up with 0.
std::uint16_t JedecFuseChecksum(const std::vector<std::uint8_t>& fuses) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < fuses.size(); i += 8) {
    unsigned byte = 0;
    for (std::size_t j = 0; j < 8 && i + j < fuses.size(); ++j) byte |= (fuses[i + j] & 1u) << j;
    sum += byte;
  }
  return static_cast<std::uint16_t>(sum);
}

namespace {

// One L line: `count` fuses from `first`, a blank between the columns whose
// widths `widths` lists.
void FuseLine(std::string& out, const JedecFile& file, unsigned first, std::initializer_list<unsigned> widths) {
  char number[16];
  std::snprintf(number, sizeof number, "L%07u", first);
  out += number;
  unsigned at = first;
  for (unsigned w : widths) {
    out += ' ';
    for (unsigned j = 0; j < w; ++j) out += file.fuses[at++] != 0 ? '1' : '0';
  }
  out += '*';
  out += file.lineEnd;
}

}  // namespace

// Writes only a file whose device is known and whose map is complete; the checks stop anything
// else, since the layout below is derived from the device.
void WriteJedec(std::ostream& os, const JedecFile& file) {
  const XC9500Device* device = JedecDevice(file);
  VELA_CHECK(device != nullptr);
  VELA_CHECK(file.fuses.size() == device->FuseCount());
  const std::string& nl = file.lineEnd;
  std::string body;
  body += stx;
  body += "QF" + std::to_string(file.fuses.size()) + "*" + nl;
  if (file.pins != 0) body += "QP" + std::to_string(file.pins) + "*" + nl;
  body += "QV0*" + nl + "F0*" + nl + "X0*" + nl + "J0 0*" + nl;
  bool named = false;
  for (const std::string& note : file.notes) {
    // The name comes from file.device and not from the note's text, so the two cannot disagree in
    // the output. Further DEVICE notes are dropped, because Field refuses a second one.
    if (IsDeviceNote(note)) {
      if (named) continue;
      named = true;
      body += "N DEVICE " + file.device + "*" + nl;
      continue;
    }
    // A note is one field: no '*' or control characters of its own. The
    // blanks written for them must not make a DEVICE field of it, read back
    // trimmed ("DEVICE" then STX, or STX then "DEVICE"): that would name the
    // device a second time.
    std::string clean;
    for (char c : note) clean += (c == '*' || c == stx || c == etx) ? ' ' : c;
    clean = Trimmed(clean);
    if (IsDeviceNote(clean)) {
      // "DEVICE*x" has become "DEVICE x" by now and is written as "DEVICE_x"; a bare "DEVICE"
      // becomes "DEVICE_". Neither passes IsDeviceNote when read back.
      if (clean.size() == 6) {
        clean += '_';
      } else {
        clean[6] = '_';
      }
    }
    body += "N " + clean + "*" + nl;
  }
  if (!named) body += "N DEVICE " + file.device + "*" + nl;

  const unsigned n = device->functionBlocks;
  unsigned at = 0;
  for (unsigned fb = 0; fb < n; ++fb) {
    for (unsigned row = 0; row < xc9500MainRows; ++row) {
      // One main row takes three lines of 40, 38 and 30 fuses, hence the offsets 40 and 78.
      // Together they are 108, which xc9500MainRowFuses must equal, or the rows that follow would
      // start at the wrong fuse.
      FuseLine(body, file, at, {8, 8, 8, 8, 8});
      FuseLine(body, file, at + 40, {8, 8, 8, 8, 6});
      FuseLine(body, file, at + 78, {6, 6, 6, 6, 6});
      at += xc9500MainRowFuses;
    }
    // The number of these rows in each block grows with the number of function blocks. A row is 8
    // + 4 * 7 = 36 fuses, and xc9500UimRowFuses has to match that.
    for (unsigned row = 0; row < n * xc9500UimRows; ++row) {
      FuseLine(body, file, at, {8, 7, 7, 7, 7});
      at += xc9500UimRowFuses;
    }
  }
  body += "C" + Hex4(JedecFuseChecksum(file.fuses)) + "*" + nl;
  body += etx;
  // Taken after ETX has been added, so it covers the same bytes that Run sums. The header lies
  // outside it.
  unsigned sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  std::string header = file.header;
  // Run takes the first STX in the text as the start of the fields, so one inside the header would
  // move that start.
  for (char& c : header) {
    if (c == stx || c == etx) c = ' ';
  }
  // The four digits must follow ETX directly, since Run accepts no line end before them.
  os << header << body << Hex4(sum) << nl;
}
