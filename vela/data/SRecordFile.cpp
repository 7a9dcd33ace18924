/*
 * Reads Motorola S-records into a HexImage and writes them from one. ReadSRecord takes the lines
 * one by one, has Parse check and split each into type, address and data, and then acts on the
 * type while tracking the record count and the end of the file. WriteSRecord emits a header, the
 * data, a count where it fits and an end record, all through Write, which computes the same byte
 * count and checksum that Parse verifies.
 */
#include "vela/data/SRecordFile.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "vela/data/RecordLines.h"

namespace {

using vela::records::Fail;
using vela::records::Trimmed;

constexpr unsigned recordDataBytes = 16;
// The longest record: a count of 0xFF bytes, each two digits, after "Sn" and
// the count's two digits.
constexpr std::size_t maxLineLength = 4 + 2 * 255 + 16;

// `width` counts the digits without the "0x": Hex(5, 2) gives "0x05". A larger value takes more
// digits.
std::string Hex(std::uint64_t value, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(value));
  return text;
}

// The address bytes of each type; 0 for the reserved S4.
constexpr unsigned addressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

struct Record {
  unsigned type = 0;
  std::uint64_t address = 0;
  std::vector<std::uint8_t> data;
};

// Needs a non-empty text, which the caller ensures by skipping blank lines. For "S5030003F9" the
// count is 3, the address 0003, and the checksum is the complement of 3 + 0 + 3 = 6, which is F9.
bool Parse(const std::string& text, Record& record, std::string& why) {
  if (text[0] != 'S' && text[0] != 's') {
    why = "a record should start with 'S'";
    return false;
  }
  if (text.size() < 2 || text[1] < '0' || text[1] > '9') {
    why = "'S' should be followed by the record type, 0 to 9";
    return false;
  }
  record.type = static_cast<unsigned>(text[1] - '0');
  if (record.type == 4) {
    why = "record type S4 is reserved";
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!vela::records::DecodeHexPairs(text, 2, bytes, why)) return false;
  const unsigned width = addressBytes[record.type];
  // Must come before the reads below: it guarantees the count, the whole address and the checksum.
  if (bytes.size() < 2 + width) {
    why = "record too short (S" + std::to_string(record.type) + " needs a count, " + std::to_string(width) +
          " address bytes and a checksum)";
    return false;
  }
  if (bytes[0] != bytes.size() - 1) {
    why = "byte count " + Hex(bytes[0], 2) + " does not match the " + std::to_string(bytes.size() - 1) +
          " bytes after it on the line";
    return false;
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  const unsigned expected = ~sum & 0xFF;
  if (bytes.back() != expected) {
    why = "invalid checksum " + Hex(bytes.back(), 2) + " (" + Hex(expected, 2) + " expected)";
    return false;
  }
  record.address = 0;
  for (unsigned i = 0; i < width; ++i) record.address = record.address << 8 | bytes[1 + i];
  // Leaves out the count and address in front and the checksum at the back, so a record without
  // data gives an empty list.
  record.data.assign(bytes.begin() + 1 + width, bytes.end() - 1);
  return true;
}

// The count covers address, data and checksum and has only two digits, so `n` must stay at or
// below 254 - width. The header "vela" gives count 2 + 4 + 1 = 7, and the line becomes
// S007000076656C6150.
void Write(std::ostream& os, unsigned type, std::uint64_t address, const std::uint8_t* data, std::size_t n) {
  const unsigned width = addressBytes[type];
  const unsigned count = static_cast<unsigned>(width + n + 1);
  unsigned sum = count;
  char field[24];
  std::snprintf(field, sizeof field, "S%u%02X", type, count);
  std::string line = field;
  // Writes the address with its highest byte first; bits above the type's width are dropped, so
  // the caller must pick a type wide enough.
  for (unsigned i = width; i-- > 0;) {
    const unsigned byte = static_cast<unsigned>(address >> (8 * i)) & 0xFF;
    std::snprintf(field, sizeof field, "%02X", byte);
    line += field;
    sum += byte;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(field, sizeof field, "%02X", data[i]);
    line += field;
    sum += data[i];
  }
  std::snprintf(field, sizeof field, "%02X\n", ~sum & 0xFF);
  line += field;
  os << line;
}

}  // namespace

// Bytes are stored as the lines are read, so after a failure `image` holds those set before the
// faulty one.
bool ReadSRecord(std::istream& is, HexImage& image, HexFileError& error, std::uint64_t limit) {
  std::string raw;
  bool tooLong = false;
  unsigned lineNumber = 0;
  std::uint64_t dataRecords = 0;
  bool ended = false;
  bool countedLast = false;  // the last record so far is a count that matched
  while (vela::records::ReadLine(is, raw, maxLineLength, tooLong)) {
    ++lineNumber;
    if (tooLong) return Fail(error, lineNumber, "line longer than " + std::to_string(maxLineLength) + " characters");
    const std::string text = Trimmed(raw);
    // Blank lines are skipped before the end test, so they may also follow the end record.
    if (text.empty()) continue;
    if (ended) return Fail(error, lineNumber, "more records after the end record");
    Record record;
    std::string why;
    if (!Parse(text, record, why)) return Fail(error, lineNumber, why);
    const std::string name = "S" + std::to_string(record.type);
    // Cleared for each record, so that a count followed by any other record no longer vouches for
    // the end of the file.
    countedLast = false;
    switch (record.type) {
      case 0:
        break;
      case 1:
      case 2:
      case 3:
        ++dataRecords;
        for (std::size_t i = 0; i < record.data.size(); ++i) {
          // Computed in 64 bits, because an S3 address near 0xFFFFFFFF plus the offset would wrap
          // to 0 in 32 and slip past the limit.
          const std::uint64_t a = record.address + i;
          if (a >= limit) {
            return Fail(error, lineNumber,
                        "data at " + Hex(a, 5) + ", beyond the last address " + Hex(limit - 1, 5));
          }
          if (!image.Set(static_cast<std::uint32_t>(a), record.data[i])) {
            return Fail(error, lineNumber, "address " + Hex(a, 5) + " is given a second time");
          }
        }
        break;
      case 5:
      case 6:
        if (!record.data.empty()) return Fail(error, lineNumber, name + " count record with data bytes");
        // A count record may also stand in the middle; it is compared with the S1 to S3 records
        // read up to there, including those without data.
        if (record.address != dataRecords) {
          return Fail(error, lineNumber,
                      name + " counts " + std::to_string(record.address) + " data records, the file has " +
                          std::to_string(dataRecords) + " before it");
        }
        countedLast = true;
        break;
      default:  // 7, 8, 9
        if (!record.data.empty()) return Fail(error, lineNumber, name + " end record with data bytes");
        ended = true;
        break;
    }
  }
  if (is.bad()) return Fail(error, lineNumber, "read error");
  // srec_cat ends a file without a start address with its count: either
  // shows that the file was not cut short.
  if (!ended && !countedLast) {
    return Fail(error, 0, "no end record S7, S8 or S9, nor a count record S5 or S6 last (file cut short?)");
  }
  return true;
}

void WriteSRecord(std::ostream& os, const HexImage& image) {
  const std::uint64_t end = image.End();
  // `end` is taken as one past the last address, so 0x10000 still fits the two address bytes of
  // S1, while 0x10001 needs S2.
  const unsigned dataType = end <= 0x10000 ? 1 : end <= 0x1000000 ? 2 : 3;
  static const std::uint8_t header[] = {'v', 'e', 'l', 'a'};
  Write(os, 0, 0, header, sizeof header);
  std::uint64_t records = 0;
  for (const auto& [start, bytes] : image.Runs()) {
    // Each run is cut into records of 16 bytes with a shorter last one: 40 bytes give 16, 16 and
    // 8.
    for (std::size_t done = 0; done < bytes.size(); done += recordDataBytes) {
      const std::size_t n = std::min<std::size_t>(recordDataBytes, bytes.size() - done);
      Write(os, dataType, start + done, bytes.data() + done, n);
      ++records;
    }
  }
  // S5 holds 16 bits of count, S6 24; a larger count (over 268 MB of data)
  // is left out, as the format allows.
  if (records <= 0xFFFF) {
    Write(os, 5, records, nullptr, 0);
  } else if (records <= 0xFFFFFF) {
    Write(os, 6, records, nullptr, 0);
  }
  // Pairs the end record with the data type, so both have the same address width: S1 with S9, S2
  // with S8, S3 with S7. Its address is written as 0.
  Write(os, 10 - dataType, 0, nullptr, 0);
}
