/*
 * Walks the argument list in place, answering each argument that starts with '-' and closing the
 * gap it leaves, so that the remaining words keep their order.
 */
#include "tool/saa7113/ScanOptions.h"

#include <ostream>
#include <string>

#include "vela/support/Report.h"
#include "vela/support/Text.h"
#include "vela/support/Utils.h"
#include "tool/saa7113/Globals.h"
#include "tool/saa7113/Usage.h"

void ScanOptions(int* argc, char** argv) {
  int i = 1;
  while (i < *argc) {
    if (argv[i][0] != '-') {
      ++i;
      continue;
    }
    std::string option = argv[i];
    ToUpper(option);
    if (option != "-H" && option != "-HELP") {
      vela::Report(velaError, VelaErrorMinor, "unknown option: ", vela::Escaped(option), '\n');
    }
    Usage(argv[0]);
    // i stays where it is, since the next argument has just moved into this slot.
    for (int k = i; k + 1 < *argc; ++k) argv[k] = argv[k + 1];
    --*argc;
    argv[*argc] = nullptr;
  }
}
