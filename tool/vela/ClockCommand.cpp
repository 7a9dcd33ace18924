// vela clock: programs the board's clock divisor by pulse-width frames.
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
// Both limits are the last divisor of the lower band: 513 goes out whole and 514 is halved, 1026
// is halved and 1027 quartered.
constexpr std::int64_t halvedAbove = 513;
constexpr std::int64_t quarteredAbove = 1026;
// The largest divisor that still reaches a counter value of its own.
constexpr std::int64_t divisorMax = 4 * counterMax + 3;

// What the hardware really divides by. Total can be less than the divisor asked for, because
// Divide drops the remainder.
struct Division {
  std::int64_t prescale;  // 1, 2 or 4
  std::int64_t counter;   // 1 to 513
  std::int64_t Total() const { return prescale * counter; }
};

// Integer division loses the remainder: 515 becomes 2 x 257 = 514, and 1027 becomes 4 x 256 =
// 1024.
Division Divide(std::int64_t divisor, bool noPrescale) {
  Division d{1, divisor};
  if (!noPrescale && divisor > quarteredAbove) {
    // The higher limit has to be tested first, since a divisor above 1026 is also above 513.
    d = {4, divisor / 4};
  } else if (!noPrescale && divisor > halvedAbove) {
    d = {2, divisor / 2};
  }
  // Takes effect for divisors beyond the range RunClock accepts; 2055 / 4 is still 513.
  if (d.counter > counterMax) d.counter = counterMax;
  return d;
}

// The texts as typed. An empty one means not given, which is how RunClock tells the two forms of
// the command apart.
struct ClockOptions {
  std::string divisor;
  std::string frequency;
  std::string master;
  bool noPrescale = false;
};

// Whole hertz as they are, others to three decimals.
std::string Hz(double hz) {
  char text[64];
  // The cast needs a value that fits 64 bits; the frequencies passed in come from a master of at
  // most 32 bits.
  if (hz == static_cast<double>(static_cast<std::uint64_t>(hz))) {
    std::snprintf(text, sizeof text, "%.0f Hz", hz);
  } else {
    std::snprintf(text, sizeof text, "%.3f Hz", hz);
  }
  return text;
}

// The divisor whose output comes nearest `target` (the smaller one on a tie).
std::int64_t NearestDivisor(std::uint64_t master, std::uint64_t target, bool noPrescale) {
  const std::int64_t last = noPrescale ? counterMax : divisorMax;
  std::int64_t best = 1;
  double bestMiss = -1;
  // Compares the frequency each divisor really gives, after rounding. With a master of 27000000 Hz
  // and a target of 50000 Hz, 540 gives 2 x 270 and misses by 0.
  for (std::int64_t d = 1; d <= last; ++d) {
    const double miss =
        std::abs(static_cast<double>(master) / static_cast<double>(Divide(d, noPrescale).Total()) -
                 static_cast<double>(target));
    // A negative bestMiss means nothing tried yet, so divisor 1 is taken first. The strict
    // comparison keeps the smaller divisor: 541 also divides by 540, but does not replace it.
    if (bestMiss < 0 || miss < bestMiss) {
      best = d;
      bestMiss = miss;
    }
  }
  return best;
}

// Brings either form of the command down to one divisor before the board is touched, so a usage
// error sends no frames. master stays 0 when a divisor was given, and that later leaves the
// frequencies out of the line.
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
    divisor = NearestDivisor(master, target, options.noPrescale);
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
    // Numbers that fit 32 bits but not the divisor's range end here: 0, 2056, or 514 with
    // --no-prescale.
    if (value == 0 || value > static_cast<std::uint64_t>(last)) {
      return session.UsageError("DIVISOR", std::to_string(value) + " is " + range);
    }
    divisor = static_cast<std::int64_t>(value);
  }

  session.Board().ProgramDivisor(static_cast<int>(divisor), options.noPrescale ? 1 : 0);

  // The line is worked out here, not read from the board, so Divide has to agree with
  // ProgramDivisor. For 1030 it shows prescaler /4, counter 257, divides by 1028.
  const Division d = Divide(divisor, options.noPrescale);
  std::string line = "clock divisor " + std::to_string(divisor) + " sent: prescaler /" +
                     std::to_string(d.prescale) + ", counter " + std::to_string(d.counter) + ", divides by " +
                     std::to_string(d.Total());
  if (master != 0) {
    line += ": " + Hz(static_cast<double>(master) / static_cast<double>(d.Total())) + " from " +
            Hz(static_cast<double>(master));
  }
  std::printf("%s\n", line.c_str());
  return exitOk;
}

}  // namespace

void AddClockCommand(CLI::App& app, Action& action) {
  // Shared with the callback below: CLI11 fills these strings while parsing, after this function
  // has returned, and the callback reads the same object.
  auto options = std::make_shared<ClockOptions>();
  CLI::App* sub = app.add_subcommand("clock", "Program the board's clock divisor");
  sub->add_option("DIVISOR", options->divisor, "decimal, 1 to 2055 (1 to 513 with --no-prescale)");
  sub->add_flag("--no-prescale", options->noPrescale, "the counter divides alone (no /2 or /4 prescaler)");
  sub->add_option("--frequency", options->frequency, "the frequency wanted, decimal Hz (with --master)")
      ->type_name("HZ");
  sub->add_option("--master", options->master, "the board's master clock, decimal Hz")->type_name("HZ");
  sub->footer(
      "Divisors up to 513 go to the counter as they are; 514 to 1026 are halved and 1027 to 2055 quartered by "
      "the prescaler (the counter takes at most 513). With --frequency and --master, the divisor nearest the "
      "wanted frequency is sent and the frequency it gives is printed. The board sends no answer: the frames "
      "go out on the I2C lines, which must be idle.");
  OnChosen(sub, action, [options](Session& s) { return RunClock(s, *options); });
}

}  // namespace vela::cli
