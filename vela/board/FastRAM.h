#ifndef VELA_BOARD_FASTRAM_H
#define VELA_BOARD_FASTRAM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>

#include "vela/board/XC95Port.h"
#include "vela/data/HexImage.h"

// RAM transfers on an XC95 board through the fast JTAG shifter, beside the
// board's own DownloadRAM/UploadRAM (which keep their port traffic). The
// same boundary-scan patterns reach the RAM pins, with fewer clocks and
// reads:
//   - a byte written is three scans (address and data with WE high, WE low,
//     WE high), so the address never changes in the update that moves WE;
//     nothing is read from TDO;
//   - a byte read is one scan: the scan that drives the next address shifts
//     out what Capture-DR sampled at the one before, and only the 17 address
//     and 8 data sample cells are read from TDO. A sampled address other
//     than the one driven is a minor error with the board's own message
//     ("specified memory address = ... but actual address = ..."), and the
//     byte reads as 0xFF.
// A transfer identifies the chip first when the board has not been
// initialised, and always ends as the board's do: the RAM deselected, the
// TAP reset (which ends EXTEST and gives the pins back to the CPLD's logic).

// Called after each byte with the number of bytes done so far in the call;
// returning false stops the transfer after that byte (it still ends as
// above).
using RAMProgress = std::function<bool(std::uint64_t bytesDone)>;

// What a transfer did: the bytes written or read, and whether it ran to the
// end (false when the progress callback stopped it or the board could not be
// initialised).
struct RAMTransferResult {
  std::uint64_t bytesDone = 0;
  bool complete = false;
};

// Writes `count` bytes to the RAM from `address` on; address + count must
// not pass XC95Port::ramEnd.
RAMTransferResult FastWriteRAM(XC95Port& board, std::uint32_t address, const std::uint8_t* bytes,
                               std::size_t count, const RAMProgress& progress = {});
// Reads `count` bytes from `address` on into `bytes`; the same bounds.
RAMTransferResult FastReadRAM(XC95Port& board, std::uint32_t address, std::uint8_t* bytes, std::size_t count,
                              const RAMProgress& progress = {});

// Every run of an image, in address order, in one transfer; the image must
// lie below XC95Port::ramEnd. Progress counts the image's bytes.
RAMTransferResult FastWriteImage(XC95Port& board, const HexImage& image, const RAMProgress& progress = {});
// RAM[from, to) into `image` (which is cleared first); to <= ramEnd.
RAMTransferResult FastReadImage(XC95Port& board, std::uint32_t from, std::uint32_t to, HexImage& image,
                                const RAMProgress& progress = {});

// Hex records, as the board's download reads them (its own records: data,
// extended segment and extended linear address records, read with
// HexRecord) into the RAM. A record the reader refuses, or one reaching past
// the RAM, is a major error naming its line, and nothing is written.
RAMTransferResult FastDownloadRAM(XC95Port& board, std::istream& is, const RAMProgress& progress = {});
// RAM[from, to) as a standard Intel hex file (16-byte records, extended
// linear address records, end-of-file record).
RAMTransferResult FastUploadRAM(XC95Port& board, std::ostream& os, std::uint32_t from, std::uint32_t to,
                                const RAMProgress& progress = {});

#endif
