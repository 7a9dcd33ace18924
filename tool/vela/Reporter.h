#ifndef VELA_TOOL_VELA_REPORTER_H
#define VELA_TOOL_VELA_REPORTER_H

#include <cstdio>
#include <streambuf>
#include <string>

namespace vela::cli {

// Standard error as the vela program writes it: whole lines, each headed by
// the program's name. The library's reporter and std::cerr both write
// through it, so a line the library does not head itself (the fatal
// message's "Abnormal termination of program", say) gets the name put in
// front, and an empty line is dropped.
//
// A faulty board can make the library repeat a minor error for every byte
// of the RAM; past `lineLimit` minor errors the rest are counted instead of
// shown. Every other line (major and fatal errors, the library's other
// lines, the program's own lines) is always shown.
class ReportBuffer : public std::streambuf {
 public:
  static constexpr unsigned lineLimit = 20;

  explicit ReportBuffer(std::string name, std::FILE* out = stderr);

  // One line of the program's own, without its line end: an error or a
  // result, after which no progress line is drawn again.
  void Own(const std::string& text);
  // An informational line (-v): a progress line goes on after it.
  void Info(const std::string& text);
  // Minor errors not shown so far.
  unsigned Suppressed() const { return suppressed; }
  // Ends a line the library left open (its SimpleMsg texts have no line end).
  void EndPending();
  // Shows how many lines were held back, once.
  void ReportSuppressed();
  const std::string& Name() const { return name; }

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void EndLine();
  void Emit(const std::string& line, bool keepProgress);

  std::string name;
  std::FILE* out;
  std::string pending;
  unsigned shown = 0;
  unsigned suppressed = 0;
};

}  // namespace vela::cli

#endif
