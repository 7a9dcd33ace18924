// vela decoder get|set|dump|status|init|save|load|id: the SAA7113 video
// decoder on the board's I2C bus.
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vela/support/Interrupt.h"
#include "vela/support/Text.h"
#include "tool/vela/Commands.h"
#include "tool/vela/DecoderRegisters.h"
#include "tool/vela/OutputFile.h"
#include "tool/vela/Streams.h"

namespace vela::cli {

namespace {

// Far more than a register file of 256 lines with comments.
constexpr std::uint64_t maxRegisterFileBytes = 1u << 20;

// Buffers of this size are indexed by the register number itself. A partial read therefore goes to
// `values + first`, and later code needs no offset.
constexpr unsigned registerCount = 256;

// Each subcommand with arguments fills an instance of its own. The text is kept as typed and
// converted when the subcommand runs; an empty `mask` or `range` means the option was not given.
struct DecoderOptions {
  std::string reg;
  std::string value;
  std::string mask;
  std::string range;
  std::string file;
  std::string standard = "auto";
  std::string input = "0";
};

// Why `text` is no register, or "" when it is one.
std::string RegisterProblem(const std::string& text, unsigned& reg) {
  // `reg` is written only when the text is valid, so a caller's default survives a refused
  // argument.
  std::string why;
  const std::optional<unsigned> parsed = ParseDecoderRegister(text, why);
  if (!parsed) return Quoted(text) + ": " + why;
  reg = *parsed;
  return std::string();
}

// Follows the same contract as RegisterProblem, an empty string for success, so that Checked can
// wrap either function.
std::string ByteProblem(const std::string& text, unsigned& value) {
  std::string why;
  const std::optional<unsigned> parsed = ParseHexByte(text, why);
  if (!parsed) return Quoted(text) + ": " + why + " (a hexadecimal byte, with or without 0x)";
  value = *parsed;
  return std::string();
}

// The same checks while the command line is parsed, naming the argument.
CLI::Validator Checked(std::string (*problem)(const std::string&, unsigned&), const char* name) {
  // CLI11 takes an empty string from a validator as acceptance and any other text as the error.
  // The parsed number is dropped here, so the Run functions convert the text again to get it.
  return CLI::Validator(
      [problem](std::string& text) {
        unsigned value = 0;
        return problem(text, value);
      },
      "", name);
}
CLI::Validator RegisterArgument() { return Checked(RegisterProblem, "register"); }
CLI::Validator ByteArgument() { return Checked(ByteProblem, "byte"); }

// Besides fetching the number of an argument already validated, this is the first check for the
// two halves of --range, which has no validator on the command line.
bool Register(Session& session, const std::string& argument, const std::string& text, unsigned& reg) {
  const std::string problem = RegisterProblem(text, reg);
  if (problem.empty()) return true;
  session.UsageError(argument, problem);
  return false;
}

bool Byte(Session& session, const std::string& argument, const std::string& text, unsigned& value) {
  const std::string problem = ByteProblem(text, value);
  if (problem.empty()) return true;
  session.UsageError(argument, problem);
  return false;
}

// Two digits are the minimum, so 5 gives "0x05". Callers pass byte values.
std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

int RunGet(Session& session, const DecoderOptions& options) {
  unsigned reg = 0;
  // The argument is converted before the bus object is made, so a bad one ends with the usage
  // status and no register access.
  if (!Register(session, "REG", options.reg, reg)) return exitUsage;
  DecoderBus bus(session);
  unsigned char value = 0;
  if (!bus.Read(reg, 1, &value)) return bus.ReportNack();
  std::printf("0x%02x\n", value);
  return exitOk;
}

// With a mask, as i2cset -m: the register is read, the bits of the mask take
// the new value's bits, the others keep theirs.
int RunSet(Session& session, const DecoderOptions& options) {
  unsigned reg = 0, value = 0, mask = 0xFF;
  if (!Register(session, "REG", options.reg, reg)) return exitUsage;
  if (!Byte(session, "VALUE", options.value, value)) return exitUsage;
  if (!options.mask.empty() && !Byte(session, "--mask", options.mask, mask)) return exitUsage;
  DecoderBus bus(session);
  // Without --mask the mask stays 0xFF and the register is written without being read first; an
  // explicit mask of ff does the same.
  if (mask != 0xFF) {
    unsigned char old = 0;
    if (!bus.Read(reg, 1, &old)) return bus.ReportNack();
    // With old 0xA5, mask 0x0F and value 0x3C, the old bits kept are 0xA0 and the new bits taken
    // are 0x0C, so 0xAC is written. The `& 0xFF` drops the high bits that `~mask` sets in an
    // unsigned.
    value = (old & ~mask & 0xFF) | (value & mask);
  }
  if (!bus.Write(reg, value)) return bus.ReportNack();
  return exitOk;
}

// i2cdump's byte table: a header row, then 16 registers per row in hex and
// as characters ('.' for 0x00 and 0xFF, '?' for other unprintable bytes);
// registers outside [first, last] are left blank, as i2cdump -r leaves them.
void PrintTable(const unsigned char* values, unsigned first, unsigned last) {
  std::printf("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n");
  // The first row is rounded down to a multiple of 16, so that columns match the low digit of the
  // register number. A range of 1e-21 prints the rows 10 and 20, the unasked cells blank.
  for (unsigned row = first & ~0x0Fu; row <= last; row += 16) {
    std::printf("%02x: ", row);
    for (unsigned i = row; i < row + 16; ++i) {
      if (i >= first && i <= last) {
        std::printf("%02x ", values[i]);
      } else {
        std::printf("   ");
      }
    }
    std::printf("   ");
    for (unsigned i = row; i < row + 16; ++i) {
      const unsigned char c = values[i];
      // The range test must come first: cells outside the range still hold the buffer's zeros and
      // would otherwise print as '.', as if a 0x00 had been read.
      std::putchar(i < first || i > last ? ' ' : c == 0x00 || c == 0xFF ? '.' : (c < 32 || c >= 127) ? '?' : c);
    }
    std::putchar('\n');
  }
}

int RunDump(Session& session, const DecoderOptions& options) {
  // These defaults cover the whole register space when --range is absent.
  unsigned first = 0, last = registerCount - 1;
  if (!options.range.empty()) {
    const std::size_t dash = options.range.find('-');
    if (dash == std::string::npos) {
      return session.UsageError("--range", Quoted(options.range) + ": give FIRST-LAST, for example 0a-0d");
    }
    // The `||` stops at the first bad half, so a single usage error is reported. For "0a-0d" the
    // halves are "0a" and "0d".
    if (!Register(session, "--range", options.range.substr(0, dash), first) ||
        !Register(session, "--range", options.range.substr(dash + 1), last)) {
      return exitUsage;
    }
    // The count below is unsigned: for 0d-0a, `last - first + 1` would wrap to a huge number.
    // Equal ends are allowed and read one register.
    if (first > last) {
      return session.UsageError("--range", Quoted(options.range) + ": the first register is above the last");
    }
  }
  unsigned char values[registerCount] = {};
  DecoderBus bus(session);
  // For 0a-0d this reads 4 bytes into values[10] to values[13].
  if (!bus.Read(first, last - first + 1, values + first)) return bus.ReportNack();
  PrintTable(values, first, last);
  return exitOk;
}

int RunStatus(Session& session) {
  DecoderBus bus(session);
  unsigned char status = 0;
  if (!bus.Read(decoderStatusRegister, 1, &status)) return bus.ReportNack();
  std::printf("%s\n", DescribeDecoderStatus(status).c_str());
  // The description is printed whether or not the decoder is locked; the exit status alone tells a
  // script which it was.
  return DecoderLocked(status) ? exitOk : exitBoard;
}

// Writes in order, then reads every written register back. Reports each
// that differs; false on a NACK (reported) or a difference.
int WriteAndCheck(Session& session, const DecoderSetup& setup, const std::string& what) {
  DecoderBus bus(session);
  // Counts completed writes for the message of an interrupted run. Those writes stay in the
  // decoder; nothing here puts the old values back.
  std::size_t written = 0;
  for (const auto& [reg, value] : setup.writes) {
    // Ctrl-C or SIGTERM: after the write in progress.
    if (vela::Interrupted()) {
      return session.Interrupted(what + ": " + std::to_string(written) + " of " + std::to_string(setup.writes.size()) +
                                 " register writes done, none read back");
    }
    if (!bus.Write(reg, value)) return bus.ReportNack();
    ++written;
  }
  // Without this return, begin() and rbegin() below would be dereferenced on an empty container.
  if (setup.final.empty()) return exitOk;
  // One read spans the lowest to the highest register written, which relies on `final` being
  // ordered by register. If it holds 0x02 and 0x08, seven bytes are read and the five between them
  // are not compared.
  const unsigned first = setup.final.begin()->first;
  const unsigned last = setup.final.rbegin()->first;
  unsigned char values[registerCount] = {};
  if (!bus.Read(first, last - first + 1, values + first)) return bus.ReportNack();
  unsigned differ = 0;
  for (const auto& [reg, value] : setup.final) {
    if (values[reg] == value) continue;
    // The loop goes on after a difference, so one run names all the registers that disagree before
    // the summary line.
    ++differ;
    session.Error(what + ": " + DecoderRegisterLabel(reg) + " reads " + Hex2(values[reg]) + ", written " +
                  Hex2(value));
  }
  if (differ != 0) {
    session.Error(what + ": " + std::to_string(differ) + " of " + std::to_string(setup.final.size()) +
                  " registers read back other than written");
    return exitBoard;
  }
  return exitOk;
}

int RunInit(Session& session, const DecoderOptions& options) {
  DecoderInit plan;
  std::string option, why;
  // The plan is made from the two option texts without the bus, so a bad standard or input is
  // refused before any register is written. `option` tells which of the two was wrong, and the
  // message quotes that one's text.
  if (!PlanDecoderInit(options.standard, options.input, plan, option, why)) {
    return session.UsageError(option, Quoted(option == "--standard" ? options.standard : options.input) + ": " + why);
  }
  const int status = WriteAndCheck(session, plan.setup, "decoder init");
  // Anything but exitOk has been reported by WriteAndCheck already; its status is passed on and
  // the success line is not printed.
  if (status != exitOk) return status;
  std::printf("decoder set up for %s on %s input %c: %zu registers written and read back\n", plan.standard,
              plan.svideo ? "S-video" : "composite", plan.input, plan.setup.final.size());
  return exitOk;
}

int RunSave(Session& session, const DecoderOptions& options) {
  const std::vector<unsigned> regs = DecoderWritableRegisters();
  unsigned char values[registerCount] = {};
  DecoderBus bus(session);
  OutputFile out(session, options.file);
  // The output is opened before the registers are read, and Commit comes last with the complete
  // text. A NACK therefore returns before any register text is handed to `out`.
  if (!out.Open()) return exitUsage;
  // The single read also covers registers between the first and last writable ones that are not in
  // `regs`; the loop below leaves those out. It needs `regs` to be non-empty and ascending.
  if (!bus.Read(regs.front(), regs.back() - regs.front() + 1, values + regs.front())) return bus.ReportNack();
  std::ostringstream text;
  text << "# SAA7113 registers, one NAME VALUE line each (hexadecimal); read back with 'decoder load'\n";
  for (unsigned reg : regs) {
    const std::string name = DecoderRegisterName(reg);
    // Names are padded to 14 columns, so BRIGHTNESS gets four spaces. A name of 14 characters or
    // more still gets one, because RunLoad splits the line at white space.
    text << name << std::string(name.size() < 14 ? 14 - name.size() : 1, ' ') << Hex2(values[reg]) << '\n';
  }
  return out.Commit(text.str()) ? exitOk : exitUsage;
}

// The whole file is checked before anything is written. A register given
// twice is refused (which line was meant?), as is a file without any.
int RunLoad(Session& session, const DecoderOptions& options) {
  std::string bytes;
  if (!ReadWholeInput(session, options.file, maxRegisterFileBytes, bytes)) return exitUsage;
  const std::string name = InputName(options.file);
  std::istringstream in(bytes);
  DecoderSetup setup;
  // Maps each register to the line that gave it, for the message about a duplicate.
  std::map<unsigned, unsigned> lineOf;
  std::string line;
  unsigned number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = name + ":" + std::to_string(number);
    const std::size_t hash = line.find('#');
    // The comment is cut before the line is split, so "BRIGHTNESS 80 # note" leaves just two
    // words. A carriage return at the end counts as white space and does no harm.
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string regText, valueText, extra;
    if (!(words >> regText)) continue;  // blank or comment only
    // Refuses both a missing value and a third word: "0a" and "0a 80 90" fail alike.
    if (!(words >> valueText) || (words >> extra)) {
      return session.UsageError(where, "expected NAME-or-REG VALUE");
    }
    std::string why;
    const std::optional<unsigned> reg = ParseDecoderRegister(regText, why);
    if (!reg) return session.UsageError(where, Quoted(regText) + ": " + why);
    // One such line refuses the whole file, before the bus is used.
    if (!DecoderRegisterWritable(*reg)) {
      return session.UsageError(where, DecoderRegisterLabel(*reg) + " is read-only or reserved");
    }
    const std::optional<unsigned> value = ParseHexByte(valueText, why);
    if (!value) return session.UsageError(where, Quoted(valueText) + ": " + why);
    // emplace leaves an existing entry alone, so `first` is false for a repeat and `earlier`
    // points at the original line number. The key is the parsed number, so a register given once
    // by name and once by number is caught as well.
    const auto [earlier, first] = lineOf.emplace(*reg, number);
    if (!first) {
      return session.UsageError(where, DecoderRegisterLabel(*reg) + " is given twice, first on line " +
                                           std::to_string(earlier->second));
    }
    setup.Add(*reg, *value);
  }
  // Reached with an empty file or one of blanks and comments. It is an error, so that a wrong file
  // does not pass for a successful load.
  if (setup.writes.empty()) {
    session.Error(name + ": holds no register; nothing written");
    return exitUsage;
  }
  const int status = WriteAndCheck(session, setup, "decoder load");
  if (status != exitOk) return status;
  std::printf("%zu registers written from %s and read back\n", setup.final.size(), name.c_str());
  return exitOk;
}

int RunId(Session& session) {
  DecoderBus bus(session);
  unsigned version = 0;
  const std::optional<std::string> nibbles = ReadDecoderIdentification(bus, version);
  if (!nibbles) return bus.ReportNack();
  // compare looks at no more than the first five characters and also copes with a shorter string,
  // which simply does not match.
  if (nibbles->compare(0, 5, "1f711") != 0) {
    session.Error("unknown decoder: identification reads \"" + *nibbles + "\" (a SAA711x gives \"1f711...\")");
    return exitBoard;
  }
  // The character after "1f711" is the last digit of the chip's name: "1f7113..." prints SAA7113.
  std::printf("SAA711%c version %u\n", (*nibbles)[5], version);
  return exitOk;
}

// Scripts written for i2cset and i2cget pass -y (no confirmation); taken and ignored.
void AcceptYes(CLI::App* sub) {
  // The empty group name keeps the flag out of the help text.
  sub->add_flag("-y", "accepted and ignored, as i2cset/i2cget scripts pass it")->group("");
}

}  // namespace

// Registers the "decoder" command and its own subcommands. Nothing touches the board here: parsing
// fills the option structs, and the callback of the chosen subcommand stores its Run function in
// `action` for later. `action` is captured by reference, so it must outlive the parsing.
void AddDecoderCommand(CLI::App& app, Action& action) {
  CLI::App* decoder = app.add_subcommand("decoder", "Set up, read and write the SAA7113 video decoder over I2C");
  // Exactly one subcommand must follow; "decoder" alone is an error.
  decoder->require_subcommand(1);
  decoder->footer(
      "Registers are given by name in any case (BRIGHTNESS, status) or by number; register numbers and values "
      "are hexadecimal, with or without 0x (10 is 0x10).");

  const char* regHelp = "register name or hexadecimal number";
  // CLI11 keeps references to the struct's strings, and parsing happens after this function has
  // returned. The shared_ptr captured by the lambda below keeps the struct alive until then and
  // through the run; a local struct would be gone. The other subcommands with arguments do the
  // same.
  auto get = std::make_shared<DecoderOptions>();
  CLI::App* getCmd = decoder->add_subcommand("get", "Print one register, e.g. 0x40");
  getCmd->add_option("REG", get->reg, regHelp)->required()->check(RegisterArgument());
  AcceptYes(getCmd);
  OnChosen(getCmd, action, [get](Session& s) { return RunGet(s, *get); });

  auto set = std::make_shared<DecoderOptions>();
  CLI::App* setCmd = decoder->add_subcommand("set", "Write one register");
  setCmd->add_option("REG", set->reg, regHelp)->required()->check(RegisterArgument());
  setCmd->add_option("VALUE", set->value, "byte to write, hexadecimal")->required()->check(ByteArgument());
  setCmd->add_option("-m,--mask", set->mask, "change only these bits (read, change, write), hexadecimal")
      ->type_name("MASK")
      ->check(ByteArgument());
  AcceptYes(setCmd);
  OnChosen(setCmd, action, [set](Session& s) { return RunSet(s, *set); });

  auto dump = std::make_shared<DecoderOptions>();
  CLI::App* dumpCmd = decoder->add_subcommand("dump", "Print the registers in i2cdump's table layout");
  // No validator is attached, because the text holds two registers; RunDump splits and checks it.
  dumpCmd->add_option("-r,--range", dump->range, "only FIRST-LAST (names or hexadecimal numbers), e.g. 0a-0d")
      ->type_name("FIRST-LAST");
  AcceptYes(dumpCmd);
  OnChosen(dumpCmd, action, [dump](Session& s) { return RunDump(s, *dump); });

  CLI::App* statusCmd = decoder->add_subcommand("status", "Print the status byte in words; status 2 when not locked");
  statusCmd->footer("Prints for example \"0x81: locked, 50 Hz, interlaced, ready\".");
  // RunStatus needs no options, so the plain function serves as the action; "id" below does the
  // same.
  OnChosen(statusCmd, action, RunStatus);

  auto init = std::make_shared<DecoderOptions>();
  CLI::App* initCmd = decoder->add_subcommand(
      "init", "Write the recommended setup for a standard and an input, and read it back");
  // The standard and the input are not checked while parsing: PlanDecoderInit judges both. Left
  // out, they keep the struct's defaults, "auto" and "0".
  initCmd->add_option("--standard", init->standard, "pal, ntsc, secam or auto (default: auto)")
      ->type_name("STANDARD");
  initCmd->add_option("--input", init->input, "0 to 3 (composite) or svideo0 to svideo3 (default: 0)")
      ->type_name("INPUT");
  initCmd->footer(
      "auto detects 50 or 60 Hz and decodes PAL or NTSC colour; SECAM needs --standard secam. Every register "
      "written is read back; one that differs is named and the status is 2.");
  OnChosen(initCmd, action, [init](Session& s) { return RunInit(s, *init); });

  auto save = std::make_shared<DecoderOptions>();
  CLI::App* saveCmd = decoder->add_subcommand("save", "Write every writable register into a register file");
  saveCmd->add_option("FILE", save->file, "register file to write (replaced whole), - for standard output")->required();
  OnChosen(saveCmd, action, [save](Session& s) { return RunSave(s, *save); });

  auto load = std::make_shared<DecoderOptions>();
  CLI::App* loadCmd = decoder->add_subcommand("load", "Write the registers of a register file, and read them back");
  loadCmd->add_option("FILE", load->file, "register file: one \"NAME-or-REG VALUE\" line each, # comments; - for standard input")
      ->required();
  OnChosen(loadCmd, action, [load](Session& s) { return RunLoad(s, *load); });

  CLI::App* idCmd = decoder->add_subcommand("id", "Print the decoder's identification, e.g. SAA7113 version 1");
  OnChosen(idCmd, action, RunId);
}

}  // namespace vela::cli
