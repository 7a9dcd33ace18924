#include "vela/board/XCPort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <iostream>
#include <sstream>

#include "vela/driver/Delay.h"
#include "vela/driver/PortDriver.h"
#include "vela/support/FileReplacement.h"
#include "vela/support/Report.h"
#include "vela/support/Text.h"
#include "vela/support/Utils.h"
#ifdef _WIN32
#include "vela/support/WindowsFiles.h"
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
  // Checked before the upload: a name that cannot take the file is found
  // before the long read, not after it.
  vela::FileReplacement target;
  std::string cause;
  if (!target.Prepare(fileName, cause)) return ReportOpenFailure(fileName);
  // Collected first (a whole RAM is a few hundred kilobytes of records),
  // then written and checked, so that no failed write passes unseen.
  std::ostringstream records;
  UploadRAM(records, loAddr, hiAddr);
  if (!target.Commit(records.str(), cause)) {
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

void XCPort::Wait(unsigned duration, unsigned units) {
  const vela::delay::WaitPlan plan = vela::delay::PlanWait(duration, units);
  if (!vela::delay::Observe(plan)) return;
  using Kind = vela::PortDriver::WaitKind;
  vela::CurrentPortDriver().Wait(plan.microseconds * 1000, plan.pollClock ? Kind::Poll : Kind::Loop);
}

bool XCPort::WaitInterruptibly(std::uint64_t microseconds) {
  if (!vela::delay::Observe({microseconds > vela::delay::maxLoopMicroseconds, microseconds})) return true;
  // Within the nanosecond count: a wait of half a millennium is as good as
  // one of a millennium.
  constexpr std::uint64_t maxMicroseconds = std::uint64_t{1} << 53;
  const std::uint64_t ns = std::min(microseconds, maxMicroseconds) * 1000;
  return vela::CurrentPortDriver().Wait(ns, vela::PortDriver::WaitKind::Interruptible) >= ns;
}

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
