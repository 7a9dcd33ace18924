// An SVF file cut off in the middle of a statement, played from a file on
// the simulated board: the cut statement is refused by name, never played.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"

namespace {

void ConfigureFrom(const std::string& path) {
  vela::sim::SimBoard sim;
  vela::ScopedPortDriver guard(sim);
  VelaError err(std::cerr);
  err.SetName("vela");
  XC95Port board(&err, 1);
  board.ConfigureFromFile(path);
}

TEST(SvfCutFileDeathTest, StatementCutMidLineIsAFatalSyntaxError) {
  struct Cut {
    const char* tail;
    const char* message;
  };
  const Cut cuts[] = {
      {"SDR 8 TDI (A", "(value expected in parentheses): SDR 8 TDI (A"},
      {"SDR 8 T", "(TDI expected): SDR 8 T"},
      {"SIR 8 TDI (F", "(value expected in parentheses): SIR 8 TDI (F"},
  };
  const std::string path = ::testing::TempDir() + "svf_cut_file_test.svf";
  for (const Cut& c : cuts) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << "SIR 8 TDI (00);\r\n" << c.tail;  // no line end: the file stops here
    }
    const std::string expected = "Configuring FPLD with bitstream from " + path +
                                 "\nvela FATAL ERROR: SVF syntax error in line 2 " + c.message +
                                 "\nAbnormal termination of program\n";
    EXPECT_EXIT(ConfigureFrom(path), ::testing::ExitedWithCode(1), ::testing::Truly([&](const std::string& err) {
                  // "+" progress marks may stand before the message.
                  const std::size_t head = expected.find('\n') + 1;
                  if (err.compare(0, head, expected, 0, head) != 0) return false;
                  const std::size_t body = err.find_first_not_of('+', head);
                  return body != std::string::npos && err.substr(body) == expected.substr(head);
                }))
        << c.tail;
  }
  std::remove(path.c_str());
}

}  // namespace
