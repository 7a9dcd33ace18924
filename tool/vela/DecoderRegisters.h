#ifndef VELA_TOOL_VELA_DECODERREGISTERS_H
#define VELA_TOOL_VELA_DECODERREGISTERS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vela/ports/I2CPort.h"
#include "tool/vela/Session.h"

namespace vela::cli {

// The SAA7113's registers by the names the tool gives them (after the
// functions the data sheet gives them), and the decoder's bus transactions.

// The name of a register that exists ("BRIGHTNESS" for 0x0A, "LINE02" for
// 0x41), or an empty string for a reserved subaddress.
std::string DecoderRegisterName(unsigned subaddress);
// "BRIGHTNESS (0x0A)", or "0x14" for a reserved one.
std::string DecoderRegisterLabel(unsigned subaddress);
// Registers that exist and keep what is written (not 0x00, 0x1F, 0x60-0x62).
bool DecoderRegisterWritable(unsigned subaddress);
std::vector<unsigned> DecoderWritableRegisters();

// A register given on the command line or in a file: its name in any case,
// or its number in hexadecimal, with or without 0x. nullopt with the reason.
std::optional<unsigned> ParseDecoderRegister(const std::string& text, std::string& why);
// A byte in hexadecimal, with or without 0x.
std::optional<unsigned> ParseHexByte(const std::string& text, std::string& why);

constexpr unsigned decoderStatusRegister = 0x1F;

// Register writes in order, with what each register ends up holding.
struct DecoderSetup {
  std::vector<std::pair<unsigned, unsigned>> writes;
  std::map<unsigned, unsigned> final;
  void Add(unsigned reg, unsigned value) {
    writes.emplace_back(reg, value);
    final[reg] = value;
  }
};

// The setup for a video standard (pal, ntsc, secam or auto, in any case)
// and an input (0 to 3 composite, svideo0 to svideo3): the data sheet's
// recommended values, the slicer left idle, then the field rate, the colour
// standard, the input mode and the chroma trap.
struct DecoderInit {
  const char* standard = "";  // in words: "PAL", "automatic 50/60 Hz (PAL or NTSC colour)"
  bool svideo = false;
  char input = '0';
  DecoderSetup setup;
};
// False with the option at fault ("--standard" or "--input") and the reason.
bool PlanDecoderInit(const std::string& standard, const std::string& input, DecoderInit& plan, std::string& option,
                     std::string& why);

// "I2C address 0x25": where the decoder answers, as messages name it.
std::string DecoderBusAddress();

// Bus transactions with the decoder (slave address bytes 0x4A/0x4B), each
// ended with a STOP. False when it did not acknowledge, whatever else the run
// reported before; nothing is reported, so the caller says once, in its own
// words, that the decoder is missing.
class DecoderBus {
 public:
  // On the session's board, started on the first transaction.
  explicit DecoderBus(Session& session) : session(&session) {}
  // On a board another host holds (the Python module), which reports a
  // missing decoder in its own way.
  explicit DecoderBus(I2CPort& board) : board(&board) {}
  // `count` registers from `first` on in one transaction: the subaddress
  // pointer moves on after every byte.
  bool Read(unsigned first, unsigned count, unsigned char* values);
  bool Write(unsigned reg, unsigned value);
  // The one line for a decoder that does not answer; gives exitBoard.
  // Only a session's bus reports.
  int ReportNack();
  // What that line says.
  static std::string NackText();

 private:
  I2CPort& Board();
  Session* session = nullptr;
  I2CPort* board = nullptr;
};

// The identification as drivers read it: for each index 0 to 15, write it to
// 0x00 and read 0x00 back; the low nibbles spell "1f7113d0e1000000" on a
// SAA7113, and `version` is the high nibble. The index is left at 0.
// nullopt when the decoder did not acknowledge.
std::optional<std::string> ReadDecoderIdentification(DecoderBus& bus, unsigned& version);

// The status byte 0x1F in words: "0x81: locked, 50 Hz, interlaced, ready".
std::string DescribeDecoderStatus(unsigned status);
// Locked: the horizontal and vertical loops are (bit 6 clear).
bool DecoderLocked(unsigned status);

}  // namespace vela::cli

#endif
