#ifndef VELA_DATA_HEXRECORD_H
#define VELA_DATA_HEXRECORD_H

#include <iosfwd>
#include <memory>

// The value in a record's type field ("tag" in the error texts).
enum HexRecordType : unsigned {
  DataRecord = 0,
  EndRecord = 1,
  ExtSegAddrRecord = 2,  // carried, not interpreted
  NoRecord = 3,          // nothing valid: a new record or a failed read; never written
  RawDataRecord = 4,     // no type field, no checksum; counts as data
};

// Outcome of the last read of a record.
enum HexRecordStatus : int {
  HexNoError = 0,
  HexColonError = 1,
  HexLengthError = 2,
  HexAddressError = 3,
  HexTagError = 4,
  HexDataError = 5,
  HexChecksumError = 6,
};

// One record of an Intel hex file:
//   ':' count(2) address(4) type(2) data(2 per byte) checksum(2)
// all in hexadecimal digits, most significant first. A record whose first
// character is not ':', or whose type is 4, is raw data: no type field (for
// the first kind) and no checksum field. One exception keeps the standard
// extended linear address record of 32-bit generators readable: a ':' type-4
// record whose line holds exactly two more hex digits after its data, and
// those make the record's checksum, is that record (type 4 with its
// checksum; not data).
class HexRecord {
 public:
  // The largest byte count a two-digit count field can carry.
  static constexpr unsigned maxLength = 0xFF;

  HexRecord();
  ~HexRecord() = default;
  HexRecord(const HexRecord&) = delete;
  HexRecord& operator=(const HexRecord&) = delete;

  void SetType(HexRecordType type) {
    this->type = type;
    linearAddress = false;
  }
  HexRecordType GetType() const { return type; }
  bool IsData() const { return type == DataRecord || (type == RawDataRecord && !linearAddress); }
  // The standard extended linear address record (see above): its two data
  // bytes are the upper 16 bits of the addresses that follow.
  bool IsExtLinearAddress() const { return type == RawDataRecord && linearAddress; }
  // The value of the type field as last read, kept when it was refused.
  unsigned GetTypeField() const { return typeField; }
  bool IsValid() const { return type != NoRecord; }

  // Replaces the buffer with one of length bytes, all 0.
  void SetLength(unsigned length);
  unsigned GetLength() const { return length; }

  void SetAddress(unsigned address) { this->address = address; }
  unsigned GetAddress() const { return address; }

  // Precondition index<length.
  unsigned char& operator[](unsigned index);
  unsigned char operator[](unsigned index) const;

  // 0 for raw data; otherwise (extended linear address records too) the byte that makes count, address bytes, type
  // and data sum to 0 modulo 256.
  void ComputeChecksum();
  unsigned char GetChecksum() const { return checksum; }

  void SetStatus(HexRecordStatus status) { this->status = status; }
  HexRecordStatus GetStatus() const { return status; }
  bool IsError() const { return status != HexNoError; }
  const char* GetErrMsg() const;

  friend std::istream& operator>>(std::istream& is, HexRecord& rec);

 private:
  // Ends a failed read: the status tells why, and the record is no record.
  void Fail(HexRecordStatus why);

  HexRecordStatus status;
  HexRecordType type;
  unsigned length;
  unsigned address;
  std::unique_ptr<unsigned char[]> data;
  unsigned char checksum;
  bool linearAddress = false;
  unsigned typeField = 0;
};

// Reads one record. End of input before a record gives HexNoError with type
// NoRecord (the stream then reports end of file); a bad record gives its
// status and type NoRecord. The stream's state is left as the reads set it.
std::istream& operator>>(std::istream& is, HexRecord& rec);
// Writes one record and a line end (nothing for NoRecord), with the stored
// checksum. Leaves the stream in upper-case hexadecimal with fill '0'.
std::ostream& operator<<(std::ostream& os, const HexRecord& rec);

#endif
