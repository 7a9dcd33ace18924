/*
 * Escapes control bytes one at a time; other bytes, backslashes included, pass unchanged.
 */
#include "driver/SettingText.h"

namespace vela {

std::string SettingText(const std::string& value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : value) {
    // Where char is signed, UTF-8 bytes would otherwise be negative and pass for control
    // characters.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace vela
