/*
 * Picks the state file's default path from environment variables, and makes the folders a path
 * needs. The two steps are separate: the path is built from text alone, so its folders may not
 * exist until MakeParentFolders is run on it.
 */
#include "vela/sim/SimStateHome.h"

#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <direct.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "vela/support/Environment.h"
#include "vela/support/Text.h"

namespace vela::sim {

namespace {

// An empty value is refused too: folder[0] is then the terminating NUL, which is no separator.
std::optional<std::string> AbsoluteFolder(const char* name) {
  const std::optional<std::string> value = EnvironmentSetting(name);
  if (!value) return std::nullopt;
  const std::string& folder = *value;
#ifdef _WIN32
  // C:\... or a UNC name \\server\share; also /... (the current drive's root).
  bool absolute = (folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/')) ||
                  folder[0] == '\\' || folder[0] == '/';
#else
  bool absolute = folder[0] == '/';
#endif
  if (!absolute) return std::nullopt;
  return folder;
}

bool IsSeparator(char c) {
#ifdef _WIN32
  if (c == '\\') return true;
#endif
  return c == '/';
}

// stat follows symbolic links, so a link to a folder counts as one.
bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}

int MakeFolder(const std::string& path) {
#ifdef _WIN32
  return ::_mkdir(path.c_str());
#else
  return ::mkdir(path.c_str(), 0700);
#endif
}

}  // namespace

bool DefaultSimStatePath(std::string& path, std::string& error) {
#ifdef _WIN32
  if (std::optional<std::string> local = AbsoluteFolder("LOCALAPPDATA")) {
    path = *local + "\\vela\\sim.state";
    return true;
  }
  error = "no folder for the state file: LOCALAPPDATA names no absolute folder";
#else
  if (std::optional<std::string> state = AbsoluteFolder("XDG_STATE_HOME")) {
    path = *state + "/vela/sim.state";
    return true;
  }
  if (std::optional<std::string> home = AbsoluteFolder("HOME")) {
    path = *home + "/.local/state/vela/sim.state";
    return true;
  }
  error = "no folder for the state file: neither XDG_STATE_HOME nor HOME names an absolute folder";
#endif
  error += " (set VELA_SIM_STATE to a file, or to none for a fresh board on every run)";
  return false;
}

bool MakeParentFolders(const std::string& path, std::string& error) {
  // The missing folders, deepest first, up to the first one there is.
  std::vector<std::string> missing;
  std::string folder = path;
  // With /a present, /a/b/c/sim.state is cut to /a/b/c, then /a/b, both noted as missing, and the
  // loop stops at /a. A bare file name has no folder part and ends it at once.
  for (;;) {
    std::size_t end = folder.size();
    while (end > 0 && !IsSeparator(folder[end - 1])) --end;   // the last name
    while (end > 1 && IsSeparator(folder[end - 1])) --end;    // the separators before it
    if (end == 0 || (end == 1 && IsSeparator(folder[0]))) break;  // a relative name's start, or the root
    folder.resize(end);
#ifdef _WIN32
    if (folder.size() == 2 && folder[1] == ':') break;  // a drive
#endif
    if (IsFolder(folder)) break;
    missing.push_back(folder);
  }
  // Walked backwards because a folder can be made only once its parent exists. A failure leaves
  // the ones already made in place.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another run may make the same folder at the same time.
    if (MakeFolder(*it) == 0) continue;
    // Saved before IsFolder, whose stat may change errno.
    int cause = errno;
    // EEXIST alone is not enough: a plain file of that name gives it too, and nothing could be
    // made beneath it.
    if (cause == EEXIST && IsFolder(*it)) continue;
    error = "cannot make the folder " + Quoted(*it) + ": " + std::strerror(cause);
    return false;
  }
  return true;
}

}  // namespace vela::sim
