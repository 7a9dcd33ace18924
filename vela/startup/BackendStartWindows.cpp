/*
 * Starts a backend on Windows: a text setting is parsed first and passed to the other overload,
 * where StartBackendOf handles the simulated and FTDI kinds itself and calls the lambda only for
 * the DLL driver.
 */
#include "vela/startup/BackendStart.h"

#include "vela/support/Check.h"

namespace vela {

std::unique_ptr<PortDriver> MakeBackend(const PortSetting& setting, DlPortIoSystem& dlportio, std::string& error) {
  return StartBackendOf(setting, error, [&](std::string& why) -> std::unique_ptr<PortDriver> {
    // The reader gives only this platform's kinds.
    VELA_CHECK(setting.kind == PortSetting::Kind::DlPortIo);
    return DlPortIoDriver::Start(dlportio, setting.device, why, setting.base);
  });
}

std::unique_ptr<PortDriver> MakeBackend(const char* velaPort, DlPortIoSystem& dlportio, std::string& error) {
  PortSetting setting;
  if (!ParsePortSetting(velaPort, setting, error)) return nullptr;
  return MakeBackend(setting, dlportio, error);
}

}  // namespace vela
