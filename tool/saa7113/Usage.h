#ifndef VELA_TOOL_SAA7113_USAGE_H
#define VELA_TOOL_SAA7113_USAGE_H

#include <ostream>
#include <string>

// The usage text and the version, on the standard error stream.
void Usage(const std::string& progName);

// The same text for a given keyword onto any stream.
void WriteUsage(std::ostream& os, const std::string& progName, const std::string& keyword);

#endif
