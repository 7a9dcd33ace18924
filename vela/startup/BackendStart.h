#ifndef VELA_STARTUP_BACKENDSTART_H
#define VELA_STARTUP_BACKENDSTART_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vela/driver/FtdiDriver.h"
#include "vela/driver/PortDriver.h"
#include "vela/startup/PortSetting.h"

#ifdef _WIN32
#include "vela/driver/DlPortIoDriver.h"
#else
#include "vela/driver/DirectIoDriver.h"
#include "vela/driver/PpdevDriver.h"
#endif

namespace vela {

// The FTDI adapter's settings from the environment: VELA_FTDI_KHZ, the TCK
// rate in kHz (1 to 30000; unset, defaultFtdiTckHz), and VELA_FTDI_WIRING,
// the pins of the decoder bus's lines (ParseFtdiWiring). False, with one line
// naming the variable in `error`, for a bad value.
bool FtdiSettingsFromEnvironment(FtdiWiring& wiring, std::uint32_t& tckHz, std::string& error);

// Starts VELA_PORT=ftdi[:DESCRIPTION] or sim:ftdi with those settings; null,
// with one line in `error`, when it cannot.
std::unique_ptr<PortDriver> StartFtdiBackend(const PortSetting& setting, std::string& error);

// The start of every platform: the simulated board and the FTDI kinds here,
// this platform's own kinds through `platform`, whose error is explained as
// the default's when the setting was the default.
std::unique_ptr<PortDriver> StartBackendOf(const PortSetting& setting, std::string& error,
                                           const std::function<std::unique_ptr<PortDriver>(std::string&)>& platform);

// Starts the backend a port setting asks for (PortSetting.h has the grammar;
// null or empty means the platform's default). Gives null, with one line
// naming the cause and the setting to change in `error`, when the value is
// unknown or the backend cannot start; when the default was taken, the line
// says so and how to choose another. The system calls go through the given
// seams.
#ifdef _WIN32
std::unique_ptr<PortDriver> MakeBackend(const char* velaPort, DlPortIoSystem& dlportio, std::string& error);
#else
std::unique_ptr<PortDriver> MakeBackend(const char* velaPort, PpdevSystem& ppdev, DirectIoSystem& direct,
                                        std::string& error);
#endif

// The same, for a setting already read.
#ifdef _WIN32
std::unique_ptr<PortDriver> MakeBackend(const PortSetting& setting, DlPortIoSystem& dlportio, std::string& error);
#else
std::unique_ptr<PortDriver> MakeBackend(const PortSetting& setting, PpdevSystem& ppdev, DirectIoSystem& direct,
                                        std::string& error);
#endif

}  // namespace vela

#endif
