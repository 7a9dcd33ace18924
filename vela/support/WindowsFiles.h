#ifndef VELA_SUPPORT_WINDOWSFILES_H
#define VELA_SUPPORT_WINDOWSFILES_H

// Windows only: the file operations that the POSIX build does with mkstemp,
// rename and stat, done the Windows way. Files are opened in binary mode, so
// that their bytes are the same as on POSIX systems.

#include <cstddef>
#include <string>

namespace vela::windows {

// The system's words for a Windows error code (GetLastError), without the
// final line end.
std::string SystemErrorText(unsigned long code);

// Creates a new file named `prefix` and `uniqueLength` random letters or
// digits, exclusively (an existing file is never opened), for writing in
// binary mode. Its descriptor, with the name in `name`; -1 with errno set
// when no file could be created.
int CreateUniqueFile(const std::string& prefix, std::size_t uniqueLength, std::string& name);

// Moves `from` over `to`, replacing an existing file (the C runtime's rename
// refuses one), and returns once the move is on the disk. A move denied
// while another process holds the file open is tried again for about two
// seconds. False with the system's reason.
bool MoveOver(const std::string& from, const std::string& to, std::string& reason);

// Whether both names reach one existing file (the same volume and file
// index; the C runtime's stat gives every file inode 0).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace vela::windows

#endif
