#ifndef VELA_TOOL_VELA_IMAGEFILES_H
#define VELA_TOOL_VELA_IMAGEFILES_H

#include <cstdint>
#include <string>

#include "vela/data/HexImage.h"
#include "tool/vela/Session.h"

namespace vela::cli {

// The --format values of the RAM commands; ihex is the default.
inline const char* const imageFormatNames[] = {"ihex", "srec", "bin", "vela"};
// The help of --format and --at.
extern const char* const imageFormatHelp;
extern const char* const imageAtHelp;

// Reads and checks the whole of `path` ("-": standard input) in `format`,
// with every byte below `limit`, before anything touches the board.
// `at` places a binary file (empty: address 0); it is refused with any other
// format. False after the lines that name the fault: a file that fails in
// the format asked for and clearly is another one gets a hint naming it.
bool ReadImageFile(Session& session, const std::string& path, const std::string& format, const std::string& at,
                   std::uint64_t limit, HexImage& image);

// The bytes of a file in `format` that holds [from, to) of `image` (which
// holds every address of the range).
std::string ImageFileBytes(const std::string& format, const HexImage& image, std::uint32_t from, std::uint64_t to);

}  // namespace vela::cli

#endif
