#include "vela/startup/BackendStart.h"
#include "vela/startup/PortSetting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Portable.h"
#include "vela/driver/DlPortIO.h"
#include "vela/driver/RecordingDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/support/Report.h"

namespace {

using vela::RecordingDriver;

// The Linux backends' settings; the Windows ones are tested with the DLL
// backend (dlportio_driver_test.cpp).
#ifndef _WIN32

// Seams that write down what was asked of them and refuse it, so that no
// backend really starts.
struct RefusingPpdev : vela::PpdevSystem {
  std::vector<std::string> opened;
  int Open(const std::string& path) override {
    opened.push_back(path);
    return -ENOENT;
  }
  int Ioctl(int, unsigned long, unsigned char*) override { return -ENOTTY; }
  void Close(int) override {}
};

struct RefusingDirectIo : vela::DirectIoSystem {
  int iopermCalls = 0;
  int Ioperm(unsigned long, unsigned long, bool) override {
    ++iopermCalls;
    return -EPERM;
  }
  std::uint8_t In(std::uint16_t) override { return 0xFF; }
  void Out(std::uint16_t, std::uint8_t) override {}
};

TEST(BackendSelection, TheSettingPicksTheBackend) {
  struct Case {
    const char* setting;
    std::vector<std::string> opened;  // ppdev devices asked for
    int iopermCalls;
    std::string errorStart;
  };
  const std::string unset =
      "VELA_PORT is unset, so the default ppdev (ppdev on /dev/parport0) was tried: cannot open /dev/parport0 (";
  const std::string unknown = "VELA_PORT: unknown value \"%\"; use sim, sim:ftdi, ppdev[:DEVICE], direct[:0xBASE] or ftdi[:DESCRIPTION]";
  const auto Unknown = [&](const std::string& value) {
    std::string text = unknown;
    return text.replace(text.find('%'), 1, value);
  };
  const Case cases[] = {
      {nullptr, {"/dev/parport0"}, 0, unset},
      {"", {"/dev/parport0"}, 0, unset},
      {"ppdev", {"/dev/parport0"}, 0, "VELA_PORT=ppdev: cannot open /dev/parport0 ("},
      // The kind takes any case; the device is kept as written.
      {"PPDEV:/dev/Parport2", {"/dev/Parport2"}, 0, "VELA_PORT=ppdev: cannot open /dev/Parport2 ("},
      {"ppdev:", {}, 0, "VELA_PORT=ppdev: names no device; use ppdev:DEVICE, for example ppdev:/dev/parport1"},
      {"direct", {}, 1, "VELA_PORT=direct: no port I/O at 0x378-0x37A ("},
      {"Direct:0x3000", {}, 1, "VELA_PORT=direct: no port I/O at 0x3000-0x3002 ("},
      {"direct:0xe8f0", {}, 1, "VELA_PORT=direct: no port I/O at 0xE8F0-0xE8F2 ("},
      // A base is checked before any access: no ioperm for a bad one.
      {"direct:0x3001", {}, 0, "VELA_PORT=direct: the I/O base 0x3001 is not a multiple of 4"},
      {"direct:0xFFFE", {}, 0, "VELA_PORT=direct: the I/O base 0xFFFE is outside 0x100-0xFFFC"},
      {"direct:0x80", {}, 0, "VELA_PORT=direct: the I/O base 0x80 is outside 0x100-0xFFFC"},
      {"direct:0x10000", {}, 0, "VELA_PORT=direct: the I/O base \"0x10000\" is beyond the I/O space"},
      {"direct:3000", {}, 0, "VELA_PORT=direct: the I/O base \"3000\" is not a hexadecimal number"},
      {"direct:0x", {}, 0, "VELA_PORT=direct: the I/O base \"0x\" is not a hexadecimal number"},
      {"direct:", {}, 0, "VELA_PORT=direct: the I/O base \"\" is not a hexadecimal number"},
      {"sim:usb", {}, 0, Unknown("sim:usb")},
      {"ppdev0", {}, 0, Unknown("ppdev0")},
      // Control characters in the setting are shown as escapes, so the report stays one line.
      {"sim\nok", {}, 0, Unknown("sim\\x0Aok")},
      {"ppdev:/dev/par\x1B[2Jport0\r", {"/dev/par\x1B[2Jport0\r"}, 0,
       "VELA_PORT=ppdev: cannot open /dev/par\\x1B[2Jport0\\x0D ("},
      // C1 controls too: 0x9B is the one-byte CSI of an 8-bit terminal.
      {"ppdev:/dev/\x9B" "2J\x85", {"/dev/\x9B" "2J\x85"}, 0, "VELA_PORT=ppdev: cannot open /dev/\\x9B2J\\x85 ("},
  };
  for (const Case& c : cases) {
    const std::string name = c.setting != nullptr ? c.setting : "(unset)";
    RefusingPpdev ppdev;
    RefusingDirectIo direct;
    std::string error;
    EXPECT_EQ(vela::MakeBackend(c.setting, ppdev, direct, error), nullptr) << name;
    EXPECT_EQ(ppdev.opened, c.opened) << name;
    EXPECT_EQ(direct.iopermCalls, c.iopermCalls) << name;
    EXPECT_THAT(error, ::testing::StartsWith(c.errorStart)) << name;
    EXPECT_EQ(std::count_if(error.begin(), error.end(),
                            [](char ch) {
                              const auto c = static_cast<unsigned char>(ch);
                              return c < 0x20 || (c >= 0x7F && c <= 0x9F);
                            }),
              0)
        << name;
  }
}

TEST(BackendSelection, SimIsTheSimulatedBoard) {
  for (const char* setting : {"sim", "SIM"}) {
    RefusingPpdev ppdev;
    RefusingDirectIo direct;
    std::string error;
    std::unique_ptr<vela::PortDriver> driver = vela::MakeBackend(setting, ppdev, direct, error);
    EXPECT_NE(dynamic_cast<vela::sim::SimBoard*>(driver.get()), nullptr) << error;
    EXPECT_TRUE(ppdev.opened.empty());
    EXPECT_EQ(direct.iopermCalls, 0);
  }
}

// The unset default's error says what was tried and how to choose another.
TEST(BackendSelection, TheDefaultsErrorSaysItWasTheDefault) {
  RefusingPpdev ppdev;
  RefusingDirectIo direct;
  std::string error;
  EXPECT_EQ(vela::MakeBackend(nullptr, ppdev, direct, error), nullptr);
  EXPECT_EQ(error,
            "VELA_PORT is unset, so the default ppdev (ppdev on /dev/parport0) was tried: cannot open /dev/parport0 "
            "(No such file or directory): load the ppdev module, or name the port's device with "
            "VELA_PORT=ppdev:DEVICE (VELA_PORT=sim for the simulated board); to choose another port, set VELA_PORT "
            "to one of sim, sim:ftdi, ppdev[:DEVICE], direct[:0xBASE] or ftdi[:DESCRIPTION]");
}

// The simulated board refuses a bad setting as the other backends refuse a
// start: null and one line, the process going on.
TEST(BackendSelection, SimThatCannotStartGivesTheReason) {
  vela::test::SetEnv("VELA_SIM_CHIP", "xc9999");
  RefusingPpdev ppdev;
  RefusingDirectIo direct;
  std::string error;
  EXPECT_EQ(vela::MakeBackend("sim", ppdev, direct, error), nullptr);
  vela::test::UnsetEnv("VELA_SIM_CHIP");
  EXPECT_EQ(error, "VELA_SIM_CHIP: unknown chip \"xc9999\" (use xc95108 or xc9572)");
}

// The first access with no driver installed starts the VELA_PORT backend in
// this (forked) process; a failure is a fatal error headed by the program's
// name, and exit status 1.
void FirstAccessWith(const char* setting) {
  vela::test::SetEnv("VELA_PORT", setting);
  DlPortReadPortUchar(0x379);
  std::fprintf(stderr, "still running\n");
}

TEST(BackendStartDeathTest, BackendThatCannotStartEndsTheProgram) {
  struct Case {
    const char* setting;
    std::string message;
  };
  const Case cases[] = {
      {"bogus", "VELA_PORT: unknown value \"bogus\"; use sim, sim:ftdi, ppdev[:DEVICE], direct[:0xBASE] or ftdi[:DESCRIPTION]\n"},
      {"ppdev:", "VELA_PORT=ppdev: names no device; use ppdev:DEVICE, for example ppdev:/dev/parport1\n"},
      {"ppdev:/nonexistent/parport9",
       "VELA_PORT=ppdev: cannot open /nonexistent/parport9 (No such file or directory): load the ppdev module, or "
       "name the port's device with VELA_PORT=ppdev:DEVICE (VELA_PORT=sim for the simulated board)\n"},
      // Opens, but is no ppdev device: the real PPEXCL is refused.
      {"ppdev:/dev/null",
       "VELA_PORT=ppdev: /dev/null is not a parallel port device (Inappropriate ioctl for device); name one with "
       "VELA_PORT=ppdev:DEVICE, for example ppdev:/dev/parport0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(FirstAccessWith(c.setting), ::testing::ExitedWithCode(1),
                ::testing::Eq(vela::ProcessReporter().GetName() + " FATAL ERROR: " + c.message +
                              "Abnormal termination of program\n"))
        << c.setting;
  }
}

#endif  // _WIN32

TEST(BackendStartDeathTest, SettingIsReadOnceAndTheBackendLastsTheProcess) {
  EXPECT_EXIT(
      {
        vela::test::SetEnv("VELA_PORT", "sim");
        vela::PortDriver* first = &vela::CurrentPortDriver();
        if (dynamic_cast<vela::sim::SimBoard*>(first) == nullptr) std::exit(2);
        vela::test::SetEnv("VELA_PORT", "bogus");
        {
          RecordingDriver recorder;
          vela::ScopedPortDriver guard(recorder);
          DlPortReadPortUchar(0x378);
        }
        DlPortReadPortUchar(0x379);
        std::exit(&vela::CurrentPortDriver() == first ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), ::testing::Eq(""));
}

// The backend is destroyed at exit, releasing what it holds; the simulated
// board shows it by writing its state file then.
TEST(BackendStartDeathTest, BackendIsReleasedAtExit) {
  // The folder, not a shared name: on Windows the death test's child makes the
  // test's objects again and must find the parent's folder.
  vela::test::TempFolder dir("backend_start_test");
  const std::string statePath = dir.Path() + "/state";
  EXPECT_EXIT(
      {
        vela::test::SetEnv("VELA_PORT", "sim");
        vela::test::SetEnv("VELA_SIM_STATE", statePath);
        DlPortWritePortUchar(0x378, 0x00);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Eq(""));
  EXPECT_TRUE(vela::test::FileExists(statePath));
}

}  // namespace

namespace {

// What -v says of a setting, and the setting written back in its canonical
// form, which reads back as the same setting.
TEST(PortSetting, DescribedAndWrittenBackAsRead) {
  struct Case {
    const char* value;
    const char* text;
    const char* description;
  };
  const Case cases[] = {
      {"SIM", "sim", "the simulated board"},
#ifdef _WIN32
      {nullptr, "dlportio", "the port-driver DLL dlportio.dll at 0x378-0x37A"},
      {"DLPortIO:0xd000", "dlportio:0xD000", "the port-driver DLL dlportio.dll at 0xD000-0xD002"},
      {"dlportio:C:\\io\\x.dll@0x3000", "dlportio:C:\\io\\x.dll@0x3000",
       "the port-driver DLL C:\\io\\x.dll at 0x3000-0x3002"},
#else
      {nullptr, "ppdev", "ppdev on /dev/parport0"},
      {"ppdev:/dev/parport1", "ppdev:/dev/parport1", "ppdev on /dev/parport1"},
      {"DIRECT:0x3bc", "direct:0x3BC", "direct port I/O at 0x3BC-0x3BE"},
      {"direct:0x378", "direct", "direct port I/O at 0x378-0x37A"},
#endif
  };
  for (const Case& c : cases) {
    vela::PortSetting setting;
    std::string error;
    ASSERT_TRUE(vela::ParsePortSetting(c.value, setting, error)) << error;
    EXPECT_EQ(setting.Text(), c.text);
    EXPECT_EQ(vela::DescribePortSetting(setting), c.description);
    vela::PortSetting again;
    ASSERT_TRUE(vela::ParsePortSetting(setting.Text().c_str(), again, error)) << error;
    EXPECT_EQ(again.Text(), setting.Text());
    EXPECT_EQ(again.base, setting.base);
    EXPECT_EQ(again.isDefault, false);
  }
}

}  // namespace
