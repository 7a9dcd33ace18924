#ifndef VELA_SUPPORT_LINKTARGET_H
#define VELA_SUPPORT_LINKTARGET_H

#include <string>

namespace vela {

// The file a name really stands for: symbolic links (a chain of them too) are
// followed to their end, which need not exist yet, so that a file written
// through a dangling link is created where the link points. The result is an
// absolute path (not normalised: ".." after a linked folder means what the
// system makes of it). A file replaced by writing a new one and
// renaming it over the old must be replaced at this path, or the link itself
// would be replaced by a regular file. False with a reason when the chain
// cannot be followed (a loop, or a folder on the way that cannot be read).
bool ResolveLinkTarget(const std::string& name, std::string& target, std::string& error);

}  // namespace vela

#endif
