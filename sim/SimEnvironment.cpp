#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/SettingText.h"
#include "sim/SimBoard.h"
#include "sim/SimStateFile.h"

namespace vela::sim {

namespace {

// Settings are read once, when VELA_PORT=sim first selects the backend. A bad
// one ends the process at once: a run on a board set up other than the user
// asked for would give results that look right and are not.
[[noreturn]] void Refuse(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(1);
}

// An empty setting counts as unset, as in `VELA_SIM_FAULT= saa7113 ...`.
std::optional<std::string> Setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A setting's word in a refusal; control characters are escaped so that the
// refusal stays one line.
std::string Quoted(const std::string& word) { return "'" + vela::SettingText(word) + "'"; }

struct Faults {
  bool decoderAbsent = false;
  bool sclHeldLow = false;
  std::optional<int> tdo;
  std::optional<unsigned> addressLine;
  int addressLevel = 0;
  std::optional<std::uint32_t> idcode;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "addrN=L": N in decimal, 0..16, without leading zeros; L 0 or 1.
bool ParseAddressFault(const std::string& word, unsigned& line, int& level) {
  const std::string prefix = "addr";
  if (word.compare(0, prefix.size(), prefix) != 0) return false;
  std::size_t equals = word.find('=');
  if (equals == std::string::npos) return false;
  std::string number = word.substr(prefix.size(), equals - prefix.size());
  std::string value = word.substr(equals + 1);
  if (number.empty() || number.size() > 2) return false;
  for (char c : number) {
    if (!IsDigit(c)) return false;
  }
  if (number.size() == 2 && number[0] == '0') return false;
  unsigned n = static_cast<unsigned>(std::stoul(number));
  if (n >= ramAddressLines) return false;
  if (value != "0" && value != "1") return false;
  line = n;
  level = value == "1" ? 1 : 0;
  return true;
}

// "idcode=HEX": 1 to 8 hexadecimal digits, no prefix.
bool ParseIdcodeFault(const std::string& word, std::uint32_t& idcode) {
  const std::string prefix = "idcode=";
  if (word.compare(0, prefix.size(), prefix) != 0) return false;
  std::string digits = word.substr(prefix.size());
  if (digits.empty() || digits.size() > 8) return false;
  std::uint32_t value = 0;
  for (char c : digits) {
    int digit = HexValue(c);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  idcode = value;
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

Faults ParseFaults(const std::string& text) {
  const std::string unknown = "VELA_SIM_FAULT: unknown fault ";
  const std::string usage =
      " (use decoder-absent, scl-low, tdo0, tdo1, addrN=0, addrN=1 with N from 0 to 16, "
      "idcode=HEX with 1 to 8 hex digits)";
  Faults faults;
  for (const std::string& word : SplitCommas(text)) {
    // Each kind may be given once: two levels for one line, or a second
    // stuck line, has no single meaning.
    auto conflict = [&word]() {
      Refuse("VELA_SIM_FAULT: fault " + Quoted(word) + " conflicts with an earlier one");
    };
    unsigned line = 0;
    int level = 0;
    std::uint32_t idcode = 0;
    if (word == "decoder-absent") {
      faults.decoderAbsent = true;
    } else if (word == "scl-low") {
      faults.sclHeldLow = true;
    } else if (word == "tdo0" || word == "tdo1") {
      if (faults.tdo) conflict();
      faults.tdo = word == "tdo1" ? 1 : 0;
    } else if (ParseAddressFault(word, line, level)) {
      if (faults.addressLine) conflict();
      faults.addressLine = line;
      faults.addressLevel = level;
    } else if (ParseIdcodeFault(word, idcode)) {
      if (faults.idcode) conflict();
      faults.idcode = idcode;
    } else {
      Refuse(unknown + Quoted(word) + usage);
    }
  }
  return faults;
}

std::optional<Chip> ParseChip(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "xc95108") return Chip::XC95108;
  if (*text == "xc9572") return Chip::XC9572;
  Refuse("VELA_SIM_CHIP: unknown chip " + Quoted(*text) + " (use xc95108 or xc9572)");
}

std::optional<VideoSource> ParseVideo(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "none") return VideoSource::None;
  if (*text == "pal") return VideoSource::LockedPal;
  if (*text == "ntsc") return VideoSource::LockedNtsc;
  Refuse("VELA_SIM_VIDEO: unknown video source " + Quoted(*text) + " (use none, pal or ntsc)");
}

bool FileIsMissing(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// The board of VELA_PORT=sim: with VELA_SIM_STATE set, it leaves its state in
// the file when the process ends, for the next run to find.
class EnvironmentSimBoard final : public SimBoard {
 public:
  EnvironmentSimBoard(Chip chip, std::optional<std::string> statePath)
      : SimBoard(chip), statePath(std::move(statePath)) {}

  ~EnvironmentSimBoard() override {
    if (!statePath) return;
    std::string error;
    if (!SaveSimState(*statePath, Snapshot(), error)) {
      std::fprintf(stderr, "VELA_SIM_STATE: %s\n", error.c_str());
      std::fflush(stderr);
    }
  }

 private:
  std::optional<std::string> statePath;
};

}  // namespace

std::unique_ptr<PortDriver> MakeSimBoardFromEnvironment() {
  // Every setting is checked before any file is touched.
  std::optional<Chip> chip = ParseChip(Setting("VELA_SIM_CHIP"));
  std::optional<std::string> faultText = Setting("VELA_SIM_FAULT");
  Faults faults = faultText ? ParseFaults(*faultText) : Faults{};
  std::optional<VideoSource> video = ParseVideo(Setting("VELA_SIM_VIDEO"));
  std::optional<std::string> statePath = Setting("VELA_SIM_STATE");
  std::optional<std::string> vcdPath = Setting("VELA_SIM_VCD");

  std::optional<SimState> state;
  if (statePath && !FileIsMissing(*statePath)) {
    SimState loaded;
    std::string error;
    if (!LoadSimState(*statePath, loaded, error)) Refuse("VELA_SIM_STATE: " + error);
    if (loaded.ram.size() != ramSize) {
      Refuse("VELA_SIM_STATE: state file '" + *statePath + "' does not hold the whole RAM");
    }
    state = std::move(loaded);
  }

  auto board = std::make_unique<EnvironmentSimBoard>(Chip::XC95108, statePath);
  if (state) board->Restore(*state);
  if (chip) board->SetChip(*chip);
  if (faults.idcode) board->SetIdcode(*faults.idcode);
  if (faults.decoderAbsent) board->SetDecoderAbsent(true);
  if (faults.sclHeldLow) board->SetSclHeldLow(true);
  if (faults.tdo) board->SetTdoStuck(*faults.tdo);
  if (faults.addressLine) board->SetAddressLineStuck(*faults.addressLine, faults.addressLevel);
  if (video) board->AttachVideoSource(*video);

  if (vcdPath) {
    std::string error;
    if (!board->StartVcd(*vcdPath, error)) {
      Refuse("VELA_SIM_VCD: cannot create waveform file '" + *vcdPath + "': " + error);
    }
  }
  return board;
}

}  // namespace vela::sim
