/*
 * Writes the command summary and a version cut out of the version-control keyword.
 */
#include "tool/saa7113/Usage.h"

#include <iostream>

#include "tool/saa7113/Globals.h"

void WriteUsage(std::ostream& os, const std::string& progName, const std::string& keyword) {
  os << progName << "\n\t[R|W] subaddr data: read/write subaddress in the SAA7113" << std::endl;
  const std::string tag = "Name:";
  auto at = keyword.find(tag);
  // "$Name$" as stored has no colon after Name, so it ends here.
  if (at == std::string::npos) {
    os << "Version number unavailable!!" << std::endl;
    return;
  }
  // Release labels are tagged rel_1_2, and the keyword ends in '$'.
  std::string version = keyword.substr(at + tag.size());
  // The test comes before the decrement, so index 0 is still visited and an empty version skips
  // the loop.
  for (auto i = version.size(); i-- > 0;) {
    if (version[i] == '_') version[i] = '.';
    if (version[i] == '$') version[i] = ' ';
  }
  os << "Version " << version << std::endl;
}

void Usage(const std::string& progName) { WriteUsage(std::cerr, progName, versionKeyword); }
