#include "vela/ports/PPort.h"

#include <ostream>

#include "vela/support/Check.h"
#include "vela/support/Report.h"

namespace {

// I/O base addresses indexed by port number; LPT4 has none.
constexpr unsigned portAddresses[5] = {0, 0x378, 0x278, 0x3BC, 0};
constexpr unsigned maxPortNum = 4;

bool CheckBitPos(unsigned pos, VelaError* err) {
  if (pos > PPort::maxBitPos) {
    vela::Report(*err, VelaErrorMinor, "Illegal port bit position: ", pos, '\n');
    return false;
  }
  return true;
}

}  // namespace

PPort::PPort(VelaError* err, unsigned portNum, unsigned dataInvMask, unsigned statusInvMask,
             unsigned controlInvMask)
    : err(err) {
  SetPortNum(portNum);
  SetDataInvMask(dataInvMask);
  SetStatusInvMask(statusInvMask);
  SetControlInvMask(controlInvMask);
}

void PPort::ReportMissingPort(unsigned n) {
  vela::ReportFatal(*err, "parallel port ", n, " does not exist\n");
}

void PPort::SetPortNum(unsigned n) {
  if (n < 1 || n > maxPortNum) {
    ReportMissingPort(n);
    return;
  }
  portNum = n;
  LookupAddress();
  if (address == 0) ReportMissingPort(n);
}

void PPort::LookupAddress() { address = portAddresses[portNum]; }

// Reached only when the inline check saw a position out of range or the two
// the wrong way round.
bool PPort::CheckField(unsigned loPos, unsigned hiPos) {
  if (!CheckBitPos(loPos, err)) return false;
  if (!CheckBitPos(hiPos, err)) return false;
  VELA_CHECK(loPos<=hiPos);
  return true;
}
