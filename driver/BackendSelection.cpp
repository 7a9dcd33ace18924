/*
 * Matches the VELA_PORT text against the known settings, exactly and case-sensitively, and hands
 * the caller ownership of the backend it starts.
 */
#include "driver/BackendSelection.h"

#include <cstring>

#include "driver/SettingText.h"
#include "sim/SimBoard.h"

namespace vela {

namespace {

constexpr const char ppdevPrefix[] = "ppdev:";

}  // namespace

std::unique_ptr<PortDriver> MakeBackend(const char* velaPort, PpdevSystem& ppdev, DirectIoSystem& direct,
                                        std::string& error) {
  // An empty value is what `VELA_PORT= program` gives; it means the default,
  // as an unset variable does.
  const std::string setting = velaPort != nullptr ? velaPort : "";
  if (setting.empty() || setting == "ppdev") return PpdevDriver::Start(ppdev, defaultPpdevDevice, error);
  // The prefix includes the colon, so a plain "ppdev" was taken above, and "ppdev:/dev/parport1"
  // leaves "/dev/parport1" as the device.
  if (setting.compare(0, std::strlen(ppdevPrefix), ppdevPrefix) == 0) {
    const std::string device = setting.substr(std::strlen(ppdevPrefix));
    // A bare "ppdev:" is refused instead of falling back to the default device as "ppdev" does.
    if (device.empty()) {
      error = "VELA_PORT=ppdev: names no device; use ppdev:DEVICE, for example ppdev:/dev/parport1";
      return nullptr;
    }
    return PpdevDriver::Start(ppdev, device, error);
  }
  if (setting == "direct") return DirectIoDriver::Start(direct, error);
  if (setting == "sim") return sim::MakeSimBoardFromEnvironment();
  error = "VELA_PORT: unknown value \"" + SettingText(setting) + "\"; use sim, ppdev, ppdev:DEVICE or direct";
  return nullptr;
}

}  // namespace vela
