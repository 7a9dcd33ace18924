/*
 * Builds the validators that refuse a bad number while the command line is parsed. Both kinds
 * share Number, which runs the given parser, adds the lower bound and words the refusal; an empty
 * string tells CLI11 that the text is good.
 */
#include "tool/vela/Numbers.h"

#include "vela/support/Text.h"

namespace vela::cli {

namespace {

using Parse = bool (*)(const std::string&, std::uint64_t, std::uint64_t&, std::string&);

CLI::Validator Number(Parse parse, bool hex, std::uint64_t max, std::uint64_t min) {
  return CLI::Validator(
      [parse, hex, max, min](std::string& text) {
        std::uint64_t value = 0;
        std::string why;
        if (parse(text, max, value, why) && value >= min) return std::string();
        // `why` is empty when the parser accepted a value below `min`: "0" with a minimum of 1
        // ends here and gets both bounds.
        if (why.empty() || (min != 0 && why.rfind("out of range", 0) == 0)) {
          // A one-digit bound reads the same in both bases.
          why = "out of range (" + (hex && min > 9 ? HexText(min) : std::to_string(min)) + " to " +
                (hex ? HexText(max) : std::to_string(max)) + ")";
        }
        return Quoted(text) + ": " + why;
      },
      "", hex ? "hexadecimal" : "decimal");
}

// Gives the decimal parser the exact signature that the Parse pointer asks for.
bool Decimal(const std::string& text, std::uint64_t max, std::uint64_t& value, std::string& why) {
  return ParseDecimal(text, max, value, why);
}

}  // namespace

CLI::Validator HexNumber(std::uint64_t max, std::uint64_t min) { return Number(ParseHex, true, max, min); }

CLI::Validator DecimalNumber(std::uint64_t max, std::uint64_t min) { return Number(Decimal, false, max, min); }

}  // namespace vela::cli
