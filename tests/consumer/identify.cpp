// A program outside the tree, built against the installed library: it
// identifies the CPLD on port 1 and prints the chip type the board recorded.
#include <iostream>

#include <vela/board/IdentifyChip.h>
#include <vela/board/XC95Port.h>
#include <vela/support/VelaError.h>

int main() {
  VelaError err(std::cerr);
  err.SetName("identify");
  XC95Port board(&err, 1);
  if (!IdentifyChip(board)) return 1;
  std::cout << board.GetChipType() << std::endl;
  return 0;
}
