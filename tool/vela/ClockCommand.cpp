// vela clock: programs the board's clock divisor by pulse-width frames.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tool/vela/Commands.h"
#include "tool/vela/Numbers.h"
#include "vela/support/Text.h"

namespace vela::cli {

namespace {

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

struct ClockOptions {
  std::string divisor;
  std::string frequency;
  std::string master;
  bool noPrescale = false;
  bool nearest = false;
};

// Whole hertz as they are, others to three decimals.
std::string Hz(double hz) {
  char text[64];
  if (hz == static_cast<double>(static_cast<std::uint64_t>(hz))) {
    std::snprintf(text, sizeof text, "%.0f Hz", hz);
  } else {
    std::snprintf(text, sizeof text, "%.3f Hz", hz);
  }
  return text;
}

// How far the frequency made may be from the one asked before it is
// refused (without --nearest).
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
    const double hz = static_cast<double>(master) / static_cast<double>(Divide(d, noPrescale).Total());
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

double OutputHz(std::uint64_t master, std::int64_t divisor, bool noPrescale) {
  return static_cast<double>(master) / static_cast<double>(Divide(divisor, noPrescale).Total());
}

int RunClock(Session& session, const ClockOptions& options) {
  const std::int64_t last = options.noPrescale ? counterMax : divisorMax;
  std::int64_t divisor = 0;
  std::uint64_t master = 0;
  if (!options.frequency.empty() || !options.master.empty()) {
    if (!options.divisor.empty()) {
      return session.UsageError("DIVISOR", "give a divisor or --frequency with --master, not both");
    }
    if (options.frequency.empty() || options.master.empty()) {
      return session.UsageError(options.frequency.empty() ? "--frequency" : "--master",
                                "--frequency and --master go together");
    }
    std::uint64_t target = 0;
    if (!session.Decimal("--frequency", options.frequency, UINT32_MAX, target)) return exitUsage;
    if (!session.Decimal("--master", options.master, UINT32_MAX, master)) return exitUsage;
    if (target == 0) return session.UsageError("--frequency", "must be above 0");
    if (master == 0) return session.UsageError("--master", "must be above 0");
    const Neighbours n = NearestDivisors(master, target, options.noPrescale);
    const auto miss = [&](std::int64_t d) {
      return d == 0 ? -1.0 : std::abs(OutputHz(master, d, options.noPrescale) - static_cast<double>(target));
    };
    divisor = n.below == 0 || (n.above != 0 && miss(n.above) < miss(n.below)) ? n.above : n.below;
    if (miss(divisor) > tolerance * static_cast<double>(target) && !options.nearest) {
      const auto side = [&](std::int64_t d, const char* none) {
        return d == 0 ? std::string(none)
                      : Hz(OutputHz(master, d, options.noPrescale)) + " (divisor " + std::to_string(d) + ")";
      };
      return session.UsageError(
          "--frequency", Hz(static_cast<double>(target)) + " cannot be made from " + Hz(static_cast<double>(master)) +
                             " within " + toleranceText + ": the nearest below is " +
                             side(n.below, "none (the board divides by no more)") + ", above " +
                             side(n.above, "none (the board divides by no less)") + "; --nearest sends the nearer");
    }
  } else {
    if (options.divisor.empty()) {
      return session.UsageError("DIVISOR", "give a divisor, or --frequency and --master");
    }
    std::uint64_t value = 0;
    const std::string range =
        "out of range (1 to " + std::to_string(last) + (options.noPrescale ? " with --no-prescale)" : ")");
    std::string why;
    if (!ParseDecimal(options.divisor, UINT32_MAX, value, why)) {
      // Too many digits is out of the divisor's range, not only of 32 bits.
      if (why.rfind("out of range", 0) == 0) why = range;
      return session.UsageError("DIVISOR", Quoted(options.divisor) + ": " + why);
    }
    if (value == 0 || value > static_cast<std::uint64_t>(last)) {
      return session.UsageError("DIVISOR", std::to_string(value) + " is " + range);
    }
    divisor = static_cast<std::int64_t>(value);
  }

  session.Board().ProgramDivisor(static_cast<int>(divisor), options.noPrescale ? 1 : 0);

  const Division d = Divide(divisor, options.noPrescale);
  std::string line = "clock divisor " + std::to_string(divisor) + " sent: prescaler /" +
                     std::to_string(d.prescale) + ", counter " + std::to_string(d.counter) + ", divides by " +
                     std::to_string(d.Total());
  // The prescaler drops the low bits of a divisor above 513.
  if (d.Total() != divisor) line += ", not " + std::to_string(divisor) + " (the nearest the prescaler gives)";
  if (master != 0) {
    line += ": " + Hz(static_cast<double>(master) / static_cast<double>(d.Total())) + " from " +
            Hz(static_cast<double>(master));
  }
  std::printf("%s\n", line.c_str());
  return exitOk;
}

}  // namespace

void AddClockCommand(CLI::App& app, Action& action) {
  auto options = std::make_shared<ClockOptions>();
  CLI::App* sub = app.add_subcommand("clock", "Program the board's clock divisor");
  sub->add_option("DIVISOR", options->divisor, "decimal, 1 to 2055 (1 to 513 with --no-prescale)");
  sub->add_flag("--no-prescale", options->noPrescale, "the counter divides alone (no /2 or /4 prescaler)");
  sub->add_option("--frequency", options->frequency, "the frequency wanted, decimal Hz (with --master)")
      ->type_name("HZ");
  sub->add_option("--master", options->master, "the board's master clock, decimal Hz")->type_name("HZ");
  sub->add_flag("--nearest", options->nearest,
                "with --frequency, send the nearest divisor even when its frequency is more than 1% off");
  sub->footer(
      "Divisors up to 513 go to the counter as they are; 514 to 1026 are halved and 1027 to 2055 quartered by "
      "the prescaler (the counter takes at most 513), which drops their low bits: the line printed says the "
      "divisor the board then divides by. With --frequency and --master, the divisor nearest the wanted frequency "
      "is sent and the frequency it gives is printed; a frequency that no divisor makes within 1% is refused, "
      "naming the nearest ones on either side, unless --nearest is given. The board sends no answer: the frames "
      "go out on the I2C lines, which must be idle.");
  OnChosen(sub, action, [options](Session& s) { return RunClock(s, *options); });
}

}  // namespace vela::cli
