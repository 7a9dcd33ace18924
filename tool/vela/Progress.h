#ifndef VELA_TOOL_VELA_PROGRESS_H
#define VELA_TOOL_VELA_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <streambuf>
#include <string>

namespace vela::cli {

// What a progress line counts.
enum class ProgressUnit {
  Bytes,       // shown in KiB, with a rate in KiB/s
  Statements,  // shown as counts (an SVF file's statements)
  Words,       // shown as counts (a CPLD's programming words)
};

// The text of one progress line, without the carriage return: label, percent,
// done of total, rate and the time left (or, once done, the time taken).
// A `count` text, when given, follows the amount ("120 statements" beside
// the bytes of a file that give the percent).
std::string FormatProgress(const std::string& label, std::uint64_t done, std::uint64_t total, ProgressUnit unit,
                           double elapsedSeconds, const std::string& count = std::string());

// The progress text cut to `columns` characters less one (a line that
// fills the last column makes some terminals wrap): the rate and time
// parts go first, from the end, then the text is cut. 0: no limit.
std::string FitProgress(const std::string& text, unsigned columns);

// The width of the terminal on standard error: its window size, else
// COLUMNS, else 80.
unsigned TerminalColumns();

// A progress line on standard error for long work: redrawn in place at most
// ten times a second, and only when `shown` (the caller decides: a terminal,
// and no --quiet). While it is drawn, lines from the reporter clear it first
// and it is drawn again after them.
class ProgressLine {
 public:
  using Clock = std::function<double()>;  // seconds from any fixed start

  // The label heads the line; the program's name should begin it. With a
  // `countName`, a count of those ("statements") is shown beside the amount.
  ProgressLine(std::string label, std::uint64_t total, ProgressUnit unit, bool shown, std::FILE* out = stderr,
               Clock clock = {}, std::string countName = std::string(), unsigned columns = 0);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Update(std::uint64_t done);
  // The same with the count; it is formatted only when the line is drawn.
  void Update(std::uint64_t done, std::uint64_t count);
  // Draws the last state and ends the line; later updates are ignored.
  void Finish();
  // After a failure: clears the line and draws nothing more, so that the
  // message is what the terminal shows last.
  void Stop();

  // Used by the reporter around each line it writes.
  void Clear();
  void Redraw();

 private:
  void Draw(double now);

  std::string label;
  std::uint64_t total;
  ProgressUnit unit;
  bool shown;
  std::FILE* out;
  Clock clock;
  double start;
  double lastDraw = -1;
  std::uint64_t done = 0;
  std::string countName;
  std::uint64_t count = 0;
  bool drawn = false;
  bool finished = false;
  unsigned columns;  // the terminal's width the line is fitted to (0: none)
};

// The reporter's side of the line above: clear the progress line in use, if
// any, before a message, and draw it again after (an informational line) or
// never again (an error: whatever follows it is no progress).
void SuspendProgress();
void ResumeProgress();
void StopProgress();
// Clears the line in use, if any, and draws it no more: for a program that
// ends through exit() while the line is up.
void AbandonProgress();

}  // namespace vela::cli

#endif
