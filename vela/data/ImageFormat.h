#ifndef VELA_DATA_IMAGEFORMAT_H
#define VELA_DATA_IMAGEFORMAT_H

#include <cstdint>
#include <string>

#include "vela/data/HexImage.h"
#include "vela/data/IntelHexFile.h"

// The file formats a memory image is read from and written in, and the
// raw-bytes one, which needs no reader of its own.
enum class ImageFormat {
  IntelHex,
  SRecord,
  Binary,
  Unknown,  // text that is none of the above
};

// What the first bytes of a file clearly are: an Intel hex record (':' and
// hex digits), an S-record ('S' and a type digit), binary (a NUL byte, or
// more than one byte in twenty a control character other than blanks),
// else Unknown.
// For a hint when a file fails to read in the format asked for.
ImageFormat GuessImageFormat(const std::string& head);

// The raw bytes of a file placed from `at` on. False when they reach `limit`
// or beyond (nothing is stored then).
bool ReadBinary(const std::string& bytes, std::uint64_t at, HexImage& image, HexFileError& error,
                std::uint64_t limit = addressSpace);

// The bytes of [from, to) of an image that holds every one of them, as a raw
// binary file has them. Precondition: the image holds every address of the
// range.
std::string BinaryBytes(const HexImage& image, std::uint32_t from, std::uint64_t to);

#endif
