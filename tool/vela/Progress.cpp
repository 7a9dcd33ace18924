/*
 * Formats a one-line progress report and keeps it redrawn in place on a stream. An update stores
 * the new amount and, once the redraw interval has passed, sends it through formatting, fitting to
 * the width and the write. One shared pointer holds the line in use, so code that prints messages
 * can clear it and bring it back without knowing the object. A finished or stopped line gives up
 * that pointer and draws no more; a hidden one never takes it.
 */
#include "tool/vela/Progress.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "vela/support/Numbers.h"

namespace vela::cli {

namespace {

constexpr double redrawInterval = 0.1;  // at most ten redraws a second

// The one line drawn now; the reporter reaches it through Suspend/Resume.
ProgressLine* activeLine = nullptr;

double SteadySeconds() {
  using namespace std::chrono;
  // The steady clock never steps back, so a change of the system time can't distort the rate or
  // the redraw interval.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Amount(std::uint64_t n, ProgressUnit unit) {
  char text[32];
  if (unit == ProgressUnit::Bytes) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(n) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
  }
  return text;
}

std::string Duration(double seconds) {
  // Rounding comes before the split, so 59.6 s becomes 60 and prints as 1:00, never 0:60; 3725 s
  // prints as 1:02:05.
  const auto whole = static_cast<unsigned long long>(std::llround(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string FormatProgress(const std::string& label, std::uint64_t done, std::uint64_t total, ProgressUnit unit,
                           double elapsedSeconds, const std::string& count) {
  if (done > total) done = total;
  const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
  char head[16];
  std::snprintf(head, sizeof head, "%3u%%", percent);
  std::string line = label + " " + head + " " + Amount(done, unit) + " of " + Amount(total, unit);
  if (unit == ProgressUnit::Statements) line += " statements";
  if (unit == ProgressUnit::Words) line += " words";
  if (!count.empty()) line += ", " + count;
  // Both must be above 0: the rate divides by the elapsed time, and the time left divides by the
  // rate. With 1024 of 4096 bytes after 2 s the rate shows as 0.5 KiB/s, and 3072 / 512 gives 0:06
  // left.
  if (elapsedSeconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / elapsedSeconds;
    char text[48];
    if (unit == ProgressUnit::Bytes) {
      std::snprintf(text, sizeof text, ", %.1f KiB/s", rate / 1024.0);
    } else {
      std::snprintf(text, sizeof text, ", %.0f/s", rate);
    }
    line += text;
    if (done < total) {
      line += ", " + Duration(static_cast<double>(total - done) / rate) + " left";
    } else {
      line += ", " + Duration(elapsedSeconds) + " taken";
    }
  }
  return line;
}

std::string FitProgress(const std::string& text, unsigned columns) {
  if (columns == 0) return text;
  const std::size_t room = columns > 1 ? columns - 1 : 1;
  std::string fitted = text;
  // The parts after the amount, from the last: time, rate, count.
  const std::size_t amountEnd = fitted.find(", ");
  // Drops one trailing part a pass and stops at the first comma, which the next step handles. A
  // 54-character line whose rate and time take 11 characters each loses the time in 50 columns (43
  // left) and the rate too in 40 (32 left).
  while (fitted.size() > room) {
    const std::size_t comma = fitted.rfind(", ");
    if (comma == std::string::npos || comma < amountEnd || comma == amountEnd) break;
    fitted.erase(comma);
  }
  if (fitted.size() > room && amountEnd != std::string::npos) fitted.erase(amountEnd);
  if (fitted.size() > room) fitted.erase(room);
  return fitted;
}

unsigned TerminalColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return static_cast<unsigned>(width);
  }
#else
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  if (const char* env = std::getenv("COLUMNS")) {
    std::uint64_t value = 0;
    std::string why;
    if (ParseDecimal(env, 9999, value, why, LeadingZeros::Allowed) && value > 0) return static_cast<unsigned>(value);
  }
  return 80;
}

// The clock member is declared before start, so start can already call it; this->clock is needed
// because the parameter of the same name may have been moved from.
ProgressLine::ProgressLine(std::string label, std::uint64_t total, ProgressUnit unit, bool shown, std::FILE* out,
                           Clock clock, std::string countName, unsigned columns)
    : label(std::move(label)),
      total(total),
      unit(unit),
      shown(shown),
      out(out),
      clock(clock ? std::move(clock) : Clock(SteadySeconds)),
      start(this->clock()),
      countName(std::move(countName)),
      columns(columns) {
  if (!shown) return;
  activeLine = this;
  Draw(start);
}

ProgressLine::~ProgressLine() {
  Finish();
  if (activeLine == this) activeLine = nullptr;
}

// The amount is stored even when the redraw is skipped, so the next draw, Finish's included, shows
// the latest state.
void ProgressLine::Update(std::uint64_t newDone) {
  if (!shown || finished) return;
  done = newDone;
  const double now = clock();
  if (now - lastDraw >= redrawInterval) Draw(now);
}

void ProgressLine::Update(std::uint64_t newDone, std::uint64_t newCount) {
  count = newCount;
  Update(newDone);
}

// Draws whatever the interval says, so the final amount is shown. Resetting drawn keeps a later
// Clear from wiping the line that follows.
void ProgressLine::Finish() {
  if (!shown || finished) return;
  Draw(clock());
  std::fputc('\n', out);
  std::fflush(out);
  finished = true;
  drawn = false;
  if (activeLine == this) activeLine = nullptr;
}

// Writes no newline: the cursor stays at the start of the emptied line, where the error message
// can go.
void ProgressLine::Stop() {
  if (!shown || finished) return;
  Clear();
  finished = true;
  if (activeLine == this) activeLine = nullptr;
}

void ProgressLine::Draw(double now) {
  // Carriage return, the line, then erase whatever a longer earlier line left.
  const std::string counted = countName.empty() ? std::string() : std::to_string(count) + " " + countName;
  const std::string text =
      "\r" + FitProgress(FormatProgress(label, done, total, unit, now - start, counted), columns) + "\x1b[K";
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  lastDraw = now;
  drawn = true;
}

void ProgressLine::Clear() {
  if (!drawn) return;
  std::fputs("\r\x1b[K", out);
  std::fflush(out);
  drawn = false;
}

// Skips the interval check, since a line just cleared would otherwise stay blank until a later
// update.
void ProgressLine::Redraw() {
  if (shown && !finished) Draw(clock());
}

void SuspendProgress() {
  if (activeLine != nullptr) activeLine->Clear();
}

void ResumeProgress() {
  if (activeLine != nullptr) activeLine->Redraw();
}

void StopProgress() {
  if (activeLine != nullptr) activeLine->Stop();
}

// exit() doesn't destroy automatic objects, so no ProgressLine destructor would tidy the terminal;
// the text is wiped here instead.
void AbandonProgress() {
  SuspendProgress();
  activeLine = nullptr;
}

}  // namespace vela::cli
