/*
 * Loads a port-driver DLL at run time and hands port accesses to two functions it exports. Start
 * loads the library, looks up both exports and builds the driver only when both are there; from
 * then on the driver owns the library handle and frees it when destroyed. Failures travel as
 * numeric error codes from the DlPortIoSystem to LoadError or ExportError, which turn them into
 * the one line the caller receives.
 */
#include "vela/driver/DlPortIoDriver.h"

#include <windows.h>

#include "vela/support/Text.h"
#include "vela/support/WindowsFiles.h"

namespace vela {

namespace {

class WindowsDlPortIo : public DlPortIoSystem {
 public:
  void* Load(const std::string& path, unsigned long& errorCode) override {
    // A DLL that cannot be loaded must give an error code, not a message box
    // waiting for a click that a console run never gets.
    DWORD previousMode = 0;
    // The thread's mode is changed rather than the process's, so other threads keep their own
    // error handling during the load.
    const BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE library = LoadLibraryA(path.c_str());
    // Read before the mode is restored, since a further system call may overwrite the thread's
    // last error.
    errorCode = library == nullptr ? GetLastError() : 0;
    // Restored only if the change succeeded; otherwise previousMode is still the initial 0, not
    // the thread's real mode.
    if (modeSet) SetThreadErrorMode(previousMode, nullptr);
    return reinterpret_cast<void*>(library);
  }

  Function Find(void* library, const char* name, unsigned long& errorCode) override {
    FARPROC function = GetProcAddress(static_cast<HMODULE>(library), name);
    errorCode = function == nullptr ? GetLastError() : 0;
    return reinterpret_cast<Function>(function);
  }

  void Free(void* library) override { FreeLibrary(static_cast<HMODULE>(library)); }

  std::string Describe(unsigned long errorCode) override {
    std::string text = windows::SystemErrorText(errorCode);
    // The text ends up inside parentheses in LoadError, where a closing full stop would read
    // oddly.
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  }
};

// Pointer size gives the bitness of this program, not of Windows: a 32-bit build on 64-bit Windows
// says "32-bit", which is the kind of DLL it can load.
constexpr const char* programBits = sizeof(void*) == 8 ? "64-bit" : "32-bit";

std::string Code(unsigned long errorCode) { return "error " + std::to_string(errorCode); }

std::string LoadError(DlPortIoSystem& system, const std::string& library, unsigned long errorCode) {
  const std::string head = "VELA_PORT=dlportio: ";
  const std::string name = Escaped(library);
  switch (errorCode) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND:
      // 126 also means that a DLL the driver's DLL needs is missing.
      return head + "cannot load " + name + " (" + Code(errorCode) +
             ": not found, or a DLL it needs is missing): install the port driver and put its DLL beside the "
             "program, or name the DLL with VELA_PORT=dlportio:PATH (VELA_PORT=sim for the simulated board)";
    // Windows reports this code when a DLL was built for the other bitness, hence the advice about
    // matching builds.
    case ERROR_BAD_EXE_FORMAT:
      return head + name + " is not a " + programBits + " DLL (" + Code(errorCode) + "): this " + programBits +
             " program loads only a " + programBits + " port-driver DLL; install the driver's " + programBits +
             " DLL, or name one with VELA_PORT=dlportio:PATH";
    default:
      return head + "cannot load " + name + " (" + Code(errorCode) + ": " +
             Escaped(system.Describe(errorCode)) +
             "): name another DLL with VELA_PORT=dlportio:PATH, or choose another backend with VELA_PORT";
  }
}

std::string ExportError(const std::string& library, const char* function, unsigned long errorCode) {
  return "VELA_PORT=dlportio: " + Escaped(library) + " exports no " + function + " (" + Code(errorCode) +
         "): it is not a DlPortIO port driver; name the driver's DLL with VELA_PORT=dlportio:PATH";
}

}  // namespace

// Never destroyed: a backend held by a static object is destroyed at exit,
// and frees its DLL through this object, which must still be there then.
DlPortIoSystem& WindowsDlPortIoSystem() {
  static WindowsDlPortIo* const system = new WindowsDlPortIo;
  return *system;
}

std::unique_ptr<DlPortIoDriver> DlPortIoDriver::Start(DlPortIoSystem& system, const std::string& library,
                                                      std::string& error, std::uint16_t base) {
  unsigned long errorCode = 0;
  void* handle = system.Load(library, errorCode);
  if (handle == nullptr) {
    error = LoadError(system, library, errorCode);
    return nullptr;
  }
  const char* const names[] = {"DlPortReadPortUchar", "DlPortWritePortUchar"};
  // Kept in the order of names: index 0 is the read function, index 1 the write function, as the
  // casts below rely on.
  DlPortIoSystem::Function functions[2] = {};
  for (int i = 0; i < 2; ++i) {
    functions[i] = system.Find(handle, names[i], errorCode);
    if (functions[i] == nullptr) {
      error = ExportError(library, names[i], errorCode);
      // No driver exists yet to own the handle, so it must be freed here or the DLL would stay
      // loaded.
      system.Free(handle);
      return nullptr;
    }
  }
  // Both casts restore the __stdcall types before any call; in a 32-bit program the callee pops
  // its arguments, so a mismatched convention would upset the stack.
  return std::unique_ptr<DlPortIoDriver>(new DlPortIoDriver(system, handle,
                                                            reinterpret_cast<ReadFunction>(functions[0]),
                                                            reinterpret_cast<WriteFunction>(functions[1]), base));
}

// The read and write pointers lead into this library, so no access may follow the free.
DlPortIoDriver::~DlPortIoDriver() { system.Free(library); }

}  // namespace vela
