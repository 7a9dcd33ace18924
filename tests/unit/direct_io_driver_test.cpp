/*
 * Checks which port instructions a `DirectIoDriver` issues, by handing it a fake system that logs
 * each request as text. `Start` asks the fake for permission on three addresses, reads and writes
 * then pass through it, and destroying the driver gives the permission back. The tests compare the
 * whole log in order, so an extra, missing or reordered instruction fails them. The fake is
 * declared before the driver because the driver still calls it while being destroyed.
 */
#include "vela/driver/DirectIoDriver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using vela::DirectIoDriver;

// Records each port instruction as a line of text.
class FakeDirectIo : public vela::DirectIoSystem {
 public:
  std::vector<std::string> calls;
  // An errno value in positive form; `Ioperm` returns it negated, and 0 grants the permission.
  int iopermError = 0;

  int Ioperm(unsigned long from, unsigned long count, bool turnOn) override {
    // Logged before the outcome is known, so a refused request shows up in `calls` too.
    calls.push_back(Format("ioperm 0x%lx %lu ", from, count) + (turnOn ? "on" : "off"));
    return -iopermError;
  }
  std::uint8_t In(std::uint16_t address) override {
    calls.push_back(Format("inb 0x%lx", address));
    // The low byte of the address tells which register was read, and differs here from the 0xFF
    // the driver gives for ports outside its range.
    return static_cast<std::uint8_t>(address & 0xFF);
  }
  void Out(std::uint16_t address, std::uint8_t value) override {
    calls.push_back(Format("outb 0x%lx ", address) + Format("0x%02lx", value));
  }

 private:
  // Formats that take one number ignore `b`, as printf does with surplus arguments.
  static std::string Format(const char* format, unsigned long a, unsigned long b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
  }
};

using Calls = std::vector<std::string>;

TEST(DirectIoDriver, AsksForTheThreeRegistersAndUsesOnlyThem) {
  FakeDirectIo sys;
  std::string error;
  std::unique_ptr<DirectIoDriver> driver = DirectIoDriver::Start(sys, error);
  ASSERT_NE(driver, nullptr) << error;
  EXPECT_EQ(driver->Read(0x378), 0x78);
  EXPECT_EQ(driver->Read(0x379), 0x79);
  EXPECT_EQ(driver->Read(0x37A), 0x7A);
  driver->Write(0x378, 0xA5);
  driver->Write(0x37A, 0xF4);  // raw: the whole byte goes out
  EXPECT_EQ(driver->Read(0x37B), 0xFF);  // outside the permission: no instruction
  EXPECT_EQ(driver->Read(0x377), 0xFF);
  driver->Write(0x278, 0x01);
  // Destroyed before the comparison, so that the closing "ioperm 0x378 3 off" is in the log.
  driver.reset();
  EXPECT_EQ(sys.calls, (Calls{"ioperm 0x378 3 on", "inb 0x378", "inb 0x379", "inb 0x37a", "outb 0x378 0xa5",
                              "outb 0x37a 0xf4", "ioperm 0x378 3 off"}));
}

// A card at another base: port 1's registers go to base..base+2, and nothing
// else is asked for or touched, not even the standard port's addresses.
TEST(DirectIoDriver, CardAtAnotherBaseGetsPortOnesRegisters) {
  FakeDirectIo sys;
  std::string error;
  std::unique_ptr<DirectIoDriver> driver = DirectIoDriver::Start(sys, error, 0x3000);
  ASSERT_NE(driver, nullptr) << error;
  // 0x379 is offset 1 from 0x378, so the read goes to 0x3001, whose low byte is 0x01.
  EXPECT_EQ(driver->Read(0x379), 0x01);
  driver->Write(0x37A, 0x04);
  driver->Write(0x378, 0x5A);
  EXPECT_EQ(driver->Read(0x37B), 0xFF);
  driver->Write(0x3000, 0x11);  // the card's own address is no port-1 address
  driver.reset();
  EXPECT_EQ(sys.calls, (Calls{"ioperm 0x3000 3 on", "inb 0x3001", "outb 0x3002 0x04", "outb 0x3000 0x5a",
                              "ioperm 0x3000 3 off"}));
}

TEST(DirectIoDriver, RefusedPermissionNamesTheCauseAndTheSetting) {
  struct Case {
    int errnoValue;
    std::string error;
  };
  const Case cases[] = {
      {EPERM,
       "VELA_PORT=direct: no port I/O at 0x378-0x37A (Operation not permitted): run as root or with CAP_SYS_RAWIO, "
       "or use the parallel port device with VELA_PORT=ppdev"},
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
      // The kernel's own answer, not the platform's: this build has port I/O.
      {ENOSYS,
       "VELA_PORT=direct: no port I/O at 0x378-0x37A (Function not implemented): this kernel grants no port I/O "
       "permission; use the parallel port device with VELA_PORT=ppdev"},
      {EINVAL,
       "VELA_PORT=direct: no port I/O at 0x378-0x37A (Invalid argument): the kernel refused the port I/O "
       "permission; use the parallel port device with VELA_PORT=ppdev"},
#else
      {ENOSYS,
       "VELA_PORT=direct: no port I/O at 0x378-0x37A (Function not implemented): raw port I/O needs x86 Linux; use "
       "the parallel port device with VELA_PORT=ppdev"},
#endif
  };
  for (const Case& c : cases) {
    FakeDirectIo sys;
    sys.iopermError = c.errnoValue;
    std::string error;
    EXPECT_EQ(DirectIoDriver::Start(sys, error), nullptr);
    EXPECT_EQ(error, c.error);
    // No "off" follows: a permission that was refused is not given back.
    EXPECT_EQ(sys.calls, (Calls{"ioperm 0x378 3 on"}));
  }
}

}  // namespace
