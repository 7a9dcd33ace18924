#include "ports/PPort.h"

#include <ostream>

#include "driver/DlPortIO.h"
#include "support/Check.h"
#include "support/Report.h"

namespace {

// I/O base addresses indexed by port number; LPT4 has none.
constexpr unsigned portAddresses[5] = {0, 0x378, 0x278, 0x3BC, 0};
constexpr unsigned maxPortNum = 4;

constexpr unsigned dataOffset = 0;
constexpr unsigned statusOffset = 1;
constexpr unsigned controlOffset = 2;

// The report behind a failed position check, kept out of line: the check
// itself runs on every line change.
[[gnu::cold, gnu::noinline]] bool ReportBitPos(unsigned pos, VelaError* err) {
  vela::Report(*err, VelaErrorMinor, "Illegal port bit position: ", pos, '\n');
  return false;
}

bool CheckBitPos(unsigned pos, VelaError* err) { return pos <= PPort::maxBitPos || ReportBitPos(pos, err); }

// The caller's positions are checked once, where they come in (CheckField);
// everything below works on positions known to be valid.
bool CheckField(unsigned loPos, unsigned hiPos, VelaError* err) {
  // A bad loPos is reported alone; hiPos is then not looked at.
  if (!CheckBitPos(loPos, err) || !CheckBitPos(hiPos, err)) return false;
  VELA_CHECK(loPos<=hiPos);
  return true;
}

unsigned FieldMask(unsigned loPos, unsigned hiPos) { return (1u << (hiPos - loPos + 1)) - 1; }

unsigned ExtractField(unsigned word, unsigned loPos, unsigned hiPos) {
  return (word >> loPos) & FieldMask(loPos, hiPos);
}

unsigned InsertField(unsigned word, unsigned loPos, unsigned hiPos, unsigned value) {
  const unsigned fieldMask = FieldMask(loPos, hiPos);
  return (word & ~(fieldMask << loPos)) | ((value & fieldMask) << loPos);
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

unsigned PPort::ReadLogical(unsigned offset, unsigned mask) {
  return DlPortReadPortUchar(static_cast<unsigned short>(address + offset)) ^ mask;
}

unsigned PPort::GetField(unsigned offset, unsigned mask, unsigned loPos, unsigned hiPos) {
  if (!CheckField(loPos, hiPos, err)) return 0;
  return ExtractField(ReadLogical(offset, mask), loPos, hiPos);
}

void PPort::SetField(unsigned offset, unsigned mask, unsigned value, unsigned loPos, unsigned hiPos) {
  if (!CheckField(loPos, hiPos, err)) return;
  // The read-back of the whole register, then the whole byte written.
  const unsigned physical = InsertField(ReadLogical(offset, mask), loPos, hiPos, value) ^ mask;
  DlPortWritePortUchar(static_cast<unsigned short>(address + offset), static_cast<unsigned char>(physical & 0xFF));
}

void PPort::SetData(unsigned value, unsigned loPos, unsigned hiPos) {
  SetField(dataOffset, dataInvMask, value, loPos, hiPos);
}

unsigned PPort::GetData(unsigned loPos, unsigned hiPos) { return GetField(dataOffset, dataInvMask, loPos, hiPos); }

unsigned PPort::GetStatus(unsigned loPos, unsigned hiPos) {
  return GetField(statusOffset, statusInvMask, loPos, hiPos);
}

void PPort::SetControl(unsigned value, unsigned loPos, unsigned hiPos) {
  SetField(controlOffset, controlInvMask, value, loPos, hiPos);
}

unsigned PPort::GetControl(unsigned loPos, unsigned hiPos) {
  return GetField(controlOffset, controlInvMask, loPos, hiPos);
}
