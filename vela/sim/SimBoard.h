#ifndef VELA_SIM_SIMBOARD_H
#define VELA_SIM_SIMBOARD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vela/driver/PortDriver.h"
#include "vela/sim/SimIsp.h"
#include "vela/sim/SimTypes.h"

namespace vela::sim {

// The simulated Vela Board as parallel port 1 (0x378..0x37A) sees it: a CPLD
// on the JTAG lines with the board RAM on its pins, and the SAA7113 decoder
// on the I2C lines. Every other address reads 0xFF, as an absent port does.
// Written from the hardware rules, independently of the library's JTAG and
// I2C classes, so that it catches their faults.
class SimBoard : public PortDriver {
 public:
  explicit SimBoard(Chip chip = Chip::XC95108);
  ~SimBoard() override;

  std::uint8_t Read(std::uint16_t address) override;
  void Write(std::uint16_t address, std::uint8_t value) override;
  // A whole scan at once: the board ends as the accesses one by one would
  // leave it (the same clock, counts, TAP, registers and TDO bits); with
  // paced accesses or a waveform, it is those accesses one by one.
  void Scan(const ScanCycles& cycles) override;

  // The board's own clock. Nothing here reads the host's: every port access
  // moves the clock on by the access time, and every wait the library makes
  // on the board by the wait. The CPLD's erase and program times, the clock
  // receiver's phases and the waveform's time stamps all read this clock.
  std::uint64_t NowNs() override;
  // Moves the clock on by `ns`; unless waits are fast, the host spends the
  // time too, as a real port's wait does.
  std::uint64_t Wait(std::uint64_t ns, WaitKind kind) override;
  // The time one port access takes on the board's clock: 1000 ns (a real
  // port's microsecond) unless set.
  void SetAccessNs(std::uint64_t ns);
  std::uint64_t AccessNs() const;
  // Paced accesses: every access lasts its access time on the host as well
  // (a busy wait), as on a real port. Only the run's real time changes.
  void SetPacedAccesses(bool paced);
  // The accesses made so far.
  std::uint64_t Reads() const;
  std::uint64_t Writes() const;
  // Fast waits: a wait moves the board's clock on and returns at once, so
  // that a 1.3 s erase costs nothing. For runs that do not care how long
  // they take in real time.
  void SetFastWaits(bool fast);
  bool FastWaits() const;
  // Time passes on the board without an access or a wait of the library
  // (for tests that stand in for a host that was held up).
  void Elapse(std::uint64_t ns);
  // The part of the board's time that waits took.
  std::uint64_t WaitedNs() const;

  // Set-up.
  void SetChip(Chip chip);                 // also resets the IDCODE to the chip's own
  Chip GetChip() const;
  void SetIdcode(std::uint32_t idcode);    // another IDCODE (for example another version nibble)
  // A CPLD of this stepping (0-15, IDCODE bits 31-28): below 2 it has no
  // bulk erase and ignores FBULK. Until set, FBULK works on any.
  void SetRevision(unsigned revision);
  // A source on one of the decoder's inputs: `inputMode` is the INPUT1 mode
  // that selects it (0-3 composite, 6-9 S-video).
  void AttachVideoSource(VideoSource source, unsigned inputMode = 0);

  // Faults.
  void SetDecoderAbsent(bool absent);            // no address acknowledged
  void SetSclHeldLow(bool held);                 // the bus SCL line stuck low
  void SetTdoStuck(std::optional<int> level);    // 0 or 1; nullopt releases it
  void SetAddressLineStuck(unsigned line, int level);  // line 0..16, level 0 or 1
  void ClearAddressLineFault();
  void SetDataLineStuck(unsigned line, int level);          // line 0..7, level 0 or 1
  void SetAddressLinesShorted(unsigned first, unsigned second);  // two lines 0..16: each net reads the AND of both
  // The CPLD's programming faults: a fuse that will not program (false when
  // the chip has no such fuse), erases that never complete, a part that is
  // write-protected until the unlock erase.
  bool SetFuseStuck(std::uint32_t address, unsigned bit);
  void SetEraseFails(bool fails);
  void SetEchoesWrongAddress(bool on);
  void SetWriteProtected(bool on);
  // A recycled part: the word at `address` programs, yet reports "failed"
  // (false when the chip has no word there).
  bool SetStatusFails(std::uint32_t address);
  // A word that reads back right, with a read status of 00 (false when the
  // chip has no word there).
  bool SetReadFails(std::uint32_t address);

  // Inspection and direct access for tests.
  std::uint8_t GetRamByte(std::uint32_t address) const;
  void SetRamByte(std::uint32_t address, std::uint8_t value);
  std::uint8_t GetDecoderRegister(std::uint8_t subaddress) const;  // what a bus read would give
  std::uint64_t GetBusConflicts() const;   // data line driven by CPLD and RAM at once
  std::uint64_t GetTckRisingEdges() const;
  int GetTapState() const;                 // a vela::sim::TapState (sim/SimTap.h), the simulator's own numbering
  std::uint8_t GetInstruction() const;     // instruction in force (latched at Update-IR)
  I2cCounts GetI2cCounts() const;
  // The clock receiver: its registers, and the frames it took and refused.
  ClockState GetClockState() const;
  unsigned GetClockFramesApplied() const;
  unsigned GetClockFramesRejected() const;
  const std::vector<std::uint8_t>& GetFuseWords() const;  // the CPLD's array, one byte per ISP word

  // Whole-board state, as a state file holds it.
  SimState Snapshot() const;
  void Restore(const SimState& state);
  // The CPLD array's changes as they happen, and their replay after a
  // Restore (see SimIsp::SetJournal and SimIsp::Replay).
  void SetIspJournal(std::function<void(const std::string& line)> journal);
  bool ReplayIspJournal(const std::string& lines, std::string& error);

  // Value Change Dump of TCK, TMS, TDI, TDO, SCL, SDA and the RAM's CE, OE, WE.
  // Returns false (with a reason) when the file cannot be created.
  bool StartVcd(const std::string& path, std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// The backend VELA_PORT=sim selects: a SimBoard configured from VELA_SIM_CHIP,
// VELA_SIM_FAULT, VELA_SIM_VIDEO, VELA_SIM_STATE and VELA_SIM_VCD. A bad
// setting, an unreadable state file or a waveform file that cannot be created
// gives null, with one line naming the setting and the cause in `error`, like
// every backend's start. The state is loaded from the file VELA_SIM_STATE
// names (unset, the user's state folder: DefaultSimStatePath) and written back
// when the returned object is destroyed (at process exit); VELA_SIM_STATE=none
// gives a fresh board and writes nothing.
std::unique_ptr<PortDriver> MakeSimBoardFromEnvironment(std::string& error);

// Why a program must not write its own output to `path` while that board
// runs: it is the state file that VELA_SIM_STATE names, the state file's
// lock, or the waveform file of VELA_SIM_VCD, which the board writes over
// during the run or at its end. Empty when it may.
std::string SimBoardFileClash(const std::string& path);

// Which board the simulated board of MakeSimBoardFromEnvironment is, while
// it runs, and where its state is kept ("an XC95108, kept in FILE"); empty
// when none runs.
std::string SimBoardHeld();

}  // namespace vela::sim

#endif
