#ifndef VELA_DRIVER_DLPORTIODRIVER_H
#define VELA_DRIVER_DLPORTIODRIVER_H

// Windows only: the parallel port reached through a port-driver DLL.

#include <cstdint>
#include <memory>
#include <string>

#include "vela/driver/PortDriver.h"

namespace vela {

// The Windows calls the dlportio backend makes, so that tests can check its
// start-up and its errors without a driver DLL. Failures give the system's
// error code (GetLastError), never its text: the texts differ between
// Windows versions, languages and Wine.
class DlPortIoSystem {
 public:
  // Any exported function, until it is cast to its real type.
  using Function = void (*)();

  virtual ~DlPortIoSystem() = default;
  // LoadLibrary without the system's error dialog; null and `errorCode` on failure.
  virtual void* Load(const std::string& path, unsigned long& errorCode) = 0;
  // GetProcAddress; null and `errorCode` on failure.
  virtual Function Find(void* library, const char* name, unsigned long& errorCode) = 0;
  virtual void Free(void* library) = 0;
  // The system's own words for an error code no report here explains.
  virtual std::string Describe(unsigned long errorCode) = 0;
};

// The real calls: LoadLibraryA, GetProcAddress, FreeLibrary, FormatMessageA.
DlPortIoSystem& WindowsDlPortIoSystem();

// Every port reached through a driver DLL exporting DlPortReadPortUchar and
// DlPortWritePortUchar: each access is one call into the DLL, in call order,
// for whatever address is asked (the DLL knows which ports exist). With a card
// at another I/O base, port 1's three registers (0x378..0x37A as the port
// classes address them) go to base..base+2 instead.
class DlPortIoDriver : public PortDriver {
 public:
  // The DLL of VELA_PORT=dlportio, found the way Windows finds DLLs (the
  // program's folder first, then the system folders and PATH).
  static constexpr const char* defaultLibrary = "dlportio.dll";

  // The exports' types. The port number is passed as a 32-bit unsigned
  // value: zero-extended, it serves drivers declaring it 16 or 32 bits wide.
  using ReadFunction = unsigned char(__stdcall*)(unsigned long port);
  using WriteFunction = void(__stdcall*)(unsigned long port, unsigned char value);

  // Loads `library` and finds both exports. Null, with one line naming the
  // cause and the VELA_PORT setting to change in `error`, when either step
  // fails (a loaded library is freed again).
  static std::unique_ptr<DlPortIoDriver> Start(DlPortIoSystem& system, const std::string& library,
                                               std::string& error, std::uint16_t base = 0x378);

  // Frees the library.
  ~DlPortIoDriver() override;
  DlPortIoDriver(const DlPortIoDriver&) = delete;
  DlPortIoDriver& operator=(const DlPortIoDriver&) = delete;

  std::uint8_t Read(std::uint16_t address) override { return read(Mapped(address)); }
  void Write(std::uint16_t address, std::uint8_t value) override { write(Mapped(address), value); }

 private:
  DlPortIoDriver(DlPortIoSystem& system, void* library, ReadFunction read, WriteFunction write, std::uint16_t base)
      : system(system), library(library), read(read), write(write), base(base) {}
  std::uint16_t Mapped(std::uint16_t address) const {
    return address >= 0x378 && address <= 0x37A ? static_cast<std::uint16_t>(base + (address - 0x378)) : address;
  }

  DlPortIoSystem& system;
  void* library;
  ReadFunction read;
  WriteFunction write;
  std::uint16_t base;
};

}  // namespace vela

#endif
