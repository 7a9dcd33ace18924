/*
 * Names the decoder's registers, carries single transactions to it, and works out the writes that
 * set it up. DecoderRegisterName is the base of the naming half: the label, the writable test, the
 * list of writable registers and the name parser all ask it, so a change to the table or the
 * ranges reaches them together. DecoderBus sends its bytes through a session's board or a port it
 * was given. PlanDecoderInit touches no bus: it fills an ordered list of writes in which a later
 * step may replace what an earlier one set, so the order of its steps matters.
 */
#include "tool/vela/DecoderRegisters.h"

#include <cctype>
#include <cstdio>

#include "vela/ports/BoardWiring.h"
#include "vela/support/Check.h"
#include "vela/support/Text.h"
#include "tool/vela/Numbers.h"

namespace vela::cli {

namespace {

using wiring::decoderReadByte;
using wiring::decoderWriteByte;

struct Named {
  unsigned subaddress;
  const char* name;
};

// Single registers; the slicer line controls 0x41-0x57 (LINE02 .. LINE24)
// and slicer status 0x60-0x62 (SLICERSTATUS0 .. 2) are numbered below.
constexpr Named names[] = {
    {0x00, "IDENT"},      {0x01, "INCDELAY"},   {0x02, "INPUT1"},     {0x03, "INPUT2"},
    {0x04, "GAIN1"},      {0x05, "GAIN2"},      {0x06, "HSYNCSTART"}, {0x07, "HSYNCSTOP"},
    {0x08, "SYNC"},       {0x09, "LUMA"},       {0x0A, "BRIGHTNESS"}, {0x0B, "CONTRAST"},
    {0x0C, "SATURATION"}, {0x0D, "HUE"},        {0x0E, "CHROMA"},     {0x0F, "CHROMAGAIN"},
    {0x10, "FORMAT"},     {0x11, "OUTPUT1"},    {0x12, "OUTPUT2"},    {0x13, "OUTPUT3"},
    {0x15, "VGATESTART"}, {0x16, "VGATESTOP"},  {0x17, "VGATEMSB"},   {0x1F, "STATUS"},
    {0x40, "SLICER"},     {0x58, "FRAMECODE"},  {0x59, "SLICERHOFF"}, {0x5A, "SLICERVOFF"},
    {0x5B, "SLICERFOFF"}, {0x5E, "SDID"},
};
constexpr unsigned firstLine = 0x41, lastLine = 0x57;  // slicer lines 2 to 24
constexpr unsigned firstSlicerStatus = 0x60, lastSlicerStatus = 0x62;

// The cast to unsigned char is needed because toupper is undefined for a negative char, which a
// byte above 0x7F in user text may be.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The table is searched first, then the two numbered ranges; an empty result is how the other
// functions recognise a reserved subaddress.
std::string DecoderRegisterName(unsigned subaddress) {
  for (const Named& n : names) {
    if (n.subaddress == subaddress) return n.name;
  }
  char text[24];
  if (subaddress >= firstLine && subaddress <= lastLine) {
    std::snprintf(text, sizeof text, "LINE%02u", subaddress - firstLine + 2);
    return text;
  }
  if (subaddress >= firstSlicerStatus && subaddress <= lastSlicerStatus) {
    std::snprintf(text, sizeof text, "SLICERSTATUS%u", subaddress - firstSlicerStatus);
    return text;
  }
  return std::string();
}

std::string DecoderRegisterLabel(unsigned subaddress) {
  char number[8];
  std::snprintf(number, sizeof number, "0x%02X", subaddress);
  const std::string name = DecoderRegisterName(subaddress);
  return name.empty() ? std::string(number) : name + " (" + number + ")";
}

// A reserved subaddress such as 0x14 is not in the read-only set; it is refused because it has no
// name.
bool DecoderRegisterWritable(unsigned subaddress) {
  const bool readOnly = subaddress == 0x00 || subaddress == decoderStatusRegister ||
                        (subaddress >= firstSlicerStatus && subaddress <= lastSlicerStatus);
  return !readOnly && !DecoderRegisterName(subaddress).empty();
}

std::vector<unsigned> DecoderWritableRegisters() {
  std::vector<unsigned> list;
  // Ascending subaddress order, over the whole byte range.
  for (unsigned sub = 0; sub < 0x100; ++sub) {
    if (DecoderRegisterWritable(sub)) list.push_back(sub);
  }
  return list;
}

// ParseHex gets 0xFF as its upper limit, so the narrowing to unsigned loses nothing.
std::optional<unsigned> ParseHexByte(const std::string& text, std::string& why) {
  std::uint64_t value = 0;
  if (!ParseHex(text, 0xFF, value, why)) return std::nullopt;
  return static_cast<unsigned>(value);
}

// Compares the text in upper case with the name of each subaddress, and only then tries it as a
// number. A reserved subaddress has an empty name and is skipped, so empty text cannot match one;
// its number is still accepted here, and whether it may be written is for DecoderRegisterWritable
// to say.
std::optional<unsigned> ParseDecoderRegister(const std::string& text, std::string& why) {
  const std::string upper = Upper(text);
  for (unsigned sub = 0; sub < 0x100; ++sub) {
    const std::string name = DecoderRegisterName(sub);
    if (!name.empty() && name == upper) return sub;
  }
  std::optional<unsigned> number = ParseHexByte(text, why);
  // Matches the parser's wording exactly: if that text changes, this must change with it, or the
  // message no longer mentions names. Other reasons pass through as they are.
  if (!number && why == "not a hexadecimal number") why = "no register of that name, nor a hexadecimal number";
  return number;
}

// The header addresses the decoder for writing, sets the subaddress, then addresses it again for
// reading. `values` must have room for `count` bytes.
bool DecoderBus::Read(unsigned first, unsigned count, unsigned char* values) {
  const unsigned char header[3] = {decoderWriteByte, static_cast<unsigned char>(first), decoderReadByte};
  return Board().ReadTransaction(3, header, count, values).acknowledged;
}

// Both arguments are cut to their low 8 bits, so a value of 0x1FF would go out as 0xFF; range
// checks belong before this call.
bool DecoderBus::Write(unsigned reg, unsigned value) {
  const unsigned char bytes[3] = {decoderWriteByte, static_cast<unsigned char>(reg), static_cast<unsigned char>(value)};
  return Board().WriteTransaction(3, bytes).acknowledged;
}

std::optional<std::string> ReadDecoderIdentification(DecoderBus& bus, unsigned& version) {
  constexpr unsigned idSubaddress = 0x00;
  std::string nibbles;
  for (unsigned index = 0; index < 16; ++index) {
    unsigned char value = 0;
    // The read is tried only when the index write was acknowledged; otherwise it would return the
    // nibble of an older index.
    if (!bus.Write(idSubaddress, index) || !bus.Read(idSubaddress, 1, &value)) return std::nullopt;
    // The low nibble is the character and the high nibble the version: 0x11 read at index 0 adds
    // '1' and sets version to 1. The version is taken from index 0 alone.
    nibbles += "0123456789abcdef"[value & 0x0F];
    if (index == 0) version = value >> 4;
  }
  // Back to the power-on index, so a later read of 0x00 gives what it gave before.
  if (!bus.Write(idSubaddress, 0)) return std::nullopt;
  return nibbles;
}

bool DecoderLocked(unsigned status) { return (status & 0x40) == 0; }

// Bit 7 interlaced, bit 6 loops not locked, bit 5 60 Hz, bit 0 ready.
std::string DescribeDecoderStatus(unsigned status) {
  char text[96];
  std::snprintf(text, sizeof text, "0x%02x: %s, %s, %s, %s", status, DecoderLocked(status) ? "locked" : "not locked",
                (status & 0x20) != 0 ? "60 Hz" : "50 Hz", (status & 0x80) != 0 ? "interlaced" : "not interlaced",
                (status & 0x01) != 0 ? "ready" : "not ready");
  return text;
}

std::string DecoderBusAddress() {
  char text[32];
  std::snprintf(text, sizeof text, "I2C address 0x%02X", wiring::decoderAddress);
  return text;
}

std::string DecoderBus::NackText() {
  return "the decoder does not acknowledge at " + DecoderBusAddress() + " (absent, or the bus is held?)";
}

// A bus built on a bare I2CPort has no session to report through, so calling this on one is a
// programming error and stops at the check.
int DecoderBus::ReportNack() {
  VELA_CHECK(session != nullptr);
  session->Error(NackText());
  return exitBoard;
}

// Each constructor sets one of the two pointers, so one is valid here. The session's board is
// fetched for each transaction, not in the constructor, which is what delays its start.
I2CPort& DecoderBus::Board() { return session != nullptr ? session->Board() : *board; }

namespace {

// The registers the input and the standard are set in.
constexpr unsigned input1 = 0x02, luma = 0x09, chroma = 0x0E;
constexpr unsigned lumaBypass = 0x80;     // LUMA bit 7: chroma trap bypassed, for S-video
constexpr unsigned chromaKeep = 0x8F;     // CHROMA without the colour standard (bits 6:4)
constexpr unsigned input1Keep = 0xF0;     // INPUT1 without the mode (bits 3:0)

// One row per --standard value: `name` is what the user types, `shown` what the plan reports.
struct Standard {
  const char* name;
  int fieldRate;         // 50 or 60; 0 for automatic detection
  unsigned colour;       // CHROMA bits 6:4
  const char* shown;
};
// PAL and NTSC share colour bits 0x00 and differ only in field rate; SECAM alone has its own
// colour bits.
constexpr Standard standards[] = {
    {"pal", 50, 0x00, "PAL"},
    {"ntsc", 60, 0x00, "NTSC"},
    {"secam", 50, 0x50, "SECAM"},
    {"auto", 0, 0x00, "automatic 50/60 Hz (PAL or NTSC colour)"},
};

// The data sheet's recommended values (0x14 is reserved and never written),
// then the slicer left idle.
void AddRecommended(DecoderSetup& setup) {
  // These are starting values. SYNC, CHROMA and the VGATE registers are written again by
  // AddFieldRate, and INPUT1, LUMA and CHROMA by PlanDecoderInit.
  const std::pair<unsigned, unsigned> recommended[] = {
      {0x01, 0x08}, {0x02, 0xC0}, {0x03, 0x33}, {0x04, 0x00}, {0x05, 0x00}, {0x06, 0xE9}, {0x07, 0x0D},
      {0x08, 0x98}, {0x09, 0x01}, {0x0A, 0x80}, {0x0B, 0x47}, {0x0C, 0x40}, {0x0D, 0x00}, {0x0E, 0x01},
      {0x0F, 0x2A}, {0x10, 0x00}, {0x11, 0x0C}, {0x12, 0x01}, {0x13, 0x00}, {0x15, 0x00}, {0x16, 0x00},
      {0x17, 0x00}, {0x40, 0x20}};
  for (const auto& [reg, value] : recommended) setup.Add(reg, value);
  for (unsigned line = 0x41; line <= 0x57; ++line) setup.Add(line, 0xFF);
  // 0x5A is left out because its value depends on the field rate; AddFieldRate writes it.
  const std::pair<unsigned, unsigned> slicer[] = {{0x58, 0x40}, {0x59, 0x47}, {0x5B, 0x83}, {0x5E, 0x35}};
  for (const auto& [reg, value] : slicer) setup.Add(reg, value);
}

// Must run after AddRecommended, which would otherwise put SYNC back from 0x68 or 0x28 to 0x98. A
// rate of 0 matches neither branch and adds no writes.
void AddFieldRate(DecoderSetup& setup, int rate) {
  if (rate == 60) {
    const std::pair<unsigned, unsigned> values[] = {{0x15, 0x03}, {0x16, 0x11}, {0x17, 0x9C},
                                                    {0x08, 0x68}, {0x0E, 0x07}, {0x5A, 0x06}};
    for (const auto& [reg, value] : values) setup.Add(reg, value);
  } else if (rate == 50) {
    const std::pair<unsigned, unsigned> values[] = {{0x15, 0x37}, {0x16, 0x16}, {0x17, 0x99},
                                                    {0x08, 0x28}, {0x0E, 0x07}, {0x5A, 0x03}};
    for (const auto& [reg, value] : values) setup.Add(reg, value);
  }
  // Automatic: the recommended SYNC (AUFD set) detects the field rate.
}

}  // namespace

// Both texts are checked before `plan` is touched, so a refusal leaves the caller's plan as it
// was. `option` and `why` are set only on failure.
bool PlanDecoderInit(const std::string& standardName, const std::string& inputName, DecoderInit& plan,
                     std::string& option, std::string& why) {
  const Standard* standard = nullptr;
  for (const Standard& s : standards) {
    if (Upper(standardName) == Upper(s.name)) standard = &s;
  }
  if (standard == nullptr) {
    option = "--standard";
    why = "use pal, ntsc, secam or auto";
    return false;
  }
  // Inputs 0-3 are the composite modes 0-3; S-video inputs 0-3 are modes 6-9.
  const std::string input = Upper(inputName);
  const bool svideo = input.compare(0, 6, "SVIDEO") == 0;
  // "svideo" with no digit leaves an empty string here, which the length test refuses before
  // digit[0] is looked at.
  const std::string digit = svideo ? input.substr(6) : input;
  if (digit.size() != 1 || digit[0] < '0' || digit[0] > '3') {
    option = "--input";
    why = "use 0 to 3 (composite) or svideo0 to svideo3";
    return false;
  }
  // "2" gives mode 2, "svideo2" gives 2 + 6 = 8.
  const unsigned mode = static_cast<unsigned>(digit[0] - '0') + (svideo ? 6 : 0);

  // Starts from an empty plan, so that one used before does not keep its old writes.
  plan = DecoderInit();
  plan.standard = standard->shown;
  plan.svideo = svideo;
  plan.input = digit[0];
  DecoderSetup& setup = plan.setup;
  AddRecommended(setup);
  AddFieldRate(setup, standard->fieldRate);
  // Merges into the value the earlier steps left in `final`, so it must come after them: for secam
  // CHROMA is 0x07 from the 50 Hz set, and (0x07 & 0x8F) | 0x50 gives 0x57.
  setup.Add(chroma, (setup.final[chroma] & chromaKeep) | standard->colour);
  // INPUT1 holds 0xC0 from the recommended values, so svideo2 (mode 8) makes it 0xC8.
  setup.Add(input1, (setup.final[input1] & input1Keep) | mode);
  // S-video turns 0x01 into 0x81; composite clears bit 7 again. The 0xFF keeps the result a byte,
  // since ~lumaBypass has all the higher bits set.
  setup.Add(luma, svideo ? (setup.final[luma] | lumaBypass) : (setup.final[luma] & ~lumaBypass & 0xFF));
  return true;
}

}  // namespace vela::cli
