#ifndef VELA_TOOL_SAA7113_GLOBALS_H
#define VELA_TOOL_SAA7113_GLOBALS_H

#include <string>

#include "vela/support/VelaError.h"

// The register tool's static objects, built before main in this order (they
// are defined in one file, which fixes the order).
extern const std::string versionKeyword;  // the version-control keyword, "$Name$" as stored
extern VelaError velaError;               // the one error reporter, on the standard error stream
extern const unsigned portNum;            // the parallel port the tool uses

#endif
