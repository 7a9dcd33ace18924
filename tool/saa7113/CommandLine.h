#ifndef VELA_TOOL_SAA7113_COMMANDLINE_H
#define VELA_TOOL_SAA7113_COMMANDLINE_H

#include <string>

// The register tool's command: the command word (its first character picks
// read or write), the subaddress and the data byte, both already cut to 8 bits.
struct ToolCommand {
  std::string word;
  unsigned subaddress = 0;
  unsigned data = 0;
};

// Reads the three arguments; further ones are ignored. False, with nothing
// to do, when an argument is missing, the command word is empty or a number
// holds no hexadecimal digit.
bool ParseCommandLine(int argc, const char* const* argv, ToolCommand& command);

// A hexadecimal number as "%x" takes it: optional white space, an optional
// sign, an optional 0x or 0X, then digits up to the first other character.
// Longer numbers wrap in 32 bits, and so does a negative one. False when there
// is no digit.
bool ScanHex(const char* text, unsigned& value);

// The first white-space separated word of text, as "%s" takes it.
std::string ScanWord(const char* text);

// The name that heads the messages: argv[0] without its directory (either
// separator) and its suffix; "saa7113" when nothing is left.
std::string ProgramName(const char* argv0);

#endif
