#ifndef VELA_STARTUP_PORTSETTING_H
#define VELA_STARTUP_PORTSETTING_H

#include <cstdint>
#include <optional>
#include <string>

namespace vela {

// The one reader of a port setting (VELA_PORT, or the --port option), so the
// programs, the start-up and the help texts agree on its grammar and its
// defaults. The kind words take any case; device names, DLL paths and adapter
// descriptions are kept as written.
//
//   sim                 the simulated board behind a parallel port
//   sim:ftdi            the simulated board behind a simulated FT232H adapter
//   ppdev[:DEVICE]      Linux's parallel port device (default /dev/parport0)
//   direct[:0xBASE]     raw port I/O at an I/O base (default 0x378)
//   ftdi[:DESCRIPTION]  an FTDI FT232H/FT2232H adapter (first one found, or
//                       by libftdi's description: s:VID:PID:SERIAL, i:VID:PID,
//                       i:VID:PID:INDEX, d:BUS/DEVICE, or VID:PID)
//   dlportio[:PATH][@0xBASE]  Windows: a port-driver DLL, at an I/O base
//
// An unset or empty setting means the platform's default backend.
struct PortSetting {
  enum class Kind { Sim, SimFtdi, Ppdev, Direct, DlPortIo, Ftdi };
  Kind kind = Kind::Sim;
  // The ppdev device, the DLL path or the adapter description; the default's
  // when the setting names none.
  std::string device;
  // The I/O base of the port's three registers (direct, dlportio).
  std::uint16_t base = 0x378;
  // True when the setting was unset or empty and the default was taken.
  bool isDefault = false;
  // The setting as a user writes it, in its canonical case: "ppdev:/dev/parport1".
  std::string Text() const;
};

// The I/O base of parallel port 1, where the board's register addresses lie.
inline constexpr std::uint16_t standardPortBase = 0x378;
// The device that serves port 1 when a ppdev setting names none.
inline constexpr const char* defaultPpdevDevice = "/dev/parport0";
// The DLL of a dlportio setting that names none, found the way Windows finds DLLs.
inline constexpr const char* defaultDlPortIoLibrary = "dlportio.dll";

// The backend an unset or empty setting means on this platform: ppdev on
// /dev/parport0, or on Windows the port-driver DLL dlportio.dll.
PortSetting DefaultPortSetting();

// The kinds this build knows, for help texts and errors: "sim, sim:ftdi,
// ppdev[:DEVICE], direct[:0xBASE] or ftdi[:DESCRIPTION]".
std::string PortSettingChoices();

// Reads `value` (null or empty: the default). False, with one line in `error`
// naming the setting (headed "VELA_PORT") and what to write instead, when it is
// not a setting of this build. An I/O base is checked here, before any access:
// it must leave room for the three registers, lie above the motherboard's own
// devices (0x100) and be a multiple of 4, as every parallel port's base is.
bool ParsePortSetting(const char* value, PortSetting& setting, std::string& error);

// Where a start error comes from, for its text: "VELA_PORT=ppdev" for a given
// setting, "VELA_PORT is unset, so the default ppdev" for the default.
std::string PortSettingHead(const PortSetting& setting);

// Rewrites a backend's start error, which is headed "VELA_PORT=KIND: ", for a
// setting that was the default: it then says that VELA_PORT was unset, which
// backend that meant, and how to choose another.
void ExplainStartError(const PortSetting& setting, std::string& error);

// The port in words, as -v says it: "ppdev on /dev/parport0", "direct port I/O
// at 0x3000-0x3002", "the simulated board behind a simulated FTDI adapter".
std::string DescribePortSetting(const PortSetting& setting);

}  // namespace vela

#endif
