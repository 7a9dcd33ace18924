// Feeds arbitrary argument lists (the input split at NUL bytes) to the
// register tool's argument handling: the program name, the option scanner and
// the three-argument parser. None may crash or read past the list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzRig.h"
#include "tool/saa7113/CommandLine.h"
#include "tool/saa7113/Globals.h"
#include "tool/saa7113/ScanOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The tool's own reporter was built on standard error before the rig
  // could discard it; point it at the discarding buffer too.
  static const bool quiet = (velaError.rdbuf(&vela::fuzz::TheRig().discard), true);
  (void)quiet;
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size && words.size() <= 16; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());

  const std::string name = ProgramName(argv[0]);
  if (name.empty()) __builtin_trap();
  ScanOptions(&argc, argv.data());
  if (argc < 1 || argv[static_cast<std::size_t>(argc)] != nullptr) __builtin_trap();
  ToolCommand command;
  if (ParseCommandLine(argc, argv.data(), command) && (command.subaddress > 0xFF || command.data > 0xFF)) {
    __builtin_trap();
  }
  return 0;
}
