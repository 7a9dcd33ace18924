#ifndef VELA_DRIVER_PORTDRIVERSLOT_H
#define VELA_DRIVER_PORTDRIVERSLOT_H

#include "vela/driver/PortDriver.h"

// Internal to the driver and start-up layers (seen elsewhere only through
// the inline DlPortIO calls): the one process-wide backend pointer. It is
// shared because the two DlPortIO calls are free functions that every port
// object reaches without being handed a driver; keeping it in one slot makes
// the hot path a single pointer check and one virtual call.
namespace vela::detail {

// The backend in use, or null before the first access when no test has
// installed one.
extern PortDriver* installedPortDriver;

// The slow path of the first access: chooses the backend from VELA_PORT,
// installs it and returns it; a backend that cannot start is a fatal error.
// Declared here and defined by the start-up layer (startup/BackendStart.cpp),
// which knows every backend, the simulated board included: the driver layer
// only calls it, and includes nothing above itself.
PortDriver& StartPortDriver();

}  // namespace vela::detail

#endif
