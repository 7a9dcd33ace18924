#include "vela/sim/SimStateFile.h"

#ifdef _WIN32
#include "vela/sim/SimStateFileWindows.h"

#include <filesystem>
#include <system_error>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vela/sim/SimIsp.h"
#include "vela/support/Check.h"
#include "vela/support/FileReplacement.h"
#include "vela/support/Text.h"

// The state file is plain text, one item per line, every line ended by a
// line feed, nothing else in the file:
//
//   VELA-SIM-STATE 1
//   chip xc95108                  (or xc9572)
//   decoder-index 3               (identification index, one hex digit)
//   decoder 00 <64 hex digits>    (8 lines: subaddresses 00, 20, ... e0)
//   ram 00000 <64 hex digits>     (4096 lines: addresses 00000, 00020, ... 1ffe0)
//   clock-value 062               (optional: the clock's value word, three hex digits)
//   clock-control 034             (optional: the clock's control word, likewise)
//
// A CPLD that in-system programming has touched adds its array and the
// configuration last loaded from it (files without these lines hold a blank
// part, as every file did before):
//
//   cpld-read-protect 0           (0 or 1)
//   cpld-write-protect 0
//   cpld-usercode 00000000        (eight hex digits)
//   cpld-fuses 0000 <64 hex digits>  (one line for each 32 ISP words, in fuse
//                                 order, that hold a programmed fuse; offsets
//                                 0000, 0020, ...; the chip's last line may be shorter)
//
// Each decoder or ram line holds the 32 bytes starting at its offset, two hex
// digits a byte; a cpld-fuses line holds one byte per word, whose bits above
// the word's fuses must be 0. Offsets are fixed-width hex. The keyed lines may come in any
// order, but each exactly once; a clock line is there only once the board's
// clock took a frame for that word (a file written before the clock was
// simulated has none, and is read as a board whose clock was never set). Hex digits of either case are read; the
// writer uses lower case. A changed layout gets a new version number.

namespace vela::sim {

namespace {

constexpr const char* magicLine = "VELA-SIM-STATE 1";
constexpr unsigned bytesPerLine = 32;
constexpr unsigned decoderBytes = 256;
constexpr unsigned decoderLines = decoderBytes / bytesPerLine;
constexpr unsigned ramLines = ramSize / bytesPerLine;
constexpr unsigned decoderOffsetDigits = 2;
constexpr unsigned ramOffsetDigits = 5;
constexpr unsigned fuseOffsetDigits = 4;
constexpr unsigned maxFuseWords = 9720;  // the XC95108's
constexpr unsigned maxFuseLines = (maxFuseWords + bytesPerLine - 1) / bytesPerLine;
static_assert(ramSize % bytesPerLine == 0 && ramSize - bytesPerLine <= 0xFFFFF,
              "the RAM must fill whole lines with five-digit offsets");

struct ChipName {
  Chip chip;
  const char* name;
};
constexpr ChipName chipNames[] = {{Chip::XC95108, "xc95108"}, {Chip::XC9572, "xc9572"}};

// The longest file the format allows.
constexpr std::size_t DataLineLength(std::size_t keyLength, unsigned offsetDigits) {
  return keyLength + 1 + offsetDigits + 1 + 2 * bytesPerLine + 1;
}
constexpr std::size_t maxFileSize =
    sizeof("VELA-SIM-STATE 1") +          // with its line feed in place of the NUL
    sizeof("chip xc95108") +              // the longer chip name
    sizeof("decoder-index f") +
    sizeof("clock-value 1ff") + sizeof("clock-control 1ff") +
    decoderLines * DataLineLength(sizeof("decoder") - 1, decoderOffsetDigits) +
    ramLines * DataLineLength(sizeof("ram") - 1, ramOffsetDigits) +
    sizeof("cpld-read-protect 0") + sizeof("cpld-write-protect 0") + sizeof("cpld-usercode 00000000") +
    maxFuseLines * DataLineLength(sizeof("cpld-fuses") - 1, fuseOffsetDigits);
// Reading stops past this, whatever the file holds, so that no file can make
// a run read (and hold) without end. Well above the longest valid file: a
// file only a little too long (CR-LF line ends, a line too many, a digit too
// many) is read and refused by the parser, which names its line and fault.
constexpr std::size_t readLimit = 2 * maxFileSize;

// Exactly `digits` hex digits, nothing else.
bool ParseHex(const std::string& text, unsigned digits, std::uint32_t& value) {
  if (text.size() != digits) return false;
  value = 0;
  for (char c : text) {
    int v = vela::HexDigit(c);
    if (v < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(v);
  }
  return true;
}

#ifdef _WIN32

bool ReadCapped(const std::string& path, std::string& contents, std::string& error) {
  return detail::ReadStateFileWindows(path, readLimit, maxFileSize, contents, error);
}

#else

// Reads the whole file, refusing one larger than the format allows. Only a
// regular file is read: a FIFO or a terminal would hold the run waiting for
// input that may never come (hence the open that does not block on them).
bool ReadCapped(const std::string& path, std::string& contents, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open state file " + vela::Quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "state file " + vela::Quoted(path) + " is not a regular file";
    ::close(fd);
    return false;
  }
  contents.clear();
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read state file " + vela::Quoted(path) + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    contents.append(buffer.data(), static_cast<std::size_t>(n));
    if (contents.size() > readLimit) {
      error = "state file " + vela::Quoted(path) + " is larger than a state file can be (" +
              std::to_string(maxFileSize) + " bytes at most)";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

#endif

// Parses a whole file image into `state`; on failure `error` says why and
// which line, without the file name.
class Parser {
 public:
  explicit Parser(SimState& state)
      : state(state), decoderSeen(decoderLines, false), ramSeen(ramLines, false) {}

  bool Parse(const std::string& contents, std::string& error);

 private:
  static bool CheckMagic(const std::string& contents, std::string& error);
  static bool CheckCharacters(const std::string& line, std::string& error);
  bool ParseLine(const std::string& line, std::string& error);
  bool ParseChip(const std::string& value, std::string& error);
  bool ParseIndex(const std::string& value, std::string& error);
  static bool ParseClockWord(const std::string& key, const std::string& value, bool& seen,
                             std::optional<std::uint16_t>& word, std::string& error);
  bool ParseData(const std::string& key, const std::string& rest, unsigned offsetDigits,
                 std::vector<bool>& seen, std::uint8_t* bytes, std::string& error);
  bool ParseCpld(const std::string& key, const std::string& rest, std::string& error);
  bool CheckComplete(std::string& error);
  bool CheckFuses(std::string& error);

  // A cpld-fuses line, checked once the chip is known.
  struct FuseLine {
    std::size_t lineNumber;
    std::string offset;
    std::string hex;
  };

  SimState& state;
  std::size_t lineNumber = 0;
  bool chipSeen = false;
  bool indexSeen = false;
  bool clockValueSeen = false;
  bool clockControlSeen = false;
  bool readProtectSeen = false;
  bool writeProtectSeen = false;
  bool usercodeSeen = false;
  std::vector<FuseLine> fuseLines;
  std::vector<bool> decoderSeen;
  std::vector<bool> ramSeen;
};

bool Parser::Parse(const std::string& contents, std::string& error) {
  if (contents.empty()) {
    error = "empty file";
    return false;
  }
  if (!CheckMagic(contents, error)) return false;
  lineNumber = 1;
  std::size_t pos = std::strlen(magicLine) + 1;
  while (pos < contents.size()) {
    ++lineNumber;
    std::size_t end = contents.find('\n', pos);
    std::string line = contents.substr(pos, end == std::string::npos ? end : end - pos);
    bool ok = end != std::string::npos;
    if (!ok) {
      error = "no line end (file cut short?)";
    } else {
      ok = CheckCharacters(line, error) && ParseLine(line, error);
    }
    if (!ok) {
      error = "line " + std::to_string(lineNumber) + ": " + error;
      return false;
    }
    pos = end + 1;
  }
  return CheckComplete(error);
}

// The file's own bytes are never echoed here: the first line of a file that
// is not a state file can hold anything.
bool Parser::CheckMagic(const std::string& contents, std::string& error) {
  const std::string expected = std::string(magicLine) + "\n";
  if (contents.compare(0, expected.size(), expected) == 0) return true;
  // CR-LF line ends show on the first line already: named as on any other.
  if (contents.compare(0, expected.size(), std::string(magicLine) + "\r") == 0) {
    error = "line 1: unexpected character 0x0d";
    return false;
  }
  const std::string family = "VELA-SIM-STATE ";
  std::size_t end = contents.find('\n');
  bool otherVersion = contents.compare(0, family.size(), family) == 0 && end != std::string::npos &&
                      end > family.size() && end - family.size() <= 9 &&
                      std::all_of(contents.begin() + static_cast<long>(family.size()),
                                  contents.begin() + static_cast<long>(end),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if (otherVersion) {
    error = "unsupported version " + contents.substr(family.size(), end - family.size()) +
            " (this build reads \"" + magicLine + "\")";
  } else {
    error = std::string("not a state file (first line is not \"") + magicLine + "\")";
  }
  return false;
}

// Only printable ASCII: a carriage return or a stray control byte is named
// rather than reported as a bad value.
bool Parser::CheckCharacters(const std::string& line, std::string& error) {
  for (char c : line) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) {
      char text[48];
      std::snprintf(text, sizeof text, "unexpected character 0x%02x", byte);
      error = text;
      return false;
    }
  }
  return true;
}

bool Parser::ParseLine(const std::string& line, std::string& error) {
  std::size_t space = line.find(' ');
  if (space == std::string::npos) {
    error = line.empty() ? "empty line" : "no value after \"" + line + "\"";
    return false;
  }
  std::string key = line.substr(0, space);
  std::string rest = line.substr(space + 1);
  if (key == "chip") return ParseChip(rest, error);
  if (key == "decoder-index") return ParseIndex(rest, error);
  if (key == "clock-value") return ParseClockWord(key, rest, clockValueSeen, state.clock.valueWord, error);
  if (key == "clock-control") return ParseClockWord(key, rest, clockControlSeen, state.clock.controlWord, error);
  if (key == "decoder") {
    return ParseData(key, rest, decoderOffsetDigits, decoderSeen, state.decoderRegisters.data(),
                     error);
  }
  if (key == "ram") return ParseData(key, rest, ramOffsetDigits, ramSeen, state.ram.data(), error);
  if (key.compare(0, 5, "cpld-") == 0) return ParseCpld(key, rest, error);
  error = "unknown key \"" + key + "\"";
  return false;
}

bool Parser::ParseChip(const std::string& value, std::string& error) {
  if (chipSeen) {
    error = "duplicate key \"chip\"";
    return false;
  }
  chipSeen = true;
  for (const ChipName& entry : chipNames) {
    if (value == entry.name) {
      state.chip = entry.chip;
      return true;
    }
  }
  error = "unknown chip \"" + value + "\" (xc95108 or xc9572)";
  return false;
}

bool Parser::ParseIndex(const std::string& value, std::string& error) {
  if (indexSeen) {
    error = "duplicate key \"decoder-index\"";
    return false;
  }
  indexSeen = true;
  std::uint32_t index;
  if (!ParseHex(value, 1, index)) {
    error = "decoder-index must be one hex digit, not \"" + value + "\"";
    return false;
  }
  state.decoderIdIndex = static_cast<std::uint8_t>(index);
  return true;
}

bool Parser::ParseClockWord(const std::string& key, const std::string& value, bool& seen,
                            std::optional<std::uint16_t>& word, std::string& error) {
  if (seen) {
    error = "duplicate key \"" + key + "\"";
    return false;
  }
  seen = true;
  std::uint32_t parsed = 0;
  if (!ParseHex(value, 3, parsed) || parsed > 0x1FF) {
    error = key + " must be three hex digits up to 1ff (a 9-bit word), not \"" + value + "\"";
    return false;
  }
  word = static_cast<std::uint16_t>(parsed);
  return true;
}

bool Parser::ParseData(const std::string& key, const std::string& rest, unsigned offsetDigits,
                       std::vector<bool>& seen, std::uint8_t* bytes, std::string& error) {
  std::size_t space = rest.find(' ');
  std::uint32_t offset;
  if (space == std::string::npos || !ParseHex(rest.substr(0, space), offsetDigits, offset)) {
    error = key + " line needs an offset of " + std::to_string(offsetDigits) + " hex digits";
    return false;
  }
  if (offset % bytesPerLine != 0 || offset / bytesPerLine >= seen.size()) {
    char last[16];
    std::snprintf(last, sizeof last, "%0*zx", static_cast<int>(offsetDigits),
                  (seen.size() - 1) * bytesPerLine);
    error = key + " offset " + rest.substr(0, space) + " is not a line start (a multiple of 20 up to " +
            last + ")";
    return false;
  }
  std::size_t lineIndex = offset / bytesPerLine;
  if (seen[lineIndex]) {
    error = "duplicate " + key + " line at offset " + rest.substr(0, space);
    return false;
  }
  seen[lineIndex] = true;
  std::string hex = rest.substr(space + 1);
  if (hex.size() != 2 * bytesPerLine) {
    error = key + " line holds " + std::to_string(hex.size()) + " hex digits, not " +
            std::to_string(2 * bytesPerLine);
    return false;
  }
  for (unsigned i = 0; i < bytesPerLine; ++i) {
    std::uint32_t byte;
    if (!ParseHex(hex.substr(2 * i, 2), 2, byte)) {
      error = "bad hex digit in " + key + " line";
      return false;
    }
    bytes[offset + i] = static_cast<std::uint8_t>(byte);
  }
  return true;
}

bool Parser::ParseCpld(const std::string& key, const std::string& rest, std::string& error) {
  state.cpld.touched = true;
  bool* seen = nullptr;
  bool* flag = nullptr;
  if (key == "cpld-read-protect") {
    seen = &readProtectSeen;
    flag = &state.cpld.readProtected;
  } else if (key == "cpld-write-protect") {
    seen = &writeProtectSeen;
    flag = &state.cpld.writeProtected;
  } else if (key == "cpld-usercode") {
    if (usercodeSeen) {
      error = "duplicate key \"cpld-usercode\"";
      return false;
    }
    usercodeSeen = true;
    if (!ParseHex(rest, 8, state.cpld.usercode)) {
      error = "cpld-usercode must be 8 hex digits, not \"" + rest + "\"";
      return false;
    }
    return true;
  } else if (key == "cpld-fuses") {
    const std::size_t space = rest.find(' ');
    if (space == std::string::npos) {
      error = "cpld-fuses line needs an offset and its words";
      return false;
    }
    fuseLines.push_back(FuseLine{lineNumber, rest.substr(0, space), rest.substr(space + 1)});
    return true;
  } else {
    error = "unknown key \"" + key + "\"";
    return false;
  }
  if (*seen) {
    error = "duplicate key \"" + key + "\"";
    return false;
  }
  *seen = true;
  if (rest != "0" && rest != "1") {
    error = key + " must be 0 or 1, not \"" + rest + "\"";
    return false;
  }
  *flag = rest == "1";
  return true;
}

// The array's lines are checked against the chip's words, wherever the chip
// line stands; each refusal names the line.
bool Parser::CheckFuses(std::string& error) {
  const unsigned count = IspWordCount(state.chip);
  std::vector<bool> seen((count + bytesPerLine - 1) / bytesPerLine, false);
  std::vector<std::uint8_t> words(count);
  for (unsigned i = 0; i < count; ++i) words[i] = static_cast<std::uint8_t>((1u << IspWordWidth(state.chip, i)) - 1);
  for (const FuseLine& line : fuseLines) {
    const std::string at = "line " + std::to_string(line.lineNumber) + ": ";
    std::uint32_t offset;
    if (!ParseHex(line.offset, fuseOffsetDigits, offset)) {
      error = at + "cpld-fuses line needs an offset of 4 hex digits";
      return false;
    }
    if (offset % bytesPerLine != 0 || offset >= count) {
      char last[16];
      std::snprintf(last, sizeof last, "%04zx", (seen.size() - 1) * bytesPerLine);
      error = at + "cpld-fuses offset " + line.offset + " is not a line start of this chip's " +
              std::to_string(count) + " words (a multiple of 20 up to " + last + ")";
      return false;
    }
    if (seen[offset / bytesPerLine]) {
      error = at + "duplicate cpld-fuses line at offset " + line.offset;
      return false;
    }
    seen[offset / bytesPerLine] = true;
    const unsigned held = std::min(bytesPerLine, count - offset);
    if (line.hex.size() != 2 * held) {
      error = at + "cpld-fuses line holds " + std::to_string(line.hex.size()) + " hex digits, not " +
              std::to_string(2 * held);
      return false;
    }
    for (unsigned i = 0; i < held; ++i) {
      std::uint32_t word;
      if (!ParseHex(line.hex.substr(2 * i, 2), 2, word)) {
        error = at + "bad hex digit in cpld-fuses line";
        return false;
      }
      const unsigned width = IspWordWidth(state.chip, offset + i);
      if (word >> width != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "cpld-fuses word %04x is %02x: bits above its %u fuses", offset + i,
                      static_cast<unsigned>(word), width);
        error = at + text;
        return false;
      }
      words[offset + i] = static_cast<std::uint8_t>(word);
    }
  }
  state.cpld.words = std::move(words);
  return true;
}

bool Parser::CheckComplete(std::string& error) {
  if (!chipSeen) {
    error = "missing key \"chip\"";
    return false;
  }
  if (!indexSeen) {
    error = "missing key \"decoder-index\"";
    return false;
  }
  char offset[16];
  for (std::size_t i = 0; i < decoderSeen.size(); ++i) {
    if (!decoderSeen[i]) {
      std::snprintf(offset, sizeof offset, "%02zx", i * bytesPerLine);
      error = std::string("missing decoder line at offset ") + offset;
      return false;
    }
  }
  for (std::size_t i = 0; i < ramSeen.size(); ++i) {
    if (!ramSeen[i]) {
      std::snprintf(offset, sizeof offset, "%05zx", i * bytesPerLine);
      error = std::string("missing ram line at offset ") + offset;
      return false;
    }
  }
  if (!state.cpld.touched) return true;
  for (const auto& [seen, key] : {std::pair<bool, const char*>{readProtectSeen, "cpld-read-protect"},
                                  {writeProtectSeen, "cpld-write-protect"}, {usercodeSeen, "cpld-usercode"}}) {
    if (!seen) {
      error = std::string("missing key \"") + key + "\" (the file holds other cpld lines)";
      return false;
    }
  }
  return CheckFuses(error);
}

void AppendHexLine(std::string& out, const char* key, unsigned offsetDigits, std::size_t offset,
                   const std::uint8_t* bytes) {
  static const char digits[] = "0123456789abcdef";
  char head[32];
  std::snprintf(head, sizeof head, "%s %0*zx ", key, static_cast<int>(offsetDigits), offset);
  out += head;
  for (unsigned i = 0; i < bytesPerLine; ++i) {
    out += digits[bytes[offset + i] >> 4];
    out += digits[bytes[offset + i] & 0x0F];
  }
  out += '\n';
}

// Only the lines of the array that hold a programmed fuse: a blank part
// takes three lines.
void AppendCpld(std::string& out, const SimState& state) {
  static const char digits[] = "0123456789abcdef";
  char text[96];
  std::snprintf(text, sizeof text, "cpld-read-protect %d\ncpld-write-protect %d\ncpld-usercode %08x\n",
                state.cpld.readProtected ? 1 : 0, state.cpld.writeProtected ? 1 : 0,
                static_cast<unsigned>(state.cpld.usercode));
  out += text;
  const std::vector<std::uint8_t>& words = state.cpld.words;
  if (words.empty()) return;
  const unsigned count = IspWordCount(state.chip);
  VELA_CHECK(words.size()==count);
  for (unsigned offset = 0; offset < count; offset += bytesPerLine) {
    const unsigned held = std::min(bytesPerLine, count - offset);
    bool programmed = false;
    for (unsigned i = offset; i < offset + held; ++i) {
      programmed |= words[i] != (1u << IspWordWidth(state.chip, i)) - 1;
    }
    if (!programmed) continue;
    std::snprintf(text, sizeof text, "cpld-fuses %04x ", offset);
    out += text;
    for (unsigned i = offset; i < offset + held; ++i) {
      out += digits[words[i] >> 4];
      out += digits[words[i] & 0x0F];
    }
    out += '\n';
  }
}

std::string Format(const SimState& state) {
  std::string out;
  out.reserve(maxFileSize);
  out += magicLine;
  out += '\n';
  for (const ChipName& entry : chipNames) {
    if (entry.chip == state.chip) out += std::string("chip ") + entry.name + "\n";
  }
  char index[32];
  std::snprintf(index, sizeof index, "decoder-index %x\n", state.decoderIdIndex);
  out += index;
  for (std::size_t offset = 0; offset < decoderBytes; offset += bytesPerLine) {
    AppendHexLine(out, "decoder", decoderOffsetDigits, offset, state.decoderRegisters.data());
  }
  for (std::size_t offset = 0; offset < ramSize; offset += bytesPerLine) {
    AppendHexLine(out, "ram", ramOffsetDigits, offset, state.ram.data());
  }
  char word[32];
  if (state.clock.valueWord) {
    std::snprintf(word, sizeof word, "clock-value %03x\n", static_cast<unsigned>(*state.clock.valueWord));
    out += word;
  }
  if (state.clock.controlWord) {
    std::snprintf(word, sizeof word, "clock-control %03x\n", static_cast<unsigned>(*state.clock.controlWord));
    out += word;
  }
  if (state.cpld.touched) AppendCpld(out, state);
  return out;
}


}  // namespace

// The lock file's contents: the holder's process number, padded to a fixed
// length.
std::string HolderRecord(long pid) {
  char text[24];
  std::snprintf(text, sizeof text, "%-19ld\n", pid);
  return text;
}

namespace {

// A refusal as the state file's messages word it: a read-only file is
// named with what it costs.
std::string StartProblemText(const std::string& reason) {
  if (reason == "is read-only") return reason + ": a run could not save the board's state in it";
  return reason;
}

}  // namespace

bool LoadSimState(const std::string& path, SimState& state, std::string& error) {
  std::string contents;
  if (!ReadCapped(path, contents, error)) return false;
  SimState loaded;  // filled completely before `state` is touched
  Parser parser(loaded);
  std::string reason;
  if (!parser.Parse(contents, reason)) {
    error = "state file " + vela::Quoted(path) + ": " + reason;
    return false;
  }
  state = std::move(loaded);
  return true;
}

bool CheckSimStateReplaceable(const std::string& path, std::string& error) {
  FileReplacement replacement;
  std::string reason;
  if (replacement.Prepare(path, reason, FileReplacement::Accept::RegularOnly)) return true;
  error = "state file " + vela::Quoted(path) + " " + StartProblemText(reason);
  return false;
}

void RemoveStaleSimStateTemporaries(const std::string& path) { RemoveStaleReplacements(path); }

// Written beside the target and renamed over it, so that a reader (or the
// next run) sees either the old file or the complete new one, never a part.
bool SaveSimState(const std::string& path, const SimState& state, std::string& error) {
  VELA_CHECK(state.ram.size()==ramSize);
  VELA_CHECK(state.decoderIdIndex<16);
  const std::string failed = "cannot write state file " + vela::Quoted(path);
  FileReplacement replacement;
  std::string reason;
  if (!replacement.Prepare(path, reason, FileReplacement::Accept::RegularOnly, false)) {
    error = failed + ": it " + StartProblemText(reason);
    return false;
  }
  if (!replacement.Commit(Format(state), reason)) {
    const std::string step = replacement.FailedStep();
    error = failed + (step == "create" || step == "check" ? ": " : " (" + step + "): ") + reason;
    return false;
  }
  return true;
}

std::string SimStateLock::CannotCreateText(const std::string& statePath, const std::string& lockPath,
                                           const std::string& reason) {
  return "cannot lock state file " + vela::Quoted(statePath) + ": cannot create " + vela::Quoted(lockPath) + ": " +
         reason;
}

std::string SimStateLock::InUseText(const std::string& statePath, const std::string& lockPath,
                                    std::chrono::milliseconds wait) {
  const long long ms = static_cast<long long>(wait.count());
  const std::string waited = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "state file " + vela::Quoted(statePath) + " is in use by another run (waited " + waited +
         " for the lock on " + vela::Quoted(lockPath) + ")";
}

std::string SimStateLock::WaitingText(const std::string& statePath, const std::string& holder) {
  std::string number;
  for (const char c : holder) {
    if (c < '0' || c > '9') break;
    number += c;
  }
  return "waiting for " + vela::Escaped(statePath) + ", used by " +
         (number.empty() || number.size() > 10 ? std::string("another process") : "process " + number);
}

std::string SimStateLock::CannotLockText(const std::string& statePath, const std::string& lockPath,
                                         const std::string& reason) {
  return "cannot lock state file " + vela::Quoted(statePath) + " (" + vela::Quoted(lockPath) + "): " + reason;
}

// The lock on Windows is taken in SimStateFileWindows.cpp.
#ifndef _WIN32

SimStateLock::~SimStateLock() {
  if (fd >= 0) ::close(fd);  // closing releases the lock
}

bool SimStateLock::Acquire(const std::string& statePath, std::chrono::milliseconds wait, std::string& error,
                           const WaitNotice& notice) {
  VELA_CHECK(fd<0);
  const std::string lockPath = statePath + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) {
    error = CannotCreateText(statePath, lockPath, std::strerror(errno));
    return false;
  }
  // Polled rather than waited on, so that the wait is bounded.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + wait;
  bool noticed = !notice;
  for (;;) {
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) break;
    const int why = errno;
    const auto now = std::chrono::steady_clock::now();
    if ((why != EWOULDBLOCK && why != EINTR) || now >= deadline) {
      ::close(lockFd);
      error = why == EWOULDBLOCK ? InUseText(statePath, lockPath, wait)
                                 : CannotLockText(statePath, lockPath, std::strerror(why));
      return false;
    }
    if (!noticed && now - start >= noticeAfter) {
      // A holder that has only just taken the lock may not have written
      // its number yet: read again at the next poll, for a while.
      char holder[32] = "";
      const ssize_t n = ::pread(lockFd, holder, sizeof holder - 1, 0);
      holder[n > 0 ? n : 0] = '\0';
      if ((holder[0] >= '0' && holder[0] <= '9') || now - start >= 2 * noticeAfter) {
        noticed = true;
        notice(WaitingText(statePath, holder));
      }
    }
    ::usleep(10000);
  }
  // Who holds it, for the runs that come to wait: a record of fixed length
  // written over the last holder's in one write, so that a reader never
  // finds a number cut short or mixed with the one before.
  const std::string pid = HolderRecord(static_cast<long>(::getpid()));
  (void)!::pwrite(lockFd, pid.data(), pid.size(), 0);
  fd = lockFd;
  return true;
}

#endif

}  // namespace vela::sim
