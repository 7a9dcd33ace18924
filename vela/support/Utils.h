#ifndef VELA_SUPPORT_UTILS_H
#define VELA_SUPPORT_UTILS_H

#include <string>

// File names in the board's home convention: the backslash is the only
// directory separator, and the suffix starts at the last '.' of the last
// component. The four file-name functions require a non-empty name.
std::string& ToUpper(std::string& s);
std::string& StripSuffix(std::string& fileName);
std::string GetSuffix(const std::string& fileName);
std::string& StripPrefix(std::string& fileName);
std::string GetPrefix(const std::string& fileName);

#endif
