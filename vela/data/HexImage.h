#ifndef VELA_DATA_HEXIMAGE_H
#define VELA_DATA_HEXIMAGE_H

#include <cstdint>
#include <map>
#include <vector>

// A memory image as a hex file describes it: bytes at 32-bit addresses, with
// gaps between the runs of bytes that were given. Every address holds at most
// one byte, so a file that gives one address twice can be told apart.
class HexImage {
 public:
  // Stores one byte; false, leaving the image as it was, when the address
  // already holds one.
  bool Set(std::uint32_t address, std::uint8_t value);
  bool Has(std::uint32_t address) const;
  // Precondition Has(address).
  std::uint8_t Get(std::uint32_t address) const;

  // The runs of consecutive bytes, by start address; neighbouring runs are
  // always merged, so two runs never touch.
  const std::map<std::uint32_t, std::vector<std::uint8_t>>& Runs() const { return runs; }
  bool Empty() const { return runs.empty(); }
  std::uint64_t Size() const { return size; }
  // One past the highest address held; 0 for an empty image.
  std::uint64_t End() const;

  // The part of the image from `from` up to, not including, `to`.
  HexImage Crop(std::uint32_t from, std::uint64_t to) const;

 private:
  std::map<std::uint32_t, std::vector<std::uint8_t>> runs;
  std::uint64_t size = 0;
};

#endif
