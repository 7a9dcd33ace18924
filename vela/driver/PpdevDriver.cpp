#include "vela/driver/PpdevDriver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
// After sys/ioctl.h, which defines the macros the request codes are built with.
#include <linux/ppdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vela/support/Report.h"
#include "vela/support/Text.h"

namespace vela {

namespace {

class LinuxPpdev : public PpdevSystem {
 public:
  int Open(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  int Ioctl(int fd, unsigned long request, unsigned char* arg) override {
    const int r = ::ioctl(fd, request, arg);
    return r >= 0 ? r : -errno;
  }
  void Close(int fd) override { ::close(fd); }
};

// PPWCONTROL reaches only control bits 0-3 (the four output lines); the
// kernel would take bit 5 as a request to reverse the data lines, which no
// caller here means, so the upper bits are never passed on.
constexpr unsigned char controlLines = 0x0F;

std::string Reason(int negErrno) { return std::strerror(-negErrno); }

bool IsMissing(int negErrno) { return negErrno == -ENOENT || negErrno == -ENODEV || negErrno == -ENXIO; }

bool IsRefused(int negErrno) { return negErrno == -EACCES || negErrno == -EPERM; }

std::string OpenError(const std::string& device, int negErrno) {
  const std::string head = "VELA_PORT=ppdev: cannot open " + Escaped(device) + " (" + Reason(negErrno) + "): ";
  if (IsRefused(negErrno)) {
    return head + "the device usually belongs to group lp; add your user to that group, or choose another backend "
                  "with VELA_PORT";
  }
  if (IsMissing(negErrno)) {
    return head + "load the ppdev module, or name the port's device with VELA_PORT=ppdev:DEVICE "
                  "(VELA_PORT=sim for the simulated board)";
  }
  return head + "name another device with VELA_PORT=ppdev:DEVICE, or choose another backend with VELA_PORT";
}

std::string InUseError(const std::string& device, const char* step, int negErrno) {
  return "VELA_PORT=ppdev: " + Escaped(device) + " refuses " + step + " (" + Reason(negErrno) +
         "): another driver such as lp holds the port; unload it (rmmod lp) or stop the program using the port, "
         "or name another device with VELA_PORT=ppdev:DEVICE";
}

// A file or device that opens but knows no ppdev ioctl.
std::string NotPpdevError(const std::string& device, int negErrno) {
  return "VELA_PORT=ppdev: " + Escaped(device) + " is not a parallel port device (" + Reason(negErrno) +
         "); name one with VELA_PORT=ppdev:DEVICE, for example ppdev:/dev/parport0";
}

}  // namespace

// Never destroyed: a backend held by a static object is released at exit,
// and closes the port through this object, which must still be there then.
PpdevSystem& LinuxPpdevSystem() {
  static LinuxPpdev* const system = new LinuxPpdev;
  return *system;
}

std::unique_ptr<PpdevDriver> PpdevDriver::Start(PpdevSystem& system, const std::string& device,
                                                std::string& error) {
  const int fd = system.Open(device);
  if (fd < 0) {
    error = OpenError(device, fd);
    return nullptr;
  }
  // Exclusive use must be asked for before the first claim.
  int r = system.Ioctl(fd, PPEXCL, nullptr);
  if (r < 0) {
    error = r == -ENOTTY ? NotPpdevError(device, r) : InUseError(device, "exclusive access", r);
    system.Close(fd);
    return nullptr;
  }
  r = system.Ioctl(fd, PPCLAIM, nullptr);
  if (r < 0) {
    if (r == -EBUSY || r == -ENXIO) {
      error = InUseError(device, "the claim", r);
    } else {
      error = "VELA_PORT=ppdev: cannot claim " + Escaped(device) + " (" + Reason(r) +
              "); name another device with VELA_PORT=ppdev:DEVICE, or choose another backend with VELA_PORT";
    }
    system.Close(fd);
    return nullptr;
  }
  return std::unique_ptr<PpdevDriver>(new PpdevDriver(system, device, fd));
}

PpdevDriver::PpdevDriver(PpdevSystem& system, std::string device, int fd)
    : system(system), device(std::move(device)), fd(fd) {}

PpdevDriver::~PpdevDriver() {
  // Nothing is left to report to at exit; closing releases the claim anyway.
  system.Ioctl(fd, PPRELEASE, nullptr);
  system.Close(fd);
}

void PpdevDriver::Transfer(unsigned long request, const char* requestName, unsigned char* value) {
  const int r = system.Ioctl(fd, request, value);
  if (r < 0) {
    ReportFatal(ProcessReporter(), "VELA_PORT=ppdev: ", requestName, " on ", Escaped(device), " failed (", Reason(r),
                "): the parallel port is gone\n");
  }
}

std::uint8_t PpdevDriver::Read(std::uint16_t address) {
  unsigned char value = 0;
  switch (address) {
    case base:
      Transfer(PPRDATA, "PPRDATA", &value);
      return value;
    case base + 1:
      Transfer(PPRSTATUS, "PPRSTATUS", &value);
      return value;
    case base + 2:
      Transfer(PPRCONTROL, "PPRCONTROL", &value);
      return value;
    default:
      return 0xFF;
  }
}

void PpdevDriver::Write(std::uint16_t address, std::uint8_t value) {
  unsigned char byte = value;
  switch (address) {
    case base:
      Transfer(PPWDATA, "PPWDATA", &byte);
      break;
    case base + 2:
      byte &= controlLines;
      Transfer(PPWCONTROL, "PPWCONTROL", &byte);
      break;
    default:
      // The status register is input only; other ports are absent.
      break;
  }
}

}  // namespace vela
