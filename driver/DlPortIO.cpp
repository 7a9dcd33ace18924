#include "driver/DlPortIO.h"

#include "driver/PortDriverSlot.h"

// Both calls run for every register access of every port object, so they do
// no more than look at the slot and dispatch.

unsigned char DlPortReadPortUchar(unsigned short port) {
  vela::PortDriver* driver = vela::detail::installedPortDriver;
  if (driver == nullptr) driver = &vela::detail::StartPortDriver();
  return driver->Read(port);
}

void DlPortWritePortUchar(unsigned short port, unsigned char value) {
  vela::PortDriver* driver = vela::detail::installedPortDriver;
  if (driver == nullptr) driver = &vela::detail::StartPortDriver();
  driver->Write(port, value);
}
