#ifndef VELA_SIM_SIMISP_H
#define VELA_SIM_SIMISP_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vela/sim/SimTap.h"
#include "vela/sim/SimTypes.h"

namespace vela::sim {

// The in-system programming side of an XC9572 or XC95108: the ISP
// instructions and their data registers, the fuse array, the timed erase and
// program operations, ISP mode and the protection the loaded configuration
// carries.
//
// Fuse array. Every ISP word (ISPCONFIGURATION, 27 bits) is
//   address << 10 | data << 2 | control
// with a 17-bit address: main area fb << 13 | row << 5 | (col / 5) << 3 | col % 5
// (rows 0-71, columns 0-14), UIM area fb << 13 | 1 << 12 | sub << 8 | row << 3 | col
// (sub 0..n-1, rows 0-17, columns 0-4). The array is kept as one byte per
// word in fuse order: FB by FB, the main area row by row, then the UIM area
// sub by sub and row by row. Main columns 0-8 hold 8 fuses, 9-14 hold 6; UIM
// column 0 holds 8, columns 1-4 hold 7. Bits above a column's width do not
// exist: they read 0 and programming ignores them. A 1 is an erased fuse.

// What the data register of an instruction is.
enum class IspRegister : std::uint8_t { Bypass, IspEnable, Configuration, Data, Usercode };

enum class IspOperation : std::uint8_t {
  Enable,       // ISPEN: ISP mode on
  Program,      // FPGM: program the word at the shifted address
  ProgramNext,  // FPGMI: program the word after the last one
  Erase,        // FERASE: erase one area of one function block
  BulkErase,    // FBULK: erase the main or the UIM areas of every function block
  Verify,       // FVFY: read the word at the shifted address
  VerifyNext,   // FVFYI: read the word after the last one
  Exit,         // ISPEX (CONLD): leave ISP mode, load the configuration from the fuses
  HighZ,        // HIGHZ: outputs off, bypass selected
  Usercode,     // USERCODE: the 32-bit user code of the loaded configuration
};

struct IspInstruction {
  std::uint8_t opcode;
  IspOperation operation;
  IspRegister reg;
  unsigned length;  // of the data register
};

constexpr std::size_t ispInstructionCount = 10;

// One chip's programming interface: its instructions and data-register
// lengths, its array and its times.
struct IspDevice {
  Chip chip;
  unsigned functionBlocks;
  unsigned fuses;  // as the JEDEC file counts them
  std::uint64_t programNs;  // one program pulse in Run-Test/Idle
  std::uint64_t eraseNs;    // one erase (one area)
  std::array<IspInstruction, ispInstructionCount> instructions;
};

const IspDevice& IspDeviceOf(Chip chip);

constexpr unsigned ispConfigurationLength = 27;
constexpr unsigned ispDataLength = 10;
constexpr unsigned usercodeLength = 32;

// The IR capture bits: bit 0 = 1 and bit 1 = 0 as 1149.1 fixes them, then the
// protection of the loaded configuration and ISP mode.
constexpr std::uint8_t irCaptureFixed = 0x01;
constexpr std::uint8_t irCaptureWriteProtect = 0x04;
constexpr std::uint8_t irCaptureReadProtect = 0x08;
constexpr std::uint8_t irCaptureIspMode = 0x10;

// Status bits (0-1 of the word captured after an operation).
constexpr std::uint8_t ispStatusDone = 0x3;        // done and good
constexpr std::uint8_t ispStatusNotDone = 0x0;     // erase not finished or aborted; an ignored operation
constexpr std::uint8_t ispStatusProtected = 0x2;   // refused: the part is write-protected
constexpr std::uint8_t ispStatusFailed = 0x1;      // program failed (a 0 cannot become 1) or aborted

// The address that unlocks a write-protected part for one ISP session when
// erased (it erases nothing itself).
constexpr std::uint32_t ispUnlockAddress = 0x1AA55;

// The board's clock in nanoseconds (SimBoard::NowNs). A part with no clock
// given stands still in time: its erases and pulses never complete.
using IspClock = std::function<std::uint64_t()>;

// Where the array of a chip keeps each word.
unsigned IspWordCount(Chip chip);
std::optional<unsigned> IspWordIndex(Chip chip, std::uint32_t address);  // none: no fuses there
std::uint32_t IspWordAddress(Chip chip, unsigned index);
unsigned IspWordWidth(Chip chip, unsigned index);  // fuses in the word: 6, 7 or 8

class SimIsp {
 public:
  explicit SimIsp(Chip chip);

  // A part at power-on, out of ISP mode. Another chip type is another part,
  // blank; the same type keeps its array (the part stays on the board).
  void SetChip(Chip chip);
  Chip GetChip() const { return device->chip; }

  void SetClock(IspClock clock) { now = std::move(clock); }

  // Faults.
  bool SetFuseStuck(std::uint32_t address, unsigned bit);  // false: no such fuse on this chip
  void SetEraseFails(bool fails) { eraseFails = fails; }
  void SetWriteProtectedFault(bool on) { writeProtectFault = on; }
  // A part whose ISPCONFIGURATION echo carries another address (bit 0 of
  // the address flipped) while its data come from the right word.
  void SetEchoesWrongAddress(bool on) { echoesWrongAddress = on; }
  // A recycled part's word: it programs, yet its status reads "failed".
  bool SetStatusFails(std::uint32_t address);  // false: no word at that address
  // A word that reads back its data but a read status of 00, as a read that
  // did not complete would.
  bool SetReadFails(std::uint32_t address);  // false: no word at that address

  // The stepping, as IDCODE bits 31-28 give it. Parts below revision 2 have
  // no bulk erase: FBULK is ignored (status 00) and every area is erased
  // with FERASE. Unset, FBULK works whatever the IDCODE says, so that files
  // written for any revision play.
  void SetRevision(std::optional<unsigned> revision) { this->revision = revision; }

  // The instruction of `opcode`, if it is one of the ISP ones.
  const IspInstruction* Find(std::uint8_t opcode) const;

  std::uint8_t IrCapture() const;
  bool IspMode() const { return ispMode; }

  // An ISP instruction became the one in force. True when ISP mode changed.
  bool InstructionLoaded(const IspInstruction& instruction);
  std::uint64_t CaptureDr(const IspInstruction& instruction) const;
  void UpdateDr(const IspInstruction& instruction, std::uint64_t value);
  // Every rising edge of TCK, with the state left and the state entered:
  // the time of an operation is the stay in Run-Test/Idle that follows its Update-DR.
  void Clocked(TapState from, TapState to);
  // Whether an operation waits on the clocks Clocked hears: until one
  // does, Clocked does nothing.
  bool Waiting() const { return pending != Pending::None; }

  void SaveTo(SimState& state) const;
  void LoadFrom(const SimState& state);

  // What the array goes through, one text line a change, as it happens: an
  // erase begun ("erase FB main|uim", FB "all" for a bulk erase) and how it
  // ended ("erased", "erase-aborted"), each word programmed ("word INDEX
  // VALUE", hexadecimal). A board whose state is saved at the end of a run
  // keeps these, so that a run killed in the middle leaves the array as a
  // real part's would be.
  void SetJournal(std::function<void(const std::string& line)> journal) { this->journal = std::move(journal); }
  // Carries out those lines on the array (after LoadFrom). An erase begun
  // and not ended leaves its area not known to be erased: half its fuses
  // programmed, as neither blank nor any design. False with the line number
  // and the reason at the first line that is not one of the above; the lines
  // before it stay carried out.
  bool Replay(const std::string& lines, std::string& error);
  const std::vector<std::uint8_t>& Words() const { return words; }

 private:
  enum class Pending : std::uint8_t { None, Program, Erase, BulkErase, Unlock };

  bool WriteLocked() const;
  void Start(IspOperation operation, std::uint32_t address, std::uint8_t data);
  void Finish(bool completed);
  void Program();
  void EraseArea(unsigned fb, bool uim);
  void LoadConfiguration();
  std::uint8_t Read(unsigned index) const;
  bool SpecialBit(unsigned index, unsigned bit) const;
  bool FuseProgrammed(unsigned fb, unsigned row, unsigned col, unsigned bit) const;
  void Journal(const std::string& line) const {
    if (journal) journal(line);
  }
  void EraseAreas(bool bulk, unsigned fb, bool uim, bool known);

  // The index of each opcode's instruction in device->instructions, or noOpcode.
  void IndexOpcodes();
  static constexpr std::uint8_t noOpcode = 0xFF;
  std::array<std::uint8_t, 256> opcodeIndex{};

  std::function<void(const std::string&)> journal;
  const IspDevice* device;
  IspClock now;
  std::vector<std::uint8_t> words;
  bool touched = false;
  bool ispMode = false;
  bool readProtected = false;
  bool writeProtected = false;
  bool unlocked = false;  // for this ISP session
  std::uint32_t usercode = 0;

  // The operation under way and what the next capture shows.
  Pending pending = Pending::None;
  IspOperation last = IspOperation::Enable;  // the ISP instruction loaded last
  bool timing = false;
  std::uint64_t idleSince = 0;
  std::uint32_t address = 0;
  std::uint8_t data = 0xFF;
  std::uint8_t status = ispStatusDone;
  unsigned eraseFb = 0;
  bool eraseUim = false;

  // Faults.
  std::vector<std::pair<unsigned, unsigned>> stuck;  // word index, bit
  bool eraseFails = false;
  bool writeProtectFault = false;
  bool echoesWrongAddress = false;
  std::optional<unsigned> statusFails;  // word index
  std::optional<unsigned> readFails;    // word index
  std::optional<unsigned> revision;
};

}  // namespace vela::sim

#endif
