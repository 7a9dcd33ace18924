#include "tool/vela/DecoderRegisters.h"

#include <cctype>
#include <cstdio>

#include "vela/ports/BoardWiring.h"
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

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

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

bool DecoderRegisterWritable(unsigned subaddress) {
  const bool readOnly = subaddress == 0x00 || subaddress == decoderStatusRegister ||
                        (subaddress >= firstSlicerStatus && subaddress <= lastSlicerStatus);
  return !readOnly && !DecoderRegisterName(subaddress).empty();
}

std::vector<unsigned> DecoderWritableRegisters() {
  std::vector<unsigned> list;
  for (unsigned sub = 0; sub < 0x100; ++sub) {
    if (DecoderRegisterWritable(sub)) list.push_back(sub);
  }
  return list;
}

std::optional<unsigned> ParseHexByte(const std::string& text, std::string& why) {
  std::uint64_t value = 0;
  if (!ParseHex(text, 0xFF, value, why)) return std::nullopt;
  return static_cast<unsigned>(value);
}

std::optional<unsigned> ParseDecoderRegister(const std::string& text, std::string& why) {
  const std::string upper = Upper(text);
  for (unsigned sub = 0; sub < 0x100; ++sub) {
    const std::string name = DecoderRegisterName(sub);
    if (!name.empty() && name == upper) return sub;
  }
  std::optional<unsigned> number = ParseHexByte(text, why);
  if (!number && why == "not a hexadecimal number") why = "no register of that name, nor a hexadecimal number";
  return number;
}

bool DecoderBus::Read(unsigned first, unsigned count, unsigned char* values) {
  const unsigned char header[3] = {decoderWriteByte, static_cast<unsigned char>(first), decoderReadByte};
  return session.Board().ReadTransaction(3, header, count, values).acknowledged;
}

bool DecoderBus::Write(unsigned reg, unsigned value) {
  const unsigned char bytes[3] = {decoderWriteByte, static_cast<unsigned char>(reg), static_cast<unsigned char>(value)};
  return session.Board().WriteTransaction(3, bytes).acknowledged;
}

std::optional<std::string> ReadDecoderIdentification(DecoderBus& bus, unsigned& version) {
  constexpr unsigned idSubaddress = 0x00;
  std::string nibbles;
  for (unsigned index = 0; index < 16; ++index) {
    unsigned char value = 0;
    if (!bus.Write(idSubaddress, index) || !bus.Read(idSubaddress, 1, &value)) return std::nullopt;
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

int DecoderBus::ReportNack() {
  session.Error("the decoder does not acknowledge at " + DecoderBusAddress() + " (absent, or the bus is held?)");
  return exitBoard;
}

}  // namespace vela::cli
