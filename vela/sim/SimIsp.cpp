#include "vela/sim/SimIsp.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <utility>

#include "vela/support/Check.h"
#include "vela/support/Numbers.h"

namespace vela::sim {

namespace {

constexpr unsigned mainRows = 72;
constexpr unsigned mainColumns = 15;
constexpr unsigned uimRows = 18;
constexpr unsigned uimColumns = 5;
constexpr unsigned mainWords = mainRows * mainColumns;

constexpr std::uint64_t eraseNs = 1300000000;  // 1.3 s per area; a used part may need 2 s

constexpr unsigned WordsPerBlock(unsigned blocks) { return mainWords + blocks * uimRows * uimColumns; }

constexpr unsigned MainWidth(unsigned col) { return col < 9 ? 8 : 6; }
constexpr unsigned UimWidth(unsigned col) { return col == 0 ? 8 : 7; }

constexpr IspDevice Device(Chip chip, unsigned blocks, std::uint64_t programNs) {
  return IspDevice{chip,
                   blocks,
                   7776 * blocks + 648 * blocks * blocks,
                   programNs,
                   eraseNs,
                   {{{0xE8, IspOperation::Enable, IspRegister::IspEnable, blocks + 4},
                     {0xEA, IspOperation::Program, IspRegister::Configuration, ispConfigurationLength},
                     {0xEB, IspOperation::ProgramNext, IspRegister::Data, ispDataLength},
                     {0xEC, IspOperation::Erase, IspRegister::Configuration, ispConfigurationLength},
                     {0xED, IspOperation::BulkErase, IspRegister::Configuration, ispConfigurationLength},
                     {0xEE, IspOperation::Verify, IspRegister::Configuration, ispConfigurationLength},
                     {0xEF, IspOperation::VerifyNext, IspRegister::Data, ispDataLength},
                     {0xF0, IspOperation::Exit, IspRegister::Bypass, 1},
                     {0xFC, IspOperation::HighZ, IspRegister::Bypass, 1},
                     {0xFD, IspOperation::Usercode, IspRegister::Usercode, usercodeLength}}}};
}

// The program pulse of the XC9572 is unsure: one vendor note gives 160 us,
// a device database 320 us, a working programmer waits 640 us on every part.
// 320 us is taken, so that a
// programmer that waits only the shorter one is caught here rather than on a
// real part.
constexpr IspDevice xc9572Device = Device(Chip::XC9572, 4, 320000);
constexpr IspDevice xc95108Device = Device(Chip::XC95108, 6, 160000);

// The fuses the words hold add up to the fuse count of the JEDEC file.
constexpr unsigned FusesOf(unsigned blocks) {
  unsigned fuses = 0;
  for (unsigned col = 0; col < mainColumns; ++col) fuses += mainRows * MainWidth(col);
  for (unsigned col = 0; col < uimColumns; ++col) fuses += blocks * uimRows * UimWidth(col);
  return fuses * blocks;
}
static_assert(FusesOf(4) == xc9572Device.fuses && FusesOf(6) == xc95108Device.fuses,
              "the word widths must give the fuse count");
static_assert(xc9572Device.fuses == 41472 && xc95108Device.fuses == 69984, "the chips' fuse counts");

// Special fuses. Their rows and columns are known; which bit of the column,
// and whether every function block carries them, is not certain, so every
// block's copy counts (a part is protected if any copy is programmed). Like
// every special fuse they are stored inverted: a programmed fuse (0) means
// protection on, so that a blank part is unprotected.
constexpr unsigned readProtectRows[] = {11, 68};
constexpr unsigned readProtectColumn = 3;
constexpr unsigned writeProtectRow = 68;
constexpr unsigned writeProtectColumn = 0;
constexpr unsigned protectBit = 6;
// The USERCODE is in FB0, rows 6-7, bits 6-7 of columns 0-7, stored inverted
// (a blank part reads 00000000): bit k (0 the least significant) in row 7
// for k < 16 and row 6 above, column 7 - (k % 16) / 2, bit 6 + k % 2. Two
// independent descriptions of the part give this order, and the fitter
// files of real designs decode with it into their design names in ASCII.
constexpr unsigned usercodeFirstRow = 6;
constexpr unsigned UsercodeRow(unsigned k) { return k < 16 ? 7 : 6; }
constexpr unsigned UsercodeColumn(unsigned k) { return 7 - (k % 16) / 2; }
constexpr unsigned UsercodeBit(unsigned k) { return 6 + k % 2; }

}  // namespace

const IspDevice& IspDeviceOf(Chip chip) { return chip == Chip::XC9572 ? xc9572Device : xc95108Device; }

unsigned IspWordCount(Chip chip) {
  unsigned blocks = IspDeviceOf(chip).functionBlocks;
  return blocks * WordsPerBlock(blocks);
}

std::optional<unsigned> IspWordIndex(Chip chip, std::uint32_t address) {
  const unsigned blocks = IspDeviceOf(chip).functionBlocks;
  if (address > 0x1FFFF) return std::nullopt;
  const unsigned fb = address >> 13;
  if (fb >= blocks) return std::nullopt;
  const unsigned base = fb * WordsPerBlock(blocks);
  if ((address & 0x1000) == 0) {
    const unsigned row = (address >> 5) & 0x7F, high = (address >> 3) & 0x3, low = address & 0x7;
    if (row >= mainRows || high > 2 || low > 4) return std::nullopt;
    return base + row * mainColumns + high * 5 + low;
  }
  const unsigned sub = (address >> 8) & 0xF, row = (address >> 3) & 0x1F, col = address & 0x7;
  if (sub >= blocks || row >= uimRows || col >= uimColumns) return std::nullopt;
  return base + mainWords + (sub * uimRows + row) * uimColumns + col;
}

std::uint32_t IspWordAddress(Chip chip, unsigned index) {
  const unsigned blocks = IspDeviceOf(chip).functionBlocks;
  VELA_CHECK(index<IspWordCount(chip));
  const unsigned fb = index / WordsPerBlock(blocks);
  const unsigned inBlock = index % WordsPerBlock(blocks);
  if (inBlock < mainWords) {
    const unsigned row = inBlock / mainColumns, col = inBlock % mainColumns;
    return fb << 13 | row << 5 | (col / 5) << 3 | col % 5;
  }
  const unsigned uim = inBlock - mainWords;
  const unsigned sub = uim / (uimRows * uimColumns), row = uim / uimColumns % uimRows, col = uim % uimColumns;
  return fb << 13 | 1u << 12 | sub << 8 | row << 3 | col;
}

unsigned IspWordWidth(Chip chip, unsigned index) {
  const unsigned blocks = IspDeviceOf(chip).functionBlocks;
  VELA_CHECK(index<IspWordCount(chip));
  const unsigned inBlock = index % WordsPerBlock(blocks);
  if (inBlock < mainWords) return MainWidth(inBlock % mainColumns);
  return UimWidth((inBlock - mainWords) % uimColumns);
}

namespace {

std::uint8_t WidthMask(unsigned width) { return static_cast<std::uint8_t>((1u << width) - 1); }

std::vector<std::uint8_t> BlankWords(Chip chip) {
  std::vector<std::uint8_t> words(IspWordCount(chip));
  for (unsigned i = 0; i < words.size(); ++i) words[i] = WidthMask(IspWordWidth(chip, i));
  return words;
}

}  // namespace

SimIsp::SimIsp(Chip chip) : device(&IspDeviceOf(chip)), now([] { return std::uint64_t{0}; }), words(BlankWords(chip)) {
  IndexOpcodes();
}

void SimIsp::IndexOpcodes() {
  opcodeIndex.fill(noOpcode);
  for (std::size_t i = 0; i < device->instructions.size(); ++i) {
    opcodeIndex[device->instructions[i].opcode] = static_cast<std::uint8_t>(i);
  }
}

// Power-on of a part: out of ISP mode, with the configuration it had.
void SimIsp::SetChip(Chip chip) {
  pending = Pending::None;
  timing = false;
  ispMode = false;
  unlocked = false;
  status = ispStatusDone;
  if (chip == device->chip) return;
  device = &IspDeviceOf(chip);
  IndexOpcodes();
  words = BlankWords(chip);
  touched = false;
  stuck.clear();
  statusFails.reset();
  readFails.reset();
  address = 0;
  data = 0xFF;
  LoadConfiguration();
}

bool SimIsp::SetStatusFails(std::uint32_t wordAddress) {
  std::optional<unsigned> index = IspWordIndex(device->chip, wordAddress);
  if (!index) return false;
  statusFails = index;
  return true;
}

bool SimIsp::SetReadFails(std::uint32_t wordAddress) {
  std::optional<unsigned> index = IspWordIndex(device->chip, wordAddress);
  if (!index) return false;
  readFails = index;
  return true;
}

bool SimIsp::SetFuseStuck(std::uint32_t fuseAddress, unsigned bit) {
  std::optional<unsigned> index = IspWordIndex(device->chip, fuseAddress);
  if (!index || bit >= IspWordWidth(device->chip, *index)) return false;
  stuck.emplace_back(*index, bit);
  return true;
}

const IspInstruction* SimIsp::Find(std::uint8_t opcode) const {
  const std::uint8_t index = opcodeIndex[opcode];
  return index == noOpcode ? nullptr : &device->instructions[index];
}

std::uint8_t SimIsp::IrCapture() const {
  std::uint8_t capture = irCaptureFixed;
  // The unlock erase lifts the protection for the ISP session, and the
  // capture shows it.
  if (WriteLocked()) capture |= irCaptureWriteProtect;
  if (readProtected) capture |= irCaptureReadProtect;
  if (ispMode) capture |= irCaptureIspMode;
  return capture;
}

bool SimIsp::WriteLocked() const { return (writeProtected || writeProtectFault) && !unlocked; }

// ISP mode stays on through Test-Logic-Reset: only ISPEX (or another part)
// ends it, so that a flow that resets the TAP midway keeps the outputs off.
bool SimIsp::InstructionLoaded(const IspInstruction& instruction) {
  pending = Pending::None;
  timing = false;
  // FPGM then FPGMI (FVFY then FVFYI) is one pass: the first ISPDATA shift
  // brings out the status (and data) of the word the full one addressed.
  const bool continues = (instruction.operation == IspOperation::ProgramNext && last == IspOperation::Program) ||
                         (instruction.operation == IspOperation::VerifyNext && last == IspOperation::Verify);
  last = instruction.operation;
  if (!continues) status = ispStatusDone;
  switch (instruction.operation) {
    case IspOperation::Enable:
      if (ispMode) return false;
      ispMode = true;
      touched = true;
      unlocked = false;
      return true;
    case IspOperation::Exit:
      if (!ispMode) return false;
      ispMode = false;
      unlocked = false;
      LoadConfiguration();
      return true;
    default: return false;
  }
}

std::uint64_t SimIsp::CaptureDr(const IspInstruction& instruction) const {
  switch (instruction.reg) {
    case IspRegister::Configuration:
      return static_cast<std::uint64_t>(echoesWrongAddress ? address ^ 1u : address) << 10 |
             static_cast<std::uint64_t>(data) << 2 | status;
    case IspRegister::Data: return static_cast<std::uint64_t>(data) << 2 | status;
    case IspRegister::Usercode: return usercode;
    case IspRegister::IspEnable:
    case IspRegister::Bypass: return 0;
  }
  return 0;
}

// Control 10 starts an operation; 11 (and the undefined 00 and 01) only let
// the status be read. Outside ISP mode nothing starts: the status reads
// "not done".
void SimIsp::UpdateDr(const IspInstruction& instruction, std::uint64_t value) {
  if (instruction.reg != IspRegister::Configuration && instruction.reg != IspRegister::Data) return;
  if ((value & 0x3) != 0x2) return;
  if (!ispMode) {
    status = ispStatusNotDone;
    return;
  }
  const auto wordData = static_cast<std::uint8_t>(value >> 2);
  std::uint32_t wordAddress;
  if (instruction.reg == IspRegister::Configuration) {
    wordAddress = static_cast<std::uint32_t>(value >> 10) & 0x1FFFF;
  } else {
    // The auto-incrementing instructions step to the word after the last
    // one addressed, in fuse order; past the last word there is none.
    std::optional<unsigned> index = IspWordIndex(device->chip, address);
    wordAddress = index && *index + 1 < words.size() ? IspWordAddress(device->chip, *index + 1) : 0x1FFFF;
  }
  Start(instruction.operation, wordAddress, wordData);
}

void SimIsp::Start(IspOperation operation, std::uint32_t wordAddress, std::uint8_t wordData) {
  address = wordAddress;
  data = wordData;
  const std::optional<unsigned> index = IspWordIndex(device->chip, wordAddress);
  switch (operation) {
    case IspOperation::Verify:
    case IspOperation::VerifyNext:
      // A read takes no time worth measuring: it is done at Update-DR.
      data = index ? Read(*index) : 0;
      status = index && readFails != index ? ispStatusDone : ispStatusNotDone;
      return;
    case IspOperation::Program:
    case IspOperation::ProgramNext:
      // An address without fuses is ignored, and the status says so.
      if (!index) {
        status = ispStatusNotDone;
      } else if (WriteLocked()) {
        status = ispStatusProtected;
      } else {
        pending = Pending::Program;
        status = ispStatusFailed;  // until the pulse completes
      }
      return;
    case IspOperation::Erase:
    case IspOperation::BulkErase:
      // Erasing this address unlocks a write-protected part for the ISP
      // session (two descriptions of the part agree) and erases nothing.
      status = ispStatusNotDone;
      if (wordAddress == ispUnlockAddress) {
        if (operation == IspOperation::BulkErase && revision && *revision < 2) return;  // ignored
        pending = Pending::Unlock;
        return;
      }
      eraseFb = wordAddress >> 13;
      eraseUim = (wordAddress & 0x1000) != 0;
      if (operation == IspOperation::BulkErase && revision && *revision < 2) return;  // no bulk erase: ignored
      if (operation == IspOperation::Erase && eraseFb >= device->functionBlocks) return;  // ignored
      if (WriteLocked()) {
        status = ispStatusProtected;
        return;
      }
      pending = operation == IspOperation::Erase ? Pending::Erase : Pending::BulkErase;
      return;
    default: return;
  }
}

void SimIsp::Clocked(TapState from, TapState to) {
  if (pending == Pending::None) return;
  if (from == TapUpdateDR) {
    if (to == TapRunTestIdle) {
      timing = true;
      idleSince = now();
      if (pending == Pending::Erase || pending == Pending::BulkErase) {
        Journal(std::string("erase ") + (pending == Pending::BulkErase ? std::string("all") : std::to_string(eraseFb)) +
                (eraseUim ? " uim" : " main"));
      }
    } else {
      Finish(false);  // never in Run-Test/Idle: aborted at once
    }
  } else if (from == TapRunTestIdle && to != TapRunTestIdle && timing) {
    const std::uint64_t needed = pending == Pending::Program ? device->programNs : device->eraseNs;
    const std::uint64_t end = now();
    Finish(end >= idleSince && end - idleSince >= needed);
  }
}

// Leaving Run-Test/Idle early aborts: the fuses stay as they were.
void SimIsp::Finish(bool completed) {
  const Pending what = pending;
  pending = Pending::None;
  timing = false;
  const bool erase = what == Pending::Erase || what == Pending::BulkErase;
  if (!completed) {
    status = what == Pending::Program ? ispStatusFailed : ispStatusNotDone;
    if (erase) Journal("erase-aborted");
    return;
  }
  switch (what) {
    case Pending::Program: Program(); return;
    case Pending::Unlock:
      unlocked = true;
      status = ispStatusDone;
      return;
    case Pending::Erase:
    case Pending::BulkErase:
      if (eraseFails) {
        status = ispStatusNotDone;
        Journal("erase-aborted");
        return;
      }
      EraseAreas(what == Pending::BulkErase, eraseFb, eraseUim, true);
      Journal("erased");
      // The protect fuses are in the main area: erased, the part is no
      // longer protected once its configuration is loaded again.
      if (!eraseUim) writeProtectFault = false;
      status = ispStatusDone;
      return;
    case Pending::None: return;
  }
}

// A pulse turns the 0 bits of the word into programmed fuses. A 1 asked
// over a programmed fuse, or a fuse that will not program, leaves the word
// other than asked: status "failed".
void SimIsp::Program() {
  const unsigned index = *IspWordIndex(device->chip, address);
  const std::uint8_t mask = WidthMask(IspWordWidth(device->chip, index));
  const std::uint8_t want = data & mask;
  const std::uint8_t before = words[index];
  std::uint8_t after = before & want;
  for (const auto& [word, bit] : stuck) {
    if (word == index) after = static_cast<std::uint8_t>(after | (before & (1u << bit)));
  }
  words[index] = after;
  status = after == want && statusFails != index ? ispStatusDone : ispStatusFailed;
  char line[32];
  std::snprintf(line, sizeof line, "word %x %02x", index, static_cast<unsigned>(after));
  Journal(line);
}

// The areas of an erase; not `known`, each word left with half its fuses
// programmed, as an erase stopped part way may leave them.
void SimIsp::EraseAreas(bool bulk, unsigned fb, bool uim, bool known) {
  for (unsigned b = bulk ? 0 : fb; b < (bulk ? device->functionBlocks : fb + 1); ++b) {
    EraseArea(b, uim);
    if (known) continue;
    const unsigned per = WordsPerBlock(device->functionBlocks);
    const unsigned first = b * per + (uim ? mainWords : 0);
    const unsigned last = uim ? (b + 1) * per : b * per + mainWords;
    for (unsigned i = first; i < last; ++i) words[i] = static_cast<std::uint8_t>(words[i] & ((i & 1) ? 0xAA : 0x55));
  }
}

bool SimIsp::Replay(const std::string& lines, std::string& error) {
  std::istringstream in(lines);
  std::string line;
  unsigned number = 0;
  // The erase begun and not yet ended: its block (or all), its area.
  std::optional<std::pair<std::optional<unsigned>, bool>> begun;
  bool ok = true;
  while (ok && std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string kind, first, second, extra;
    words >> kind >> first >> second;
    const bool more = static_cast<bool>(words >> extra);
    const auto hex = [](const std::string& text, std::uint64_t limit, std::uint64_t& value) {
      return ParseHexDigits(text, 1, 8, value) && value <= limit;
    };
    std::uint64_t index = 0, value = 0, fb = 0;
    std::string why;
    if (kind == "word" && !more && hex(first, this->words.size() - 1, index) && hex(second, 0xFF, value)) {
      this->words[index] = static_cast<std::uint8_t>(value & WidthMask(IspWordWidth(device->chip, static_cast<unsigned>(index))));
    } else if (kind == "erase" && !more && (second == "main" || second == "uim") &&
               (first == "all" || ParseDecimal(first, device->functionBlocks - 1, fb, why))) {
      begun = std::make_pair(first == "all" ? std::nullopt : std::optional<unsigned>(static_cast<unsigned>(fb)),
                             second == "uim");
    } else if ((kind == "erased" || kind == "erase-aborted") && first.empty() && begun) {
      if (kind == "erased") EraseAreas(!begun->first, begun->first.value_or(0), begun->second, true);
      begun.reset();
    } else {
      error = "line " + std::to_string(number) + ": not a record of the array";
      ok = false;
    }
  }
  if (begun) EraseAreas(!begun->first, begun->first.value_or(0), begun->second, false);
  touched = true;
  // The part starts again from what its fuses now hold.
  LoadConfiguration();
  return ok;
}

void SimIsp::EraseArea(unsigned fb, bool uim) {
  const unsigned per = WordsPerBlock(device->functionBlocks);
  const unsigned first = fb * per + (uim ? mainWords : 0);
  const unsigned last = uim ? (fb + 1) * per : fb * per + mainWords;
  for (unsigned i = first; i < last; ++i) words[i] = WidthMask(IspWordWidth(device->chip, i));
}

bool SimIsp::FuseProgrammed(unsigned fb, unsigned row, unsigned col, unsigned bit) const {
  const unsigned index = fb * WordsPerBlock(device->functionBlocks) + row * mainColumns + col;
  return ((words[index] >> bit) & 1u) == 0;
}

bool SimIsp::SpecialBit(unsigned index, unsigned bit) const {
  const unsigned inBlock = index % WordsPerBlock(device->functionBlocks);
  if (inBlock >= mainWords) return false;
  const unsigned row = inBlock / mainColumns, col = inBlock % mainColumns;
  if (bit == protectBit && col == readProtectColumn && (row == readProtectRows[0] || row == readProtectRows[1])) {
    return true;
  }
  if (bit == protectBit && col == writeProtectColumn && row == writeProtectRow) return true;
  const bool firstBlock = index < WordsPerBlock(device->functionBlocks);
  return firstBlock && (row == usercodeFirstRow || row == usercodeFirstRow + 1) && col < 8 && bit >= 6;
}

// A read-protected part reads all 1s, except its special fuses (protection
// and user code), which read as they are.
std::uint8_t SimIsp::Read(unsigned index) const {
  const std::uint8_t mask = WidthMask(IspWordWidth(device->chip, index));
  if (!readProtected) return words[index] & mask;
  std::uint8_t value = mask;
  for (unsigned bit = 0; bit < 8; ++bit) {
    if (SpecialBit(index, bit) && ((words[index] >> bit) & 1u) == 0) value = static_cast<std::uint8_t>(value & ~(1u << bit));
  }
  return value;
}

void SimIsp::LoadConfiguration() {
  readProtected = false;
  writeProtected = false;
  for (unsigned fb = 0; fb < device->functionBlocks; ++fb) {
    for (unsigned row : readProtectRows) readProtected |= FuseProgrammed(fb, row, readProtectColumn, protectBit);
    writeProtected |= FuseProgrammed(fb, writeProtectRow, writeProtectColumn, protectBit);
  }
  usercode = 0;
  for (unsigned k = 0; k < usercodeLength; ++k) {
    if (FuseProgrammed(0, UsercodeRow(k), UsercodeColumn(k), UsercodeBit(k))) usercode |= 1u << k;
  }
}

void SimIsp::SaveTo(SimState& state) const {
  state.cpld = CpldFuseState{};
  if (!touched) return;
  state.cpld.touched = true;
  state.cpld.words = words;
  state.cpld.readProtected = readProtected;
  state.cpld.writeProtected = writeProtected;
  state.cpld.usercode = usercode;
}

// A state file starts the run as the board was left, out of ISP mode.
void SimIsp::LoadFrom(const SimState& state) {
  SetChip(state.chip);
  pending = Pending::None;
  ispMode = false;
  unlocked = false;
  status = ispStatusDone;
  touched = state.cpld.touched;
  if (!touched) {
    words = BlankWords(device->chip);
    LoadConfiguration();
    return;
  }
  if (state.cpld.words.empty()) {
    words = BlankWords(device->chip);
  } else {
    VELA_CHECK(state.cpld.words.size()==IspWordCount(device->chip));
    words = state.cpld.words;
  }
  readProtected = state.cpld.readProtected;
  writeProtected = state.cpld.writeProtected;
  usercode = state.cpld.usercode;
}

}  // namespace vela::sim
