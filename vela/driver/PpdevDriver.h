#ifndef VELA_DRIVER_PPDEVDRIVER_H
#define VELA_DRIVER_PPDEVDRIVER_H

#include <cstdint>
#include <memory>
#include <string>

#include "vela/driver/PortDriver.h"

namespace vela {

// The system calls the ppdev backend makes, so that tests can check their
// exact sequence without a parallel port. Each returns what the call gives
// (a descriptor, 0) or minus the errno value when it fails.
class PpdevSystem {
 public:
  virtual ~PpdevSystem() = default;
  virtual int Open(const std::string& path) = 0;  // read-write
  // `arg` is the byte an ioctl reads or writes; null for PPEXCL, PPCLAIM, PPRELEASE.
  virtual int Ioctl(int fd, unsigned long request, unsigned char* arg) = 0;
  virtual void Close(int fd) = 0;
};

// The real calls: open(2), ioctl(2), close(2).
PpdevSystem& LinuxPpdevSystem();

// Parallel port 1 (I/O addresses 0x378..0x37A) served by Linux's parallel
// port device. The registers map onto the ppdev ioctls, which give the raw
// register bits: the PC port's own inverted lines stay inverted, as the
// port classes' masks expect. Addresses of other ports read 0xFF and ignore
// writes, as absent ports do.
class PpdevDriver : public PortDriver {
 public:
  static constexpr std::uint16_t base = 0x378;

  // Opens `device`, asks for exclusive use and claims the port. Null, with
  // one line naming the cause and the VELA_PORT setting to change in
  // `error`, when any step fails (the device is then closed again).
  static std::unique_ptr<PpdevDriver> Start(PpdevSystem& system, const std::string& device, std::string& error);

  // Releases the claim and closes the device.
  ~PpdevDriver() override;
  PpdevDriver(const PpdevDriver&) = delete;
  PpdevDriver& operator=(const PpdevDriver&) = delete;

  // A failing ioctl after the start means the port went away (an unplugged
  // adapter): one line on standard error, exit status 1.
  std::uint8_t Read(std::uint16_t address) override;
  void Write(std::uint16_t address, std::uint8_t value) override;

 private:
  PpdevDriver(PpdevSystem& system, std::string device, int fd);
  void Transfer(unsigned long request, const char* requestName, unsigned char* value);

  PpdevSystem& system;
  std::string device;
  int fd;
};

}  // namespace vela

#endif
