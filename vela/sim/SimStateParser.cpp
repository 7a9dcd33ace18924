// The state file's parser: every line checked, each refusal naming its line
// and its fault, nothing taken from a file that is not valid throughout.
#include "vela/sim/SimStateFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "vela/sim/SimIsp.h"
#include "vela/support/Numbers.h"
#include "vela/support/Text.h"

namespace vela::sim::stateformat {

namespace {

// Exactly `digits` hex digits, nothing else.
bool ParseHex(const std::string& text, unsigned digits, std::uint32_t& value) {
  // Eight digits fill the 32 bits of `value` exactly ("ffffffff"); more would be cut by the cast
  // below. `value` is written only on success, so callers may leave it unset and read it only
  // after a true result.
  std::uint64_t parsed = 0;
  if (digits > 8 || !ParseHexDigits(text, digits, digits, parsed)) return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

// Each key stands once in a file: false, naming it, the second time.
bool FirstTime(bool& seen, const std::string& key, std::string& error) {
  if (seen) {
    error = "duplicate key \"" + key + "\"";
    return false;
  }
  seen = true;
  return true;
}

// Parses a whole file image into `state`; on failure `error` says why and
// which line, without the file name.
class Parser {
 public:
  // One flag per line of the register and RAM images. CheckComplete later looks for a flag still
  // false, and `seen.size()` also serves ParseData as the bound on offsets.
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
    // Kept with the text because CheckFuses runs after the last line, when the parser's own
    // `lineNumber` has moved on.
    std::size_t lineNumber;
    std::string offset;
    std::string hex;
  };

  // Filled line by line while reading, so it is half filled after a refusal. The free Parse below
  // hands in a local object for that reason.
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
    // Without a '\n' `end` is npos and the substring runs to the end of the file. That case must
    // return below before `end + 1` is taken, since npos + 1 wraps to 0 and the loop would start
    // over from the first byte.
    std::string line = contents.substr(pos, end == std::string::npos ? end : end - pos);
    bool ok = end != std::string::npos;
    if (!ok) {
      error = "no line end (file cut short?)";
    } else {
      // The character check comes first so that the messages in ParseLine, which quote keys and
      // values, can only quote printable ASCII.
      ok = CheckCharacters(line, error) && ParseLine(line, error);
    }
    if (!ok) {
      // The line number is put in front here for all faults found while reading. Faults from
      // CheckComplete belong to no current line and skip this; CheckFuses adds its own numbers.
      error = "line " + std::to_string(lineNumber) + ": " + error;
      return false;
    }
    pos = end + 1;
  }
  // A file with nothing but the magic line never enters the loop and is refused here for its
  // missing chip.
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
  // True for the family name followed by one to nine decimal digits and a line end. In
  // "VELA-SIM-STATE 12" the digits start at 15 and the line end is at 17, so the length is 2. The
  // tests for npos and for `end > family.size()` must come before the subtraction, which would
  // wrap otherwise. Since only digits pass, the message can quote them without echoing arbitrary
  // bytes.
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
    // Plain char may be signed: 0xe9 would then be negative and print as ffffffe9 instead of e9.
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
  // Split at the first space only; ParseData and ParseCpld split the rest again. A line such as
  // "chip " passes this test with an empty value, which the key's own check then refuses.
  std::size_t space = line.find(' ');
  if (space == std::string::npos) {
    error = line.empty() ? "empty line" : "no value after \"" + line + "\"";
    return false;
  }
  std::string key = line.substr(0, space);
  std::string rest = line.substr(space + 1);
  if (key == "chip") return ParseChip(rest, error);
  if (key == "decoder-index") return ParseIndex(rest, error);
  // The two clock keys are optional: CheckComplete does not ask for them, and a word whose line is
  // absent stays an empty optional, meaning no frame was taken.
  if (key == "clock-value") return ParseClockWord(key, rest, clockValueSeen, state.clock.valueWord, error);
  if (key == "clock-control") return ParseClockWord(key, rest, clockControlSeen, state.clock.controlWord, error);
  if (key == "decoder") {
    return ParseData(key, rest, decoderOffsetDigits, decoderSeen, state.decoderRegisters.data(),
                     error);
  }
  if (key == "ram") return ParseData(key, rest, ramOffsetDigits, ramSeen, state.ram.data(), error);
  // Any key with this prefix goes to ParseCpld, which refuses the ones it doesn't know with the
  // same text as below.
  if (key.compare(0, 5, "cpld-") == 0) return ParseCpld(key, rest, error);
  error = "unknown key \"" + key + "\"";
  return false;
}

bool Parser::ParseChip(const std::string& value, std::string& error) {
  if (!FirstTime(chipSeen, "chip", error)) return false;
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
  if (!FirstTime(indexSeen, "decoder-index", error)) return false;
  std::uint32_t index;
  // A single digit keeps the index within 0 to 15.
  if (!ParseHex(value, 1, index)) {
    error = "decoder-index must be one hex digit, not \"" + value + "\"";
    return false;
  }
  state.decoderIdIndex = static_cast<std::uint8_t>(index);
  return true;
}

bool Parser::ParseClockWord(const std::string& key, const std::string& value, bool& seen,
                            std::optional<std::uint16_t>& word, std::string& error) {
  if (!FirstTime(seen, key, error)) return false;
  std::uint32_t parsed = 0;
  // Three digits reach fff, so the range needs its own test: 1ff (511) is accepted, 200 (512) is
  // refused.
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
  // `offset` is set only if ParseHex succeeds, and the npos test before it keeps a line without a
  // second space from being parsed at all.
  if (space == std::string::npos || !ParseHex(rest.substr(0, space), offsetDigits, offset)) {
    error = key + " line needs an offset of " + std::to_string(offsetDigits) + " hex digits";
    return false;
  }
  if (offset % bytesPerLine != 0 || offset / bytesPerLine >= seen.size()) {
    char last[16];
    // The last valid offset, padded to the width this key uses: 8 lines of 32 bytes give 7 * 32 =
    // 224, shown as e0.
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
  // Checked before decoding, so that each substr below yields exactly two characters.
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
    // A bad digit further on leaves the earlier bytes written; that does no harm, because the
    // state being filled is dropped on failure.
    bytes[offset + i] = static_cast<std::uint8_t>(byte);
  }
  return true;
}

bool Parser::ParseCpld(const std::string& key, const std::string& rest, std::string& error) {
  // Any cpld line marks the part as touched, and that makes CheckComplete demand the two protect
  // keys and the usercode as well.
  state.cpld.touched = true;
  // Set by the two protect keys, which share the checks at the end. Every other branch returns by
  // itself, so both pointers are valid when they are dereferenced there.
  bool* seen = nullptr;
  bool* flag = nullptr;
  if (key == "cpld-read-protect") {
    seen = &readProtectSeen;
    flag = &state.cpld.readProtected;
  } else if (key == "cpld-write-protect") {
    seen = &writeProtectSeen;
    flag = &state.cpld.writeProtected;
  } else if (key == "cpld-usercode") {
    if (!FirstTime(usercodeSeen, "cpld-usercode", error)) return false;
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
    // Only split here: the number of words and their widths depend on the chip, whose line may
    // still follow. This key may repeat, once per offset, so FirstTime is not used.
    fuseLines.push_back(FuseLine{lineNumber, rest.substr(0, space), rest.substr(space + 1)});
    return true;
  } else {
    error = "unknown key \"" + key + "\"";
    return false;
  }
  if (!FirstTime(*seen, key, error)) return false;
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
  // Rounded up so that a shorter last line has a flag too: 100 words at 32 a line give (100 + 31)
  // / 32 = 4.
  std::vector<bool> seen((count + bytesPerLine - 1) / bytesPerLine, false);
  std::vector<std::uint8_t> words(count);
  // Every word starts blank, with all the fuses of its width at 1: width 8 gives ff, width 6 gives
  // 3f. Lines the file leaves out keep this value, which is what lets the writer skip blank ones.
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
    // The last line holds only the words that remain. The test of `offset >= count` above keeps
    // this subtraction from wrapping.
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
      // For a word of 6 fuses, 3f shifted by 6 is 0 and passes, while 40 gives 1 and is refused.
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
  // Always the chip's full word count, even if the file held no cpld-fuses line; AppendCpld checks
  // for that size when the state is saved again.
  state.cpld.words = std::move(words);
  return true;
}

bool Parser::CheckComplete(std::string& error) {
  // Must come before CheckFuses, which would otherwise measure the fuse lines against the default
  // chip.
  if (!chipSeen) {
    error = "missing key \"chip\"";
    return false;
  }
  if (!indexSeen) {
    error = "missing key \"decoder-index\"";
    return false;
  }
  char offset[16];
  // Every line must be present, zeros included, so that a gap is reported and not read as zeros.
  // The first missing offset is the one named.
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
  // No cpld line at all is valid: the part keeps its blank defaults.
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

}  // namespace

bool Parse(const std::string& contents, SimState& state, std::string& error) {
  SimState loaded;  // filled completely before `state` is touched
  Parser parser(loaded);
  if (!parser.Parse(contents, error)) return false;
  // Replaces the whole state, so optional parts the file lacks, such as clock words, end up empty
  // and don't keep the caller's earlier values. After a refusal the caller's state is unchanged.
  state = std::move(loaded);
  return true;
}

}  // namespace vela::sim::stateformat
