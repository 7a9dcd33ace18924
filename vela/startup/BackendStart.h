#ifndef VELA_STARTUP_BACKENDSTART_H
#define VELA_STARTUP_BACKENDSTART_H

#include <memory>
#include <string>

#include "vela/driver/PortDriver.h"

#ifdef _WIN32
#include "vela/driver/DlPortIoDriver.h"
#else
#include "vela/driver/DirectIoDriver.h"
#include "vela/driver/PpdevDriver.h"
#endif

namespace vela {

#ifdef _WIN32

// The backend an unset or empty VELA_PORT means on Windows: the port-driver
// DLL dlportio.dll.
inline constexpr const char* defaultBackend = "dlportio";

// Starts the backend a VELA_PORT value asks for on Windows: "sim", "dlportio"
// or "dlportio:PATH"; null or empty means `defaultBackend`. Gives
// null, with one line naming the cause and the setting to change in `error`,
// when the value is unknown or the backend cannot start. The DLL is loaded
// through the given seam.
std::unique_ptr<PortDriver> MakeBackend(const char* velaPort, DlPortIoSystem& dlportio, std::string& error);

#else

// The device that serves port 1 when VELA_PORT does not name one.
inline constexpr const char* defaultPpdevDevice = "/dev/parport0";

// The backend an unset or empty VELA_PORT means. The one place that decides
// it, so that a platform with another usual way to the port changes it here.
inline constexpr const char* defaultBackend = "ppdev";

// Starts the backend a VELA_PORT value asks for: "sim", "ppdev", "ppdev:DEVICE"
// or "direct"; null or empty means `defaultBackend`. Gives null, with one line
// naming the cause and the setting to change in `error`, when the value is
// unknown or the backend cannot start. The system calls go through the given
// seams.
std::unique_ptr<PortDriver> MakeBackend(const char* velaPort, PpdevSystem& ppdev, DirectIoSystem& direct,
                                        std::string& error);

#endif

}  // namespace vela

#endif
