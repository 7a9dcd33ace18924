#include "vela/data/HexRecord.h"

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <istream>
#include <new>
#include <ostream>

#include "vela/data/HexNumber.h"
#include "vela/support/Check.h"
#include "vela/support/Numbers.h"
#include "vela/support/Report.h"

namespace {

// Field widths in hexadecimal digits.
constexpr unsigned byteWidth = 2;
constexpr unsigned addressWidth = 4;

// The type values a record may carry in its type field.
bool IsReadableType(unsigned value) {
  return value == DataRecord || value == EndRecord || value == ExtSegAddrRecord ||
         value == RawDataRecord;
}

}  // namespace

HexRecord::HexRecord()
    : status(HexNoError), type(NoRecord), length(0), address(0), data(), checksum(0) {
  SetLength(0);
  ComputeChecksum();
}

void HexRecord::SetLength(unsigned length) {
  // Zeroed, so a record never writes out bytes nobody stored.
  unsigned char* bytes = new (std::nothrow) unsigned char[length]();
  if (bytes == nullptr) {
    vela::ReportFatalAndEnd(vela::ProcessReporter(), "HexRecord: cannot allocate ", length, " data bytes\n");
  }
  data.reset(bytes);
  this->length = length;
}

unsigned char& HexRecord::operator[](unsigned index) {
  VELA_CHECK(index<length);
  return data[index];
}

unsigned char HexRecord::operator[](unsigned index) const {
  VELA_CHECK(index<length);
  return data[index];
}

void HexRecord::ComputeChecksum() {
  if (type == RawDataRecord && !linearAddress) {
    checksum = 0;
    return;
  }
  unsigned sum = length + type + address + (address >> 8);
  for (unsigned i = 0; i < length; ++i) {
    sum += data[i];
  }
  checksum = static_cast<unsigned char>(-sum & 0xFFu);
}

const char* HexRecord::GetErrMsg() const {
  switch (status) {
    case HexNoError:
      return "no error";
    case HexColonError:
      return "should start with ':'";
    case HexLengthError:
      return "invalid length";
    case HexAddressError:
      return "invalid address";
    case HexTagError:
      return "invalid tag";
    case HexDataError:
      return "invalid hex data";
    case HexChecksumError:
      return "invalid checksum";
  }
  return "unknown error";
}

void HexRecord::Fail(HexRecordStatus why) {
  status = why;
  type = NoRecord;
  linearAddress = false;
}

namespace {

bool IsHexDigit(std::char_traits<char>::int_type c) {
  return c != std::char_traits<char>::eof() && vela::HexDigit(std::char_traits<char>::to_char_type(c)) >= 0;
}

// After the data of a ':' type-4 record: takes the two hex digits that end
// its line if they are `expected`, the record's Intel checksum. Otherwise
// nothing is taken (the board's format reads them as the next record). A
// stream that cannot give back what was looked at is failed, which only a
// stream without a put-back position can do.
bool TakeLinearAddressChecksum(std::istream& is, unsigned expected) {
  using Traits = std::char_traits<char>;
  std::streambuf* sb = is.rdbuf();
  const Traits::int_type first = sb->sgetc();
  if (!IsHexDigit(first)) return false;
  sb->sbumpc();
  const Traits::int_type second = sb->sgetc();
  if (IsHexDigit(second)) {
    sb->sbumpc();
    const unsigned value = static_cast<unsigned>(HexDigitValue(Traits::to_char_type(first)) * 16 +
                                                 HexDigitValue(Traits::to_char_type(second)));
    const Traits::int_type after = sb->sgetc();
    const bool atEnd = Traits::eq_int_type(after, Traits::eof());
    if (value == expected && (atEnd || after == '\n' || after == '\r')) {
      if (atEnd) is.setstate(std::ios::eofbit);
      return true;
    }
    if (Traits::eq_int_type(sb->sputbackc(Traits::to_char_type(second)), Traits::eof())) {
      is.setstate(std::ios::failbit);
      return false;
    }
  }
  if (Traits::eq_int_type(sb->sputbackc(Traits::to_char_type(first)), Traits::eof())) {
    is.setstate(std::ios::failbit);
  }
  return false;
}

}  // namespace

// A field fails only when the stream does, which means the input ended inside
// the record. Characters that are not hexadecimal digits enter the values and
// normally show as a checksum mismatch (or a bad type); the one field that
// sizes anything, the byte count, is bounded before it is used.
std::istream& operator>>(std::istream& is, HexRecord& rec) {
  char start = 0;
  is >> start;
  if (is.eof()) {
    rec.status = HexNoError;
    rec.type = NoRecord;
    return is;
  }
  if (is.fail()) {
    rec.Fail(HexColonError);
    return is;
  }
  const bool hasTypeField = start == ':';
  if (!hasTypeField) {
    rec.type = RawDataRecord;
  }

  HexNumber field(byteWidth);
  is >> field;
  // Two digits carry at most 255; a larger value came from characters that
  // are not digits and must not size the buffer.
  if (is.fail() || field.GetValue() > HexRecord::maxLength) {
    rec.Fail(HexLengthError);
    return is;
  }
  rec.SetLength(field.GetValue());

  field.SetWidth(addressWidth);
  is >> field;
  if (is.fail()) {
    rec.Fail(HexAddressError);
    return is;
  }
  rec.SetAddress(field.GetValue());
  field.SetWidth(byteWidth);

  if (hasTypeField) {
    is >> field;
    rec.typeField = field.GetValue();
    if (is.fail() || !IsReadableType(field.GetValue())) {
      rec.Fail(HexTagError);
      return is;
    }
    rec.type = static_cast<HexRecordType>(field.GetValue());
  }
  rec.linearAddress = false;

  for (unsigned i = 0; i < rec.length; ++i) {
    is >> field;
    if (is.fail()) {
      rec.Fail(HexDataError);
      return is;
    }
    rec.data[i] = static_cast<unsigned char>(field.GetValue() & 0xFFu);
  }

  if (hasTypeField && rec.type == RawDataRecord) {
    rec.linearAddress = true;  // the checksum it would carry
    rec.ComputeChecksum();
    rec.linearAddress = TakeLinearAddressChecksum(is, rec.checksum);
    if (is.fail()) {
      rec.Fail(HexDataError);
      return is;
    }
    if (!rec.linearAddress) rec.ComputeChecksum();
  } else if (rec.type != RawDataRecord) {
    is >> field;
    if (is.fail()) {
      rec.Fail(HexChecksumError);
      return is;
    }
    rec.ComputeChecksum();
    if (field.GetValue() != rec.checksum) {
      rec.Fail(HexChecksumError);
      return is;
    }
  }

  rec.status = HexNoError;
  return is;
}

std::ostream& operator<<(std::ostream& os, const HexRecord& rec) {
  if (rec.GetType() == NoRecord) {
    return os;
  }
  os << ':' << std::uppercase << std::hex << std::setfill('0');
  os << std::setw(2) << rec.GetLength() << std::setw(4) << rec.GetAddress() << std::setw(2)
     << static_cast<unsigned>(rec.GetType());
  for (unsigned i = 0; i < rec.GetLength(); ++i) {
    os << std::setw(2) << static_cast<unsigned>(rec[i]);
  }
  os << std::setw(2) << static_cast<unsigned>(rec.GetChecksum());
  return os << std::endl;
}
