#ifndef VELA_DATA_XC9500DEVICE_H
#define VELA_DATA_XC9500DEVICE_H

#include <cstdint>
#include <string>
#include <vector>

// The 5 V XC9500 family as its programming sees it: one row per device, and
// the layout of its fuses, which follows from the number of function blocks
// (FBs). The XL and XV parts program by another algorithm and are no rows
// here.
struct XC9500Device {
  const char* name;               // "XC95108"
  unsigned functionBlocks;        // n
  std::uint32_t idcode;           // revision bits 31-28 are 0 here
  unsigned boundaryScanCells;     // 54 n
  unsigned programPulseUs;        // the shortest program pulse of one word
  unsigned FuseCount() const;     // 7776 n + 648 n^2, the JEDEC QF
  unsigned IspEnableBits() const { return functionBlocks + 4; }
  unsigned WordCount() const;     // ISP words: 1080 + 90 n per FB
};

// XC9536, XC9572, XC95108, in that order.
extern const XC9500Device xc9500Devices[3];

constexpr std::uint32_t xc9500IdcodeMask = 0x0FFFFFFF;  // the revision is bits 31-28

// The device whose IDCODE this is (revision ignored); null for any other.
const XC9500Device* XC9500ByIdcode(std::uint32_t idcode);

// The device a JEDEC "N DEVICE" name gives ("XC95108-10-PC84", "xc9572pc84":
// the family name, then the end, a '-' or the package); null for any other.
// `why`, when not null, receives the reason a name is refused: an XL or XV
// part is named as such.
const XC9500Device* XC9500ByName(const std::string& deviceName, std::string* why = nullptr);

// Where one ISP word sits: function block, area, row, column; and its place
// in the JEDEC fuse list.
struct XC9500Word {
  unsigned fb;
  bool uim;             // false: the main area; true: the UIM (interconnect) area
  unsigned sub;         // UIM: the sub-block 0..n-1; 0 in the main area
  unsigned row;         // main 0-71, UIM 0-17
  unsigned column;      // main 0-14, UIM 0-4
  unsigned width;       // fuses in the column: main 8 (columns 0-8) or 6; UIM 8 then 7
  unsigned firstFuse;   // the JEDEC number of the column's bit 0
  std::uint32_t address;  // the 17-bit ISP address
};

constexpr unsigned xc9500MainRows = 72;
constexpr unsigned xc9500MainColumns = 15;
constexpr unsigned xc9500UimRows = 18;
constexpr unsigned xc9500UimColumns = 5;
constexpr unsigned xc9500MainRowFuses = 108;
constexpr unsigned xc9500UimRowFuses = 36;

// The device's words in ISP address order (which is also JEDEC fuse order):
// FB by FB, the main area row by row, then the UIM area sub-block by
// sub-block. Precondition index < device.WordCount().
XC9500Word XC9500WordAt(const XC9500Device& device, unsigned index);

// The 27-bit ISPCONFIGURATION word: address << 10 | data << 2 | control.
constexpr unsigned xc9500WordBits = 27;
constexpr unsigned xc9500ControlStart = 0x2;    // binary 10: start the operation
constexpr unsigned xc9500ControlNeutral = 0x3;  // binary 11: no operation, read status
constexpr unsigned xc9500StatusGood = 0x3;
inline std::uint32_t XC9500ConfigWord(std::uint32_t address, unsigned data, unsigned control) {
  return (address << 10) | ((data & 0xFF) << 2) | (control & 0x3);
}

// The special fuses that verify must not compare: the write-protect bit, in
// row 68, column 0, bit 6 of every FB's main area. The vendor's verify masks
// it out (in the one vendor flow studied); where else it sits is unsure, so
// every FB's is left out.
bool XC9500IsUnverifiedBit(const XC9500Word& word, unsigned bit);

// Whether a fuse map read-protects the part: a read-protect fuse (row 11 or
// 68, column 3, bit 6 of any FB's main area) programmed. Once such a map is
// loaded the part reads all 1s. That these fuses act when programmed (0)
// rests on an unsure fact. Precondition: `fuses` has the device's count.
bool XC9500ReadProtects(const XC9500Device& device, const std::vector<std::uint8_t>& fuses);
// Whether a fuse map write-protects the part: a write-protect fuse (row 68,
// column 0, bit 6 of any FB's main area) programmed.
bool XC9500WriteProtects(const XC9500Device& device, const std::vector<std::uint8_t>& fuses);
// Whether `bit` of `word` is a read- or write-protect fuse.
bool XC9500IsProtectBit(const XC9500Word& word, unsigned bit);
// The JEDEC numbers of those fuses and of the write-protect fuse (row 68,
// column 0, bit 6), FB by FB.
std::vector<unsigned> XC9500ProtectFuses(const XC9500Device& device, bool readProtect);

// The USERCODE a fuse map gives the part. Its 32 bits sit in FB0's main
// area, stored inverted (a programmed fuse is a 1): bit i (0 the least
// significant) in row 7 for i < 16 and row 6 above, column
// 7 - (i mod 16) / 2, data bit 6 + i mod 2. Decoded so, the fitter files of
// real designs carry their design names in ASCII.
std::uint32_t XC9500Usercode(const std::vector<std::uint8_t>& fuses);
// The JEDEC number of USERCODE bit `bit` (0-31); the same for every device.
unsigned XC9500UsercodeFuse(unsigned bit);

#endif
