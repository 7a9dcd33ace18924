// vela decoder get|set|dump|id: the SAA7113 video decoder on the board's I2C bus.
#include <cstdio>
#include <memory>
#include <string>

#include "tool/vela/Commands.h"

namespace vela::cli {

namespace {

// The decoder's slave address bytes (7-bit address 0x25).
constexpr unsigned char decoderWrite = 0x4A;
constexpr unsigned char decoderRead = 0x4B;
constexpr unsigned registerCount = 256;
// Subaddress 0x00: writing an index selects which identification nibble a
// read of 0x00 gives in its low half; the high half is the version.
constexpr unsigned char idSubaddress = 0x00;
constexpr unsigned idNibbles = 16;

struct DecoderOptions {
  std::string reg;
  std::string value;
};

int ReportNack(Session& session) {
  session.Error("the decoder does not acknowledge at I2C address 0x25 (absent, or the bus is held?)");
  return exitBoard;
}

// Reads `count` registers from `first` on in one transaction: the decoder's
// subaddress pointer moves on after every byte, and every byte but the last
// is acknowledged.
bool ReadRegisters(Session& session, unsigned first, unsigned count, unsigned char* values) {
  const unsigned char header[3] = {decoderWrite, static_cast<unsigned char>(first), decoderRead};
  session.Board().Read(3, header, count, values);
  return !session.Err().IsError();
}

bool WriteRegister(Session& session, unsigned reg, unsigned value) {
  const unsigned char bytes[3] = {decoderWrite, static_cast<unsigned char>(reg), static_cast<unsigned char>(value)};
  session.Board().Write(3, bytes);
  return !session.Err().IsError();
}

int RunGet(Session& session, const DecoderOptions& options) {
  std::uint64_t reg = 0;
  if (!session.Number("REG", options.reg, 0xFF, reg)) return exitUsage;
  unsigned char value = 0;
  if (!ReadRegisters(session, static_cast<unsigned>(reg), 1, &value)) return ReportNack(session);
  std::printf("0x%02x\n", value);
  return exitOk;
}

int RunSet(Session& session, const DecoderOptions& options) {
  std::uint64_t reg = 0;
  std::uint64_t value = 0;
  if (!session.Number("REG", options.reg, 0xFF, reg)) return exitUsage;
  if (!session.Number("VALUE", options.value, 0xFF, value)) return exitUsage;
  if (!WriteRegister(session, static_cast<unsigned>(reg), static_cast<unsigned>(value))) return ReportNack(session);
  return exitOk;
}

// i2cdump's byte table: a header row, then 16 registers per row in hex and
// as characters ('.' for 0x00 and 0xFF, '?' for other unprintable bytes).
void PrintTable(const unsigned char* values) {
  std::printf("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n");
  for (unsigned row = 0; row < registerCount; row += 16) {
    std::printf("%02x: ", row);
    for (unsigned i = 0; i < 16; ++i) std::printf("%02x ", values[row + i]);
    std::printf("   ");
    for (unsigned i = 0; i < 16; ++i) {
      const unsigned char c = values[row + i];
      std::putchar(c == 0x00 || c == 0xFF ? '.' : (c < 32 || c >= 127) ? '?' : c);
    }
    std::putchar('\n');
  }
}

int RunDump(Session& session) {
  unsigned char values[registerCount] = {};
  if (!ReadRegisters(session, 0, registerCount, values)) return ReportNack(session);
  PrintTable(values);
  return exitOk;
}

// The identification as drivers read it: for each index, write it to 0x00
// and read 0x00 back. The low nibbles spell "1f7113d0e1000000" on a SAA7113.
int RunId(Session& session) {
  std::string nibbles;
  unsigned version = 0;
  for (unsigned index = 0; index < idNibbles; ++index) {
    unsigned char value = 0;
    if (!WriteRegister(session, idSubaddress, index) || !ReadRegisters(session, idSubaddress, 1, &value)) {
      return ReportNack(session);
    }
    const char* digits = "0123456789abcdef";
    nibbles += digits[value & 0x0F];
    if (index == 0) version = value >> 4;
  }
  // Back to the power-on index, so a later read of 0x00 gives what it gave before.
  if (!WriteRegister(session, idSubaddress, 0)) return ReportNack(session);
  if (nibbles.compare(0, 5, "1f711") != 0) {
    session.Error("unknown decoder: identification reads \"" + nibbles + "\" (a SAA711x gives \"1f711...\")");
    return exitBoard;
  }
  std::printf("SAA711%c version %u\n", nibbles[5], version);
  return exitOk;
}

}  // namespace

void AddDecoderCommand(CLI::App& app, Action& action) {
  CLI::App* decoder = app.add_subcommand("decoder", "Read and write the SAA7113 video decoder's registers over I2C");
  decoder->require_subcommand(1);
  decoder->footer("REG and VALUE are decimal or 0x-hexadecimal, 0 to 255 (0xff).");

  auto get = std::make_shared<DecoderOptions>();
  CLI::App* getCmd = decoder->add_subcommand("get", "Print one register, e.g. 0x40");
  getCmd->add_option("REG", get->reg, "subaddress")->required();
  OnChosen(getCmd, action, [get](Session& s) { return RunGet(s, *get); });

  auto set = std::make_shared<DecoderOptions>();
  CLI::App* setCmd = decoder->add_subcommand("set", "Write one register");
  setCmd->add_option("REG", set->reg, "subaddress")->required();
  setCmd->add_option("VALUE", set->value, "byte to write")->required();
  OnChosen(setCmd, action, [set](Session& s) { return RunSet(s, *set); });

  CLI::App* dumpCmd = decoder->add_subcommand("dump", "Print all 256 registers in i2cdump's table layout");
  OnChosen(dumpCmd, action, RunDump);

  CLI::App* idCmd = decoder->add_subcommand("id", "Print the decoder's identification, e.g. SAA7113 version 1");
  OnChosen(idCmd, action, RunId);
}

}  // namespace vela::cli
