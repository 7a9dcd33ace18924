#ifndef VELA_DATA_JEDECFILE_H
#define VELA_DATA_JEDECFILE_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "vela/data/XC9500Device.h"

// JEDEC fuse maps (JESD3-C) of the XC9500 family, as its fitter writes them:
//
//   free text (title, date) ... STX
//   QF69984*  QP84*  QV0*  F0*  X0*  J0 0*
//   N VERSION ...*  N DEVICE XC95108-10-PC84*  N PPMAP ...*
//   L0000000 11111111 11111111 ...*       (fuses from the given number on)
//   C1A2B*                                 (fuse checksum)
//   ETX 4C3D                               (transmission checksum)
//
// Every field ends with '*'; blanks, tabs and line ends (LF or CR-LF) may
// stand between fields and between the digits of an L field. QV, X, J, P, V
// and the other fields that do not give fuses are read and left aside.
//
// Checksums: C is the 16-bit sum of the bytes that hold the fuses, eight to a
// byte with the lowest-numbered fuse in bit 0 and the last byte padded with
// 0. The transmission checksum is the 16-bit sum of every byte from STX to
// ETX, both included, line ends as stored; 0000 means "not computed" and is
// not checked.

// Where a file is wrong: its line (counted from 1) and what is wrong.
struct JedecError {
  unsigned line = 0;
  std::string text;
};

struct JedecFile {
  std::string header;              // the text before STX, as stored
  std::string device;              // the N DEVICE name ("XC95108-10-PC84")
  std::vector<std::string> notes;  // every N field's text, in order (the DEVICE one included)
  unsigned pins = 0;               // QP; 0 when not given
  std::vector<std::uint8_t> fuses; // one 0 or 1 per fuse, QF of them; 1 is an erased fuse
  std::string lineEnd = "\r\n";    // the line end read, or the one to write
  // What the reader took although it is not quite right (a transmission
  // checksum of the text with the CRs a transfer lost), with its line;
  // empty for a file without blemish.
  std::vector<JedecError> readNotes;
};

// "FILE:LINE: what", FILE escaped as messages show outside text.
std::string JedecMessage(const std::string& fileName, const JedecError& error);

// Files are refused above this size (a whole XC95108 map is about 100 KB).
constexpr std::size_t maxJedecFileBytes = 4u << 20;

// Reads and checks a whole file: STX and ETX, every field's syntax, QF as the
// fuse count of the device named by N DEVICE (an XC9500; XL and XV parts are
// refused by name), every L fuse below QF, every fuse given or defaulted by
// F, the C checksum and the transmission checksum. False at the first fault.
bool ReadJedec(std::istream& is, JedecFile& file, JedecError& error);

// The device `file` names; null when it names none (ReadJedec refuses such a file).
const XC9500Device* JedecDevice(const JedecFile& file);

// A map of `device` with every fuse erased (1), named `deviceName` (the
// device's own name when empty).
JedecFile BlankJedec(const XC9500Device& device, const std::string& deviceName = std::string());

// The whole text of a JEDEC file that holds the fuses read back from a
// `device`, with a header saying so. Precondition: fuses has the device's
// fuse count.
std::string ReadBackJedecText(const XC9500Device& device, const std::vector<std::uint8_t>& fuses);

// The fuse checksum of a fuse list.
std::uint16_t JedecFuseChecksum(const std::vector<std::uint8_t>& fuses);

// Writes `file` in the fitter's layout: the header, STX, QF, QP (when not
// 0), QV0, F0, X0, J0 0, the notes (an N DEVICE one added when none names the
// device), every fuse in L lines (three per main-area row of 40, 38 and 30
// fuses, one per UIM row of 36, blanks between columns), C, ETX and the
// transmission checksum, each line ended by file.lineEnd.
// Precondition: file.fuses has the fuse count of its device.
void WriteJedec(std::ostream& os, const JedecFile& file);

#endif
