#ifndef VELA_DRIVER_DLPORTIO_H
#define VELA_DRIVER_DLPORTIO_H

// The two port-access calls the parallel-port class is written against. Each
// is one immediate access, in call order, through the current backend.
unsigned char DlPortReadPortUchar(unsigned short port);
void DlPortWritePortUchar(unsigned short port, unsigned char value);

#endif
