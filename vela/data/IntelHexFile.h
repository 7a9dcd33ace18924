#ifndef VELA_DATA_INTELHEXFILE_H
#define VELA_DATA_INTELHEXFILE_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "vela/data/HexImage.h"

// Whole Intel hex files, read into and written from a HexImage.
//
// Standard files are what every toolchain writes (objcopy, srec_cat): one
// record per line, ':' count address type data checksum, types 00 data, 01
// end of file, 02 extended segment address, 03 start segment address, 04
// extended linear address, 05 start linear address.
//
// The board's own files are read with HexRecord, as the XC95 board's download
// reads them: besides data, end and extended segment records they hold raw
// data records without checksum (a ':' record of type 4, or a record that
// begins with another character); a ':' type-4 record whose line ends in its
// Intel checksum is HexRecord's extended linear address record.
//
// Which of the two a file is, is the caller's choice; neither reader looks
// at a file to guess.

// Where a file is wrong: its line (0 for the file as a whole) and what is wrong.
struct HexFileError {
  unsigned line = 0;
  std::string text;
};

// One past the last address a hex file can reach.
constexpr std::uint64_t addressSpace = std::uint64_t{1} << 32;

// A record line longer than this is refused (the longest record is 521
// characters), so that a file without line ends is never held whole.
constexpr std::size_t maxHexLineLength = 1024;

// Reads a standard file to its end-of-file record. False at the first fault:
// a record that is malformed, has a wrong checksum or an unknown type, gives
// an address twice or beyond 32 bits, anything but blank lines after the
// end-of-file record, or no end-of-file record at all.
// Bytes at `limit` or above are refused on the line that gives them.
bool ReadIntelHex(std::istream& is, HexImage& image, HexFileError& error, std::uint64_t limit = addressSpace);

// Reads a file of the board's own records, one per line, with HexRecord. An
// extended segment address record moves the following records up by its
// segment times 16, an extended linear address record by its value times
// 65536, as the board's download does. False at the first record
// HexRecord refuses, a line with more after its record, or an address given
// twice.
bool ReadBoardHex(std::istream& is, HexImage& image, HexFileError& error, std::uint64_t limit = addressSpace);

// Writes a standard file: 16 data bytes per record at most, never across a
// 64 KB boundary, an extended linear address record wherever the upper 16
// address bits change, and the end-of-file record.
void WriteIntelHex(std::ostream& os, const HexImage& image);

// The image as the board's download takes it: data records of up to 16 bytes
// within 64 KB segments, each segment but the first opened by an extended
// segment address record. The download writes one progress mark per record;
// `markBytes`, when given, receives the data bytes behind each mark in order
// (0 for a segment record).
std::string BoardRecords(const HexImage& image, std::vector<unsigned>* markBytes = nullptr);

#endif
