#ifndef VELA_SUPPORT_TEXT_H
#define VELA_SUPPORT_TEXT_H

#include <string>

namespace vela {

// Text that came from outside (a setting, a path, a word of a file) as a
// message shows it, so that a message stays one line of valid UTF-8 and
// cannot steer the terminal: valid UTF-8 is kept as it is, but the control
// characters (C0, DEL and the C1 code points U+0080 to U+009F) are written as
// \xHH, byte by byte, and so is every byte that is not part of a valid UTF-8
// sequence (a stray continuation byte, an overlong form, a surrogate, a
// sequence cut short, raw bytes of a binary file).
std::string Escaped(const std::string& text);

// `text` escaped and in double quotes, the way messages name a path or a word.
std::string Quoted(const std::string& text);

}  // namespace vela

#endif
