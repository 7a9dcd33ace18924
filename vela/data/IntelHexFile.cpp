/*
 * Turns hex text into a HexImage and back, in a standard and a board dialect. Both readers go line
 * by line, skip blank lines, decode one record, and add its offset to a base that the latest
 * address record set; StoreBytes then puts the data straight into the caller's image. That image
 * is not cleared first, so bytes it already holds count as duplicates, and a failed read leaves
 * behind what earlier records stored. Both writers walk the runs in address order and cut them
 * into records at 16 bytes and at 64 KB boundaries.
 */
#include "vela/data/IntelHexFile.h"

#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>

#include "vela/data/HexRecord.h"
#include "vela/data/RecordLines.h"

namespace {

using vela::records::Fail;
using vela::records::Trimmed;

constexpr unsigned recordDataBytes = 16;
constexpr std::uint64_t segmentSize = 0x10000;

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

// A standard record split into its fields.
struct StandardRecord {
  unsigned type = 0;
  unsigned offset = 0;
  std::vector<std::uint8_t> data;
};

// Decodes the whole line first and checks it against itself, so the record is filled in only when
// count and checksum agree. For ":0100000041BE" six bytes are decoded, leaving one data byte,
// which matches the count; the first five sum to 0x42, and 0x100 - 0x42 is the 0xBE at the end.
bool ParseStandard(const std::string& text, StandardRecord& record, std::string& why) {
  if (text[0] != ':') {
    why = "a record should start with ':'";
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!vela::records::DecodeHexPairs(text, 1, bytes, why)) return false;
  // This also keeps the subtraction below from wrapping, since the size is unsigned.
  if (bytes.size() < 5) {
    why = "record too short (count, address, type and checksum need 10 digits)";
    return false;
  }
  const std::size_t dataBytes = bytes.size() - 5;
  if (bytes[0] != dataBytes) {
    why = "byte count " + Hex2(bytes[0]) + " does not match the " + std::to_string(dataBytes) +
          " data bytes on the line";
    return false;
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  // The outer mask matters when the sum's low byte is 0: 0x100 then becomes 0.
  const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
  if (bytes.back() != expected) {
    why = "invalid checksum " + Hex2(bytes.back()) + " (" + Hex2(expected) + " expected)";
    return false;
  }
  record.offset = (static_cast<unsigned>(bytes[1]) << 8) | bytes[2];
  record.type = bytes[3];
  record.data.assign(bytes.begin() + 4, bytes.end() - 1);
  return true;
}

// Bytes are stored one at a time, and those before a failing one stay in the image. The base
// counts only when wrapping: with base 0x10000 and address 0x1FFFF, the second byte goes to
// 0x10000 when wrapping and to 0x20000 otherwise.
bool StoreBytes(HexImage& image, std::uint64_t address, const std::uint8_t* bytes, std::size_t n,
                bool wrapInSegment, std::uint64_t base, std::uint64_t limit, std::string& why) {
  for (std::size_t i = 0; i < n; ++i) {
    // Segment addressing wraps within its 64 KB (the 8086 rule); linear
    // addresses run on.
    const std::uint64_t a = wrapInSegment ? base + ((address - base + i) & (segmentSize - 1)) : address + i;
    // Tested before the cast to 32 bits, which would otherwise fold an address past 4 GB onto a
    // low one.
    if (a >= limit) {
      char text[96];
      std::snprintf(text, sizeof text, "data at 0x%05llX, beyond the last address 0x%05llX",
                    static_cast<unsigned long long>(a), static_cast<unsigned long long>(limit - 1));
      why = text;
      return false;
    }
    if (!image.Set(static_cast<std::uint32_t>(a), bytes[i])) {
      char text[64];
      std::snprintf(text, sizeof text, "address 0x%05llX is given a second time",
                    static_cast<unsigned long long>(a));
      why = text;
      return false;
    }
  }
  return true;
}

// The checksum is summed from the same values that are printed, so the offset has to fit 16 bits.
// The data pointer may be null when n is 0.
void WriteStandard(std::ostream& os, unsigned type, unsigned offset, const std::uint8_t* data, std::size_t n) {
  unsigned sum = static_cast<unsigned>(n) + (offset >> 8) + (offset & 0xFF) + type;
  char field[24];
  std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(n), offset & 0xFFFF, type);
  std::string line = field;
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(field, sizeof field, "%02X", data[i]);
    line += field;
    sum += data[i];
  }
  std::snprintf(field, sizeof field, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  line += field;
  os << line;
}

}  // namespace

bool ReadIntelHex(std::istream& is, HexImage& image, HexFileError& error, std::uint64_t limit) {
  std::string raw;
  bool tooLong = false;
  unsigned lineNumber = 0;
  std::uint64_t base = 0;
  // Until an address record comes, offsets count from 0 and do not wrap.
  bool segmented = false;
  bool ended = false;
  while (vela::records::ReadLine(is, raw, maxHexLineLength, tooLong)) {
    ++lineNumber;
    if (tooLong) return Fail(error, lineNumber, "line longer than " + std::to_string(maxHexLineLength) + " characters");
    const std::string text = Trimmed(raw);
    if (text.empty()) continue;
    // Stands after the blank-line test, so empty lines may follow the end-of-file record.
    if (ended) return Fail(error, lineNumber, "more records after the end-of-file record");
    StandardRecord record;
    std::string why;
    if (!ParseStandard(text, record, why)) return Fail(error, lineNumber, why);
    const std::size_t n = record.data.size();
    // Fills in the error itself, so a caller only has to return false. The address cases rely on
    // it before they read data[0] and data[1].
    auto wantLength = [&](std::size_t length, const char* name) {
      if (n == length) return true;
      Fail(error, lineNumber,
           std::string(name) + " record with " + std::to_string(n) + " data bytes (" + std::to_string(length) +
               " expected)");
      return false;
    };
    switch (record.type) {
      case 0x00:
        if (!StoreBytes(image, base + record.offset, record.data.data(), n, segmented, base, limit, why)) {
          return Fail(error, lineNumber, why);
        }
        break;
      case 0x01:
        if (!wantLength(0, "end-of-file")) return false;
        ended = true;
        break;
      case 0x02:
        if (!wantLength(2, "extended segment address")) return false;
        // Data bytes 12 34 give segment 0x1234 and so base 0x12340. The new base replaces the old
        // one, whichever kind of record set that.
        base = ((std::uint64_t{record.data[0]} << 8) | record.data[1]) << 4;
        segmented = true;
        break;
      case 0x04:
        if (!wantLength(2, "extended linear address")) return false;
        // Data bytes 08 00 give base 0x08000000; data after this record no longer wraps at 64 KB.
        base = ((std::uint64_t{record.data[0]} << 8) | record.data[1]) << 16;
        segmented = false;
        break;
      case 0x03:
        // Start addresses say where a processor begins; a RAM image has no use for them.
        if (!wantLength(4, "start segment address")) return false;
        break;
      case 0x05:
        if (!wantLength(4, "start linear address")) return false;
        break;
      default:
        return Fail(error, lineNumber, "record type " + Hex2(record.type) + " is not an Intel hex type (00 to 05)");
    }
  }
  // A read error can end the loop too, so it is tested before the missing end record, which would
  // otherwise be blamed.
  if (is.bad()) return Fail(error, lineNumber, "read error");
  if (!ended) return Fail(error, 0, "no end-of-file record (file cut short?)");
  return true;
}

// Unlike ReadIntelHex, this needs no end record and does not stop at one: an end record is not
// data, so it is passed over and the next line is read.
bool ReadBoardHex(std::istream& is, HexImage& image, HexFileError& error, std::uint64_t limit) {
  std::string raw;
  bool tooLong = false;
  unsigned lineNumber = 0;
  std::uint64_t segmentBase = 0;
  while (vela::records::ReadLine(is, raw, maxHexLineLength, tooLong)) {
    ++lineNumber;
    if (tooLong) return Fail(error, lineNumber, "line longer than " + std::to_string(maxHexLineLength) + " characters");
    const std::string text = Trimmed(raw);
    if (text.empty()) continue;
    // Each line gets its own stream because HexRecord skips whitespace between fields, line ends
    // included; a short record would otherwise take its missing digits from the next line.
    std::istringstream line(text);
    HexRecord record;
    line >> record;
    if (record.IsError()) {
      std::string text = record.GetErrMsg();
      // Start address records (types 3 and 5) are the usual refused types.
      if (record.GetStatus() == HexTagError) text += " " + Hex2(record.GetTypeField());
      return Fail(error, lineNumber, text);
    }
    // After trailing blanks, end of file is set only if the record used up the line.
    line >> std::ws;
    if (!line.eof()) return Fail(error, lineNumber, "more characters after the record");
    if (record.GetType() == ExtSegAddrRecord) {
      if (record.GetLength() != 2) {
        return Fail(error, lineNumber,
                    "extended segment address record with " + std::to_string(record.GetLength()) +
                        " data bytes (2 expected)");
      }
      // One base serves both kinds of address record, so the later one wins.
      segmentBase = ((std::uint64_t{record[0]} << 8) | record[1]) << 4;
    }
    if (record.IsExtLinearAddress()) {
      if (record.GetLength() != 2) {
        return Fail(error, lineNumber,
                    "extended linear address record with " + std::to_string(record.GetLength()) +
                        " data bytes (2 expected)");
      }
      segmentBase = ((std::uint64_t{record[0]} << 8) | record[1]) << 16;
    }
    if (!record.IsData()) continue;
    std::vector<std::uint8_t> bytes(record.GetLength());
    for (unsigned i = 0; i < record.GetLength(); ++i) bytes[i] = record[i];
    std::string why;
    // No wrapping here, even after a segment record: data that passes the end of its 64 KB runs on
    // into the next.
    if (!StoreBytes(image, segmentBase + record.GetAddress(), bytes.data(), bytes.size(), false, 0, limit, why)) {
      return Fail(error, lineNumber, why);
    }
  }
  if (is.bad()) return Fail(error, lineNumber, "read error");
  return true;
}

// The upper half of the address is remembered across runs, so a new run in the same 64 KB needs no
// address record, and an image wholly below 0x10000 gets none. An empty image gives just the
// end-of-file record.
void WriteIntelHex(std::ostream& os, const HexImage& image) {
  std::uint64_t upper = 0;
  for (const auto& [start, bytes] : image.Runs()) {
    std::uint64_t address = start;
    std::size_t done = 0;
    while (done < bytes.size()) {
      // At address 0xFFF8 there is room for 8 bytes, so a run of 20 goes out as 8, then an address
      // record, then 12.
      const std::uint64_t room = segmentSize - (address & (segmentSize - 1));
      std::size_t n = bytes.size() - done;
      if (n > recordDataBytes) n = recordDataBytes;
      if (n > room) n = static_cast<std::size_t>(room);
      if ((address >> 16) != upper) {
        upper = address >> 16;
        const std::uint8_t value[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
        WriteStandard(os, 0x04, 0, value, 2);
      }
      WriteStandard(os, 0x00, static_cast<unsigned>(address & 0xFFFF), bytes.data() + done, n);
      address += n;
      done += n;
    }
  }
  WriteStandard(os, 0x01, 0, nullptr, 0);
}

// No end record is added; the text holds segment and data records alone, and is empty for an empty
// image.
std::string BoardRecords(const HexImage& image, std::vector<unsigned>* markBytes) {
  std::ostringstream os;
  std::uint64_t segmentBase = 0;
  for (const auto& [start, bytes] : image.Runs()) {
    std::uint64_t address = start;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::uint64_t base = address & ~(segmentSize - 1);
      if (base != segmentBase) {
        segmentBase = base;
        // The order matters: SetLength swaps in a zeroed buffer, so it comes before the bytes, and
        // the checksum is written as stored, so it is computed last.
        HexRecord segment;
        segment.SetType(ExtSegAddrRecord);
        segment.SetLength(2);
        segment.SetAddress(0);
        // Base 0x30000 is segment 0x3000, stored as bytes 30 00.
        segment[0] = static_cast<unsigned char>((base >> 4) >> 8);
        segment[1] = static_cast<unsigned char>((base >> 4) & 0xFF);
        segment.ComputeChecksum();
        os << segment;
        // The 0 keeps the list in step with the records, one entry for each.
        if (markBytes != nullptr) markBytes->push_back(0);
      }
      const std::uint64_t room = segmentSize - (address - base);
      std::size_t n = bytes.size() - done;
      if (n > recordDataBytes) n = recordDataBytes;
      if (n > room) n = static_cast<std::size_t>(room);
      HexRecord record;
      record.SetType(DataRecord);
      record.SetLength(static_cast<unsigned>(n));
      record.SetAddress(static_cast<unsigned>(address - base));
      for (std::size_t i = 0; i < n; ++i) record[static_cast<unsigned>(i)] = bytes[done + i];
      record.ComputeChecksum();
      os << record;
      if (markBytes != nullptr) markBytes->push_back(static_cast<unsigned>(n));
      address += n;
      done += n;
    }
  }
  return os.str();
}
