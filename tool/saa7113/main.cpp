// saa7113: reads or writes one register of the SAA7113 video decoder on the
// Vela Board over I2C, for example `saa7113 w 0a 80` or `saa7113 r 0a 0`.

#include <cstdlib>
#include <iostream>

#include "vela/ports/BoardWiring.h"
#include "vela/ports/I2CPort.h"
#include "vela/support/Report.h"
#include "tool/saa7113/CommandLine.h"
#include "tool/saa7113/Globals.h"
#include "tool/saa7113/Usage.h"

namespace {

namespace wiring = vela::wiring;
constexpr unsigned delay = 1000; // microseconds after every line change

}  // namespace

int main(int argc, char** argv) {
  const std::string progName = ProgramName(argc > 0 ? argv[0] : nullptr);
  velaError.SetName(progName);
  // The port-driver start and the simulated board report through it too.
  vela::SetProcessReporter(&velaError);

  // Checked before the port is opened, so a bad command line never reaches the bus.
  ToolCommand command;
  if (!ParseCommandLine(argc, argv, command)) {
    Usage(progName);
    std::exit(1);
  }

  I2CPort i2c(&velaError, portNum, wiring::sclPos, wiring::sdawPos, wiring::sdarPos, delay);
  const unsigned char subaddress = static_cast<unsigned char>(command.subaddress);

  switch (command.word[0]) {
    case 'w':
    case 'W': {
      const unsigned char bytes[3] = {wiring::decoderWriteByte, subaddress, static_cast<unsigned char>(command.data)};
      i2c.Write(3, bytes);
      if (velaError.IsError()) std::exit(1);
      break;
    }
    case 'r':
    case 'R': {
      const unsigned char header[3] = {wiring::decoderWriteByte, subaddress, wiring::decoderReadByte};
      unsigned char buffer[3] = {0xFF, 0xFF, 0xFF};
      i2c.Read(3, header, 1, buffer);
      if (velaError.IsError()) std::exit(1);
      std::cout << "Read byte = " << std::hex << static_cast<unsigned>(buffer[0]) << std::endl;
      break;
    }
    default:
      std::cout << "unknow command: " << command.word << std::endl;
      break;
  }
  std::exit(1);
}
