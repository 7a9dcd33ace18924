#include "tool/saa7113/CommandLine.h"

#include <cctype>
#include <cstdint>

#include "vela/support/Numbers.h"
#include "vela/support/Text.h"
#include "vela/support/Utils.h"

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

const char* const defaultName = "saa7113";

}  // namespace

bool ScanHex(const char* text, unsigned& value) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  // A sign may stand before the number; a negative one wraps, so -1 is 0xFFFFFFFF.
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // "0x" is a prefix only when a digit follows; "0xg" is the number 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && vela::HexDigit(p[2]) >= 0) p += 2;
  if (vela::HexDigit(*p) < 0) return false;
  std::uint32_t v = 0;
  for (; vela::HexDigit(*p) >= 0; ++p) v = static_cast<std::uint32_t>(v * 16u + static_cast<std::uint32_t>(vela::HexDigit(*p)));
  value = negative ? static_cast<std::uint32_t>(0u - v) : v;
  return true;
}

std::string ScanWord(const char* text) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  const char* end = p;
  while (*end != '\0' && !IsSpace(*end)) ++end;
  return std::string(p, end);
}

bool ParseCommandLine(int argc, const char* const* argv, ToolCommand& command) {
  if (argc < 4) return false;
  ToolCommand c;
  c.word = ScanWord(argv[1]);
  if (c.word.empty()) return false;
  if (!ScanHex(argv[2], c.subaddress) || !ScanHex(argv[3], c.data)) return false;
  // Only the low 8 bits go onto the bus.
  c.subaddress &= 0xFF;
  c.data &= 0xFF;
  command = c;
  return true;
}

// On this host argv[0] is a path with '/' separators; the file-name
// utilities know only the backslash, so the directory goes first.
std::string ProgramName(const char* argv0) {
  std::string name = argv0 != nullptr ? argv0 : "";
  auto slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty()) return defaultName;
  StripPrefix(name);
  if (name.empty()) return defaultName;
  StripSuffix(name);
  if (name.empty()) return defaultName;
  return name;
}
