// The Python module vela (its compiled part, vela._vela): the board, its
// RAM, the CPLD, the decoder, the clock and the JTAG chain, as a script
// reaches them. A thin layer over the library and the vela program's own
// helpers: each call checks its arguments, releases the GIL, runs the
// library's operation on the board and turns what the library reported
// into a return value or a vela.Error.
//
// The library reports through a VelaError; here that reporter writes into a
// buffer, and its lines become the exception's. Its fatal messages would end
// the process: the module makes them return instead, and the library then
// leaves the operation by its "reporter returned" road.
//
// Ctrl-C: while an operation runs on the main thread, SIGINT only sets the
// library's stop flag, which the RAM transfers and the SVF players look at
// between bytes and statements. The work ends at that safe point with the
// TAP reset, Python's own handler comes back, and the signal is handed to
// it: KeyboardInterrupt, as after any other Ctrl-C.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "vela/board/FastRAM.h"
#include "vela/board/IdentifyChip.h"
#include "vela/board/StandardSVF.h"
#include "vela/board/XC9500Programmer.h"
#include "vela/data/HexImage.h"
#include "vela/data/ImageFormat.h"
#include "vela/data/IntelHexFile.h"
#include "vela/data/JedecFile.h"
#include "vela/data/SRecordFile.h"
#include "vela/driver/PortDriver.h"
#include "vela/ports/BoardWiring.h"
#include "vela/ports/I2CPort.h"
#include "vela/ports/JTAGShifter.h"
#include "vela/startup/BackendStart.h"
#include "vela/startup/PortSetting.h"
#include "vela/support/FileReplacement.h"
#include "vela/support/Interrupt.h"
#include "vela/support/Report.h"
#include "vela/support/Text.h"
#include "tool/vela/BoardChecks.h"
#include "tool/vela/ClockDivision.h"
#include "tool/vela/DecoderRegisters.h"
#include "tool/vela/ImageFiles.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

using vela::PortDriver;
using vela::ScopedPortDriver;

constexpr std::uint32_t ramSize = XC95Port::ramEnd;
// Nothing a board file is read from comes near this: a whole RAM is about
// 360 KB of Intel hex, a whole XC95108 map about 100 KB.
constexpr std::uint64_t maxInputBytes = 256u << 20;
// The longest scan the jtag calls shift: longer than any register of the
// family, short enough that a wrong length is not a minute of clocking.
constexpr unsigned maxScanBits = 65536;

// What a failure is, for the exception class it raises. Usage: an argument
// no call can take; File: a file that cannot be read, parsed or written;
// Port: a port that cannot be opened; Board: the board answered wrongly;
// Verify: what was read back differs from what was asked for.
enum class Fault { Usage, File, Port, Board, Verify };

// Thrown inside, with the GIL released or not, and raised as the vela
// exception at the module's edge.
struct Failure {
  Fault fault;
  std::string text;
  std::vector<std::string> lines;  // what the library reported during the call
};

// Collects what the board's reporter writes.
class Collected : public std::streambuf {
 public:
  std::string Take() {
    std::string text;
    text.swap(buffer);
    return text;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) buffer.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    buffer.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::string buffer;
};

// The library's lines without the reporter's header: "FILE:3: what".
std::vector<std::string> MessageLines(const std::string& text, const std::string& name) {
  static const char* const headers[] = {" FATAL ERROR: ", " MAJOR ERROR: ", " MINOR ERROR: ", ": "};
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size(), name) == 0) {
      for (const char* header : headers) {
        const std::string h = header;
        if (line.compare(name.size(), h.size(), h) == 0) {
          line = line.substr(name.size() + h.size());
          break;
        }
      }
    }
    if (line == "Abnormal termination of program" || line.empty()) continue;
    lines.push_back(line);
  }
  return lines;
}

void ReturnFromFatal() {}

std::string Hex(std::uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// The board as the vela program builds it: an I2C master is a whole XC95
// board as well.
struct WholeBoard final : I2CPort {
  using I2CPort::I2CPort;
};

// SIGINT while an operation runs: the library's stop flag, and a note that
// it was the signal (a callback's exception sets the flag too).
volatile std::sig_atomic_t sigintCame = 0;
void OnSigint(int) {
  sigintCame = 1;
  vela::RequestInterrupt();
}

class SigintScope {
 public:
  // With the GIL held: only the main thread takes Ctrl-C over, and only
  // from a Python-level handler (a SIGINT the script ignores stays ignored).
  SigintScope() {
    vela::ClearInterrupt();
    sigintCame = 0;
    py::module_ threading = py::module_::import("threading");
    if (!threading.attr("current_thread")().is(threading.attr("main_thread")())) return;
    py::module_ signal = py::module_::import("signal");
    py::object handler = signal.attr("getsignal")(signal.attr("SIGINT"));
    if (handler.is_none() || !PyCallable_Check(handler.ptr())) return;
    struct sigaction action {};
    action.sa_handler = OnSigint;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends a process that no longer answers, as in vela.
    action.sa_flags = SA_RESETHAND;
    installed = sigaction(SIGINT, &action, &saved) == 0;
  }
  ~SigintScope() { Restore(); }
  SigintScope(const SigintScope&) = delete;
  SigintScope& operator=(const SigintScope&) = delete;

  // Python's handler back; true when a SIGINT came meanwhile (the flag is
  // cleared for the next operation).
  bool End() {
    Restore();
    const bool came = sigintCame != 0;
    sigintCame = 0;
    vela::ClearInterrupt();
    return came;
  }

 private:
  void Restore() {
    if (installed) sigaction(SIGINT, &saved, nullptr);
    installed = false;
  }
  struct sigaction saved {};
  bool installed = false;
};

// The one board a process may hold: the port driver is process-wide.
class Board;
Board* openBoard = nullptr;

class Board {
 public:
  explicit Board(const std::optional<std::string>& port);
  ~Board() { Release(); }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Releases the port; the simulated board writes its state file then.
  void Close();
  bool Closed() const { return !board; }
  const std::string& Description() const { return description; }

  // Runs `work` on the board with the GIL released, Ctrl-C taken as a
  // stop, and the board's lock held. `work` gives a value that needs no
  // Python object.
  template <typename Work>
  auto Run(Work&& work) -> decltype(work(std::declval<WholeBoard&>()));

  // A failure with what the library reported during the call.
  [[noreturn]] void Fail(Fault fault, const std::string& text) {
    throw Failure{fault, text, MessageLines(collected.Take(), name)};
  }
  VelaError& Err() { return *err; }
  int Count(VelaErrorSeverity s) const { return err->GetNumErrors(s); }

  // Called from the library's progress hooks (GIL released): runs the
  // Python callable with the GIL, at most `steps` times over a total plus
  // the last, and says whether the work may go on. An exception in the
  // callable stops the work and is raised once it has ended.
  template <typename... Args>
  bool Callback(const py::object& callable, Args&&... args);
  bool Stopping() const { return vela::Interrupted() || callbackError != nullptr; }

 private:
  void Release();
  const std::string name = "vela";
  Collected collected;
  std::unique_ptr<VelaError> err;
  std::unique_ptr<PortDriver> driver;
  std::unique_ptr<ScopedPortDriver> route;
  std::optional<WholeBoard> board;
  std::string description;
  std::mutex lock;
  std::exception_ptr callbackError;
};

Board::Board(const std::optional<std::string>& port) {
  if (openBoard != nullptr) {
    throw Failure{Fault::Port, "a board is open already in this process (the port is the process's): close it first", {}};
  }
  std::ostream stream(&collected);
  err = std::make_unique<VelaError>(stream);
  err->SetName(name);
  vela::SetProcessReporter(err.get());
  const char* value = port ? port->c_str() : std::getenv("VELA_PORT");
  vela::PortSetting setting;
  std::string error;
  if (vela::ParsePortSetting(value, setting, error)) {
    driver = vela::MakeBackend(setting, vela::LinuxPpdevSystem(), vela::LinuxDirectIoSystem(), error);
  }
  if (driver == nullptr) {
    vela::SetProcessReporter(nullptr);
    // The errors name the variable; with the argument given, name that.
    const std::string variable = "VELA_PORT";
    if (port && error.compare(0, variable.size(), variable) == 0) error = "port" + error.substr(variable.size());
    throw Failure{Fault::Port, error, MessageLines(collected.Take(), name)};
  }
  route = std::make_unique<ScopedPortDriver>(*driver);
  board.emplace(err.get(), vela::wiring::portNum, vela::wiring::sclPos, vela::wiring::sdawPos, vela::wiring::sdarPos,
                vela::wiring::busDelay);
  description = setting.Text();
  openBoard = this;
}

void Board::Release() {
  if (!board) return;
  board.reset();
  route.reset();
  driver.reset();
  vela::SetProcessReporter(nullptr);
  if (openBoard == this) openBoard = nullptr;
}

void Board::Close() {
  if (!board) return;
  const int before = Count(VelaErrorMajor) + Count(VelaErrorFatal);
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> hold(lock);
    Release();
  }
  if (Count(VelaErrorMajor) + Count(VelaErrorFatal) != before) {
    Fail(Fault::File, "the board was closed, but its state was not saved");
  }
}

template <typename Work>
auto Board::Run(Work&& work) -> decltype(work(std::declval<WholeBoard&>())) {
  using Result = decltype(work(std::declval<WholeBoard&>()));
  if (!board) throw Failure{Fault::Usage, "the board is closed", {}};
  SigintScope sigint;
  std::exception_ptr failure;
  std::optional<Result> result;
  const int fatalBefore = Count(VelaErrorFatal);
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> hold(lock);
    collected.Take();
    callbackError = nullptr;
    try {
      if (!board) throw Failure{Fault::Usage, "the board is closed", {}};
      result.emplace(work(*board));
      // A fatal message the work did not turn into a failure of its own.
      if (Count(VelaErrorFatal) != fatalBefore) Fail(Fault::File, "the operation was abandoned");
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (sigint.End()) {
    // The work has stopped at its safe point: Python's handler gets the
    // signal (the default one raises KeyboardInterrupt), with how far the
    // work came as a note when the library said it.
    callbackError = nullptr;
    PyErr_SetInterruptEx(SIGINT);
    if (PyErr_CheckSignals() != 0) {
      py::error_already_set raised;
      try {
        if (failure) std::rethrow_exception(failure);
      } catch (const Failure& f) {
        std::string note = f.text;
        for (const std::string& line : f.lines) note += "\n" + line;
        if (py::hasattr(raised.value(), "add_note")) raised.value().attr("add_note")(note);
      } catch (...) {
      }
      throw raised;
    }
  }
  if (callbackError) {
    std::exception_ptr raised = callbackError;
    callbackError = nullptr;
    std::rethrow_exception(raised);
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

template <typename... Args>
bool Board::Callback(const py::object& callable, Args&&... args) {
  if (Stopping()) return false;
  if (callable.is_none()) return true;
  py::gil_scoped_acquire gil;
  try {
    callable(std::forward<Args>(args)...);
  } catch (...) {
    callbackError = std::current_exception();
    // Every safe point of the library sees the stop, those of work that
    // takes no answer from its callback (the CPLD programmer) too.
    vela::RequestInterrupt();
    return false;
  }
  return !Stopping();
}

// Calls a progress callable once every hundredth of the total, and at the end.
class Throttle {
 public:
  explicit Throttle(std::uint64_t total) : step(total / 100 == 0 ? 1 : total / 100), total(total) {}
  bool Due(std::uint64_t done) {
    if (done != total && done < next) return false;
    next = done + step;
    return true;
  }

 private:
  std::uint64_t step;
  std::uint64_t total;
  std::uint64_t next = 0;
};

// What a file holds, read whole before the board is touched.
std::string ReadFile(const std::string& path, std::uint64_t limit) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) throw Failure{Fault::File, vela::Escaped(path) + ": is a folder", {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{Fault::File, vela::Escaped(path) + ": cannot open: " + std::strerror(errno), {}};
  std::string bytes;
  char chunk[65536];
  while (in) {
    in.read(chunk, sizeof chunk);
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > limit) throw Failure{Fault::File, vela::Escaped(path) + ": too large for a board file", {}};
  }
  if (in.bad()) throw Failure{Fault::File, vela::Escaped(path) + ": read error", {}};
  return bytes;
}

// A file written whole through the toolkit's one replacement; checked
// before the work that makes its contents.
class OutFile {
 public:
  explicit OutFile(std::string path) : path(std::move(path)) {
    std::string reason;
    if (this->path.empty()) throw Failure{Fault::Usage, "an empty file name", {}};
    if (!file.Prepare(this->path, reason)) throw Failure{Fault::File, vela::Escaped(this->path) + ": " + reason, {}};
  }
  void Commit(const std::string& contents) {
    std::string reason;
    if (!file.Commit(contents, reason)) {
      throw Failure{Fault::File, vela::Escaped(path) + ": " + file.FailedStep() + ": " + reason + "; not written", {}};
    }
  }

 private:
  std::string path;
  vela::FileReplacement file;
};

// bytes, bytearray or anything else bytes() takes a buffer of.
std::string BytesOf(const py::object& data) {
  return py::bytes(py::module_::import("builtins").attr("bytes")(data));
}

std::string PathOf(const py::object& path) {
  const std::string name = py::str(py::module_::import("os").attr("fspath")(path));
  // The system would take the name only up to the NUL: another file.
  if (name.find('\0') != std::string::npos) throw Failure{Fault::Usage, vela::Escaped(name) + ": a file name holds no NUL", {}};
  return name;
}

// The formats of the RAM files, by the vela program's --format names.
void CheckFormat(const std::string& format, bool reading) {
  for (const char* name : vela::cli::imageFormatNames) {
    if (format == name && (reading || format != "vela")) return;
  }
  throw Failure{Fault::Usage,
                "format " + vela::Quoted(format) + ": use ihex, srec or bin" + (reading ? ", or vela" : ""), {}};
}

HexImage ReadImage(const std::string& path, const std::string& format, std::optional<std::uint32_t> at) {
  CheckFormat(format, true);
  if (at && format != "bin") throw Failure{Fault::Usage, "at= places a format=\"bin\" file only", {}};
  if (at && *at >= ramSize) throw Failure{Fault::Usage, "at=" + Hex(*at, 5) + " is past the RAM's end (0x1FFFF)", {}};
  const std::string bytes = ReadFile(path, maxInputBytes);
  HexImage image;
  HexFileError error;
  bool ok = false;
  if (format == "bin") {
    ok = ReadBinary(bytes, at.value_or(0), image, error, ramSize);
  } else {
    std::istringstream is(bytes);
    ok = format == "srec"   ? ReadSRecord(is, image, error, ramSize)
         : format == "vela" ? ReadBoardHex(is, image, error, ramSize)
                            : ReadIntelHex(is, image, error, ramSize);
  }
  if (!ok) {
    std::string where = vela::Escaped(path);
    if (error.line != 0) where += ":" + std::to_string(error.line);
    throw Failure{Fault::File, where + ": " + error.text, {}};
  }
  if (image.Empty()) throw Failure{Fault::File, vela::Escaped(path) + " holds no data record", {}};
  return image;
}

void CheckRange(std::int64_t address, std::int64_t count) {
  if (address < 0 || count < 0 || address > ramSize || count > static_cast<std::int64_t>(ramSize) - address) {
    throw Failure{Fault::Usage,
                  "RAM range " + std::to_string(address) + " + " + std::to_string(count) +
                      " bytes is not within the RAM (0x00000 to 0x1FFFF, 17 address lines)",
                  {}};
  }
}

// A transfer that a stop ended early: how far it came, which Ctrl-C's
// KeyboardInterrupt carries as its note.
[[noreturn]] void TransferStopped(Board& b, const std::string& what, std::uint32_t from, std::uint64_t done,
                                  std::uint64_t total) {
  std::string text = what + ": stopped after " + std::to_string(done) + " of " + std::to_string(total) + " bytes";
  if (done != 0) text += " (" + Hex(from, 5) + " to " + Hex(from + done - 1, 5) + " done)";
  b.Fail(Fault::Board, text);
}

// The chip must be known before a RAM transfer: the board's own
// identification would end in the whole capture in binary.
void RequireChip(Board& b, WholeBoard& board) {
  if (board.IsInitialized()) return;
  const ChipReading chip = FastReadChip(board);
  if (chip.device != nullptr) return;
  if (chip.idcode == 0 || chip.idcode == 0xFFFFFFFFu) {
    b.Fail(Fault::Board, "no chip answers on the JTAG chain: IDCODE reads " + Hex(chip.idcode, 8) +
                             " (board not powered or not connected?)");
  }
  b.Fail(Fault::Board, "unknown chip: IDCODE " + Hex(chip.idcode, 8) + "; expected an XC9572 or XC95108");
}

// RAM[from, to) compared with `image`; a difference raises naming the first.
void CompareRam(Board& b, WholeBoard& board, const HexImage& image, const std::string& name) {
  std::uint64_t differ = 0;
  std::uint32_t first = 0;
  int fileByte = 0, ramByte = 0;
  const int minorBefore = b.Count(VelaErrorMinor);
  for (const auto& [start, bytes] : image.Runs()) {
    std::vector<std::uint8_t> ram(bytes.size());
    const RAMTransferResult read =
        FastReadRAM(board, start, ram.data(), ram.size(), [&](std::uint64_t) { return !b.Stopping(); });
    if (!read.complete) TransferStopped(b, "ram verify of " + name, start, read.bytesDone, bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (ram[i] == bytes[i]) continue;
      if (differ++ == 0) {
        first = start + static_cast<std::uint32_t>(i);
        fileByte = bytes[i];
        ramByte = ram[i];
      }
    }
  }
  if (differ == 0 && b.Count(VelaErrorMinor) == minorBefore) return;
  if (differ == 0) b.Fail(Fault::Verify, "the RAM read back wrong addresses while compared with " + name);
  char text[80];
  std::snprintf(text, sizeof text, ", the first at 0x%05X: file 0x%02X, RAM 0x%02X", first, fileByte, ramByte);
  b.Fail(Fault::Verify, std::to_string(differ) + " of " + std::to_string(image.Size()) + " bytes differ from " +
                            name + text);
}

class Ram {
 public:
  explicit Ram(std::shared_ptr<Board> b) : b(std::move(b)) {}

  py::bytes Read(std::int64_t address, std::int64_t count, const py::object& progress) {
    CheckRange(address, count);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    b->Run([&](WholeBoard& board) {
      RequireChip(*b, board);
      const int minorBefore = b->Count(VelaErrorMinor);
      Throttle due(static_cast<std::uint64_t>(count));
      const RAMTransferResult r = FastReadRAM(
          board, static_cast<std::uint32_t>(address), reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(),
          [&](std::uint64_t done) { return due.Due(done) ? b->Callback(progress, done, count) : !b->Stopping(); });
      if (!r.complete) TransferStopped(*b, "ram read", static_cast<std::uint32_t>(address), r.bytesDone, bytes.size());
      if (b->Count(VelaErrorMinor) != minorBefore) b->Fail(Fault::Board, "ram read: the RAM read back wrong addresses");
      return true;
    });
    return py::bytes(bytes);
  }

  void Write(std::int64_t address, const py::buffer& data, const py::object& progress) {
    const py::buffer_info info = data.request();
    if (info.itemsize != 1 && info.size != 0) throw Failure{Fault::Usage, "data must be bytes", {}};
    const auto* first = static_cast<const std::uint8_t*>(info.ptr);
    std::vector<std::uint8_t> bytes(first, first + info.size);
    CheckRange(address, static_cast<std::int64_t>(bytes.size()));
    b->Run([&](WholeBoard& board) {
      RequireChip(*b, board);
      Throttle due(bytes.size());
      const int before = b->Count(VelaErrorMinor) + b->Count(VelaErrorMajor);
      const RAMTransferResult r = FastWriteRAM(
          board, static_cast<std::uint32_t>(address), bytes.data(), bytes.size(), [&](std::uint64_t done) {
            return due.Due(done) ? b->Callback(progress, done, bytes.size()) : !b->Stopping();
          });
      if (!r.complete) TransferStopped(*b, "ram write", static_cast<std::uint32_t>(address), r.bytesDone, bytes.size());
      if (b->Count(VelaErrorMinor) + b->Count(VelaErrorMajor) != before) {
        b->Fail(Fault::Board, "ram write: the board reported errors");
      }
      return true;
    });
  }

  std::uint64_t Load(const py::object& path, const std::string& format, std::optional<std::uint32_t> at, bool verify,
                     const py::object& progress) {
    const std::string name = PathOf(path);
    const HexImage image = ReadImage(name, format, at);
    return b->Run([&](WholeBoard& board) {
      RequireChip(*b, board);
      Throttle due(image.Size());
      const int before = b->Count(VelaErrorMinor) + b->Count(VelaErrorMajor);
      const RAMTransferResult r = FastWriteImage(board, image, [&](std::uint64_t done) {
        return due.Due(done) ? b->Callback(progress, done, image.Size()) : !b->Stopping();
      });
      if (!r.complete && b->Stopping()) {
        TransferStopped(*b, "ram load of " + vela::Escaped(name), image.Runs().begin()->first, r.bytesDone, image.Size());
      }
      if (!r.complete || b->Count(VelaErrorMinor) + b->Count(VelaErrorMajor) != before) {
        b->Fail(Fault::Board, "ram load: the board reported errors while loading " + vela::Escaped(name));
      }
      if (verify) CompareRam(*b, board, image, vela::Escaped(name));
      return image.Size();
    });
  }

  void Verify(const py::object& path, const std::string& format, std::optional<std::uint32_t> at) {
    const std::string name = PathOf(path);
    const HexImage image = ReadImage(name, format, at);
    b->Run([&](WholeBoard& board) {
      RequireChip(*b, board);
      CompareRam(*b, board, image, vela::Escaped(name));
      return true;
    });
  }

  void Save(const py::object& path, std::int64_t start, std::int64_t end, const std::string& format) {
    CheckFormat(format, false);
    if (start < 0 || end > ramSize || start >= end) {
      throw Failure{Fault::Usage, "RAM range " + std::to_string(start) + " to " + std::to_string(end) +
                                      ": give 0 <= start < end <= 0x20000", {}};
    }
    OutFile out(PathOf(path));
    const std::string contents = b->Run([&](WholeBoard& board) {
      RequireChip(*b, board);
      HexImage image;
      const int minorBefore = b->Count(VelaErrorMinor);
      const RAMTransferResult r = FastReadImage(board, static_cast<std::uint32_t>(start),
                                                static_cast<std::uint32_t>(end), image,
                                                [&](std::uint64_t) { return !b->Stopping(); });
      if (!r.complete) TransferStopped(*b, "ram save", static_cast<std::uint32_t>(start), r.bytesDone, end - start);
      if (b->Count(VelaErrorMinor) != minorBefore) b->Fail(Fault::Board, "ram save: the RAM read back wrong addresses");
      return vela::cli::ImageFileBytes(format, image, static_cast<std::uint32_t>(start), static_cast<std::uint64_t>(end));
    });
    out.Commit(contents);
  }

 private:
  std::shared_ptr<Board> b;
};

// SVF and XSVF, as the vela svf command plays them: the whole file checked
// first, then played with TDO compared.
struct PlayStopped {};

class Player {
 public:
  Player(std::shared_ptr<Board> b, bool xsvf) : b(std::move(b)), xsvf(xsvf) {}

  std::uint64_t Play(const py::object& source, const std::optional<std::string>& text, bool verify,
                     std::optional<double> frequency, const py::object& progress) {
    std::string bytes, name;
    if (text) {
      if (!source.is_none()) throw Failure{Fault::Usage, "give a file or text=, not both", {}};
      bytes = *text;
      name = xsvf ? "XSVF" : "SVF";
    } else if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source)) {
      bytes = BytesOf(source);
      name = xsvf ? "XSVF" : "SVF";
    } else if (!source.is_none()) {
      name = PathOf(source);
      bytes = ReadFile(name, maxInputBytes);
      name = vela::Escaped(name);
    } else {
      throw Failure{Fault::Usage, "give a file, its bytes, or text=", {}};
    }
    if (frequency && !(*frequency > 0)) throw Failure{Fault::Usage, "frequency must be above 0 Hz", {}};
    SVFOptions options;
    options.fileName = name;
    options.verifyTDO = verify;
    options.maxFrequency = frequency.value_or(0);
    return b->Run([&](WholeBoard& board) {
      SVFOptions check = options;
      check.checkOnly = true;
      std::istringstream checkStream(bytes);
      const SVFResult checked =
          xsvf ? CheckXSVF(b->Err(), checkStream, check) : CheckStandardSVF(b->Err(), checkStream, check);
      if (!checked.Ok()) b->Fail(Fault::File, name + ": not played");
      std::uint64_t last = 0;
      Throttle due(bytes.size());
      SVFOptions play = options;
      play.progress = [&](std::uint64_t done, std::uint64_t statements) {
        // A new count comes right after a statement is carried out; a stop
        // between two calls of one statement would cut it.
        if (statements == last) return;
        last = statements;
        if (due.Due(done) || statements == checked.statements) b->Callback(progress, done, bytes.size(), statements);
        if (b->Stopping()) throw PlayStopped{};
      };
      std::istringstream is(bytes);
      SVFResult result;
      try {
        result = xsvf ? PlayXSVF(board, is, play) : PlayStandardSVF(board, is, play);
      } catch (const PlayStopped&) {
        board.ResetTAP();
        return last;
      }
      if (result.outcome == SVFOutcome::TDOMismatch) b->Fail(Fault::Verify, name + ": TDO differs from the file");
      if (!result.Ok()) b->Fail(Fault::File, name + ": not played to its end");
      return result.statements;
    });
  }

 private:
  std::shared_ptr<Board> b;
  bool xsvf;
};

// The XC9500 programmer, as the vela program's program, verify, erase,
// blank-check, read and usercode commands run it.
class Cpld {
 public:
  explicit Cpld(std::shared_ptr<Board> b) : b(std::move(b)) {}

  void Program(const py::object& path, bool verify, bool wholeWords, const py::object& progress) {
    const Jedec jedec = Load(path);
    Run(progress, [&](XC9500Programmer& p) {
      p.SetWholeWords(wholeWords);
      return p.Program(jedec.file.fuses, jedec.device, verify);
    });
  }
  void Verify(const py::object& path, bool wholeWords, const py::object& progress) {
    const Jedec jedec = Load(path);
    Run(progress, [&](XC9500Programmer& p) {
      p.SetWholeWords(wholeWords);
      return p.Verify(jedec.file.fuses, jedec.device);
    });
  }
  void Erase(const py::object& progress) {
    Run(progress, [&](XC9500Programmer& p) { return p.Erase(); });
  }
  void BlankCheck(const py::object& progress) {
    Run(progress, [&](XC9500Programmer& p) { return p.BlankCheck(); });
  }
  void Read(const py::object& path, const py::object& progress) {
    OutFile out(PathOf(path));
    std::vector<std::uint8_t> fuses;
    const XC9500Device* device = nullptr;
    Run(progress, [&](XC9500Programmer& p) {
      XC9500Result result = p.Read(fuses);
      device = p.Device();
      return result;
    });
    out.Commit(ReadBackJedecText(*device, fuses));
  }
  std::uint32_t Usercode() {
    std::uint32_t code = 0;
    Run(py::none(), [&](XC9500Programmer& p) { return p.Usercode(code); });
    return code;
  }

 private:
  struct Jedec {
    JedecFile file;
    const XC9500Device* device = nullptr;
  };
  static Jedec Load(const py::object& path) {
    const std::string name = PathOf(path);
    const std::string bytes = ReadFile(name, maxJedecFileBytes);
    std::istringstream is(bytes);
    Jedec jedec;
    JedecError error;
    if (!ReadJedec(is, jedec.file, error)) throw Failure{Fault::File, JedecMessage(name, error), {}};
    jedec.device = JedecDevice(jedec.file);
    if (jedec.device == nullptr) throw Failure{Fault::File, vela::Escaped(name) + ": names no XC9500 part", {}};
    return jedec;
  }

  template <typename Work>
  void Run(const py::object& progress, Work&& work) {
    b->Run([&](WholeBoard& board) {
      XC9500Programmer programmer(board, XC9500Timing(),
                                  [&](const char* phase, std::uint64_t done, std::uint64_t total) {
                                    b->Callback(progress, std::string(phase), done, total);
                                  });
      const XC9500Result result = work(programmer);
      if (result.Ok()) return true;
      std::string text;
      for (const std::string& line : result.lines) text += (text.empty() ? "" : "\n") + line;
      if (text.empty()) text = "the CPLD operation failed";
      b->Fail(result.outcome == XC9500Outcome::VerifyFailed ? Fault::Verify : Fault::Board, text);
    });
  }

  std::shared_ptr<Board> b;
};

unsigned RegisterOf(const py::object& reg) {
  if (py::isinstance<py::str>(reg)) {
    std::string why;
    const std::string text = py::str(reg);
    const std::optional<unsigned> parsed = vela::cli::ParseDecoderRegister(text, why);
    if (!parsed) throw Failure{Fault::Usage, "register " + vela::Quoted(text) + ": " + why, {}};
    return *parsed;
  }
  if (!py::isinstance<py::int_>(reg)) throw Failure{Fault::Usage, "a register is a name or a number", {}};
  const long long value = reg.cast<long long>();
  if (value < 0 || value > 0xFF) throw Failure{Fault::Usage, "register " + std::to_string(value) + " is not 0 to 0xFF", {}};
  return static_cast<unsigned>(value);
}

unsigned ByteOf(long long value, const char* what) {
  if (value < 0 || value > 0xFF) throw Failure{Fault::Usage, std::string(what) + " " + std::to_string(value) + " is not 0 to 0xFF", {}};
  return static_cast<unsigned>(value);
}

struct DecoderStatus {
  unsigned value;
  bool locked;
  std::string text;
};

class Decoder {
 public:
  explicit Decoder(std::shared_ptr<Board> b) : b(std::move(b)) {}

  unsigned Get(const py::object& reg) {
    const unsigned r = RegisterOf(reg);
    return b->Run([&](WholeBoard& board) { return ReadRange(board, r, 1)[0]; });
  }
  void Set(const py::object& reg, long long value, long long mask) {
    const unsigned r = RegisterOf(reg);
    unsigned v = ByteOf(value, "value"), m = ByteOf(mask, "mask");
    b->Run([&](WholeBoard& board) {
      vela::cli::DecoderBus bus(board);
      if (m != 0xFF) v = (ReadRange(board, r, 1)[0] & ~m & 0xFF) | (v & m);
      if (!bus.Write(r, v)) b->Fail(Fault::Board, vela::cli::DecoderBus::NackText());
      return true;
    });
  }
  py::bytes Dump() {
    const std::string values = b->Run([&](WholeBoard& board) {
      const std::vector<unsigned char> v = ReadRange(board, 0, 256);
      return std::string(v.begin(), v.end());
    });
    return py::bytes(values);
  }
  DecoderStatus Status() {
    const unsigned value =
        b->Run([&](WholeBoard& board) { return ReadRange(board, vela::cli::decoderStatusRegister, 1)[0]; });
    return {value, vela::cli::DecoderLocked(value), vela::cli::DescribeDecoderStatus(value)};
  }
  std::string Init(const std::string& standard, const py::object& input) {
    const std::string inputText = py::str(input);
    vela::cli::DecoderInit plan;
    std::string option, why;
    if (!vela::cli::PlanDecoderInit(standard, inputText, plan, option, why)) {
      throw Failure{Fault::Usage,
                    (option == "--standard" ? "standard " + vela::Quoted(standard) : "input " + vela::Quoted(inputText)) +
                        ": " + why,
                    {}};
    }
    b->Run([&](WholeBoard& board) {
      vela::cli::DecoderBus bus(board);
      for (const auto& [reg, value] : plan.setup.writes) {
        if (!bus.Write(reg, value)) b->Fail(Fault::Board, vela::cli::DecoderBus::NackText());
      }
      const unsigned first = plan.setup.final.begin()->first, last = plan.setup.final.rbegin()->first;
      const std::vector<unsigned char> values = ReadRange(board, first, last - first + 1);
      std::string differ;
      for (const auto& [reg, value] : plan.setup.final) {
        if (values[reg - first] == value) continue;
        differ += (differ.empty() ? "" : "; ") + vela::cli::DecoderRegisterLabel(reg) + " reads " +
                  Hex(values[reg - first], 2) + ", written " + Hex(value, 2);
      }
      if (!differ.empty()) b->Fail(Fault::Verify, "decoder init: " + differ);
      return true;
    });
    return std::string("decoder set up for ") + plan.standard + " on " + (plan.svideo ? "S-video" : "composite") +
           " input " + plan.input;
  }

 private:
  std::vector<unsigned char> ReadRange(WholeBoard& board, unsigned first, unsigned count) {
    vela::cli::DecoderBus bus(board);
    std::vector<unsigned char> values(count);
    if (!bus.Read(first, count, values.data())) b->Fail(Fault::Board, vela::cli::DecoderBus::NackText());
    return values;
  }
  std::shared_ptr<Board> b;
};

struct ClockSetting {
  std::int64_t divisor;
  std::int64_t prescale;
  std::int64_t counter;
  double frequency;  // 0 when no master clock was given
};

class Clock {
 public:
  explicit Clock(std::shared_ptr<Board> b) : b(std::move(b)) {}

  ClockSetting Set(std::int64_t divisor, bool prescale) {
    const std::int64_t last = prescale ? vela::cli::divisorMax : vela::cli::counterMax;
    if (divisor < 1 || divisor > last) {
      throw Failure{Fault::Usage, "divisor " + std::to_string(divisor) + " is out of range (1 to " +
                                      std::to_string(last) + (prescale ? ")" : " with prescale=False)"), {}};
    }
    return Send(divisor, prescale, 0);
  }
  ClockSetting SetFrequency(double hz, double master, bool prescale, bool nearest) {
    if (!(hz >= 1) || !(master >= 1) || hz > 4294967295.0 || master > 4294967295.0) {
      throw Failure{Fault::Usage, "the frequency and the master clock are whole Hz from 1 to 2^32 - 1", {}};
    }
    std::string refusal;
    const std::int64_t divisor = vela::cli::ChooseDivisor(static_cast<std::uint64_t>(master),
                                                           static_cast<std::uint64_t>(hz), !prescale, refusal);
    if (!refusal.empty() && !nearest) throw Failure{Fault::Usage, refusal + "; nearest=True sends the nearer", {}};
    return Send(divisor, prescale, master);
  }

 private:
  ClockSetting Send(std::int64_t divisor, bool prescale, double master) {
    b->Run([&](WholeBoard& board) {
      board.ProgramDivisor(static_cast<int>(divisor), prescale ? 0 : 1);
      return true;
    });
    const vela::cli::Division d = vela::cli::Divide(divisor, !prescale);
    return {divisor, d.prescale, d.counter, master > 0 ? master / static_cast<double>(d.Total()) : 0};
  }
  std::shared_ptr<Board> b;
};

struct Chip {
  std::string name;
  std::uint32_t idcode;
};

// The chain itself: IDCODE, and IR and DR scans of given lengths from
// Run-Test/Idle back to Run-Test/Idle.
class Jtag {
 public:
  explicit Jtag(std::shared_ptr<Board> b) : b(std::move(b)) {}

  std::uint32_t Idcode() {
    return b->Run([](WholeBoard& board) { return FastReadChip(board).idcode; });
  }
  void Reset() {
    b->Run([](WholeBoard& board) {
      board.ResetTAP();
      return true;
    });
  }
  py::object Scan(bool ir, long long length, const py::object& value) {
    if (length < 1 || length > maxScanBits) {
      throw Failure{Fault::Usage, "a scan is 1 to " + std::to_string(maxScanBits) + " bits, not " + std::to_string(length), {}};
    }
    const auto bits = static_cast<unsigned>(length);
    const unsigned byteCount = (bits + 7) / 8;
    std::string in(byteCount, '\0');
    const bool asInt = py::isinstance<py::int_>(value);
    if (asInt) {
      py::int_ number(value);
      if (number < py::int_(0) || number.attr("bit_length")().cast<unsigned long long>() > bits) {
        throw Failure{Fault::Usage, "the value does not fit in " + std::to_string(bits) + " bits", {}};
      }
      in = py::bytes(number.attr("to_bytes")(byteCount, "little"));
    } else if (py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value)) {
      const std::string given = BytesOf(value);
      if (given.size() != byteCount) {
        throw Failure{Fault::Usage, "the value is " + std::to_string(given.size()) + " bytes; " +
                                        std::to_string(bits) + " bits take " + std::to_string(byteCount), {}};
      }
      if (bits % 8 != 0 && (static_cast<unsigned char>(given.back()) >> (bits % 8)) != 0) {
        throw Failure{Fault::Usage, "the value has bits set past its " + std::to_string(bits), {}};
      }
      in = given;
    } else {
      throw Failure{Fault::Usage, "a scan value is an int or bytes (bit 0 first: the first bit shifted)", {}};
    }
    const std::string out = b->Run([&](WholeBoard& board) {
      Bitstream tdi(bits), tdo(bits);
      for (unsigned i = 0; i < bits; ++i) tdi.SetBit(i, (static_cast<unsigned char>(in[i / 8]) >> (i % 8)) & 1);
      JTAGShifter shifter(board.GetJTAGPort());
      shifter.GoToState(RunTestIdle);
      shifter.GoToState(ir ? ShiftIR : ShiftDR);
      shifter.Shift(tdi, &tdo);
      shifter.GoToState(RunTestIdle);
      std::string captured(byteCount, '\0');
      for (unsigned i = 0; i < bits; ++i) captured[i / 8] = static_cast<char>(captured[i / 8] | (tdo.GetBit(i) << (i % 8)));
      return captured;
    });
    if (asInt) return py::module_::import("builtins").attr("int").attr("from_bytes")(py::bytes(out), "little");
    return py::bytes(out);
  }

 private:
  std::shared_ptr<Board> b;
};

// A Python handle on the one board: the sub-objects share it, and close()
// releases the port.
class PyBoard {
 public:
  explicit PyBoard(const std::optional<std::string>& port) : b(std::make_shared<Board>(port)) {}

  Chip Identify() {
    const ChipReading chip = b->Run([](WholeBoard& board) { return FastReadChip(board); });
    if (chip.device == nullptr) {
      b->Run([&](WholeBoard& board) {
        RequireChip(*b, board);
        return true;
      });
    }
    return {chip.device, chip.idcode};
  }

  std::vector<std::tuple<std::string, bool, std::string>> Test() {
    std::vector<std::tuple<std::string, bool, std::string>> lines;
    b->Run([&](WholeBoard& board) {
      vela::cli::DecoderBus bus(board);
      vela::cli::RunBoardChecks(board, bus, [&](bool passed, const std::string& text) {
        const std::size_t colon = text.find(": ");
        lines.emplace_back(text.substr(0, colon), passed, colon == std::string::npos ? "" : text.substr(colon + 2));
      });
      return true;
    });
    return lines;
  }

  std::shared_ptr<Board> b;
};

const char* ExceptionName(Fault fault) {
  switch (fault) {
    case Fault::Usage: return "UsageError";
    case Fault::File: return "FileError";
    case Fault::Port: return "PortError";
    case Fault::Board: return "BoardError";
    case Fault::Verify: return "VerifyError";
  }
  return "Error";
}

}  // namespace

PYBIND11_MODULE(_vela, m) {
  m.doc() = "The Vela Board from Python (compiled part; import vela instead).";
  VelaError::SetFatalEnding(ReturnFromFatal);

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Failure& f) {
      py::object cls = py::module_::import("vela._errors").attr(ExceptionName(f.fault));
      std::string message = f.text;
      for (const std::string& line : f.lines) message += "\n" + line;
      py::object error = cls(message, "lines"_a = f.lines);
      PyErr_SetObject(cls.ptr(), error.ptr());
    }
  });

  py::class_<Chip>(m, "Chip", "The CPLD that answered: its name and IDCODE.")
      .def_readonly("name", &Chip::name, "\"XC9572\" or \"XC95108\"")
      .def_readonly("idcode", &Chip::idcode, "the 32-bit IDCODE")
      .def("__str__", [](const Chip& c) { return c.name + " (IDCODE " + Hex(c.idcode, 8) + ")"; })
      .def("__repr__", [](const Chip& c) { return "<vela.Chip " + c.name + " IDCODE " + Hex(c.idcode, 8) + ">"; });

  py::class_<DecoderStatus>(m, "DecoderStatus", "The decoder's status byte (register 0x1F).")
      .def_readonly("value", &DecoderStatus::value)
      .def_readonly("locked", &DecoderStatus::locked, "the horizontal and vertical loops are locked")
      .def_readonly("text", &DecoderStatus::text, "in words: \"0x81: locked, 50 Hz, interlaced, ready\"")
      .def("__str__", [](const DecoderStatus& s) { return s.text; })
      .def("__int__", [](const DecoderStatus& s) { return s.value; })
      .def("__repr__", [](const DecoderStatus& s) { return "<vela.DecoderStatus " + s.text + ">"; });

  py::class_<ClockSetting>(m, "ClockSetting", "What the clock was set to.")
      .def_readonly("divisor", &ClockSetting::divisor, "the divisor sent")
      .def_readonly("prescale", &ClockSetting::prescale, "the prescaler: 1, 2 or 4")
      .def_readonly("counter", &ClockSetting::counter, "the counter value: 1 to 513")
      .def_readonly("frequency", &ClockSetting::frequency, "Hz out, from the master clock given (0.0 without one)")
      .def("__repr__", [](const ClockSetting& c) {
        return "<vela.ClockSetting divisor " + std::to_string(c.divisor) + ": /" + std::to_string(c.prescale) +
               " x " + std::to_string(c.counter) + ">";
      });

  py::class_<Ram>(m, "Ram", "The board's 128 KB RAM, through the CPLD's boundary scan.")
      .def_property_readonly_static("size", [](py::object) { return ramSize; }, "0x20000 bytes")
      .def("read", &Ram::Read, "address"_a, "count"_a, py::kw_only(), "progress"_a = py::none(),
           "Reads count bytes from address on. A range past the RAM's end raises vela.UsageError.")
      .def("write", &Ram::Write, "address"_a, "data"_a, py::kw_only(), "progress"_a = py::none(),
           "Writes data (bytes) from address on.")
      .def("load", &Ram::Load, "path"_a, "format"_a = "ihex", py::kw_only(), "at"_a = py::none(),
           "verify"_a = true, "progress"_a = py::none(),
           "Writes the data of a file (format ihex, srec, bin at address at, or vela: the board's own records), "
           "then reads it back and compares unless verify=False. Gives the bytes written.")
      .def("save", &Ram::Save, "path"_a, "start"_a = 0, "end"_a = ramSize, py::kw_only(), "format"_a = "ihex",
           "Saves RAM[start:end] to a file (ihex, srec or bin), replaced whole.")
      .def("verify", &Ram::Verify, "path"_a, "format"_a = "ihex", py::kw_only(), "at"_a = py::none(),
           "Compares the RAM with a file; a difference raises vela.VerifyError naming the first address.");

  py::class_<Player>(m, "Player", "An SVF or XSVF player on the board's JTAG chain.")
      .def("play", &Player::Play, "source"_a = py::none(), py::kw_only(), "text"_a = py::none(), "verify"_a = true,
           "frequency"_a = py::none(), "progress"_a = py::none(),
           "Plays a file (a path, or its bytes), or text=, checked whole first; TDO is compared unless "
           "verify=False; frequency caps TCK in Hz; progress(bytes_done, bytes_total, statements). Gives the "
           "statements (XSVF commands) carried out.");

  py::class_<Cpld>(m, "Cpld", "The XC9500 CPLD's in-system programming.")
      .def("program", &Cpld::Program, "path"_a, py::kw_only(), "verify"_a = true, "whole_words"_a = false,
           "progress"_a = py::none(),
           "Erases the CPLD and programs it from a JEDEC file, then reads it back unless verify=False "
           "(whole_words=True: every word's whole echo checked, as vela program --whole-words). "
           "progress(phase, done, total).")
      .def("verify", &Cpld::Verify, "path"_a, py::kw_only(), "whole_words"_a = false, "progress"_a = py::none(),
           "Compares the CPLD with a JEDEC file (whole_words=True as vela verify --whole-words); a difference "
           "raises vela.VerifyError naming the first fuse word.")
      .def("erase", &Cpld::Erase, py::kw_only(), "progress"_a = py::none(), "Erases the CPLD.")
      .def("blank_check", &Cpld::BlankCheck, py::kw_only(), "progress"_a = py::none(),
           "Raises vela.VerifyError unless every fuse is erased.")
      .def("read", &Cpld::Read, "path"_a, py::kw_only(), "progress"_a = py::none(),
           "Reads the fuses back into a JEDEC file.")
      .def("usercode", &Cpld::Usercode, "The 32-bit USERCODE.");

  py::class_<Decoder>(m, "Decoder", "The SAA7113 video decoder on the board's I2C bus.")
      .def("get", &Decoder::Get, "reg"_a, "One register, by name (\"BRIGHTNESS\") or number.")
      .def("set", &Decoder::Set, "reg"_a, "value"_a, py::kw_only(), "mask"_a = 0xFF,
           "Writes a register; with mask, only those bits change.")
      .def("dump", &Decoder::Dump, "All 256 registers.")
      .def("status", &Decoder::Status, "The status byte, with locked and its text.")
      .def("init", &Decoder::Init, "standard"_a = "auto", "input"_a = "0",
           "The recommended setup for a standard (pal, ntsc, secam, auto) and an input (0-3, svideo0-svideo3), "
           "read back; gives what was set up.");

  py::class_<Clock>(m, "Clock", "The board's programmable clock.")
      .def("set", &Clock::Set, "divisor"_a, py::kw_only(), "prescale"_a = true,
           "Sends a divisor (1 to 2055; 1 to 513 with prescale=False).")
      .def("set_frequency", &Clock::SetFrequency, "hz"_a, py::kw_only(), "master"_a, "prescale"_a = true,
           "nearest"_a = false,
           "Sends the divisor nearest hz from the master clock; one more than 1% off is refused unless "
           "nearest=True. The setting's frequency is what it gives.");

  py::class_<Jtag>(m, "Jtag", "The JTAG chain itself.")
      .def("idcode", &Jtag::Idcode, "The IDCODE, whatever the chip.")
      .def("reset", &Jtag::Reset, "Test-Logic-Reset (five clocks with TMS high).")
      .def(
          "scan_ir", [](Jtag& j, long long length, const py::object& value) { return j.Scan(true, length, value); },
          "length"_a, "value"_a,
          "Shifts value (int, or bytes with bit 0 first) through the IR from Run-Test/Idle back to it; gives what "
          "came out, of the same type.")
      .def(
          "scan_dr", [](Jtag& j, long long length, const py::object& value) { return j.Scan(false, length, value); },
          "length"_a, "value"_a, "The same through the DR.");

  py::class_<PyBoard>(m, "Board",
                      "The Vela Board on a port named as VELA_PORT names it: \"sim\", \"ppdev\", "
                      "\"ppdev:/dev/parport1\", \"direct\", \"ftdi\"; None takes VELA_PORT. close() (or leaving a with "
                      "block) releases the port; the simulated board saves its state then.")
      .def(py::init<const std::optional<std::string>&>(), "port"_a = py::none())
      .def("close", [](PyBoard& p) { p.b->Close(); }, "Releases the port (the simulated board saves its state).")
      .def_property_readonly("closed", [](const PyBoard& p) { return p.b->Closed(); })
      .def_property_readonly("port", [](const PyBoard& p) { return p.b->Description(); }, "the port setting in use")
      .def("__repr__", [](const PyBoard& p) {
        return "<vela.Board " + p.b->Description() + (p.b->Closed() ? " (closed)>" : ">");
      })
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](PyBoard& p, py::args) { p.b->Close(); return false; })
      .def("identify", &PyBoard::Identify, "The CPLD; an unknown or absent one raises vela.BoardError.")
      .def("test", &PyBoard::Test,
           "The self-test (the RAM is overwritten): a list of (name, passed, detail), one per check.")
      .def_property_readonly("ram", [](PyBoard& p) { return Ram(p.b); })
      .def_property_readonly("svf", [](PyBoard& p) { return Player(p.b, false); })
      .def_property_readonly("xsvf", [](PyBoard& p) { return Player(p.b, true); })
      .def_property_readonly("cpld", [](PyBoard& p) { return Cpld(p.b); })
      .def_property_readonly("decoder", [](PyBoard& p) { return Decoder(p.b); })
      .def_property_readonly("clock", [](PyBoard& p) { return Clock(p.b); })
      .def_property_readonly("jtag", [](PyBoard& p) { return Jtag(p.b); });
}
