/*
 * Stores sparse bytes as runs of consecutive addresses, in a map keyed by each run's first
 * address. Set grows or joins runs so that neighbours always have a gap between them, and keeps
 * size equal to the bytes held. Lookups take the first run starting past the address and step back
 * one, the only run that can contain it.
 */
#include "vela/data/HexImage.h"

#include <iterator>

#include "vela/support/Check.h"

namespace {

using Runs = std::map<std::uint32_t, std::vector<std::uint8_t>>;

// The end is exclusive and needs 64 bits: a run holding address 0xFFFFFFFF ends at 0x100000000.
std::uint64_t RunEnd(const Runs::value_type& run) { return std::uint64_t{run.first} + run.second.size(); }

}  // namespace

bool HexImage::Set(std::uint32_t address, std::uint8_t value) {
  auto next = runs.upper_bound(address);
  if (next != runs.begin()) {
    auto before = std::prev(next);
    const std::uint64_t end = RunEnd(*before);
    // An address already held is refused and keeps its old value.
    if (address < end) return false;
    if (address == end) {
      // Files give their bytes in order, so this is the common case.
      before->second.push_back(value);
      // With runs 0x10-0x11 and 0x13, setting 0x12 fills the gap and leaves one run.
      if (next != runs.end() && next->first == end + 1) {
        before->second.insert(before->second.end(), next->second.begin(), next->second.end());
        runs.erase(next);
      }
      ++size;
      return true;
    }
  }
  std::vector<std::uint8_t> bytes{value};
  // Widened before adding, so 0xFFFFFFFF does not wrap to 0.
  if (next != runs.end() && next->first == std::uint64_t{address} + 1) {
    bytes.insert(bytes.end(), next->second.begin(), next->second.end());
    runs.erase(next);
  }
  runs.emplace(address, std::move(bytes));
  ++size;
  return true;
}

bool HexImage::Has(std::uint32_t address) const {
  auto next = runs.upper_bound(address);
  if (next == runs.begin()) return false;
  return address < RunEnd(*std::prev(next));
}

std::uint8_t HexImage::Get(std::uint32_t address) const {
  VELA_CHECK(Has(address));
  auto run = std::prev(runs.upper_bound(address));
  return run->second[address - run->first];
}

std::uint64_t HexImage::End() const { return runs.empty() ? 0 : RunEnd(*runs.rbegin()); }

HexImage HexImage::Crop(std::uint32_t from, std::uint64_t to) const {
  HexImage part;
  for (const auto& [start, bytes] : runs) {
    const std::uint64_t end = std::uint64_t{start} + bytes.size();
    const std::uint64_t lo = start > from ? start : from;
    const std::uint64_t hi = end < to ? end : to;
    // Skips runs wholly outside the half-open range; the others are trimmed but keep their
    // addresses.
    if (lo >= hi) continue;
    part.runs.emplace(static_cast<std::uint32_t>(lo),
                      std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(lo - start),
                                                bytes.begin() + static_cast<long>(hi - start)));
    part.size += hi - lo;
  }
  return part;
}
