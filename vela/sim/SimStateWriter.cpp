// The state file's writer: the format's lines in their fixed order.
#include "vela/sim/SimStateFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vela/sim/SimIsp.h"
#include "vela/support/Check.h"

namespace vela::sim::stateformat {

namespace {

// `bytes` is the start of the whole image, not of the line, and a full line is read from `offset`
// on, so the image size must be a multiple of `bytesPerLine`.
void AppendHexLine(std::string& out, const char* key, unsigned offsetDigits, std::size_t offset,
                   const std::uint8_t* bytes) {
  static const char digits[] = "0123456789abcdef";
  char head[32];
  std::snprintf(head, sizeof head, "%s %0*zx ", key, static_cast<int>(offsetDigits), offset);
  out += head;
  for (unsigned i = 0; i < bytesPerLine; ++i) {
    // High digit first, as the parser reads it: a5 gives digits[10] and digits[5].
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
  // The three keys go out together because the parser refuses a file that has some cpld lines but
  // not all of these.
  std::snprintf(text, sizeof text, "cpld-read-protect %d\ncpld-write-protect %d\ncpld-usercode %08x\n",
                state.cpld.readProtected ? 1 : 0, state.cpld.writeProtected ? 1 : 0,
                static_cast<unsigned>(state.cpld.usercode));
  out += text;
  const std::vector<std::uint8_t>& words = state.cpld.words;
  if (words.empty()) return;
  const unsigned count = IspWordCount(state.chip);
  // The loops below index `words` up to the count for `state.chip`, so the two must belong to the
  // same part.
  VELA_CHECK(words.size()==count);
  for (unsigned offset = 0; offset < count; offset += bytesPerLine) {
    const unsigned held = std::min(bytesPerLine, count - offset);
    bool programmed = false;
    for (unsigned i = offset; i < offset + held; ++i) {
      // Blank means all ones within the word's own width, so a 6-fuse word is compared with 3f,
      // not ff.
      programmed |= words[i] != (1u << IspWordWidth(state.chip, i)) - 1;
    }
    // The parser fills in words without a line as blank, so nothing is lost by leaving these out.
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

}  // namespace

std::string Format(const SimState& state) {
  std::string out;
  out.reserve(maxFileSize);
  out += magicLine;
  out += '\n';
  for (const ChipName& entry : chipNames) {
    if (entry.chip == state.chip) out += std::string("chip ") + entry.name + "\n";
  }
  char index[32];
  // The parser takes exactly one digit here, so the index must stay within 0 to 15 for the file to
  // load again.
  std::snprintf(index, sizeof index, "decoder-index %x\n", state.decoderIdIndex);
  out += index;
  // Register and RAM lines are all written, even those full of zeros, since the parser refuses a
  // file with a gap.
  for (std::size_t offset = 0; offset < decoderBytes; offset += bytesPerLine) {
    AppendHexLine(out, "decoder", decoderOffsetDigits, offset, state.decoderRegisters.data());
  }
  for (std::size_t offset = 0; offset < ramSize; offset += bytesPerLine) {
    AppendHexLine(out, "ram", ramOffsetDigits, offset, state.ram.data());
  }
  char word[32];
  // An empty word gets no line and is read back as empty; writing 000 instead would turn it into a
  // loaded word.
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

}  // namespace vela::sim::stateformat
