#include "ports/PPort.h"

#include <cstdint>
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

bool CheckBitPos(unsigned pos, VelaError* err) {
  if (pos > PPort::maxBitPos) {
    vela::Report(*err, VelaErrorMinor, "Illegal port bit position: ", pos, '\n');
    return false;
  }
  return true;
}

unsigned FieldMask(unsigned loPos, unsigned hiPos) {
  VELA_CHECK(loPos<=PPort::maxBitPos && hiPos<=PPort::maxBitPos);
  VELA_CHECK(loPos<=hiPos);
  return (1u << (hiPos - loPos + 1)) - 1;
}

unsigned ExtractField(unsigned word, unsigned loPos, unsigned hiPos) {
  return (word >> loPos) & FieldMask(loPos, hiPos);
}

unsigned InsertField(unsigned word, unsigned loPos, unsigned hiPos, unsigned value) {
  const unsigned fieldMask = FieldMask(loPos, hiPos);
  return (word & ~(fieldMask << loPos)) | ((value & fieldMask) << loPos);
}

unsigned ReadPort(std::uint16_t address) { return DlPortReadPortUchar(address); }

void WritePort(std::uint16_t address, unsigned char value) { DlPortWritePortUchar(address, value); }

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

unsigned PPort::GetField(unsigned offset, unsigned mask, unsigned loPos, unsigned hiPos) {
  if (!CheckBitPos(loPos, err)) return 0;
  if (!CheckBitPos(hiPos, err)) return 0;
  const unsigned logical = ReadPort(static_cast<std::uint16_t>(address + offset)) ^ mask;
  return ExtractField(logical, loPos, hiPos);
}

void PPort::SetField(unsigned offset, unsigned mask, unsigned value, unsigned loPos, unsigned hiPos) {
  if (!CheckBitPos(loPos, err)) return;
  if (!CheckBitPos(hiPos, err)) return;
  const unsigned logical = GetField(offset, mask, 0, maxBitPos);
  const unsigned physical = InsertField(logical, loPos, hiPos, value) ^ mask;
  WritePort(static_cast<std::uint16_t>(address + offset), static_cast<unsigned char>(physical & 0xFF));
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
