// A stand-in for a port-driver DLL, for the tests of the DLL loader: a
// register file in memory with a log of every call, so that a test can see
// that each port access became exactly one call, in order, with the port
// number as it arrived.

#include <array>
#include <cstdint>

namespace {

struct Call {
  unsigned kind;       // 'r' or 'w'
  unsigned long port;  // all 32 bits as received
  unsigned char value;
};

constexpr unsigned logSize = 4096;
std::array<Call, logSize> calls;
unsigned long callCount = 0;
std::array<unsigned char, 0x10000> registers = [] {
  std::array<unsigned char, 0x10000> r{};
  r.fill(0xFF);  // an absent port reads all ones
  return r;
}();

void Log(unsigned kind, unsigned long port, unsigned char value) {
  if (callCount < logSize) calls[callCount] = {kind, port, value};
  ++callCount;
}

}  // namespace

extern "C" {

__declspec(dllexport) unsigned char __stdcall DlPortReadPortUchar(unsigned long port) {
  const unsigned char value = registers[port & 0xFFFF];
  Log('r', port, value);
  return value;
}

__declspec(dllexport) void __stdcall DlPortWritePortUchar(unsigned long port, unsigned char value) {
  registers[port & 0xFFFF] = value;
  Log('w', port, value);
}

// For the tests: the number of calls so far, and call `index` of the first
// 4096 (false when there is none).
__declspec(dllexport) unsigned long FakeDlPortIoCallCount() { return callCount; }

__declspec(dllexport) bool FakeDlPortIoCall(unsigned long index, unsigned* kind, unsigned long* port,
                                            unsigned char* value) {
  if (index >= callCount || index >= logSize) return false;
  *kind = calls[index].kind;
  *port = calls[index].port;
  *value = calls[index].value;
  return true;
}

}  // extern "C"
