#include "vela/board/FastRAM.h"

#include <algorithm>
#include <istream>
#include <optional>
#include <ostream>
#include <vector>

#include "vela/data/Bitstream.h"
#include "vela/data/IntelHexFile.h"
#include "vela/data/RAMScanRegister.h"
#include "vela/ports/JTAGShifter.h"
#include "vela/support/Check.h"
#include "vela/support/Report.h"

namespace {

bool IsStable(TAPState s) {
  return s == TestLogicReset || s == RunTestIdle || s == ShiftDR || s == ShiftIR || s == PauseDR || s == PauseIR;
}

// A register image with the pin positions of the board's.
void MakeLike(std::optional<RAMScanRegister>& image, const RAMScanRegister& bsr) {
  unsigned addrPos[RAMScanRegister::numAddrPins];
  unsigned dataPos[RAMScanRegister::numDataPins];
  unsigned ctrlPos[RAMScanRegister::numCtrlPins];
  for (unsigned i = 0; i < RAMScanRegister::numAddrPins; ++i) addrPos[i] = bsr.GetAddrPos(i);
  for (unsigned i = 0; i < RAMScanRegister::numDataPins; ++i) dataPos[i] = bsr.GetDataPos(i);
  for (unsigned i = 0; i < RAMScanRegister::numCtrlPins; ++i) ctrlPos[i] = bsr.GetCtrlPos(i);
  image.emplace(bsr.GetLength(), addrPos, dataPos, ctrlPos);
}

// One RAM transfer: the CPLD in EXTEST with the RAM selected, the TAP in
// Shift-DR between scans, and the fast shifter on the board's port for its
// whole length. The destructor ends it.
class Transfer {
 public:
  explicit Transfer(XC95Port& board) : board(board) {}
  ~Transfer() { Close(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool Open() {
    if (!board.IsInitialized() && !board.Initialize()) return false;
    VELA_CHECK(board.GetBSR() != nullptr && board.GetInstr() != nullptr);
    MakeLike(bsr, *board.GetBSR());
    MakeLike(sampled, *board.GetBSR());
    for (Queued& q : queued) MakeLike(q.sampled, *board.GetBSR());
    for (unsigned i = 0; i < RAMScanRegister::numAddrPins; ++i) samplePositions.push_back(bsr->GetAddrPos(i) + 2);
    for (unsigned i = 0; i < RAMScanRegister::numDataPins; ++i) samplePositions.push_back(bsr->GetDataPos(i) + 2);
    std::sort(samplePositions.begin(), samplePositions.end());

    shifter.emplace(board.GetJTAGPort());
    if (!IsStable(shifter->GetTAPState())) shifter->ResetTAP();
    shifter->GoToState(ShiftIR);
    Bitstream extest(board.GetInstr()->GetLength());  // all zeros: the register drives the pins
    shifter->Shift(extest, nullptr);
    shifter->GoToState(ShiftDR);
    bsr->Clear();  // every pin undriven but the RAM's controls
    bsr->DriveControls(0, 1, 1);
    Scan();
    return true;
  }

  // Three scans; the address and data settle with WE high before the strobe.
  void WriteByte(std::uint32_t address, std::uint8_t value) {
    bsr->Clear();
    bsr->DriveAddress(address);
    bsr->DriveData(value);
    bsr->DriveControls(0, 1, 1);
    Scan();
    bsr->DriveControls(0, 1, 0);  // write enable asserted
    Scan();
    bsr->DriveControls(0, 1, 1);  // its rising edge stores the byte
    Scan();
  }

  // Drives the read of `address` (chip and output enable asserted, data
  // lines released), shifting out the samples of the read driven before and
  // storing that byte. Update-DR then puts this address on the pins and
  // Capture-DR samples them with the RAM driving the data.
  void ReadByte(std::uint32_t address) {
    bsr->Clear();
    bsr->DriveAddress(address);
    bsr->FloatData();
    bsr->DriveControls(0, 0, 1);
    ShiftOutPending();
    shifter->GoToState(ShiftDR);
    pendingRead = address;
  }

  // Where the next finished read goes, and how many have finished.
  void SetReadTarget(std::uint8_t* bytes, std::uint32_t firstAddress) {
    readTarget = bytes;
    readBase = firstAddress;
  }
  std::uint64_t ReadsDone() const { return readsDone; }
  // Leaves the read in flight unstored (after a stop).
  void DropPendingRead() { pendingRead.reset(); }

  // Ends the transfer; a read still in flight is shifted out and stored.
  void Close() {
    if (!shifter) return;
    bsr->DriveControls(1, 1, 1);  // deselect the RAM; the last read's samples come out
    ShiftOutPending();
    StoreQueued();
    shifter->GoToState(RunTestIdle);  // through Update-DR
    shifter->ResetTAP();              // out of EXTEST: the pins return to the CPLD's logic
    shifter.reset();
  }

 private:
  void Scan() {
    shifter->Shift(*bsr, nullptr);
    shifter->GoToState(ShiftDR);  // Update-DR puts the image on the pins, Capture-DR samples them
  }

  void ShiftOutPending() {
    if (!pendingRead) {
      shifter->Shift(*bsr, nullptr);
      return;
    }
    const std::uint32_t a = *pendingRead;
    pendingRead.reset();
    if (shifter->Batches()) {
      // On an adapter that batches, the samples of many reads come back in
      // one transfer: queue them, and store them in order when the queue is
      // full or the transfer ends.
      Queued& q = queued[queuedCount++];
      q.address = a;
      shifter->ShiftCapturingLater(*bsr, *q.sampled, samplePositions);
      if (queuedCount == queued.size()) StoreQueued();
      return;
    }
    shifter->ShiftCapturing(*bsr, *sampled, samplePositions);
    Store(a, *sampled);
  }

  void StoreQueued() {
    if (queuedCount == 0) return;
    shifter->Sync();
    for (std::size_t k = 0; k < queuedCount; ++k) Store(queued[k].address, *queued[k].sampled);
    queuedCount = 0;
  }

  void Store(std::uint32_t a, const RAMScanRegister& sampled) {
    const unsigned actual = sampled.GetSampledAddress();
    std::uint8_t value = 0xFF;
    if (actual != a) {
      vela::Report(*board.GetJTAGPort().GetErr(), VelaErrorMinor, "specified memory address = ", a,
                   " but actual address = ", actual, '\n');
    } else {
      value = static_cast<std::uint8_t>(sampled.GetSampledData());
    }
    readTarget[a - readBase] = value;
    ++readsDone;
  }

  XC95Port& board;
  std::optional<RAMScanRegister> bsr;
  std::optional<RAMScanRegister> sampled;
  std::vector<unsigned> samplePositions;
  std::optional<JTAGShifter> shifter;
  std::optional<std::uint32_t> pendingRead;
  // Reads whose samples are on their way back from a batching adapter.
  struct Queued {
    std::uint32_t address = 0;
    std::optional<RAMScanRegister> sampled;
  };
  std::vector<Queued> queued = std::vector<Queued>(64);
  std::size_t queuedCount = 0;
  std::uint8_t* readTarget = nullptr;
  std::uint32_t readBase = 0;
  std::uint64_t readsDone = 0;
};

bool Continue(const RAMProgress& progress, std::uint64_t done) { return !progress || progress(done); }

void CheckRange(std::uint32_t address, std::uint64_t count) {
  VELA_CHECK(address <= XC95Port::ramEnd && count <= XC95Port::ramEnd - address);
}

}  // namespace

RAMTransferResult FastWriteRAM(XC95Port& board, std::uint32_t address, const std::uint8_t* bytes,
                               std::size_t count, const RAMProgress& progress) {
  CheckRange(address, count);
  RAMTransferResult result;
  Transfer transfer(board);
  if (!transfer.Open()) return result;
  for (std::size_t i = 0; i < count; ++i) {
    transfer.WriteByte(static_cast<std::uint32_t>(address + i), bytes[i]);
    ++result.bytesDone;
    if (!Continue(progress, result.bytesDone)) return result;
  }
  result.complete = true;
  return result;
}

RAMTransferResult FastReadRAM(XC95Port& board, std::uint32_t address, std::uint8_t* bytes, std::size_t count,
                              const RAMProgress& progress) {
  CheckRange(address, count);
  RAMTransferResult result;
  Transfer transfer(board);
  if (!transfer.Open()) return result;
  transfer.SetReadTarget(bytes, address);
  bool stopped = false;
  for (std::size_t i = 0; i < count && !stopped; ++i) {
    // Each scan after the first finishes the read before it.
    transfer.ReadByte(static_cast<std::uint32_t>(address + i));
    if (i > 0 && !Continue(progress, transfer.ReadsDone())) stopped = true;
  }
  if (stopped) transfer.DropPendingRead();
  transfer.Close();
  result.bytesDone = transfer.ReadsDone();
  result.complete = !stopped;
  if (!stopped && count > 0) Continue(progress, result.bytesDone);
  return result;
}

RAMTransferResult FastWriteImage(XC95Port& board, const HexImage& image, const RAMProgress& progress) {
  VELA_CHECK(image.End() <= XC95Port::ramEnd);
  RAMTransferResult result;
  Transfer transfer(board);
  if (!transfer.Open()) return result;
  for (const auto& [start, bytes] : image.Runs()) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      transfer.WriteByte(static_cast<std::uint32_t>(start + i), bytes[i]);
      ++result.bytesDone;
      if (!Continue(progress, result.bytesDone)) return result;
    }
  }
  result.complete = true;
  return result;
}

RAMTransferResult FastReadImage(XC95Port& board, std::uint32_t from, std::uint32_t to, HexImage& image,
                                const RAMProgress& progress) {
  VELA_CHECK(from <= to);
  image = HexImage();
  std::vector<std::uint8_t> bytes(to - from);
  const RAMTransferResult result = FastReadRAM(board, from, bytes.data(), bytes.size(), progress);
  for (std::uint64_t i = 0; i < result.bytesDone; ++i) image.Set(static_cast<std::uint32_t>(from + i), bytes[i]);
  return result;
}

RAMTransferResult FastDownloadRAM(XC95Port& board, std::istream& is, const RAMProgress& progress) {
  HexImage image;
  HexFileError error;
  if (!ReadBoardHex(is, image, error, XC95Port::ramEnd)) {
    vela::Report(*board.GetJTAGPort().GetErr(), VelaErrorMajor, "hex record: line ", error.line, ": ", error.text,
                 '\n');
    return {};
  }
  return FastWriteImage(board, image, progress);
}

RAMTransferResult FastUploadRAM(XC95Port& board, std::ostream& os, std::uint32_t from, std::uint32_t to,
                                const RAMProgress& progress) {
  HexImage image;
  const RAMTransferResult result = FastReadImage(board, from, to, image, progress);
  if (result.complete) WriteIntelHex(os, image);
  return result;
}
