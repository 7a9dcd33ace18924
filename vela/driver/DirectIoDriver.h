#ifndef VELA_DRIVER_DIRECTIODRIVER_H
#define VELA_DRIVER_DIRECTIODRIVER_H

#include <cstdint>
#include <memory>
#include <string>

#include "vela/driver/PortDriver.h"

namespace vela {

// The port instructions of the direct backend, so that tests can check them
// without touching I/O space. Ioperm gives 0 or minus the errno value.
class DirectIoSystem {
 public:
  virtual ~DirectIoSystem() = default;
  virtual int Ioperm(unsigned long from, unsigned long count, bool turnOn) = 0;
  virtual std::uint8_t In(std::uint16_t address) = 0;
  virtual void Out(std::uint16_t address, std::uint8_t value) = 0;
};

// ioperm(2), inb and outb on x86 Linux; elsewhere Ioperm fails with ENOSYS.
DirectIoSystem& LinuxDirectIoSystem();

// Parallel port 1 (0x378..0x37A as the port classes address it) by raw port
// instructions at the card's I/O base (0x378 on the motherboard; a PCIe card
// sits elsewhere, for example 0x3000); needs root or CAP_SYS_RAWIO. Only the
// three registers base..base+2 are ever touched: addresses of other ports read
// 0xFF and ignore writes, as absent ports do.
class DirectIoDriver : public PortDriver {
 public:
  static constexpr std::uint16_t portAddress = 0x378;  // where the port classes address port 1
  static constexpr unsigned long registers = 3;

  // Asks for access to the three registers at `base` (checked by the setting's
  // reader: at least 0x100, at most 0xFFFC, a multiple of 4). Null, with one
  // line naming the cause and the VELA_PORT setting to change in `error`,
  // when it is refused.
  static std::unique_ptr<DirectIoDriver> Start(DirectIoSystem& system, std::string& error,
                                               std::uint16_t base = portAddress);

  // Gives the access back.
  ~DirectIoDriver() override;
  DirectIoDriver(const DirectIoDriver&) = delete;
  DirectIoDriver& operator=(const DirectIoDriver&) = delete;

  std::uint8_t Read(std::uint16_t address) override;
  void Write(std::uint16_t address, std::uint8_t value) override;

 private:
  DirectIoDriver(DirectIoSystem& system, std::uint16_t base) : system(system), base(base) {}
  static bool Serves(std::uint16_t address) {
    return address >= portAddress && address < portAddress + registers;
  }
  std::uint16_t Mapped(std::uint16_t address) const {
    return static_cast<std::uint16_t>(base + (address - portAddress));
  }

  DirectIoSystem& system;
  std::uint16_t base;
};

}  // namespace vela

#endif
