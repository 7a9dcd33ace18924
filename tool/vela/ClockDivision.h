#ifndef VELA_TOOL_VELA_CLOCKDIVISION_H
#define VELA_TOOL_VELA_CLOCKDIVISION_H

#include <cstdint>
#include <string>

// The board's clock divisor, for `vela clock` and the Python module.
namespace vela::cli {

// The board's prescaler, as ProgramDivisor applies it: divisors up to 513 go
// to the counter as they are, 514 to 1026 are halved, 1027 and up quartered;
// the counter takes at most 513. Without the prescaler the counter alone
// divides, up to 513.
constexpr std::int64_t counterMax = 513;
constexpr std::int64_t halvedAbove = 513;
constexpr std::int64_t quarteredAbove = 1026;
// The largest divisor that still reaches a counter value of its own.
constexpr std::int64_t divisorMax = 4 * counterMax + 3;

struct Division {
  std::int64_t prescale;  // 1, 2 or 4
  std::int64_t counter;   // 1 to 513
  std::int64_t Total() const { return prescale * counter; }
};

Division Divide(std::int64_t divisor, bool noPrescale);

// Whole hertz as they are, others to three decimals: "1000 Hz".
std::string Hz(double hz);

double OutputHz(std::uint64_t master, std::int64_t divisor, bool noPrescale);

// The divisor whose output comes nearest `target` Hz from `master` Hz. When
// that output is more than 1% off, `refusal` says so, naming the nearest
// divisors below and above (a caller refuses it unless asked for the
// nearest); otherwise it is left empty.
std::int64_t ChooseDivisor(std::uint64_t master, std::uint64_t target, bool noPrescale, std::string& refusal);

}  // namespace vela::cli

#endif
