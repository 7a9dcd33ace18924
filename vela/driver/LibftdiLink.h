#ifndef VELA_DRIVER_LIBFTDILINK_H
#define VELA_DRIVER_LIBFTDILINK_H

#include <memory>
#include <string>

#include "vela/driver/MpsseLink.h"

namespace vela {

// True when this build has libftdi1 and so reaches real FTDI adapters.
bool LibftdiBuilt();

// Opens an FTDI adapter's channel A in MPSSE mode through libftdi1 (linked
// dynamically): `description` empty takes the first FT232H (0403:6014), else
// the first FT2232H (0403:6010) or FT4232H (0403:6011); otherwise it is
// libftdi's own description ("d:BUS/DEVICE", "i:VID:PID", "i:VID:PID:INDEX",
// "s:VID:PID:SERIAL"), or "VID:PID" in hexadecimal ("0403:6014") for the
// first adapter with those ids. Resets the chip,
// empties its buffers, sets a 1 ms latency timer and MPSSE mode. Null, with
// one line naming the cause and what to do in `error`, when it cannot; in a
// build without libftdi1, always null with that said.
std::unique_ptr<MpsseLink> OpenLibftdiLink(const std::string& description, std::string& error);

}  // namespace vela

#endif
