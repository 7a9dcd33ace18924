#ifndef VELA_DATA_RECORDLINES_H
#define VELA_DATA_RECORDLINES_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "vela/data/IntelHexFile.h"

// What the line-per-record image formats (Intel hex, Motorola S-records)
// read alike: bounded lines, blanks around a record, the pairs of hex
// digits that make its bytes, and the error that names the line.
namespace vela::records {

// One line without its line end; false at the end of the input. A line past
// `maxLength` is cut there and `tooLong` set; the rest of it is skipped, so
// that a file without line ends is never held whole.
bool ReadLine(std::istream& is, std::string& line, std::size_t maxLength, bool& tooLong);

// `line` without the blanks (space, tab, CR, FF, VT) at either end.
std::string Trimmed(const std::string& line);

// The bytes spelt by text[from...] as pairs of hex digits of either case.
// False with `why` at an odd number of digits or at the first character that
// is no digit (counted from 1, as an editor's column).
bool DecodeHexPairs(const std::string& text, std::size_t from, std::vector<std::uint8_t>& bytes,
                    std::string& why);

// Sets `error` to `text` at `line` and gives false, for `return Fail(...)`.
bool Fail(HexFileError& error, unsigned line, std::string text);

}  // namespace vela::records

#endif
