#ifndef VELA_SUPPORT_FILEREPLACEMENT_H
#define VELA_SUPPORT_FILEREPLACEMENT_H

#include <string>

namespace vela {

// The one way the toolkit writes a file whole: the simulated board's state
// file, RAM uploads and `vela ram save` all go through it.
//
// A regular file (or a new one) is replaced only once the new contents are
// complete: they go to a temporary file beside it, named "<file>.vela-save-"
// and six letters or digits, which is renamed over it. A reader sees the old
// file or the whole new one, never a part; a full disk leaves the old file.
// A symbolic link is followed (a chain of them too), so that the link stays a
// link and its target gets the new contents. A device or a FIFO (/dev/null,
// a terminal, a pipe) is written in place, never replaced by a regular file.
// A FIFO is opened by Prepare without waiting and held open until Commit: one
// that no process reads is refused at once instead of hanging the program
// (with its signals held and the simulated board's lock taken), and a reader
// that is there does not see the end of the file before the data comes.
//
// The new file keeps the mode and owner of the one it replaces; a first file
// is rw-r--r--, whatever the umask. A file that a rename could not replace
// without loss is refused: one that is read-only, one with other names (hard
// links, which would keep the old contents) and one of another user's
// (the new file would be the writer's).
//
// From the temporary file's creation to its rename, SIGINT, SIGTERM and
// SIGHUP are held back (and come once the file is renamed or removed), so
// an interrupt leaves no temporary file; SIGXFSZ (`ulimit -f`) is ignored
// meanwhile, so that the write fails with "File too large". A save killed
// outright (SIGKILL, a crash) leaves its temporary file behind: the next
// save of the same file removes it (RemoveStaleReplacements).
class FileReplacement {
 public:
  // What the file may be.
  enum class Accept { AnyWritable, RegularOnly };

  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Checks, before any work is done, that `name` can take the file: the
  // links followed, no folder (nor a name ending in '/'), nothing refused as
  // above, and a temporary file made (and removed at once) in the folder,
  // which finds a folder the user cannot write and a name too long for the
  // temporary's suffix. False with the reason, without the name; an empty
  // name is the caller's to refuse. Without `probe`, no temporary file is
  // made: for a caller that writes at once, whose Commit says the same.
  bool Prepare(const std::string& name, std::string& reason, Accept accept = Accept::AnyWritable,
               bool probe = true);

  // Writes `contents` as described above. False with the system's reason;
  // FailedStep then names the step ("write", "fsync", "rename", ...; "check"
  // when the file can no longer be replaced, the reason then starting with
  // "it"; "create" when no temporary file could be made). The file is as it
  // was after a failure.
  bool Commit(const std::string& contents, std::string& reason);
  const char* FailedStep() const { return failedStep; }

  // The file written: the end of the link chain, or the name itself when it
  // is written in place.
  const std::string& Path() const { return path; }
  bool InPlace() const { return inPlace; }

 private:
  std::string name;
  std::string path;
  bool inPlace = false;
  bool prepared = false;
  int heldFd = -1;  // a FIFO opened by Prepare
  const char* failedStep = "";
};

// Removes the temporary files that saves of `path` (its link chain
// followed) left when they were killed. A save under way is never touched:
// it holds a lock on its temporary file until the rename.
void RemoveStaleReplacements(const std::string& path);

// Whether `name` is one of the temporary files of a save of a file named
// `base` (no folder in either).
bool IsReplacementTemporary(const std::string& name, const std::string& base);

}  // namespace vela

#endif
