#include "vela/startup/BackendStart.h"

#include "vela/sim/SimBoard.h"
#include "vela/support/Check.h"

namespace vela {

std::unique_ptr<PortDriver> MakeBackend(const PortSetting& setting, DlPortIoSystem& dlportio, std::string& error) {
  std::unique_ptr<PortDriver> driver;
  switch (setting.kind) {
    case PortSetting::Kind::Sim:
      return sim::MakeSimBoardFromEnvironment(error);
    case PortSetting::Kind::SimFtdi:
    case PortSetting::Kind::Ftdi:
      return StartFtdiBackend(setting, error);
    case PortSetting::Kind::DlPortIo:
      driver = DlPortIoDriver::Start(dlportio, setting.device, error, setting.base);
      break;
    default:
      // The reader gives only this platform's kinds.
      VELA_CHECK(false);
  }
  if (driver == nullptr) ExplainStartError(setting, error);
  return driver;
}

std::unique_ptr<PortDriver> MakeBackend(const char* velaPort, DlPortIoSystem& dlportio, std::string& error) {
  PortSetting setting;
  if (!ParsePortSetting(velaPort, setting, error)) return nullptr;
  return MakeBackend(setting, dlportio, error);
}

}  // namespace vela
