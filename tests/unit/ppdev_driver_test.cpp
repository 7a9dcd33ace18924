/*
 * Tests the Linux parallel port backend without a device, by giving PpdevDriver a fake system
 * layer that logs its open, ioctl and close calls as text. Each test starts a driver on the fake,
 * then compares the log, or the error text, with the exact lines expected. The driver keeps using
 * the fake until it is destroyed, so the fake is declared before it and outlives it.
 */
#include "vela/driver/PpdevDriver.h"

#include <sys/ioctl.h>
// After sys/ioctl.h, which defines the macros the request codes are built with.
#include <linux/ppdev.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vela/support/Report.h"

namespace {

using vela::PpdevDriver;

// A request outside the table still gets a name made from its number, so an unexpected ioctl shows
// up in the log and fails the comparison.
std::string RequestName(unsigned long request) {
  static const std::map<unsigned long, std::string> names = {
      {PPEXCL, "PPEXCL"},         {PPCLAIM, "PPCLAIM"},       {PPRELEASE, "PPRELEASE"},
      {PPRDATA, "PPRDATA"},       {PPWDATA, "PPWDATA"},       {PPRSTATUS, "PPRSTATUS"},
      {PPRCONTROL, "PPRCONTROL"}, {PPWCONTROL, "PPWCONTROL"},
  };
  const auto it = names.find(request);
  return it != names.end() ? it->second : "ioctl " + std::to_string(request);
}

// Pads to two digits, so 0x6 is logged as 0x06; the buffer has room for five digits after the
// prefix and the terminating zero.
std::string Hex(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", v);
  return text;
}

// Records every system call as a line of text. A call named in `fail` gives
// that errno; register reads answer from `registers`.
class FakePpdev : public vela::PpdevSystem {
 public:
  std::vector<std::string> calls;
  // Keyed by "open" or by a request's name such as PPCLAIM. An entry for close has no effect,
  // since Close does not look here.
  std::map<std::string, int> fail;
  std::map<unsigned long, unsigned char> registers = {{PPRDATA, 0x5A}, {PPRSTATUS, 0x87}, {PPRCONTROL, 0x0B}};

  int Open(const std::string& path) override {
    calls.push_back("open " + path);
    return Failure("open", 3);
  }
  int Ioctl(int fd, unsigned long request, unsigned char* arg) override {
    const std::string name = RequestName(request);
    std::string line = "ioctl " + std::to_string(fd) + " " + name;
    // The argument is read only for the two write requests and filled only for requests listed in
    // `registers`, so a request that carries no data never touches the pointer. Written values are
    // logged but not stored: a later read still gives the preset byte.
    if (request == PPWDATA || request == PPWCONTROL) line += " " + Hex(*arg);
    if (registers.count(request) != 0 && fail.count(name) == 0) *arg = registers[request];
    calls.push_back(line);
    return Failure(name, 0);
  }
  void Close(int fd) override { calls.push_back("close " + std::to_string(fd)); }

 private:
  // Errors come back as negative errno values, so EBUSY gives -EBUSY. On success open yields 3,
  // the descriptor seen in the expected log lines, and an ioctl yields 0.
  int Failure(const std::string& name, int success) {
    const auto it = fail.find(name);
    return it != fail.end() ? -it->second : success;
  }
};

using Calls = std::vector<std::string>;

// The order matters: ppdev accepts the request for exclusive access only before the port is first
// claimed, and the claim has to be released while the descriptor is still open.
TEST(PpdevDriver, StartsWithExclusiveClaimAndReleasesAtTheEnd) {
  FakePpdev sys;
  std::string error;
  std::unique_ptr<PpdevDriver> driver = PpdevDriver::Start(sys, "/dev/parport0", error);
  ASSERT_NE(driver, nullptr) << error;
  EXPECT_EQ(sys.calls, (Calls{"open /dev/parport0", "ioctl 3 PPEXCL", "ioctl 3 PPCLAIM"}));
  sys.calls.clear();
  driver.reset();
  EXPECT_EQ(sys.calls, (Calls{"ioctl 3 PPRELEASE", "close 3"}));
}

TEST(PpdevDriver, RegistersMapOntoTheDataStatusAndControlIoctls) {
  FakePpdev sys;
  std::string error;
  // The device is parport1, yet the registers still answer at 0x378 to 0x37A: the addresses do not
  // follow the device's number.
  std::unique_ptr<PpdevDriver> driver = PpdevDriver::Start(sys, "/dev/parport1", error);
  ASSERT_NE(driver, nullptr) << error;
  sys.calls.clear();
  EXPECT_EQ(driver->Read(0x378), 0x5A);
  EXPECT_EQ(driver->Read(0x379), 0x87);
  EXPECT_EQ(driver->Read(0x37A), 0x0B);
  driver->Write(0x378, 0xC3);
  driver->Write(0x37A, 0x06);
  driver->Write(0x37A, 0xF4);  // only the four control lines reach the kernel
  driver->Write(0x379, 0x12);  // status is input only
  EXPECT_EQ(driver->Read(0x278), 0xFF);  // another port: absent
  driver->Write(0x27A, 0x01);
  // Nine accesses leave six calls. The status write, the read of 0x278 and the write of 0x27A
  // never reach the system, and 0xF4 goes out as 0x04.
  EXPECT_EQ(sys.calls, (Calls{"ioctl 3 PPRDATA", "ioctl 3 PPRSTATUS", "ioctl 3 PPRCONTROL", "ioctl 3 PPWDATA 0xc3",
                              "ioctl 3 PPWCONTROL 0x06", "ioctl 3 PPWCONTROL 0x04"}));
}

TEST(PpdevDriver, StartFailuresNameTheCauseAndTheSetting) {
  struct Case {
    const char* failingCall;
    int errnoValue;
    Calls calls;
    std::string error;
  };
  const std::string dev = "/dev/parport0";
  // The tail shared by the busy and refused-claim messages; it starts with the parenthesis that
  // closes the errno text before it.
  const std::string inUse =
      "): another driver such as lp holds the port; unload it (rmmod lp) or stop the program using the port, or "
      "name another device with VELA_PORT=ppdev:DEVICE";
  // The calls show the cleanup owed at each stage: a failed open leaves nothing to close, while a
  // failed PPEXCL or PPCLAIM closes descriptor 3 without a PPRELEASE, as no claim was obtained.
  // The EIO rows cover errno values that have no advice of their own.
  const Case cases[] = {
      {"open", ENOENT, {"open " + dev},
       "VELA_PORT=ppdev: cannot open /dev/parport0 (No such file or directory): load the ppdev module, or name the "
       "port's device with VELA_PORT=ppdev:DEVICE (VELA_PORT=sim for the simulated board)"},
      {"open", EACCES, {"open " + dev},
       "VELA_PORT=ppdev: cannot open /dev/parport0 (Permission denied): the device usually belongs to group lp; add "
       "your user to that group, or choose another backend with VELA_PORT"},
      {"open", EIO, {"open " + dev},
       "VELA_PORT=ppdev: cannot open /dev/parport0 (Input/output error): name another device with "
       "VELA_PORT=ppdev:DEVICE, or choose another backend with VELA_PORT"},
      {"PPEXCL", EBUSY, {"open " + dev, "ioctl 3 PPEXCL", "close 3"},
       "VELA_PORT=ppdev: /dev/parport0 refuses exclusive access (Device or resource busy" + inUse},
      {"PPEXCL", ENOTTY, {"open " + dev, "ioctl 3 PPEXCL", "close 3"},
       "VELA_PORT=ppdev: /dev/parport0 is not a parallel port device (Inappropriate ioctl for device); name one "
       "with VELA_PORT=ppdev:DEVICE, for example ppdev:/dev/parport0"},
      {"PPCLAIM", ENXIO, {"open " + dev, "ioctl 3 PPEXCL", "ioctl 3 PPCLAIM", "close 3"},
       "VELA_PORT=ppdev: /dev/parport0 refuses the claim (No such device or address" + inUse},
      {"PPCLAIM", EIO, {"open " + dev, "ioctl 3 PPEXCL", "ioctl 3 PPCLAIM", "close 3"},
       "VELA_PORT=ppdev: cannot claim /dev/parport0 (Input/output error); name another device with "
       "VELA_PORT=ppdev:DEVICE, or choose another backend with VELA_PORT"},
  };
  for (const Case& c : cases) {
    FakePpdev sys;
    sys.fail[c.failingCall] = c.errnoValue;
    std::string error;
    EXPECT_EQ(PpdevDriver::Start(sys, dev, error), nullptr) << c.failingCall;
    EXPECT_EQ(sys.calls, c.calls) << c.failingCall;
    EXPECT_EQ(error, c.error) << c.failingCall;
  }
}

// The failure is set only after Start has succeeded, so it hits the status read. Eq compares all
// of the child's error output, so the "still running" line would break the match if Read came
// back.
TEST(PpdevDriverDeathTest, AnIoctlFailingLaterEndsTheProgram) {
  EXPECT_EXIT(
      {
        FakePpdev sys;
        std::string error;
        std::unique_ptr<PpdevDriver> driver = PpdevDriver::Start(sys, "/dev/parport0", error);
        sys.fail["PPRSTATUS"] = ENODEV;
        driver->Read(0x379);
        std::fprintf(stderr, "still running\n");
      },
      ::testing::ExitedWithCode(1),
      ::testing::Eq(vela::ProcessReporter().GetName() +
                    " FATAL ERROR: VELA_PORT=ppdev: PPRSTATUS on /dev/parport0 failed (No such device): the parallel "
                    "port is gone\nAbnormal termination of program\n"));
}

}  // namespace
