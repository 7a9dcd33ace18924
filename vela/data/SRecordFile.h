#ifndef VELA_DATA_SRECORDFILE_H
#define VELA_DATA_SRECORDFILE_H

#include <cstdint>
#include <iosfwd>

#include "vela/data/HexImage.h"
#include "vela/data/IntelHexFile.h"

// Whole Motorola S-record files, read into and written from a HexImage.
//
// One record per line: 'S', the type digit, a byte count, the address, the
// data and a checksum (the ones' complement of the low byte of the sum of
// count, address and data bytes), all in hexadecimal digits of either case.
// Types: S0 header (its text is skipped), S1/S2/S3 data with 16-, 24- and
// 32-bit addresses, S5/S6 the number of data records so far in 16 or 24 bits,
// S7/S8/S9 the end with a 32-, 24- or 16-bit start address. The widths may
// be mixed in one file, as srec_cat allows.

// Reads a file to its end record (S7, S8 or S9), or to its end when its last
// record is a count (srec_cat writes no end record when there is no start
// address). False at the first fault: a record that is malformed, has a
// wrong checksum or the count of another length, an unknown or reserved
// type (S4), a count record that disagrees with the data records before it,
// an address given twice, data at `limit` or above, anything but blank lines
// after the end record, or neither an end record nor a count last (a file
// cut short).
bool ReadSRecord(std::istream& is, HexImage& image, HexFileError& error, std::uint64_t limit = addressSpace);

// Writes a file as srec_cat does by default: an S0 header, data records of
// at most 16 bytes, of the narrowest type that reaches the image's highest
// address (S1, S2 or S3), the S5 or S6 count of them, and the matching end
// record (S9, S8 or S7) with start address 0.
void WriteSRecord(std::ostream& os, const HexImage& image);

#endif
