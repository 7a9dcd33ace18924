/*
 * Drives parallel port 1 with the processor's own port instructions: Start asks the kernel for the
 * registers, Read and Write use them, and the destructor gives them back. Start creates the driver
 * only once Ioperm has succeeded, so the destructor can drop the permission without a check. The
 * driver keeps its DirectIoSystem by reference, so that object must outlive it.
 */
#include "vela/driver/DirectIoDriver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vela/support/Check.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define VELA_HAVE_PORT_IO 1
#endif

namespace vela {

namespace {

#if defined(VELA_HAVE_PORT_IO)
constexpr bool portIoBuilt = true;
#else
constexpr bool portIoBuilt = false;
#endif

class LinuxDirectIo : public DirectIoSystem {
 public:
#if defined(VELA_HAVE_PORT_IO)
  int Ioperm(unsigned long from, unsigned long count, bool turnOn) override {
    // Negating errno lets one int carry success and cause; Start turns it back with -r for the
    // message.
    return ::ioperm(from, count, turnOn ? 1 : 0) == 0 ? 0 : -errno;
  }
  std::uint8_t In(std::uint16_t address) override { return ::inb(address); }
  // outb takes the value first and the port second, the reverse of this method.
  void Out(std::uint16_t address, std::uint8_t value) override { ::outb(value, address); }
#else
  int Ioperm(unsigned long, unsigned long, bool) override { return -ENOSYS; }
  std::uint8_t In(std::uint16_t) override { return 0xFF; }
  void Out(std::uint16_t, std::uint8_t) override {}
#endif
};

}  // namespace

// Never destroyed: a backend held by a static object is released at exit,
// and closes the port through this object, which must still be there then.
DirectIoSystem& LinuxDirectIoSystem() {
  static LinuxDirectIo* const system = new LinuxDirectIo;
  return *system;
}

std::unique_ptr<DirectIoDriver> DirectIoDriver::Start(DirectIoSystem& system, std::string& error,
                                                      std::uint16_t base) {
  // The upper limit keeps base + 2 within 16 bits, so Mapped cannot wrap.
  VELA_CHECK(base >= 0x100 && base <= 0xFFFC && base % 4 == 0);
  // Linux grants ioperm access to the calling thread, not the whole process.
  const int r = system.Ioperm(base, registers, true);
  if (r < 0) {
    char range[32];
    std::snprintf(range, sizeof range, "0x%X-0x%X", static_cast<unsigned>(base), static_cast<unsigned>(base + 2));
    const std::string head = std::string("VELA_PORT=direct: no port I/O at ") + range + " (" + std::strerror(-r) + "): ";
    if (r == -EPERM || r == -EACCES) {
      error = head + "run as root or with CAP_SYS_RAWIO, or use the parallel port device with VELA_PORT=ppdev";
    } else if (!portIoBuilt) {
      // Tested before ENOSYS, because the stub Ioperm also returns ENOSYS and the kernel would get
      // the blame.
      error = head + "raw port I/O needs x86 Linux; use the parallel port device with VELA_PORT=ppdev";
    } else if (r == -ENOSYS) {
      // An x86 kernel built without ioperm, or a sandbox that hides it.
      error = head + "this kernel grants no port I/O permission; use the parallel port device with VELA_PORT=ppdev";
    } else {
      error = head + "the kernel refused the port I/O permission; use the parallel port device with VELA_PORT=ppdev";
    }
    return nullptr;
  }
  return std::unique_ptr<DirectIoDriver>(new DirectIoDriver(system, base));
}

DirectIoDriver::~DirectIoDriver() { system.Ioperm(base, registers, false); }

std::uint8_t DirectIoDriver::Read(std::uint16_t address) {
  // With base 0x3000, address 0x379 reads 0x3001, while 0x37B is not served and gives 0xFF.
  return Serves(address) ? system.In(Mapped(address)) : 0xFF;
}

void DirectIoDriver::Write(std::uint16_t address, std::uint8_t value) {
  if (Serves(address)) system.Out(Mapped(address), value);
}

}  // namespace vela
