/*
 * Turns a VELA_PORT value into a started backend on Windows: whole names are matched as written,
 * case included, and a prefix form carries the DLL's path. Whatever matches nothing ends in the
 * error at the bottom.
 */
#include "vela/startup/BackendStart.h"

#include <cstring>

#include "vela/sim/SimBoard.h"
#include "vela/support/Text.h"

namespace vela {

namespace {

constexpr const char dlportioPrefix[] = "dlportio:";

}  // namespace

std::unique_ptr<PortDriver> MakeBackend(const char* velaPort, DlPortIoSystem& dlportio, std::string& error) {
  // An empty value means the default, as an unset variable does.
  const std::string setting = velaPort != nullptr && *velaPort != '\0' ? velaPort : defaultBackend;
  if (setting == "dlportio") return DlPortIoDriver::Start(dlportio, DlPortIoDriver::defaultLibrary, error);
  // Only the leading prefix is cut, so dlportio:C:\x.dll gives C:\x.dll with its own colon kept.
  if (setting.compare(0, std::strlen(dlportioPrefix), dlportioPrefix) == 0) {
    const std::string library = setting.substr(std::strlen(dlportioPrefix));
    if (library.empty()) {
      error = "VELA_PORT=dlportio: names no DLL; use dlportio:PATH, for example dlportio:C:\\dlportio\\dlportio.dll";
      return nullptr;
    }
    return DlPortIoDriver::Start(dlportio, library, error);
  }
  if (setting == "sim") return sim::MakeSimBoardFromEnvironment(error);
  error = "VELA_PORT: unknown value " + Quoted(setting) + "; use sim, dlportio or dlportio:PATH";
  return nullptr;
}

}  // namespace vela
