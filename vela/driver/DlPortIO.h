#ifndef VELA_DRIVER_DLPORTIO_H
#define VELA_DRIVER_DLPORTIO_H

#include "vela/driver/PortDriverSlot.h"

// The two port-access calls the parallel-port class is written against. Each
// is one immediate access, in call order, through the current backend.
//
// They run for every register access of every port object, so they are
// inline and do no more than look at the slot and dispatch: a line change
// costs the backend's virtual call and nothing else out of line.

inline unsigned char DlPortReadPortUchar(unsigned short port) {
  vela::PortDriver* driver = vela::detail::installedPortDriver;
  if (driver == nullptr) driver = &vela::detail::StartPortDriver();
  return driver->Read(port);
}

inline void DlPortWritePortUchar(unsigned short port, unsigned char value) {
  vela::PortDriver* driver = vela::detail::installedPortDriver;
  if (driver == nullptr) driver = &vela::detail::StartPortDriver();
  driver->Write(port, value);
}

#endif
