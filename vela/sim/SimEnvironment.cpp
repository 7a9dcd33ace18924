#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vela/sim/SimBoard.h"
#include "vela/sim/SimStateFile.h"
#include "vela/sim/SimStateLock.h"
#include "vela/sim/SimStateHome.h"
#include "vela/support/Environment.h"
#include "vela/support/LinkTarget.h"
#include "vela/support/Numbers.h"
#include "vela/support/Report.h"
#include "vela/support/Text.h"
#ifdef _WIN32
#include "vela/support/WindowsFiles.h"
#endif

namespace vela::sim {

namespace {

// Settings are read once, when VELA_PORT=sim first selects the backend. A bad
// one stops the start: a run on a board set up other than the user asked for
// would give results that look right and are not. Each parser gives false
// with the refusal in `error`.

struct Faults {
  bool decoderAbsent = false;
  bool sclHeldLow = false;
  std::optional<int> tdo;
  std::optional<unsigned> addressLine;
  int addressLevel = 0;
  std::optional<std::pair<unsigned, unsigned>> addressShort;
  std::optional<unsigned> dataLine;
  int dataLevel = 0;
  std::optional<std::uint32_t> idcode;
  std::optional<std::pair<std::uint32_t, unsigned>> stuckFuse;  // ISP address, data bit
  bool eraseFails = false;
  bool writeProtected = false;
  std::optional<std::uint32_t> statusFails;  // ISP address of a recycled part's word
};

// A line number in decimal, below `lines`, without leading zeros.
bool ParseLineNumber(const std::string& number, unsigned lines, unsigned& line) {
  std::uint64_t n = 0;
  std::string why;
  if (!ParseDecimal(number, lines - 1, n, why)) return false;
  line = static_cast<unsigned>(n);
  return true;
}

// "PREFIXN=L": N a line number below `lines`, L 0 or 1 (as in addr5=1, data3=0).
bool ParseStuckFault(const std::string& word, const std::string& prefix, unsigned lines, unsigned& line,
                     int& level) {
  if (word.compare(0, prefix.size(), prefix) != 0) return false;
  std::size_t equals = word.find('=');
  if (equals == std::string::npos) return false;
  std::string value = word.substr(equals + 1);
  if (!ParseLineNumber(word.substr(prefix.size(), equals - prefix.size()), lines, line)) return false;
  if (value != "0" && value != "1") return false;
  level = value == "1" ? 1 : 0;
  return true;
}

// "addrN=addrM": two different address lines shorted together.
bool ParseAddressShort(const std::string& word, std::pair<unsigned, unsigned>& lines) {
  const std::string prefix = "addr";
  if (word.compare(0, prefix.size(), prefix) != 0) return false;
  std::size_t equals = word.find('=');
  if (equals == std::string::npos || word.compare(equals + 1, prefix.size(), prefix) != 0) return false;
  unsigned first = 0, second = 0;
  if (!ParseLineNumber(word.substr(prefix.size(), equals - prefix.size()), ramAddressLines, first) ||
      !ParseLineNumber(word.substr(equals + 1 + prefix.size()), ramAddressLines, second) || first == second) {
    return false;
  }
  lines = {first, second};
  return true;
}

// "idcode=HEX": 1 to 8 hexadecimal digits, no prefix.
bool ParseIdcodeFault(const std::string& word, std::uint32_t& idcode) {
  const std::string prefix = "idcode=";
  if (word.compare(0, prefix.size(), prefix) != 0) return false;
  std::uint64_t value = 0;
  if (!ParseHexDigits(word.substr(prefix.size()), 1, 8, value)) return false;
  idcode = static_cast<std::uint32_t>(value);
  return true;
}

// "status-fails=ADDR": the ISP word address in 1 to 5 hex digits, at most 1ffff.
bool ParseStatusFails(const std::string& word, std::uint32_t& address) {
  const std::string prefix = "status-fails=";
  if (word.compare(0, prefix.size(), prefix) != 0) return false;
  std::uint64_t value = 0;
  if (!ParseHexDigits(word.substr(prefix.size()), 1, 5, value) || value > 0x1FFFF) return false;
  address = static_cast<std::uint32_t>(value);
  return true;
}

// "fuse-stuck=ADDR:BIT": the ISP word address in 1 to 5 hex digits, the
// data bit 0..7 (whether the chip has that fuse is checked once the chip is known).
bool ParseStuckFuse(const std::string& word, std::uint32_t& address, unsigned& bit) {
  const std::string prefix = "fuse-stuck=";
  if (word.compare(0, prefix.size(), prefix) != 0) return false;
  const std::size_t colon = word.find(':', prefix.size());
  if (colon == std::string::npos) return false;
  const std::string digits = word.substr(prefix.size(), colon - prefix.size());
  const std::string bitText = word.substr(colon + 1);
  std::uint64_t value = 0;
  if (bitText.size() != 1 || bitText[0] < '0' || bitText[0] > '7' || !ParseHexDigits(digits, 1, 5, value) ||
      value > 0x1FFFF) {
    return false;
  }
  address = static_cast<std::uint32_t>(value);
  bit = static_cast<unsigned>(bitText[0] - '0');
  return true;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> words;
  std::size_t begin = 0;
  for (;;) {
    std::size_t comma = text.find(',', begin);
    words.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) return words;
    begin = comma + 1;
  }
}

bool ParseFaults(const std::string& text, Faults& faults, std::string& error) {
  const std::string usage =
      " (use decoder-absent, scl-low, tdo0, tdo1, addrN=0, addrN=1, addrN=addrM with N and M from 0 to 16, "
      "dataN=0, dataN=1 with N from 0 to 7, idcode=HEX with 1 to 8 hex digits, fuse-stuck=ADDR:BIT with ADDR up "
      "to 1ffff and BIT from 0 to 7, status-fails=ADDR, erase-fails, write-protected)";
  for (const std::string& word : SplitCommas(text)) {
    // Each kind may be given once: two levels for one line, or a second
    // stuck line, has no single meaning.
    unsigned line = 0;
    int level = 0;
    std::pair<unsigned, unsigned> shorted;
    std::uint32_t idcode = 0;
    std::uint32_t fuseAddress = 0;
    unsigned fuseBit = 0;
    bool repeated = false;
    if (word == "decoder-absent") {
      faults.decoderAbsent = true;
    } else if (word == "scl-low") {
      faults.sclHeldLow = true;
    } else if (word == "tdo0" || word == "tdo1") {
      repeated = faults.tdo.has_value();
      faults.tdo = word == "tdo1" ? 1 : 0;
    } else if (ParseStuckFault(word, "addr", ramAddressLines, line, level)) {
      repeated = faults.addressLine.has_value();
      faults.addressLine = line;
      faults.addressLevel = level;
    } else if (ParseAddressShort(word, shorted)) {
      repeated = faults.addressShort.has_value();
      faults.addressShort = shorted;
    } else if (ParseStuckFault(word, "data", 8, line, level)) {
      repeated = faults.dataLine.has_value();
      faults.dataLine = line;
      faults.dataLevel = level;
    } else if (ParseIdcodeFault(word, idcode)) {
      repeated = faults.idcode.has_value();
      faults.idcode = idcode;
    } else if (ParseStuckFuse(word, fuseAddress, fuseBit)) {
      repeated = faults.stuckFuse.has_value();
      faults.stuckFuse = std::make_pair(fuseAddress, fuseBit);
    } else if (ParseStatusFails(word, fuseAddress)) {
      repeated = faults.statusFails.has_value();
      faults.statusFails = fuseAddress;
    } else if (word == "erase-fails") {
      faults.eraseFails = true;
    } else if (word == "write-protected") {
      faults.writeProtected = true;
    } else {
      error = "VELA_SIM_FAULT: unknown fault " + Quoted(word) + usage;
      return false;
    }
    if (repeated) {
      error = "VELA_SIM_FAULT: fault " + Quoted(word) + " conflicts with an earlier one";
      return false;
    }
  }
  return true;
}

enum class AnyCase { No, Yes };

std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A setting that names one of a few (lower-case) words; `refusal` starts the
// line that refuses any other word, `choices` ends it.
template <typename T>
bool ParseChoice(const std::optional<std::string>& text, std::initializer_list<std::pair<const char*, T>> words,
                 const std::string& refusal, const char* choices, std::optional<T>& value, std::string& error,
                 AnyCase anyCase = AnyCase::No) {
  if (!text) return true;
  const std::string given = anyCase == AnyCase::Yes ? Lowered(*text) : *text;
  for (const auto& [word, meaning] : words) {
    if (given == word) {
      value = meaning;
      return true;
    }
  }
  error = refusal + Quoted(*text) + " (" + choices + ")";
  return false;
}

struct Video {
  VideoSource source = VideoSource::None;
  unsigned inputMode = 0;  // the decoder's INPUT1 mode that selects the source's input
};

// "STANDARD" or "STANDARD:INPUT": the standard none, pal, ntsc or secam; the
// input 0-3 (composite, modes 0-3) or svideo0-3 (modes 6-9), 0 when not given.
bool ParseVideo(const std::optional<std::string>& text, std::optional<Video>& video, std::string& error) {
  if (!text) return true;
  const std::size_t colon = text->find(':');
  const std::pair<const char*, VideoSource> standards[] = {
      {"none", VideoSource::None}, {"pal", VideoSource::Pal}, {"ntsc", VideoSource::Ntsc}, {"secam", VideoSource::Secam}};
  Video parsed;
  bool ok = false;
  for (const auto& [word, source] : standards) {
    if (text->compare(0, colon, word) == 0) {
      parsed.source = source;
      ok = true;
    }
  }
  if (ok && colon != std::string::npos) {
    const std::string input = text->substr(colon + 1);
    const std::string svideo = "svideo";
    const bool isSvideo = input.compare(0, svideo.size(), svideo) == 0;
    const std::string digit = isSvideo ? input.substr(svideo.size()) : input;
    ok = digit.size() == 1 && digit[0] >= '0' && digit[0] <= '3';
    if (ok) parsed.inputMode = static_cast<unsigned>(digit[0] - '0') + (isSvideo ? 6 : 0);
  }
  if (!ok) {
    error = "VELA_SIM_VIDEO: unknown video source " + Quoted(*text) +
            " (use none, pal, ntsc or secam, optionally followed by :0 to :3 or :svideo0 to :svideo3)";
    return false;
  }
  video = parsed;
  return true;
}

// A missing file, or an empty one such as `mktemp` leaves, means power-on
// state; the first save fills it.
bool HoldsNoState(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode) && info.st_size == 0;
}

// The CPLD array's journal: the state file's name with ".journal", its
// first line the header and the chip, then SimIsp's lines.
constexpr const char* journalHeader = "vela simulated CPLD array journal ";

std::string SimJournalPath(const std::string& stateTarget) { return stateTarget + ".journal"; }

const char* ChipName(Chip chip) { return chip == Chip::XC9572 ? "XC9572" : "XC95108"; }

// A journal left by a run that was killed: carried out on the board as
// restored, then saved into the state file at once and removed. A journal of
// another chip than the state's is of no part on the board. False with the
// reason when the state cannot be saved; a damaged journal is said and
// carried out as far as it can be read.
bool ReplayJournal(SimBoard& board, const std::string& stateTarget, std::string& error) {
  const std::string path = SimJournalPath(stateTarget);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return true;
  std::string text;
  char block[65536];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
  std::fclose(file);
  const std::string header = std::string(journalHeader) + ChipName(board.GetChip()) + "\n";
  if (text.compare(0, header.size(), header) == 0) {
    // A line cut by the kill is left out.
    const std::size_t end = text.rfind('\n');
    std::string reason;
    if (!board.ReplayIspJournal(text.substr(header.size(), end + 1 - header.size()), reason)) {
      vela::Report(vela::ProcessReporter(), VelaErrorMajor, "VELA_SIM_STATE: ", Quoted(path), ": ", reason,
                   "; the journal is carried out up to it\n");
    }
    if (!SaveSimState(stateTarget, board.Snapshot(), error)) return false;
  }
  std::remove(path.c_str());
  return true;
}

// How long a run waits for another one that uses the same state file, by
// default: runs of the tool take well under a second each, so this only runs
// out behind a run that hangs (or a long one, such as a whole RAM download).
// VELA_SIM_LOCK_WAIT sets it in seconds, for queues of runs that take turns.
constexpr std::uint64_t defaultLockWaitSeconds = 30;
constexpr std::uint64_t maxLockWaitSeconds = 86400;

// The board of VELA_PORT=sim: with a state file, it holds the state
// file's lock for the whole run and leaves its state in the file when the
// process ends, for the next run to find.
class EnvironmentSimBoard final : public SimBoard {
 public:
  explicit EnvironmentSimBoard(Chip chip) : SimBoard(chip) {}

  // The access time is always the board clock's; `paced` makes every access
  // last that long on the host as well.
  void SetPortSpeed(bool showStats, std::uint64_t accessNs, bool paced) {
    stats = showStats;
    SetAccessNs(accessNs);
    SetPacedAccesses(paced);
  }

  // Set once the board has started: a start that fails leaves the file alone.
  // The CPLD array's changes go to the journal beside the state file as
  // they happen, so that a run killed in the middle of an erase or of
  // programming leaves the next run a part as a real one would be.
  void KeepStateIn(std::optional<std::string> path, std::unique_ptr<SimStateLock> heldLock) {
    statePath = std::move(path);
    lock = std::move(heldLock);
    if (statePath) SetIspJournal([this](const std::string& line) { Journal(line); });
  }

  // The lock is released after the save, when the members go. The journal
  // goes once the state file holds what it told.
  ~EnvironmentSimBoard() override {
    if (running == this) running = nullptr;
    if (stats) PrintStats();
    if (!statePath) return;
    std::string error;
    const bool saved = SaveSimState(*statePath, Snapshot(), error);
    if (!saved) vela::Report(vela::ProcessReporter(), VelaErrorMajor, "VELA_SIM_STATE: ", error, '\n');
    if (journal != nullptr) std::fclose(journal);
    if (saved) std::remove(SimJournalPath(*statePath).c_str());
  }

 private:
  // One line with the program's name: what the run cost in port accesses,
  // and how long it took on the board's clock (the accesses at their access
  // time, and the waits).
  void PrintStats() {
    const std::uint64_t reads = Reads(), writes = Writes();
    const std::uint64_t total = reads + writes;
    const double seconds = static_cast<double>(NowNs()) * 1e-9;  // from 0 at the start of the run
    char text[200];
    std::snprintf(text, sizeof text,
                  ": simulated port: %llu reads, %llu writes, %llu accesses: %.3f s on the board's clock "
                  "(%llu ns an access, %.3f s of waits)",
                  static_cast<unsigned long long>(reads), static_cast<unsigned long long>(writes),
                  static_cast<unsigned long long>(total), seconds, static_cast<unsigned long long>(AccessNs()),
                  static_cast<double>(WaitedNs()) * 1e-9);
    std::string line = vela::ProcessReporter().GetName() + text;
    if (seconds >= 60) {
      std::snprintf(text, sizeof text, " (%.1f min)", seconds / 60);
      line += text;
    }
    std::cerr << line << std::endl;
    std::cerr << vela::ProcessReporter().GetName() << ": simulated clock: " << ClockText() << std::endl;
  }

  // The receiver's words as the board's clock holds them, and its frames.
  std::string ClockText() const {
    const ClockState clock = GetClockState();
    std::string text;
    char part[160];
    if (clock.valueWord) {
      // Value word 0x1FF with the isOne control bit is divisor 1 (the counter bypassed).
      std::snprintf(part, sizeof part, "value word 0x%03x (counter %u)", static_cast<unsigned>(*clock.valueWord),
                    static_cast<unsigned>(*clock.valueWord) + 2);
      text += part;
    } else {
      text += "value word not set";
    }
    if (clock.controlWord) {
      const unsigned c = *clock.controlWord;
      const unsigned prescale = (c & 0x04) != 0 ? 1 : (c & 0x08) != 0 ? 2 : 4;
      std::snprintf(part, sizeof part, ", control word 0x%03x (prescaler /%u%s%s)", c, prescale,
                    (c & 0x01) != 0 ? ", no-prescale" : "", (c & 0x02) != 0 ? ", divisor 1" : "");
      text += part;
    } else {
      text += ", control word not set";
    }
    std::snprintf(part, sizeof part, "; frames this run: %u taken, %u refused", GetClockFramesApplied(),
                  GetClockFramesRejected());
    return text + part;
  }

  // One line of the CPLD array's journal, on its way to the file before the
  // part goes on (a write per line: a killed process loses nothing written).
  // A journal that cannot be written is said once; the save at the end
  // still holds everything.
  void Journal(const std::string& line) {
    if (journalFailed) return;
    if (journal == nullptr) {
      journal = std::fopen(SimJournalPath(*statePath).c_str(), "wb");
      if (journal != nullptr) std::fprintf(journal, "%s%s\n", journalHeader, ChipName(GetChip()));
    }
    if (journal == nullptr || std::fprintf(journal, "%s\n", line.c_str()) < 0 || std::fflush(journal) != 0) {
      journalFailed = true;
      vela::Report(vela::ProcessReporter(), VelaErrorMajor, "VELA_SIM_STATE: ",
                   Quoted(SimJournalPath(*statePath)), ": cannot write the CPLD array's journal; a run killed now "
                   "leaves the state of its start\n");
    }
  }

  std::optional<std::string> statePath;
  std::unique_ptr<SimStateLock> lock;

 public:
  static EnvironmentSimBoard* running;  // the one MakeSimBoardFromEnvironment made
  std::string Held() const {
    return std::string("an ") + ChipName(GetChip()) +
           (statePath ? ", kept in " + Quoted(*statePath) : std::string(", fresh each run (VELA_SIM_STATE=none)"));
  }

 private:
  std::FILE* journal = nullptr;
  bool journalFailed = false;
  bool stats = false;
};

// VELA_SIM_PORT_NS: decimal nanoseconds, 0 to one millisecond; unset, a real
// port's microsecond on the board's clock, with no pacing on the host.
constexpr std::uint64_t maxAccessNs = 1000000;
constexpr std::uint64_t defaultAccessNs = 1000;

bool ParseAccessNs(const std::optional<std::string>& text, std::uint64_t& ns, std::string& error) {
  ns = defaultAccessNs;
  if (!text) return true;
  std::string why;
  if (!ParseDecimal(*text, maxAccessNs, ns, why, LeadingZeros::Allowed)) {
    error = "VELA_SIM_PORT_NS: " + Quoted(*text) + " is not a number of nanoseconds from 0 to " +
            std::to_string(maxAccessNs);
    return false;
  }
  return true;
}

// The waveform is written all through the run: past a file size limit
// (`ulimit -f`) its writes must fail and be reported, not end the run by
// SIGXFSZ before the state file is saved.
#ifdef _WIN32
void IgnoreFileSizeSignal() {}  // Windows has no such signal
#else
void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }
#endif

// A waveform file must not be the state file: opening it for the waveform
// would empty the state before the run, and an interrupted run would leave
// it so. Compared by device and inode where the state file exists (any two
// names of it), by the resolved name otherwise.
bool IsStateFile(const std::string& vcdPath, const std::string& stateTarget) {
  struct stat vcd, state;
  if (::stat(stateTarget.c_str(), &state) == 0) {
#ifdef _WIN32
    (void)vcd;
    return windows::SameFile(vcdPath, stateTarget);  // stat gives every file inode 0
#endif
    return ::stat(vcdPath.c_str(), &vcd) == 0 && vcd.st_dev == state.st_dev && vcd.st_ino == state.st_ino;
  }
  std::string vcdTarget, ignored;
  return ResolveLinkTarget(vcdPath, vcdTarget, ignored) && vcdTarget == stateTarget;
}

EnvironmentSimBoard* EnvironmentSimBoard::running = nullptr;

}  // namespace

std::string SimBoardHeld() {
  return EnvironmentSimBoard::running != nullptr ? EnvironmentSimBoard::running->Held() : std::string();
}

std::string SimBoardFileClash(const std::string& path) {
  std::optional<std::string> statePath = EnvironmentSetting("VELA_SIM_STATE");
  std::optional<std::string> vcdPath = EnvironmentSetting("VELA_SIM_VCD");
  std::string target, ignored;
  if (statePath && ResolveLinkTarget(*statePath, target, ignored)) {
    if (IsStateFile(path, target)) return "is the state file that VELA_SIM_STATE names, which the board writes at exit";
    if (IsStateFile(path, target + ".lock")) return "is the lock of the state file that VELA_SIM_STATE names";
    if (IsStateFile(path, SimJournalPath(target))) {
      return "is the CPLD array's journal beside the state file that VELA_SIM_STATE names";
    }
  }
  if (vcdPath && ResolveLinkTarget(*vcdPath, target, ignored) && IsStateFile(path, target)) {
    return "is the waveform file that VELA_SIM_VCD names, which the board writes all through the run";
  }
  return std::string();
}

std::unique_ptr<PortDriver> MakeSimBoardFromEnvironment(std::string& error) {
  // Every setting is checked before any file is touched.
  std::optional<Chip> chip;
  // Chip names in any case: vela prints them as XC9572 and XC95108.
  if (!ParseChoice(EnvironmentSetting("VELA_SIM_CHIP"), {{"xc95108", Chip::XC95108}, {"xc9572", Chip::XC9572}},
                   "VELA_SIM_CHIP: unknown chip ", "use xc95108 or xc9572", chip, error, AnyCase::Yes)) {
    return nullptr;
  }
  Faults faults;
  std::optional<std::string> faultText = EnvironmentSetting("VELA_SIM_FAULT");
  if (faultText && !ParseFaults(*faultText, faults, error)) return nullptr;
  std::optional<Video> video;
  if (!ParseVideo(EnvironmentSetting("VELA_SIM_VIDEO"), video, error)) return nullptr;
  std::optional<bool> stats;
  if (!ParseChoice(EnvironmentSetting("VELA_SIM_STATS"), {{"0", false}, {"1", true}}, "VELA_SIM_STATS: unknown value ",
                   "use 0 or 1", stats, error)) {
    return nullptr;
  }
  std::uint64_t accessNs = 0;
  const std::optional<std::string> accessText = EnvironmentSetting("VELA_SIM_PORT_NS");
  if (!ParseAccessNs(accessText, accessNs, error)) return nullptr;
  std::optional<bool> fastWaits;
  if (!ParseChoice(EnvironmentSetting("VELA_SIM_FAST_WAITS"), {{"0", false}, {"1", true}},
                   "VELA_SIM_FAST_WAITS: unknown value ", "use 0 or 1", fastWaits, error)) {
    return nullptr;
  }
  // VELA_SIM_REVISION: the CPLD's stepping, 0 to 15 in decimal.
  std::optional<unsigned> revision;
  if (std::optional<std::string> text = EnvironmentSetting("VELA_SIM_REVISION")) {
    std::uint64_t value = 0;
    std::string why;
    if (!ParseDecimal(*text, 15, value, why)) {
      error = "VELA_SIM_REVISION: " + Quoted(*text) + " is not a revision from 0 to 15";
      return nullptr;
    }
    revision = static_cast<unsigned>(value);
  }
  std::uint64_t lockWaitSeconds = defaultLockWaitSeconds;
  if (std::optional<std::string> text = EnvironmentSetting("VELA_SIM_LOCK_WAIT")) {
    std::string why;
    if (!ParseDecimal(*text, maxLockWaitSeconds, lockWaitSeconds, why)) {
      error = "VELA_SIM_LOCK_WAIT: " + Quoted(*text) + " is not a number of seconds from 0 to " +
              std::to_string(maxLockWaitSeconds);
      return nullptr;
    }
  }
  // Unset, the state is kept in the user's state folder, made when missing;
  // "none" is a fresh board on every run.
  std::optional<std::string> statePath = EnvironmentSetting("VELA_SIM_STATE");
  if (!statePath) {
    std::string path, reason;
    if (!DefaultSimStatePath(path, reason) || !MakeParentFolders(path, reason)) {
      error = "VELA_SIM_STATE: " + reason;
      return nullptr;
    }
    statePath = path;
  } else if (*statePath == "none") {
    statePath.reset();
  }
  std::optional<std::string> vcdPath = EnvironmentSetting("VELA_SIM_VCD");

  // The path is resolved once: the lock, the load and the save all use the
  // file a symbolic link points to, so that the save keeps the link a link.
  std::optional<std::string> stateTarget;
  std::unique_ptr<SimStateLock> lock;
  std::optional<SimState> state;
  if (statePath) {
    std::string target, reason;
    if (!ResolveLinkTarget(*statePath, target, reason)) {
      error = "VELA_SIM_STATE: cannot follow " + Quoted(*statePath) + ": " + reason;
      return nullptr;
    }
    stateTarget = target;
    // Refused before the lock is made, so that a refused file leaves no lock
    // file beside it (not even /dev/null.lock); checked again under the lock.
    if (!CheckSimStateReplaceable(target, reason)) {
      error = "VELA_SIM_STATE: " + reason;
      return nullptr;
    }
    lock = std::make_unique<SimStateLock>();
    const SimStateLock::WaitNotice notice = [](const std::string& text) {
      // A notice, not an error: written on the reporter's stream unnumbered.
      VelaError& err = vela::ProcessReporter();
      err << err.GetName() << ": " << text << std::endl;
    };
    if (!lock->Acquire(target, std::chrono::seconds(lockWaitSeconds), reason, notice) || !CheckSimStateReplaceable(target, reason)) {
      error = "VELA_SIM_STATE: " + reason;
      return nullptr;
    }
    RemoveStaleSimStateTemporaries(target);
  }
  if (stateTarget && !HoldsNoState(*stateTarget)) {
    SimState loaded;
    std::string reason;
    if (!LoadSimState(*stateTarget, loaded, reason)) {
      error = "VELA_SIM_STATE: " + reason;
      return nullptr;
    }
    state = std::move(loaded);
  }
  if (vcdPath && stateTarget && IsStateFile(*vcdPath, *stateTarget)) {
    error = "VELA_SIM_VCD: " + Quoted(*vcdPath) +
            " is the state file that VELA_SIM_STATE names; the waveform would overwrite the board's state";
    return nullptr;
  }

  auto board = std::make_unique<EnvironmentSimBoard>(Chip::XC95108);
  if (state) board->Restore(*state);
  // A chip asked for other than the kept board's is another part on the
  // board, and the state file keeps it from now on: said on the run that
  // makes the change. The kept part's fuses go with it when it held any (its
  // array was ever erased or programmed); the RAM, the decoder and the clock
  // stay as they were.
  if (chip && state && state->chip != *chip) {
    VelaError& err = vela::ProcessReporter();
    err << err.GetName() << ": VELA_SIM_CHIP: the board kept in " << Quoted(*stateTarget) << " had an "
        << ChipName(state->chip) << "; it now has a blank " << ChipName(*chip) << " in its place";
    if (state->cpld.touched) err << " (the " << ChipName(state->chip) << "'s fuses are dropped)";
    err << ", and keeps it" << std::endl;
  }
  if (stateTarget && !ReplayJournal(*board, *stateTarget, error)) {
    error = "VELA_SIM_STATE: " + error;
    return nullptr;
  }
  if (chip) board->SetChip(*chip);
  if (revision) board->SetRevision(*revision);
  if (faults.idcode) board->SetIdcode(*faults.idcode);
  if (faults.decoderAbsent) board->SetDecoderAbsent(true);
  if (faults.sclHeldLow) board->SetSclHeldLow(true);
  if (faults.tdo) board->SetTdoStuck(*faults.tdo);
  if (faults.addressLine) board->SetAddressLineStuck(*faults.addressLine, faults.addressLevel);
  if (faults.addressShort) board->SetAddressLinesShorted(faults.addressShort->first, faults.addressShort->second);
  if (faults.dataLine) board->SetDataLineStuck(*faults.dataLine, faults.dataLevel);
  if (video) board->AttachVideoSource(video->source, video->inputMode);
  board->SetPortSpeed(stats.value_or(false), accessNs, accessText.has_value());
  board->SetFastWaits(fastWaits.value_or(false));
  if (faults.stuckFuse && !board->SetFuseStuck(faults.stuckFuse->first, faults.stuckFuse->second)) {
    char text[64];
    std::snprintf(text, sizeof text, "fuse-stuck=%x:%u", static_cast<unsigned>(faults.stuckFuse->first),
                  faults.stuckFuse->second);
    error = "VELA_SIM_FAULT: fault " + Quoted(text) + ": the " +
            (board->GetChip() == Chip::XC9572 ? std::string("XC9572") : std::string("XC95108")) +
            " has no such fuse (no word at that address, or the word is narrower)";
    return nullptr;
  }
  if (faults.statusFails && !board->SetStatusFails(*faults.statusFails)) {
    char text[64];
    std::snprintf(text, sizeof text, "status-fails=%x", static_cast<unsigned>(*faults.statusFails));
    error = "VELA_SIM_FAULT: fault " + Quoted(text) + ": the " +
            (board->GetChip() == Chip::XC9572 ? std::string("XC9572") : std::string("XC95108")) +
            " has no word at that address";
    return nullptr;
  }
  board->SetEraseFails(faults.eraseFails);
  board->SetWriteProtected(faults.writeProtected);

  if (vcdPath) {
    IgnoreFileSizeSignal();
    std::string reason;
    if (!board->StartVcd(*vcdPath, reason)) {
      error = "VELA_SIM_VCD: cannot create waveform file " + Quoted(*vcdPath) + ": " + reason;
      return nullptr;
    }
  }
  board->KeepStateIn(stateTarget, std::move(lock));
  EnvironmentSimBoard::running = board.get();
  return board;
}

}  // namespace vela::sim
