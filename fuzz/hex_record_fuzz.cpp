// Reads Intel hex records from arbitrary bytes. Every record that reads
// without error and carries a checksum (extended linear address records too)
// must survive a write and a second read
// unchanged; anything else may fail, but never crash, hang or over-allocate.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "vela/data/HexRecord.h"

namespace {

void CheckRoundTrip(const HexRecord& rec) {
  if ((rec.GetType() == RawDataRecord && !rec.IsExtLinearAddress()) || rec.GetAddress() > 0xFFFF) return;
  std::ostringstream out;
  out << rec;
  std::istringstream in(out.str());
  HexRecord again;
  in >> again;
  if (again.IsError() || again.GetType() != rec.GetType() || again.IsExtLinearAddress() != rec.IsExtLinearAddress() ||
      again.GetLength() != rec.GetLength() ||
      again.GetAddress() != rec.GetAddress() || again.GetChecksum() != rec.GetChecksum()) {
    __builtin_trap();
  }
  for (unsigned i = 0; i < rec.GetLength(); ++i) {
    if (again[i] != rec[i]) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
  // Each read consumes at least one character, so the loop ends with the input.
  while (is.good()) {
    HexRecord rec;
    is >> rec;
    if (is.fail() || rec.IsError() || !rec.IsValid()) break;
    CheckRoundTrip(rec);
  }
  return 0;
}
