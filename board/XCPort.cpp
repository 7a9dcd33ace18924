#include "board/XCPort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <iostream>
#include <sstream>

#include "board/Delay.h"
#include "support/LinkTarget.h"
#include "support/Report.h"
#include "support/Text.h"
#include "support/Utils.h"
#ifdef _WIN32
#include "support/WindowsFiles.h"
#endif

namespace {

// Pulse-width programming lines on the data register.
constexpr unsigned pulseLine = 0;   // carries the pulses
constexpr unsigned enableLine = 1;  // held at 0 for a whole sequence

// Pulse phases in microseconds: every bit lasts 150 us, its low phase tells it.
constexpr unsigned startPulseHalf = 1200;
constexpr unsigned oneLow = 5, oneHigh = 145;
constexpr unsigned zeroLow = 112, zeroHigh = 38;
constexpr unsigned frameGap = 240;

constexpr std::size_t maxChipTypeLength = 7;

// Where an upload goes while it is written. A regular file (or a new one)
// is replaced only once the whole upload is written: the records go to a
// temporary file beside it, renamed over it at the end, so a full disk
// leaves the old file as it was and never a file cut mid-record. Anything
// else (a device such as /dev/null, a FIFO) is written in place.
struct UploadTarget {
  std::string path;      // the file itself, a symbolic link followed
  std::string tempPath;  // empty when written in place
  int fd = -1;
};

// New hex files are made rw-r--r-- whatever the umask; a file that is
// already there keeps its mode. False (with errno set) when the file cannot
// be written.
bool OpenUploadTarget(const std::string& fileName, UploadTarget& target) {
  std::string error;
  if (!vela::ResolveLinkTarget(fileName, target.path, error)) return false;
  struct stat info;
  const bool exists = ::stat(target.path.c_str(), &info) == 0;
#ifdef _WIN32
  // Binary, so that the records end in LF as on POSIX systems; Windows files
  // have no mode bits to keep.
  if (exists && !S_ISREG(info.st_mode)) {
    target.fd = ::_open(target.path.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
    return target.fd >= 0;
  }
  if (exists && ::_access(target.path.c_str(), 2) != 0) return false;
  target.fd = vela::windows::CreateUniqueFile(target.path + ".vela-save-", 6, target.tempPath);
  return target.fd >= 0;
#else
  if (exists && !S_ISREG(info.st_mode)) {
    target.fd = ::open(target.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    return target.fd >= 0;
  }
  if (exists && ::access(target.path.c_str(), W_OK) != 0) return false;
  std::string name = target.path + ".vela-save-XXXXXX";
  target.fd = ::mkstemp(name.data());
  if (target.fd < 0) return false;
  target.tempPath = name;
  if (::fchmod(target.fd, exists ? info.st_mode & 07777 : 0644) != 0) {
    const int why = errno;
    ::close(target.fd);
    ::unlink(target.tempPath.c_str());
    errno = why;
    return false;
  }
  return true;
#endif
}

// A file size limit (`ulimit -f`) makes the write fail with "File too
// large", like a full disk, instead of ending the process by SIGXFSZ.
#ifdef _WIN32
// Windows has no file size signal.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {}
};
#else
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous);
  }
  ~FileSizeSignalIgnored() { sigaction(SIGXFSZ, &previous, nullptr); }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction previous {};
};
#endif

// Writes the whole upload and puts it in place; false with the cause when
// any step fails (the temporary file is then removed).
bool FinishUpload(UploadTarget& target, const std::string& text, std::string& cause) {
  bool good = true;
  {
    FileSizeSignalIgnored sizeLimitReported;
    for (std::size_t done = 0; good && done < text.size();) {
      const ssize_t n = ::write(target.fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        good = false;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
  }
#ifdef _WIN32
  if (good && !target.tempPath.empty() && ::_commit(target.fd) != 0) good = false;
#else
  if (good && !target.tempPath.empty() && ::fsync(target.fd) != 0) good = false;
#endif
  int why = errno;
  if (::close(target.fd) != 0 && good) {
    good = false;
    why = errno;
  }
  target.fd = -1;
#ifdef _WIN32
  std::string moveFailure;
  if (good && !target.tempPath.empty() && !vela::windows::MoveOver(target.tempPath, target.path, moveFailure)) {
    ::_unlink(target.tempPath.c_str());
    cause = moveFailure;
    return false;
  }
#else
  if (good && !target.tempPath.empty() && ::rename(target.tempPath.c_str(), target.path.c_str()) != 0) {
    good = false;
    why = errno;
  }
#endif
  if (!good) {
    if (!target.tempPath.empty()) ::unlink(target.tempPath.c_str());
    cause = std::strerror(why);
  }
  return good;
}

// A folder opens as a file stream on some systems and then reads as empty;
// on others (Windows) it does not open. Checked first, so that it is named
// alike everywhere.
bool IsFolder(const std::string& fileName) {
  std::error_code ec;
  return std::filesystem::is_directory(fileName, ec);
}

// A stream that cannot be read or written as the operation needs.
bool OpenFailed(const std::ios& s) { return s.fail() || s.bad() || s.eof(); }

}  // namespace

XCPort::XCPort(VelaError* err, unsigned portNum)
    : jtagPort(err, portNum, dataInvMask, statusInvMask, controlInvMask), chipType("UNKNOWN"), initialized(false) {}

bool XCPort::SetChipType(const std::string& type) {
  std::size_t first = 0;
  while (first < type.size() && !std::isdigit(static_cast<unsigned char>(type[first]))) ++first;
  if (first == type.size()) {
    chipType = "UNKNOWN";
    return false;
  }
  chipType = type.substr(first, maxChipTypeLength);
  ToUpper(chipType);
  return true;
}

bool XCPort::ReportOpenFailure(const std::string& fileName) {
  return vela::ReportFatal(*jtagPort.GetErr(), "could not open ", vela::Escaped(fileName), '\n');
}

bool XCPort::UploadRAMToFile(const std::string& fileName, unsigned loAddr, unsigned hiAddr) {
  if (fileName.empty()) return false;
  std::cerr << "Uploading hex records to " << vela::Escaped(fileName) << " from Vela Board RAM" << std::endl;
  UploadTarget target;
  if (!OpenUploadTarget(fileName, target)) return ReportOpenFailure(fileName);
  // Collected first (a whole RAM is a few hundred kilobytes of records),
  // then written and checked, so that no failed write passes unseen.
  std::ostringstream records;
  UploadRAM(records, loAddr, hiAddr);
  std::string cause;
  if (!FinishUpload(target, records.str(), cause)) {
    vela::Report(*jtagPort.GetErr(), VelaErrorMajor, "could not write ", vela::Escaped(fileName), ": ", cause, '\n');
    return false;
  }
  return true;
}

bool XCPort::ReportReadFailure(const std::string& fileName, const std::string& cause) {
  return vela::ReportFatal(*jtagPort.GetErr(), "could not read ", vela::Escaped(fileName), ": ", cause, '\n');
}

bool XCPort::DownloadRAMFromFile(const std::string& fileName) {
  if (fileName.empty()) return false;
  std::cerr << "Downloading hex records from " << vela::Escaped(fileName) << " into Vela Board RAM" << std::endl;
  std::ifstream is(fileName, std::ios::in);
  if (IsFolder(fileName)) return ReportReadFailure(fileName, std::strerror(EISDIR));
  if (OpenFailed(is)) return ReportOpenFailure(fileName);
  DownloadRAM(is);
  is.close();
  return true;
}

bool XCPort::ConfigureFromFile(const std::string& fileName) {
  if (fileName.empty()) return false;
  std::cerr << "Configuring FPLD with bitstream from " << vela::Escaped(fileName) << std::endl;
  std::ifstream is(fileName, std::ios::in | std::ios::binary);
  if (IsFolder(fileName)) return ReportReadFailure(fileName, std::strerror(EISDIR));
  if (OpenFailed(is)) return ReportOpenFailure(fileName);
  const bool result = Configure(is);
  // The player takes a failed read for the end of the file; a file that
  // could not be read to its end was not played.
  if (is.bad()) return ReportReadFailure(fileName, "read error");
  is.close();
  return result;
}

bool XCPort::DownloadBinaryFromFile(const std::string& fileName) {
  if (fileName.empty()) return false;
  std::ifstream is(fileName, std::ios::in | std::ios::binary);
  if (IsFolder(fileName)) return ReportReadFailure(fileName, std::strerror(EISDIR));
  if (OpenFailed(is)) return ReportOpenFailure(fileName);
  const bool result = DownloadBinary(is);
  is.close();
  return result;
}

void XCPort::Wait(unsigned duration, unsigned units) { vela::delay::Run(vela::delay::PlanWait(duration, units)); }

void XCPort::SendStartPulse() {
  jtagPort.SetData(0, pulseLine, pulseLine);
  Wait(startPulseHalf, 1);
  jtagPort.SetData(1, pulseLine, pulseLine);
  Wait(startPulseHalf, 1);
}

void XCPort::SendPulseBit(unsigned bit) {
  const bool one = (bit & 0xFF) != 0;
  jtagPort.SetData(0, pulseLine, pulseLine);
  Wait(one ? oneLow : zeroLow, 1);
  jtagPort.SetData(1, pulseLine, pulseLine);
  Wait(one ? oneHigh : zeroHigh, 1);
}

void XCPort::SendPulseByte(unsigned value) {
  for (int i = 0; i < 8; ++i, value >>= 1) SendPulseBit(value & 1);
}

void XCPort::SendPulseWord9(unsigned value) {
  for (int i = 0; i < 9; ++i, value >>= 1) SendPulseBit(value & 1);
}

void XCPort::ProgramDivisor(int divisor, int noPrescale) {
  const unsigned isOne = divisor == 1 ? 1 : 0;
  unsigned p1 = 1;
  unsigned p2 = 0;
  if (noPrescale == 0) {
    if (divisor > 1026) {
      p1 = 0;
      p2 = 0;
      divisor /= 4;
    } else if (divisor > 513) {
      p1 = 0;
      p2 = 1;
      divisor /= 2;
    }
  }
  if (divisor > 513) divisor = 513;
  // Unsigned, so that the most negative divisor wraps instead of overflowing;
  // only the low 9 bits go out.
  const unsigned n = static_cast<unsigned>(divisor) - 2u;
  const unsigned control = 0x30u | (p2 << 3) | (p1 << 2) | (isOne << 1) | static_cast<unsigned>(noPrescale);

  jtagPort.SetData(1, pulseLine, pulseLine);
  jtagPort.SetData(0, enableLine, enableLine);
  SendStartPulse();
  SendPulseByte(1);
  SendPulseWord9(n);
  Wait(frameGap, 1);
  SendStartPulse();
  SendPulseByte(2);
  SendPulseWord9(control);
  Wait(frameGap, 1);
  jtagPort.SetData(1, enableLine, enableLine);
}
