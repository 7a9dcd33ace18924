#ifndef VELA_TOOL_SAA7113_SCANOPTIONS_H
#define VELA_TOOL_SAA7113_SCANOPTIONS_H

// Handles the options (arguments starting with '-') and removes them from the
// list: -h and -help (in any case) give the usage text, anything else is a
// minor error followed by the usage text. argv stays ended by a null pointer.
void ScanOptions(int* argc, char** argv);

#endif
