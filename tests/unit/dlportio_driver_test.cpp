// The dlportio backend (Windows only): start-up and errors through a fake
// seam, the VELA_PORT values of Windows, and the real loader end to end with
// the fake driver DLL built beside the tests.
#include "vela/driver/DlPortIoDriver.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/Portable.h"
#include "vela/startup/BackendStart.h"
#include "vela/startup/PortSetting.h"
#include "vela/driver/DlPortIO.h"
#include "vela/sim/SimBoard.h"
#include "vela/support/Report.h"

namespace {

using vela::DlPortIoDriver;
using vela::DlPortIoSystem;
using Calls = std::vector<std::string>;

// Everything the fake seam and the fake exports were asked, in order.
Calls calls;

// Bare lower-case digits without prefix or padding, so port 0x379 is logged as "379" and value
// 0x04 as "4". Windows' unsigned long has 32 bits, at most eight digits, which fit the buffer.
std::string Hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx", value);
  return text;
}

// Answers with the port's low byte inverted, so that a result shows which port was asked: 0x379 ^
// 0xFF is 0x386, cut to 0x86, and 0x278 gives 0x87 in the same way.
unsigned char __stdcall FakeRead(unsigned long port) {
  calls.push_back("read " + Hex(port));
  return static_cast<unsigned char>(port ^ 0xFF);
}

void __stdcall FakeWrite(unsigned long port, unsigned char value) {
  calls.push_back("write " + Hex(port) + " " + Hex(value));
}

// Loads whatever it is asked, unless told to fail with a code.
class FakeSystem : public DlPortIoSystem {
 public:
  // Both the switch and the code reported: 0 makes `Load` succeed, any other value makes it return
  // null with that code.
  unsigned long loadError = 0;
  // The one export `Find` denies. Naming the write export lets the read export be found first, so
  // start-up fails halfway with the library already loaded.
  std::string missingExport;
  unsigned long findError = ERROR_PROC_NOT_FOUND;

  void* Load(const std::string& path, unsigned long& errorCode) override {
    calls.push_back("load " + path);
    errorCode = loadError;
    return loadError == 0 ? &library : nullptr;
  }
  Function Find(void* handle, const char* name, unsigned long& errorCode) override {
    // The lookup is logged before it is decided, so a failed one is in the list as well. A handle
    // other than the one `Load` gave adds words to the entry, which then matches no expected list.
    calls.push_back(std::string("find ") + name + (handle == &library ? "" : " in a wrong handle"));
    errorCode = name == missingExport ? findError : 0;
    if (name == missingExport) return nullptr;
    // `Function` is only a common type for both exports; the driver has to cast each pointer back
    // to its real signature before calling it.
    return std::string(name) == "DlPortReadPortUchar" ? reinterpret_cast<Function>(&FakeRead)
                                                      : reinterpret_cast<Function>(&FakeWrite);
  }
  void Free(void* handle) override { calls.push_back(handle == &library ? "free" : "free a wrong handle"); }
  // Puts the code into the text, so that an expected message such as "error 5: system text 5"
  // proves that the right code was passed on.
  std::string Describe(unsigned long errorCode) override { return "system text " + std::to_string(errorCode); }

 private:
  // Only its address is used, as a handle that belongs to this one object.
  int library = 0;
};

class DlPortIo : public testing::Test {
 protected:
  // The list is shared by the whole test program, so each test has to start with it empty. Tests
  // that go through several cases clear it again themselves.
  void SetUp() override { calls.clear(); }
};

TEST_F(DlPortIo, EachAccessIsOneCallInOrderAndTheLibraryIsFreedAtTheEnd) {
  // Has to outlive the driver, which calls `Free` on it when destroyed; hence the order of the
  // declarations.
  FakeSystem system;
  std::string error;
  std::unique_ptr<DlPortIoDriver> driver = DlPortIoDriver::Start(system, "C:\\drivers\\port.dll", error);
  ASSERT_NE(driver, nullptr) << error;
  EXPECT_EQ(driver->Read(0x379), 0x86);
  driver->Write(0x378, 0xA5);
  driver->Write(0x37A, 0x04);
  EXPECT_EQ(driver->Read(0x278), 0x87);  // any port: the DLL knows which exist
  // The library is freed here, so the list is compared only afterwards.
  driver.reset();
  EXPECT_EQ(calls, (Calls{"load C:\\drivers\\port.dll", "find DlPortReadPortUchar", "find DlPortWritePortUchar",
                          "read 379", "write 378 a5", "write 37a 4", "read 278", "free"}));
}

// A card at another base: port 1's three registers go there, other ports as before.
TEST_F(DlPortIo, CardAtAnotherBaseGetsPortOnesRegisters) {
  FakeSystem system;
  std::string error;
  // The base replaces 0x378 and the offset stays: 0x379 becomes 0xD011 and 0x37A becomes 0xD012.
  std::unique_ptr<DlPortIoDriver> driver = DlPortIoDriver::Start(system, "port.dll", error, 0xD010);
  ASSERT_NE(driver, nullptr) << error;
  driver->Read(0x379);
  driver->Write(0x37A, 0x04);
  driver->Write(0x378, 0xA5);
  // One past the three registers, so it is not moved and still reaches the DLL as 37b.
  driver->Read(0x37B);
  driver.reset();
  EXPECT_EQ(calls, (Calls{"load port.dll", "find DlPortReadPortUchar", "find DlPortWritePortUchar", "read d011",
                          "write d012 4", "write d010 a5", "read 37b", "free"}));
}

TEST_F(DlPortIo, FailuresNameTheCauseAndTheFixOnOneLine) {
  struct Case {
    const char* what;
    // 0 lets the load succeed, so that the failure comes from the missing export.
    unsigned long loadError;
    const char* missingExport;
    std::string message;
    Calls calls;
  };
  // Continues directly after the error number, so the three "not found" codes share one text and
  // differ only in that number.
  const std::string notFound =
      ": not found, or a DLL it needs is missing): install the port driver and put its DLL beside the program, or "
      "name the DLL with VELA_PORT=dlportio:PATH (VELA_PORT=sim for the simulated board)";
  // After a failed load there is nothing to search or free. The path reaches the loader with its
  // raw escape character, while the message shows it as \x1B.
  const Calls loadOnly{"load x\x1B.dll"};
  const Case cases[] = {
      {"module not found", ERROR_MOD_NOT_FOUND, "",
       "VELA_PORT=dlportio: cannot load x\\x1B.dll (error 126" + notFound, loadOnly},
      {"file not found", ERROR_FILE_NOT_FOUND, "", "VELA_PORT=dlportio: cannot load x\\x1B.dll (error 2" + notFound,
       loadOnly},
      {"path not found", ERROR_PATH_NOT_FOUND, "", "VELA_PORT=dlportio: cannot load x\\x1B.dll (error 3" + notFound,
       loadOnly},
      {"wrong bitness", ERROR_BAD_EXE_FORMAT, "",
       "VELA_PORT=dlportio: x\\x1B.dll is not a 64-bit DLL (error 193): this 64-bit program loads only a 64-bit "
       "port-driver DLL; install the driver's 64-bit DLL, or name one with VELA_PORT=dlportio:PATH",
       loadOnly},
      {"other load error", ERROR_ACCESS_DENIED, "",
       "VELA_PORT=dlportio: cannot load x\\x1B.dll (error 5: system text 5): name another DLL with "
       "VELA_PORT=dlportio:PATH, or choose another backend with VELA_PORT",
       loadOnly},
      {"no read export", 0, "DlPortReadPortUchar",
       "VELA_PORT=dlportio: x\\x1B.dll exports no DlPortReadPortUchar (error 127): it is not a DlPortIO port "
       "driver; name the driver's DLL with VELA_PORT=dlportio:PATH",
       {"load x\x1B.dll", "find DlPortReadPortUchar", "free"}},
      {"no write export", 0, "DlPortWritePortUchar",
       "VELA_PORT=dlportio: x\\x1B.dll exports no DlPortWritePortUchar (error 127): it is not a DlPortIO port "
       "driver; name the driver's DLL with VELA_PORT=dlportio:PATH",
       {"load x\x1B.dll", "find DlPortReadPortUchar", "find DlPortWritePortUchar", "free"}},
  };
  static_assert(sizeof(void*) == 8, "the messages above are those of a 64-bit build");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture clears the list once per test, not once per row.
    calls.clear();
    FakeSystem system;
    system.loadError = c.loadError;
    system.missingExport = c.missingExport;
    std::string error;
    EXPECT_EQ(DlPortIoDriver::Start(system, "x\x1B.dll", error), nullptr);
    EXPECT_EQ(error, c.message);
    // Where an export is missing the list ends in "free": a start that fails after loading must
    // not leave the DLL loaded.
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(DlPortIo, TheSettingPicksTheBackend) {
  struct Case {
    const char* setting;
    Calls calls;
    const char* error;  // empty: the DLL backend started
  };
  const Calls defaultDll{"load dlportio.dll", "find DlPortReadPortUchar", "find DlPortWritePortUchar"};
  // A printf format: the loop below fills in the row's own setting, so "ppdev" and "direct" can
  // share it. The other messages hold no percent sign and come through unchanged.
  const char* unknown = "VELA_PORT: unknown value \"%s\"; use sim, sim:ftdi, dlportio[:PATH][@0xBASE] or ftdi[:DESCRIPTION]";
  const Case cases[] = {
      {nullptr, defaultDll, ""},
      {"", defaultDll, ""},
      {"dlportio", defaultDll, ""},
      {"dlportio:D:\\io\\inpout.dll",
       {"load D:\\io\\inpout.dll", "find DlPortReadPortUchar", "find DlPortWritePortUchar"},
       ""},
      {"dlportio:", {},
       "VELA_PORT=dlportio: names no DLL; use dlportio:PATH, for example dlportio:C:\\dlportio\\dlportio.dll"},
      {"ppdev", {}, unknown},
      {"direct", {}, unknown},
      // The kind takes any case; a base may follow the DLL or stand alone.
      {"DLPORTIO", defaultDll, ""},
      {"dlportio:0x3000", defaultDll, ""},
      {"dlportio:D:\\io\\x.dll@0xE000", {"load D:\\io\\x.dll", "find DlPortReadPortUchar", "find DlPortWritePortUchar"},
       ""},
      // A bad base is refused before the DLL is loaded.
      {"dlportio:0x3002", {}, "VELA_PORT=dlportio: the I/O base 0x3002 is not a multiple of 4, as a parallel port's "
                              "base is; check the card's address (lspci -v, or the Device Manager's resources)"},
      {"dlportio:x.dll@0x50", {}, "VELA_PORT=dlportio: the I/O base 0x50 is outside 0x100-0xFFFC, where a parallel "
                                  "port's three registers can lie"},
  };
  for (const Case& c : cases) {
    const std::string name = c.setting != nullptr ? c.setting : "(unset)";
    SCOPED_TRACE(name);
    calls.clear();
    // Made anew for each row and declared before the driver, whose destructor still uses it.
    FakeSystem system;
    std::string error;
    std::unique_ptr<vela::PortDriver> driver = vela::MakeBackend(c.setting, system, error);
    // Compared while the driver is alive, so no "free" belongs in the expected lists. For a
    // refused setting the list is empty, which shows that nothing was loaded.
    EXPECT_EQ(calls, c.calls);
    if (*c.error == '\0') {
      EXPECT_NE(dynamic_cast<DlPortIoDriver*>(driver.get()), nullptr) << error;
    } else {
      char expected[256];
      std::snprintf(expected, sizeof expected, c.error, name.c_str());
      EXPECT_EQ(driver, nullptr);
      EXPECT_EQ(error, expected);
    }
  }
  // From here the list must stay empty: neither a simulated board that starts nor one that cannot
  // may touch the DLL loader.
  calls.clear();
  FakeSystem system;
  std::string error;
  std::unique_ptr<vela::PortDriver> sim = vela::MakeBackend("sim", system, error);
  EXPECT_NE(dynamic_cast<vela::sim::SimBoard*>(sim.get()), nullptr) << error;
  vela::test::SetEnv("VELA_SIM_CHIP", "xc9999");
  EXPECT_EQ(vela::MakeBackend("sim", system, error), nullptr);
  // Unset again at once, since the environment belongs to the whole process and later tests may
  // start a simulated board. The check above is an EXPECT, so this line is reached even when it
  // fails.
  vela::test::UnsetEnv("VELA_SIM_CHIP");
  EXPECT_EQ(error, "VELA_SIM_CHIP: unknown chip \"xc9999\" (use xc95108 or xc9572)");
  EXPECT_TRUE(calls.empty());
}

// The test DLLs are named by their build paths; Windows wants backslashes.
std::string WindowsPath(const char* path) { return std::filesystem::path(path).make_preferred().string(); }

using CallCount = unsigned long (*)();
using CallAt = bool (*)(unsigned long, unsigned*, unsigned long*, unsigned char*);

TEST_F(DlPortIo, RealLoaderCallsTheDllOnceForEachAccessAndUnloadsIt) {
  const std::string path = WindowsPath(VELA_FAKE_DLPORTIO_PATH);
  std::string error;
  std::unique_ptr<DlPortIoDriver> driver = DlPortIoDriver::Start(vela::WindowsDlPortIoSystem(), path, error);
  ASSERT_NE(driver, nullptr) << error;
  // Looks up the module without adding a reference, so the test does not itself keep the DLL
  // loaded and the check at the end stays meaningful.
  HMODULE module = GetModuleHandleA(path.c_str());
  ASSERT_NE(module, nullptr);
  // GetProcAddress returns a generic function pointer. The step through `void (*)()` avoids the
  // warning some compilers give for a direct cast between unlike function types.
  auto count = reinterpret_cast<CallCount>(reinterpret_cast<void (*)()>(GetProcAddress(module, "FakeDlPortIoCallCount")));
  auto callAt = reinterpret_cast<CallAt>(reinterpret_cast<void (*)()>(GetProcAddress(module, "FakeDlPortIoCall")));
  ASSERT_TRUE(count != nullptr && callAt != nullptr);

  // Through the two port calls every port object uses, as a program would.
  {
    // The guard's block ends before the driver is destroyed, so the port calls are never left
    // pointing at a dead driver.
    vela::ScopedPortDriver guard(*driver);
    DlPortWritePortUchar(0x378, 0x5A);
    EXPECT_EQ(DlPortReadPortUchar(0x378), 0x5A);  // the register file keeps it
    EXPECT_EQ(DlPortReadPortUchar(0x379), 0xFF);  // never written
    DlPortWritePortUchar(0xFFFF, 0x01);
  }
  struct Expected {
    unsigned kind;
    unsigned long port;  // the whole 32 bits: zero-extended
    unsigned char value;
  };
  const Expected expected[] = {{'w', 0x378, 0x5A}, {'r', 0x378, 0x5A}, {'r', 0x379, 0xFF}, {'w', 0xFFFF, 0x01}};
  // The count is checked first and ends the test on a mismatch: an access that called the DLL
  // twice, or not at all, would shift the entries compared below.
  ASSERT_EQ(count(), std::size(expected));
  for (unsigned long i = 0; i < std::size(expected); ++i) {
    unsigned kind = 0;
    unsigned long port = 0;
    unsigned char value = 0;
    ASSERT_TRUE(callAt(i, &kind, &port, &value));
    EXPECT_EQ(kind, expected[i].kind) << i;
    EXPECT_EQ(port, expected[i].port) << i;
    EXPECT_EQ(value, expected[i].value) << i;
  }
  // `count` and `callAt` point into the DLL and must not be called after this, so the whole log is
  // read beforehand.
  driver.reset();
  EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr) << "the DLL is still loaded";
}

TEST_F(DlPortIo, RealLoaderGivesTheSystemsErrorCodes) {
  vela::test::TempFolder folder("dlportio_errors");
  // Never created; the folder is there, so only the file itself is missing.
  const std::string missing = folder.Path() + "\\missing.dll";
  // Bytes that are no program of any kind: Windows takes them as a program
  // for another machine, as it does a 32-bit DLL.
  const std::string notPe = folder.Path() + "\\text.dll";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // loader opens it.
  std::ofstream(notPe, std::ios::binary) << "this is no DLL\n";
  struct Case {
    std::string library;
    std::string start;
  };
  const Case cases[] = {
      {missing, "VELA_PORT=dlportio: cannot load " + missing + " (error 126: "},
      {notPe, "VELA_PORT=dlportio: " + notPe + " is not a 64-bit DLL (error 193): "},
      // A real DLL without the exports.
      {"kernel32.dll", "VELA_PORT=dlportio: kernel32.dll exports no DlPortReadPortUchar (error 127): "},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(DlPortIoDriver::Start(vela::WindowsDlPortIoSystem(), c.library, error), nullptr);
    // Only the start is compared, up to the error number, which is the part that comes from
    // Windows and not from the fake.
    EXPECT_THAT(error, testing::StartsWith(c.start));
  }
}

// The first access in a program with VELA_PORT unset or naming a DLL that
// cannot be loaded ends it with the one line, exit status 1.
void FirstAccessWith(const char* setting) {
  // Unsetting is done explicitly, because the test program may itself have been started with
  // VELA_PORT set.
  if (setting == nullptr) {
    vela::test::UnsetEnv("VELA_PORT");
  } else {
    vela::test::SetEnv("VELA_PORT", setting);
  }
  // Starts the backend and should not return; the line after it shows up in the death test's
  // output if the program survives.
  DlPortReadPortUchar(0x379);
  std::fprintf(stderr, "still running\n");
}

// EXPECT_EXIT runs its statement in a child process, so neither the changed VELA_PORT nor the exit
// affects the tests that follow.
TEST(DlPortIoDeathTest, UnloadableDllEndsTheProgram) {
  const std::string fatal = vela::ProcessReporter().GetName() + " FATAL ERROR: ";
  const std::string head = fatal + "VELA_PORT=dlportio: cannot load ";
  // The ending for a DLL that was named explicitly. With VELA_PORT unset, the list of choices
  // comes between the hint about the simulated board and the termination line, so that case spells
  // out its own ending.
  const std::string end = "(VELA_PORT=sim for the simulated board)\nAbnormal termination of program\n";
  // Unset, the line says the default was tried and how to choose another.
  EXPECT_EXIT(FirstAccessWith(nullptr), testing::ExitedWithCode(1),
              testing::AllOf(testing::StartsWith(fatal + "VELA_PORT is unset, so the default dlportio (the port-driver "
                                                         "DLL dlportio.dll at 0x378-0x37A) was tried: cannot load "
                                                         "dlportio.dll (error 126: "),
                             testing::EndsWith("(VELA_PORT=sim for the simulated board); to choose another port, set "
                                               "VELA_PORT to one of " +
                                               vela::PortSettingChoices() + "\nAbnormal termination of program\n")));
  EXPECT_EXIT(FirstAccessWith("dlportio:no-such.dll"), testing::ExitedWithCode(1),
              testing::AllOf(testing::StartsWith(head + "no-such.dll (error 126: "), testing::EndsWith(end)));
}

}  // namespace
