#ifndef VELA_SUPPORT_TEXT_H
#define VELA_SUPPORT_TEXT_H

#include <string>

namespace vela {

// Text that came from outside (a setting, a path, a word of a file) as a
// message shows it: every control character (C0, DEL and the C1 bytes 0x80 to
// 0x9F) is written as \xHH, so a message stays one line and cannot steer the
// terminal. Every other byte is kept.
std::string Escaped(const std::string& text);

// `text` escaped and in double quotes, the way messages name a path or a word.
std::string Quoted(const std::string& text);

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int HexDigit(char c);

}  // namespace vela

#endif
