#ifndef VELA_SUPPORT_VELAERROR_H
#define VELA_SUPPORT_VELAERROR_H

#include <ostream>
#include <string>

enum VelaErrorSeverity : int {
  VelaErrorMin = 0,
  VelaErrorNone = 1,
  VelaErrorMinor = 2,
  VelaErrorMajor = 3,
  VelaErrorFatal = 4,
  VelaErrorMax = 5
};

// The error reporter: an output stream sharing the buffer of the stream it is
// built on. SetSeverity writes the header (program name and severity), the
// caller writes the text with the usual insertions, EndMsg counts the message.
// Ending a fatal message ends the program with exit status 1.
class VelaError : public std::ostream {
 public:
  explicit VelaError(std::ostream& s);
  virtual ~VelaError();

  void SetSeverity(VelaErrorSeverity s);
  VelaErrorSeverity GetSeverity() const { return severity; }
  void EndMsg();
  void SimpleMsg(VelaErrorSeverity s, const std::string& msg);

  int GetNumErrors(VelaErrorSeverity s) const;
  void SetNumErrors(VelaErrorSeverity s, int n);
  bool IsError() const;

  void SetName(const std::string& newName) { name = newName; }
  std::string& GetName() { return name; }

  // Replaces the exit(1) that ends a fatal message, for a host that must
  // outlive one: a fuzz build, so that the fuzzer survives it, and the Python
  // module, which turns the message into an exception. An ending that returns
  // makes EndMsg return, and the caller then takes its "reporter returned"
  // path. Null puts the exit back.
  using FatalEnding = void (*)();
  static void SetFatalEnding(FatalEnding ending);

 private:
  int numErrors[VelaErrorMax];
  VelaErrorSeverity severity;
  std::string name;
};

#endif
