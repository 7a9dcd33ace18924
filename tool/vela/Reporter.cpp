#include "tool/vela/Reporter.h"

#include "tool/vela/Progress.h"

namespace vela::cli {

ReportBuffer::ReportBuffer(std::string name, std::FILE* out) : name(std::move(name)), out(out) {}

void ReportBuffer::Emit(const std::string& line, bool keepProgress) {
  // An error ends the progress line for good: drawn again after it, the
  // line would say the work goes on when it has failed.
  if (keepProgress) {
    SuspendProgress();
  } else {
    StopProgress();
  }
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
  if (keepProgress) ResumeProgress();
}

void ReportBuffer::Own(const std::string& text) {
  EndPending();
  Emit(name + ": " + text, false);
}

void ReportBuffer::Info(const std::string& text) {
  EndPending();
  Emit(name + ": " + text, true);
}

void ReportBuffer::EndPending() {
  if (!pending.empty()) EndLine();
}

void ReportBuffer::ReportSuppressed() {
  if (suppressed == 0) return;
  Own(std::to_string(suppressed) + " further messages like these not shown");
  suppressed = 0;
}

void ReportBuffer::EndLine() {
  std::string line;
  line.swap(pending);
  if (line.empty()) return;
  // The reporter's headers are the name and a blank ("vela MINOR ERROR: ")
  // or a colon.
  const bool headed = line.compare(0, name.size(), name) == 0 && line.size() > name.size() &&
                      (line[name.size()] == ' ' || line[name.size()] == ':');
  if (!headed) line = name + ": " + line;
  // Only minor errors come by the thousand (one per RAM byte of a faulty
  // board); a major or fatal one, or any other line, can be the one that
  // matters, and is always shown.
  const std::string minor = name + " MINOR ERROR: ";
  if (line.compare(0, minor.size(), minor) == 0) {
    if (shown >= lineLimit) {
      ++suppressed;
      return;
    }
    ++shown;
  }
  Emit(line, false);
}

int ReportBuffer::overflow(int c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  if (c == '\n') {
    EndLine();
  } else {
    pending.push_back(static_cast<char>(c));
  }
  return c;
}

std::streamsize ReportBuffer::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) overflow(static_cast<unsigned char>(s[i]));
  return n;
}

// A flush does not end a line: the reporter flushes after its header.
int ReportBuffer::sync() { return 0; }

}  // namespace vela::cli
