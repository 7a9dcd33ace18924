/*
 * Maps the fuses of an XC9500 part, numbered as in its JEDEC file, to the words and addresses that
 * hold them, and finds a part by IDCODE or name. The layout follows from the number of function
 * blocks n: each block has a main area and then n UIM parts, so part of the size grows with n
 * squared. XC9500WordAt walks this layout, while the protect and usercode functions compute fuse
 * numbers in it directly, so a layout change must reach both. A fuse of 0 is programmed and counts
 * as set.
 */
#include "vela/data/XC9500Device.h"

#include <cctype>

#include "vela/support/Check.h"

// Program pulses: the XC9536's 640 us is the vendor file's; the XC95108's
// 160 us is given alike by the answer record and prjcombine. The XC9572's
// is unsure: the answer record says 160 us, prjcombine's database 320 us,
// and Glasgow's programmer waits 640 us on every part; 320 us is taken, the
// longer of the two that are the XC9572's own (--pulse-us makes it longer).
const XC9500Device xc9500Devices[3] = {
    {"XC9536", 2, 0x09502093, 108, 640},
    {"XC9572", 4, 0x09504093, 216, 320},
    {"XC95108", 6, 0x09506093, 324, 160},
};

unsigned XC9500Device::FuseCount() const {
  // Six blocks give 46656 + 23328 = 69984 fuses. The total must equal n times the fbFuses computed
  // below, or the size checks and the fuse numbers disagree.
  return 7776 * functionBlocks + 648 * functionBlocks * functionBlocks;
}

unsigned XC9500Device::WordCount() const {
  return functionBlocks * (xc9500MainRows * xc9500MainColumns + functionBlocks * xc9500UimRows * xc9500UimColumns);
}

const XC9500Device* XC9500ByIdcode(std::uint32_t idcode) {
  for (const XC9500Device& device : xc9500Devices) {
    // Only the value read is masked, so a table entry with a bit outside the mask would never
    // match.
    if ((idcode & xc9500IdcodeMask) == device.idcode) return &device;
  }
  return nullptr;
}

const XC9500Device* XC9500ByName(const std::string& deviceName, std::string* why) {
  std::string name;
  for (char c : deviceName) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The longest family name first, so that XC95108 is not read as XC9510.
  const XC9500Device* found = nullptr;
  std::size_t length = 0;
  for (const XC9500Device& device : xc9500Devices) {
    const std::string family = device.name;
    if (name.compare(0, family.size(), family) == 0 && family.size() > length) {
      found = &device;
      length = family.size();
    }
  }
  if (found != nullptr) {
    const std::string rest = name.substr(length);
    // What follows a '-' is not looked at: "XC95108-10-PC84" is accepted here.
    if (rest.empty() || rest[0] == '-') return found;
    // A package straight after the name (XC9572PC84); XL and XV are other families.
    if (rest.compare(0, 2, "XL") == 0 || rest.compare(0, 2, "XV") == 0) {
      if (why != nullptr) {
        *why = "the " + std::string(found->name) + rest.substr(0, 2) +
               " is a 3.3/2.5 V part, programmed by another algorithm; only the 5 V XC9536, XC9572 and "
               "XC95108 are supported";
      }
      return nullptr;
    }
    // A package is letters and then its pin count (PC84, TQ100): a name
    // that only starts with the family's (XC95108X) is another part.
    std::size_t letters = 0, digits = 0;
    while (letters < rest.size() && std::isalpha(static_cast<unsigned char>(rest[letters])) != 0) ++letters;
    while (letters + digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[letters + digits])) != 0) {
      ++digits;
    }
    const std::size_t end = letters + digits;
    // "XC9572PC84-7" leaves "PC84-7": two letters, two digits, then '-', so it is accepted.
    if (letters != 0 && digits != 0 && (end == rest.size() || rest[end] == '-')) return found;
  }
  if (why != nullptr) *why = "no XC9500 device this toolkit programs (XC9536, XC9572, XC95108)";
  return nullptr;
}

XC9500Word XC9500WordAt(const XC9500Device& device, unsigned index) {
  VELA_CHECK(index < device.WordCount());
  const unsigned n = device.functionBlocks;
  const unsigned mainWords = xc9500MainRows * xc9500MainColumns;
  const unsigned fbWords = mainWords + n * xc9500UimRows * xc9500UimColumns;
  const unsigned fbFuses = xc9500MainRows * xc9500MainRowFuses + n * xc9500UimRows * xc9500UimRowFuses;
  XC9500Word w{};
  w.fb = index / fbWords;
  unsigned at = index % fbWords;
  const unsigned fbBase = w.fb * fbFuses;
  if (at < mainWords) {
    w.uim = false;
    w.row = at / xc9500MainColumns;
    w.column = at % xc9500MainColumns;
    // Nine columns of 8 fuses and then columns of 6: column 10 starts at 72 + 6 = 78 in its row.
    w.width = w.column < 9 ? 8 : 6;
    const unsigned inRow = w.column < 9 ? w.column * 8 : 72 + (w.column - 9) * 6;
    w.firstFuse = fbBase + w.row * xc9500MainRowFuses + inRow;
    // The column part of the address has gaps, since it counts in groups of five: column 4 gives
    // 4, column 5 gives 8 and column 14 gives 20.
    w.address = (w.fb << 13) | (w.row << 5) | ((w.column / 5) << 3) | (w.column % 5);
  } else {
    at -= mainWords;
    w.uim = true;
    // Rows run on through the block's UIM parts, so this one number serves for the fuse offset,
    // and its quotient and remainder for the address.
    const unsigned uimRowsTotal = at / xc9500UimColumns;  // sub * 18 + row
    w.sub = uimRowsTotal / xc9500UimRows;
    w.row = uimRowsTotal % xc9500UimRows;
    w.column = at % xc9500UimColumns;
    w.width = w.column == 0 ? 8 : 7;
    const unsigned inRow = w.column == 0 ? 0 : 8 + (w.column - 1) * 7;
    w.firstFuse = fbBase + xc9500MainRows * xc9500MainRowFuses + uimRowsTotal * xc9500UimRowFuses + inRow;
    // Bit 12 tells a UIM word from a main-area word of the same block.
    w.address = (w.fb << 13) | (1u << 12) | (w.sub << 8) | (w.row << 3) | w.column;
  }
  return w;
}

bool XC9500IsUnverifiedBit(const XC9500Word& word, unsigned bit) {
  // This is the fuse XC9500ProtectFuses lists for write protection.
  return !word.uim && word.row == 68 && word.column == 0 && bit == 6;
}

std::vector<unsigned> XC9500ProtectFuses(const XC9500Device& device, bool readProtect) {
  const unsigned n = device.functionBlocks;
  const unsigned fbFuses = xc9500MainRows * xc9500MainRowFuses + n * xc9500UimRows * xc9500UimRowFuses;
  std::vector<unsigned> fuses;
  for (unsigned fb = 0; fb < n; ++fb) {
    if (readProtect) {
      // Column 3 starts at fuse 24 of its row, so the first block's pair is 11 * 108 + 30 = 1218
      // and 68 * 108 + 30 = 7374.
      for (unsigned row : {11u, 68u}) fuses.push_back(fb * fbFuses + row * xc9500MainRowFuses + 3 * 8 + 6);
    } else {
      fuses.push_back(fb * fbFuses + 68 * xc9500MainRowFuses + 0 * 8 + 6);
    }
  }
  return fuses;
}

bool XC9500ReadProtects(const XC9500Device& device, const std::vector<std::uint8_t>& fuses) {
  VELA_CHECK(fuses.size() == device.FuseCount());
  for (unsigned f : XC9500ProtectFuses(device, true)) {
    // One programmed fuse in any block is enough to count the whole device as protected.
    if (fuses[f] == 0) return true;
  }
  return false;
}

bool XC9500WriteProtects(const XC9500Device& device, const std::vector<std::uint8_t>& fuses) {
  VELA_CHECK(fuses.size() == device.FuseCount());
  for (unsigned f : XC9500ProtectFuses(device, false)) {
    if (fuses[f] == 0) return true;
  }
  return false;
}

bool XC9500IsProtectBit(const XC9500Word& word, unsigned bit) {
  if (word.uim || bit != 6) return false;
  // Covers the read and write protect positions together, and must stay in step with
  // XC9500ProtectFuses.
  return (word.column == 3 && (word.row == 11 || word.row == 68)) || (word.column == 0 && word.row == 68);
}

unsigned XC9500UsercodeFuse(unsigned bit) {
  VELA_CHECK(bit < 32);
  const unsigned row = bit < 16 ? 7 : 6;
  // Each column holds two bits, in its fuses 6 and 7, and columns run downwards: bit 0 is fuse 7 *
  // 108 + 62 = 818, bit 15 is 763, and bit 16 starts again in row 6 at 710.
  const unsigned column = 7 - (bit % 16) / 2;
  return row * xc9500MainRowFuses + column * 8 + 6 + bit % 2;
}

std::uint32_t XC9500Usercode(const std::vector<std::uint8_t>& fuses) {
  // Rows 6 and 7 of the first block are the ones read, so eight rows suffice.
  VELA_CHECK(fuses.size() >= 8 * xc9500MainRowFuses);
  std::uint32_t usercode = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    // An erased map therefore reads as usercode 0.
    if (fuses[XC9500UsercodeFuse(bit)] == 0) usercode |= 1u << bit;
  }
  return usercode;
}
