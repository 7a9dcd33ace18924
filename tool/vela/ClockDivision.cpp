#include "tool/vela/ClockDivision.h"

#include <cmath>
#include <cstdio>

namespace vela::cli {

namespace {

// How far the frequency made may be from the one asked before it is
// refused.
constexpr double tolerance = 0.01;
constexpr const char* toleranceText = "1%";

// The divisors whose outputs come nearest `target` from below and from
// above (0 where the board reaches nothing on that side), the smaller
// divisor of those that divide alike.
struct Neighbours {
  std::int64_t below = 0;  // output at most the target
  std::int64_t above = 0;  // output at least the target
};

Neighbours NearestDivisors(std::uint64_t master, std::uint64_t target, bool noPrescale) {
  const std::int64_t last = noPrescale ? counterMax : divisorMax;
  Neighbours n;
  double below = -1, above = -1;
  for (std::int64_t d = 1; d <= last; ++d) {
    const double hz = OutputHz(master, d, noPrescale);
    const double t = static_cast<double>(target);
    if (hz <= t && hz > below) {
      below = hz;
      n.below = d;
    }
    if (hz >= t && (above < 0 || hz < above)) {
      above = hz;
      n.above = d;
    }
  }
  return n;
}

}  // namespace

Division Divide(std::int64_t divisor, bool noPrescale) {
  Division d{1, divisor};
  if (!noPrescale && divisor > quarteredAbove) {
    d = {4, divisor / 4};
  } else if (!noPrescale && divisor > halvedAbove) {
    d = {2, divisor / 2};
  }
  if (d.counter > counterMax) d.counter = counterMax;
  return d;
}

std::string Hz(double hz) {
  char text[64];
  if (hz == static_cast<double>(static_cast<std::uint64_t>(hz))) {
    std::snprintf(text, sizeof text, "%.0f Hz", hz);
  } else {
    std::snprintf(text, sizeof text, "%.3f Hz", hz);
  }
  return text;
}

double OutputHz(std::uint64_t master, std::int64_t divisor, bool noPrescale) {
  return static_cast<double>(master) / static_cast<double>(Divide(divisor, noPrescale).Total());
}

std::int64_t ChooseDivisor(std::uint64_t master, std::uint64_t target, bool noPrescale, std::string& refusal) {
  const Neighbours n = NearestDivisors(master, target, noPrescale);
  const auto miss = [&](std::int64_t d) {
    return d == 0 ? -1.0 : std::abs(OutputHz(master, d, noPrescale) - static_cast<double>(target));
  };
  const std::int64_t divisor = n.below == 0 || (n.above != 0 && miss(n.above) < miss(n.below)) ? n.above : n.below;
  refusal.clear();
  if (miss(divisor) > tolerance * static_cast<double>(target)) {
    const auto side = [&](std::int64_t d, const char* none) {
      return d == 0 ? std::string(none) : Hz(OutputHz(master, d, noPrescale)) + " (divisor " + std::to_string(d) + ")";
    };
    refusal = Hz(static_cast<double>(target)) + " cannot be made from " + Hz(static_cast<double>(master)) +
              " within " + toleranceText + ": the nearest below is " +
              side(n.below, "none (the board divides by no more)") + ", above " +
              side(n.above, "none (the board divides by no less)");
  }
  return divisor;
}

}  // namespace vela::cli
