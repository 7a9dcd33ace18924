#include "tool/saa7113/Globals.h"

#include <iostream>

#include "vela/ports/BoardWiring.h"

// Kept as the version-control system leaves it; Usage turns an expanded
// "$Name: rel_1_2 $" into "Version  rel.1.2  ".
const std::string versionKeyword = "$Name$";
VelaError velaError(std::cerr);
const unsigned portNum = vela::wiring::portNum;
