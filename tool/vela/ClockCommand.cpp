// vela clock: programs the board's clock divisor by pulse-width frames.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tool/vela/ClockDivision.h"
#include "tool/vela/Commands.h"
#include "tool/vela/Numbers.h"
#include "vela/support/Text.h"

namespace vela::cli {

namespace {

// Numbers stay as text until RunClock parses them, because the divisor's limit depends on
// noPrescale. An empty string stands for an option that was not given.
struct ClockOptions {
  std::string divisor;
  std::string frequency;
  std::string master;
  bool noPrescale = false;
  bool nearest = false;
};

// Finds the divisor in one of two ways, from DIVISOR or from the two frequencies, then programs it
// and prints what it amounts to. Every refusal returns before ProgramDivisor, so a usage error
// sends no frame.
int RunClock(Session& session, const ClockOptions& options) {
  const std::int64_t last = options.noPrescale ? counterMax : divisorMax;
  std::int64_t divisor = 0;
  // Stays 0 when DIVISOR is given; the printed line relies on that to leave out the frequencies.
  std::uint64_t master = 0;
  // Either option alone enters this branch, so a missing partner is reported instead of being
  // ignored.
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
    // The Decimal calls bound the numbers only from above, so zero is refused here, before either
    // number reaches ChooseDivisor.
    if (target == 0) return session.UsageError("--frequency", "must be above 0");
    if (master == 0) return session.UsageError("--master", "must be above 0");
    std::string refusal;
    // The divisor is used even when a refusal is set, if --nearest allows it. With a 10 MHz master
    // and 3 MHz wanted, the nearest divisor is 3; it gives 3.33 MHz, about 11% off, so it goes out
    // only with --nearest.
    divisor = ChooseDivisor(master, target, options.noPrescale, refusal);
    if (!refusal.empty() && !options.nearest) {
      return session.UsageError("--frequency", refusal + "; --nearest sends the nearer");
    }
  } else {
    if (options.divisor.empty()) {
      return session.UsageError("DIVISOR", "give a divisor, or --frequency and --master");
    }
    std::uint64_t value = 0;
    const std::string range =
        "out of range (1 to " + std::to_string(last) + (options.noPrescale ? " with --no-prescale)" : ")");
    std::string why;
    // The 32-bit limit serves the parsing alone. 3000 parses and fails the range test below, while
    // 5000000000 fails here; both messages end in the same range text.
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

  // On the DIVISOR path the range check above makes the narrowing to int lossless.
  session.Board().ProgramDivisor(static_cast<int>(divisor), options.noPrescale ? 1 : 0);

  // Worked out here for the printed line, since the board reports nothing back. For example, 515
  // is halved to 257, so the total is 514 and the line adds "not 515".
  const Division d = Divide(divisor, options.noPrescale);
  std::string line = "clock divisor " + std::to_string(divisor) + " sent: prescaler /" +
                     std::to_string(d.prescale) + ", counter " + std::to_string(d.counter) + ", divides by " +
                     std::to_string(d.Total());
  // The prescaler drops the low bits of a divisor above 513.
  if (d.Total() != divisor) line += ", not " + std::to_string(divisor) + " (the nearest the prescaler gives)";
  // Divides by the total really in effect, not by the divisor sent, so the frequency shown
  // includes the prescaler's rounding.
  if (master != 0) {
    line += ": " + Hz(static_cast<double>(master) / static_cast<double>(d.Total())) + " from " +
            Hz(static_cast<double>(master));
  }
  std::printf("%s\n", line.c_str());
  return exitOk;
}

}  // namespace

void AddClockCommand(CLI::App& app, Action& action) {
  // CLI11 writes into these fields while parsing, after this function has returned. The action's
  // lambda holds a copy of the shared pointer, which keeps them alive until the command runs.
  auto options = std::make_shared<ClockOptions>();
  CLI::App* sub = app.add_subcommand("clock", "Program the board's clock divisor");
  // Its range depends on --no-prescale, and is checked when the command runs.
  sub->add_option("DIVISOR", options->divisor, "decimal, 1 to 2055 (1 to 513 with --no-prescale)")
      ->check(CLI::Validator(
          [](std::string& text) {
            // An empty result means accepted. A number too long even for 64 bits passes, so that
            // RunClock can refuse it with the range that applies; text that is no number is
            // stopped here.
            std::uint64_t value = 0;
            std::string why;
            const bool number = ParseDecimal(text, UINT64_MAX, value, why) || why.rfind("out of range", 0) == 0;
            return number ? std::string() : Quoted(text) + ": " + why;
          },
          "", "decimal"));
  sub->add_flag("--no-prescale", options->noPrescale, "the counter divides alone (no /2 or /4 prescaler)");
  sub->add_option("--frequency", options->frequency, "the frequency wanted, decimal Hz (with --master)")
      ->type_name("HZ")
      ->check(DecimalNumber(UINT32_MAX));
  sub->add_option("--master", options->master, "the board's master clock, decimal Hz")
      ->type_name("HZ")
      ->check(DecimalNumber(UINT32_MAX));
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
