#include "vela/board/XC95Port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>

#include "vela/board/IdentifyChip.h"
#include "vela/board/SVFPlayer.h"
#include "vela/board/XC95PinTables.h"
#include "vela/support/Check.h"
#include "vela/support/Report.h"

namespace {

// Records hold 16 bytes from a 16-byte boundary.
constexpr unsigned uploadRecordLength = 16;

// Addresses from 0x10000 on do not fit a record's 16-bit address field: they
// go out after an extended segment address record (segment 0x1000, the
// segment being the base address shifted down by 4).
constexpr unsigned segmentSize = 0x10000;

const XC95PinTable* TableFor(const std::string& chipType) {
  for (const XC95PinTable& table : xc95PinTables) {
    if (chipType.compare(0, table.chipTypePrefix.size(), table.chipTypePrefix) == 0) return &table;
  }
  return nullptr;
}

void WriteSegmentRecord(std::ostream& os, unsigned base) {
  HexRecord segment;
  segment.SetType(ExtSegAddrRecord);
  segment.SetLength(2);
  segment.SetAddress(0);
  const unsigned paragraph = base >> 4;
  segment[0] = static_cast<unsigned char>(paragraph >> 8);
  segment[1] = static_cast<unsigned char>(paragraph & 0xFF);
  segment.ComputeChecksum();
  os << segment;
}

// Passes a stream's characters through, counting line feeds, so that a
// message can name the line of a record. A few characters already read are
// kept in front of each new fill, so that a reader can put back what it
// looked at (the record reader does, two characters at most).
class LineCounter : public std::streambuf {
 public:
  explicit LineCounter(std::streambuf* source) : source(source) { setg(buffer, buffer, buffer); }

  // The line of the next character to be read.
  unsigned long Line() const { return passedFeeds + Feeds(eback(), gptr()) + 1; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(gptr() - eback()), putBack);
    passedFeeds += Feeds(eback(), gptr() - keep);
    std::memmove(buffer, gptr() - keep, keep);
    const std::streamsize got = source->sgetn(buffer + keep, static_cast<std::streamsize>(sizeof buffer - keep));
    setg(buffer, buffer + keep, buffer + keep + (got > 0 ? got : 0));
    return got > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

 private:
  static unsigned long Feeds(const char* from, const char* to) {
    return static_cast<unsigned long>(std::count(from, to, '\n'));
  }

  static constexpr std::size_t putBack = 8;
  std::streambuf* source;
  char buffer[4096];
  unsigned long passedFeeds = 0;
};

// A record as the message shows it: its text, without the line end.
std::string RecordText(const HexRecord& hx) {
  std::ostringstream text;
  text << hx;
  std::string line = text.str();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The base address an extended segment address record sets (its two bytes
// are the segment, high byte first).
unsigned SegmentBase(const HexRecord& hx) { return ((static_cast<unsigned>(hx[0]) << 8) | hx[1]) << 4; }

}  // namespace

XC95Port::XC95Port(VelaError* err, unsigned portNum) : XCPort(err, portNum) { initialized = false; }

bool XC95Port::Initialize() {
  if (!IdentifyChip(*this)) {
    initialized = false;
    return false;
  }
  const XC95PinTable* table = TableFor(chipType);
  VELA_CHECK(table != nullptr);
  instr = std::make_unique<Bitstream>(table->instrLength);
  bsr = std::make_unique<RAMScanRegister>(table->bsrLength, table->addrPos, table->dataPos, table->ctrlPos);
  initialized = true;
  return true;
}

void XC95Port::NextDRScan() { jtagPort.GoThroughStates(UpdateDR, SelectDRScan, CaptureDR, ShiftDR, -1); }

void XC95Port::ScanBSR() {
  Bitstream none(0);
  jtagPort.Scan(*bsr, none);
  NextDRScan();
}

bool XC95Port::OpenTransfer() {
  if (!initialized && !Initialize()) return false;
  Bitstream none(0);
  jtagPort.GoThroughStates(RunTestIdle, SelectDRScan, SelectIRScan, CaptureIR, ShiftIR, -1);
  instr->Clear();  // EXTEST: the boundary-scan register drives the pins
  jtagPort.Scan(*instr, none);
  jtagPort.GoThroughStates(UpdateIR, SelectDRScan, CaptureDR, ShiftDR, -1);
  bsr->Clear();  // every pin undriven but the RAM's controls
  bsr->DriveControls(0, 1, 1);
  ScanBSR();
  return true;
}

void XC95Port::CloseTransfer() {
  Bitstream none(0);
  bsr->DriveControls(1, 1, 1);  // deselect the RAM
  jtagPort.Scan(*bsr, none);
  jtagPort.GoThroughStates(UpdateDR, -1);
  jtagPort.ResetTAP();  // out of EXTEST: the pins return to the CPLD's logic
}

void XC95Port::WriteRAM(const HexRecord& hx) {
  VELA_CHECK(initialized);
  if (!hx.IsData()) return;
  for (unsigned i = 0; i < hx.GetLength(); ++i) {
    bsr->Clear();
    bsr->DriveAddress(hx.GetAddress() + i);
    bsr->DriveData(hx[i]);
    bsr->DriveControls(0, 1, 1);  // address and data settle before the strobe
    ScanBSR();
    bsr->DriveControls(0, 1, 0);  // write enable asserted
    ScanBSR();
    bsr->DriveControls(0, 1, 1);  // its rising edge stores the byte
    ScanBSR();
  }
}

void XC95Port::ReadRAM(HexRecord& hx, unsigned loAddr, unsigned hiAddr) {
  VELA_CHECK(initialized);
  VELA_CHECK(loAddr<=hiAddr);
  hx.SetType(DataRecord);
  hx.SetAddress(loAddr);
  hx.SetLength(hiAddr - loAddr);
  Bitstream none(0);
  for (unsigned a = loAddr; a < hiAddr; ++a) {
    bsr->Clear();
    bsr->DriveAddress(a);
    bsr->FloatData();             // the RAM drives the data lines
    bsr->DriveControls(0, 0, 1);  // chip and output enable asserted
    jtagPort.Scan(*bsr, none);
    // Update-DR puts the address and the read strobe on the pins, Capture-DR
    // samples every pin with the RAM driving the data.
    NextDRScan();
    bsr->DriveControls(0, 1, 1);  // release output enable ...
    jtagPort.Scan(*bsr, *bsr);    // ... while the samples come out
    const unsigned sampled = bsr->GetSampledAddress();
    if (sampled != a) {
      vela::Report(*jtagPort.GetErr(), VelaErrorMinor, "specified memory address = ", a,
                   " but actual address = ", sampled, '\n');
      hx[a - loAddr] = 0xFF;
    } else {
      hx[a - loAddr] = static_cast<unsigned char>(bsr->GetSampledData());
    }
    NextDRScan();
  }
  hx.ComputeChecksum();
}

bool XC95Port::ReportBadStream() {
  return vela::ReportFatal(*jtagPort.GetErr(), "error reading stream\n");
}

void XC95Port::ReportBadRecord(const std::string& text) {
  vela::Report(*jtagPort.GetErr(), VelaErrorMajor, "hex record: ", text, '\n');
}

void XC95Port::ReportBeyondRAM(const HexRecord& hx) {
  vela::Report(*jtagPort.GetErr(), VelaErrorMajor, "hex record: ", hx.GetLength(), " bytes at address ",
               hx.GetAddress(), " reach past the RAM's last address ", ramEnd - 1, '\n');
}

bool XC95Port::DownloadRAM(std::istream& is) { return Download(is, nullptr).ok; }

XC95Port::TransferResult XC95Port::DownloadRAM(std::istream& is, const TransferCallbacks& callbacks) {
  return Download(is, &callbacks);
}

bool XC95Port::UploadRAM(std::ostream& os, unsigned loAddr, unsigned hiAddr) {
  return Upload(os, loAddr, hiAddr, nullptr).ok;
}

XC95Port::TransferResult XC95Port::UploadRAM(std::ostream& os, unsigned loAddr, unsigned hiAddr,
                                             const TransferCallbacks& callbacks) {
  return Upload(os, loAddr, hiAddr, &callbacks);
}

namespace {

bool Cancelled(const XC95Port::TransferCallbacks* callbacks) {
  return callbacks != nullptr && callbacks->cancel && callbacks->cancel();
}

void Progress(const XC95Port::TransferCallbacks* callbacks, XC95Port::TransferResult& done, unsigned bytes) {
  ++done.records;
  done.bytes += bytes;
  if (callbacks == nullptr) {
    std::cerr << "." << std::flush;
  } else if (callbacks->progress) {
    callbacks->progress(done.records, done.bytes);
  }
}

}  // namespace

XC95Port::TransferResult XC95Port::Download(std::istream& is, const TransferCallbacks* callbacks) {
  TransferResult done;
  if (!OpenTransfer()) return done;
  bool result = true;
  unsigned base = 0;  // set by extended segment or linear address records
  LineCounter lines(is.rdbuf());
  std::istream in(&lines);
  in.flags(is.flags());
  in.imbue(is.getloc());
  // The caller's state comes in with its characters: a stream that has
  // already failed (a file that did not open) is an error, not an empty file.
  in.clear(is.rdstate());
  if (in.fail()) result = ReportBadStream();
  while (result && !in.eof()) {
    if (Cancelled(callbacks)) {
      done.cancelled = true;
      break;
    }
    in >> std::ws;  // the record's line is the line of its first character
    const unsigned long line = lines.Line();
    HexRecord record;
    in >> record;
    // The input ended before a record, or inside one (a field read failed):
    // nothing complete to store. A record whose last field ends the input,
    // with no line end after it, is complete and goes on below.
    if (in.eof() && in.fail()) break;
    if (in.fail() || jtagPort.GetErr()->IsError()) {
      result = ReportBadStream();
      break;
    }
    if (record.IsError()) {
      if (record.GetStatus() == HexTagError) {
        // Start address records (types 3 and 5) are the usual ones here. A
        // field of characters that are not digits has no type to show.
        char type[8] = "";
        if (record.GetTypeField() <= 0xFF) std::snprintf(type, sizeof type, " %02X", record.GetTypeField());
        ReportBadRecord(std::string(record.GetErrMsg()) + type + " in line " + std::to_string(line));
      } else {
        ReportBadRecord(record.GetErrMsg());
      }
      break;
    }
    if (record.GetType() == ExtSegAddrRecord && record.GetLength() == 2) base = SegmentBase(record);
    if (record.IsExtLinearAddress()) {
      const std::string where = "extended linear address record " + RecordText(record) + " in line " +
                                std::to_string(line);
      if (record.GetLength() != 2) {
        ReportBadRecord(where + " does not hold 2 bytes");
        break;
      }
      const unsigned upper = (static_cast<unsigned>(record[0]) << 8) | record[1];
      if (upper >= (ramEnd >> 16)) {
        ReportBadRecord(where + " puts the data past the RAM's last address " + std::to_string(ramEnd - 1));
        break;
      }
      base = upper << 16;
    }
    if (record.IsData()) {
      record.SetAddress(base + record.GetAddress());
      if (record.GetAddress() + record.GetLength() > ramEnd) {
        // Past the 17 address lines the bytes would land at wrapped addresses.
        ReportBeyondRAM(record);
        break;
      }
    }
    if (callbacks == nullptr) std::cerr << "." << std::flush;
    WriteRAM(record);
    if (callbacks != nullptr) Progress(callbacks, done, record.IsData() ? record.GetLength() : 0);
  }
  // The caller's stream ends as its reads left it.
  is.setstate(in.rdstate());
  if (callbacks == nullptr) std::cerr << std::endl;
  CloseTransfer();
  done.ok = result;
  return done;
}

XC95Port::TransferResult XC95Port::Upload(std::ostream& os, unsigned loAddr, unsigned hiAddr,
                                          const TransferCallbacks* callbacks) {
  TransferResult done;
  if (!OpenTransfer()) return done;
  if (hiAddr > ramEnd) {
    // The RAM ends there: bytes past it could only read as mismatches, and the
    // record loop stays far from the end of the unsigned range.
    vela::Report(*jtagPort.GetErr(), VelaErrorMinor, "upload end address ", hiAddr,
                 " is past the RAM's last address; uploading up to ", ramEnd, '\n');
    hiAddr = ramEnd;
  }
  unsigned segmentBase = 0;
  for (unsigned a = loAddr & ~0xFu; a < hiAddr; a += uploadRecordLength) {
    if (Cancelled(callbacks)) {
      done.cancelled = true;
      break;
    }
    const unsigned base = a & ~(segmentSize - 1);
    if (base != segmentBase) {
      WriteSegmentRecord(os, base);
      segmentBase = base;
    }
    HexRecord record;
    ReadRAM(record, a, a + uploadRecordLength);
    record.SetAddress(a - segmentBase);  // the checksum covers the low 16 bits only: still valid
    os << record;
    Progress(callbacks, done, record.GetLength());
  }
  CloseTransfer();
  done.ok = true;
  return done;
}

bool XC95Port::Configure(std::istream& is) { return PlaySVF(*this, is); }

bool XC95Port::DownloadBinary(std::istream&) { return false; }

void XC95Port::ResetTAP() { jtagPort.ResetTAP(); }

void XC95Port::ClockTDITMS(unsigned char pairs) {
  for (int i = 0; i < 4; ++i, pairs = static_cast<unsigned char>(pairs >> 2)) {
    jtagPort.SetTDI(pairs & 1);
    jtagPort.SetTMS((pairs >> 1) & 1);
    jtagPort.PulseTCK();
  }
}
