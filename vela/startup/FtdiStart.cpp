/*
 * Builds the FTDI backend, real or simulated, from a parsed port setting and two environment
 * variables. The variables are read first, so a bad value ends the start before an adapter is
 * opened.
 */
#include <cstdlib>

#include "vela/driver/LibftdiLink.h"
#include "vela/sim/SimMpsse.h"
#include "vela/startup/BackendStart.h"
#include "vela/support/Environment.h"
#include "vela/support/Numbers.h"
#include "vela/support/Text.h"

namespace vela {

bool FtdiSettingsFromEnvironment(FtdiWiring& wiring, std::uint32_t& tckHz, std::string& error) {
  tckHz = defaultFtdiTckHz;
  if (const std::optional<std::string> khz = EnvironmentSetting("VELA_FTDI_KHZ")) {
    std::uint64_t value = 0;
    std::string why;
    // Zero parses as a number, so it is refused separately. The cap keeps the product below at
    // 30,000,000 at most, which fits 32 bits.
    if (!ParseDecimal(*khz, 30000, value, why) || value < 1) {
      error = "VELA_FTDI_KHZ: " + Quoted(*khz) + " is no TCK rate of an FTDI adapter; give kHz from 1 to 30000 "
              "(unset: 6000)";
      return false;
    }
    tckHz = static_cast<std::uint32_t>(value * 1000);
  }
  if (const std::optional<std::string> pins = EnvironmentSetting("VELA_FTDI_WIRING")) {
    std::string why;
    if (!ParseFtdiWiring(*pins, wiring, why)) {
      error = "VELA_FTDI_WIRING: " + why;
      return false;
    }
  }
  return true;
}

// Both platforms' start-up ends here for the two FTDI settings.
std::unique_ptr<PortDriver> StartFtdiBackend(const PortSetting& setting, std::string& error) {
  FtdiWiring wiring;
  std::uint32_t tckHz = 0;
  if (!FtdiSettingsFromEnvironment(wiring, tckHz, error)) return nullptr;
  if (setting.kind == PortSetting::Kind::SimFtdi) return sim::MakeSimFtdiFromEnvironment(wiring, tckHz, error);
  std::unique_ptr<MpsseLink> link = OpenLibftdiLink(setting.device, error);
  if (link == nullptr) {
    error = "VELA_PORT=ftdi: " + error;
    return nullptr;
  }
  // The driver takes over the link here, so `link` is empty afterwards. StartBackendOf returns
  // this result directly, without ExplainStartError, so the error gets its heading here.
  std::unique_ptr<FtdiDriver> driver = FtdiDriver::Start(std::move(link), wiring, tckHz, error);
  if (driver == nullptr) error = "VELA_PORT=ftdi: " + error;
  return driver;
}

}  // namespace vela
