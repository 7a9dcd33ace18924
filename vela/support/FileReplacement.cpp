#include "vela/support/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <climits>
#include <filesystem>
#include <system_error>

#include "vela/support/WindowsFiles.h"
#else
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vela/support/Check.h"
#include "vela/support/LinkTarget.h"

namespace vela {

namespace {

// Temporary files are "<file>.vela-save-" and six letters or digits, a
// pattern no file of the user's is likely to have.
constexpr const char tempInfix[] = ".vela-save-";
constexpr std::size_t tempUniqueLength = 6;

bool EndsInSeparator(const std::string& name) {
#ifdef _WIN32
  return name.back() == '/' || name.back() == '\\';
#else
  return name.back() == '/';
#endif
}

#ifdef _WIN32

constexpr unsigned firstFileMode = _S_IREAD | _S_IWRITE;

int CreateTemporary(const std::string& path, std::string& temp) {
  return windows::CreateUniqueFile(path + tempInfix, tempUniqueLength, temp);
}

// One write call. Windows's takes an unsigned count and returns an int, so
// at most INT_MAX bytes go at once there.
long long WriteSome(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, size > INT_MAX ? INT_MAX : static_cast<unsigned>(size));
}

// Windows needs no signal guard: a Ctrl-C ends the process through the C
// runtime's handler, and the next save removes what it left.
class SignalsHeld {
 public:
  SignalsHeld() {}
  ~SignalsHeld() {}
};

std::string ReplaceProblem(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::string();
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return "is read-only";
  std::string problem;
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info) && info.nNumberOfLinks > 1) {
      problem = "has " + std::to_string(info.nNumberOfLinks) +
                " names (hard links): a save writes a new file in its place and would leave the other names "
                "with the old contents; use a symbolic link instead";
    }
    CloseHandle(file);
  }
  return problem;
}

#else

constexpr mode_t firstFileMode = 0644;

int CreateTemporary(const std::string& path, std::string& temp) {
  std::string templ = path + tempInfix + std::string(tempUniqueLength, 'X');
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  temp = templ;
  return fd;
}

long long WriteSome(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

// SIGINT, SIGTERM and SIGHUP held back and SIGXFSZ ignored for the life of
// the guard (see the class comment in the header).
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &previousMask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previousFileSize);
  }
  ~SignalsHeld() {
    sigaction(SIGXFSZ, &previousFileSize, nullptr);
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previousMask{};
  struct sigaction previousFileSize {};
};

// The mode and owner of the file replaced (mkstemp makes the new one 0600,
// owned by whoever saves). An owner the system will not give (a user saving
// a file of a group it is not in) is left as it comes.
bool KeepModeAndOwner(int fd, const struct stat* existing) {
  if (existing == nullptr) return ::fchmod(fd, firstFileMode) == 0;
  if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
    if (::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
      (void)::fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
    }
  }
  return ::fchmod(fd, existing->st_mode & 07777) == 0;
}

std::string ReplaceProblem(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::string();
  // No write bit at all marks a file read-only even for root, whom the
  // access check lets through.
  if (::access(path.c_str(), W_OK) != 0 || (info.st_mode & 0222) == 0) return "is read-only";
  if (info.st_nlink > 1) {
    return "has " + std::to_string(info.st_nlink) +
           " names (hard links): a save writes a new file in its place and would leave the other names "
           "with the old contents; use a symbolic link instead";
  }
  if (info.st_uid != ::geteuid() && ::geteuid() != 0) {
    return "belongs to another user: a save writes a new file in its place, which would be yours";
  }
  return std::string();
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

#endif

// The whole of `data`, in as many writes as it takes; false with errno set.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const long long n = WriteSome(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool IsReplacementTemporary(const std::string& name, const std::string& base) {
  const std::string prefix = base + tempInfix;
  if (name.size() != prefix.size() + tempUniqueLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

FileReplacement::~FileReplacement() {
#ifndef _WIN32
  if (heldFd >= 0) ::close(heldFd);
#endif
}

bool FileReplacement::Prepare(const std::string& fileName, std::string& reason, Accept accept, bool probe) {
  VELA_CHECK(!fileName.empty());
  name = fileName;
  prepared = false;
#ifndef _WIN32
  if (heldFd >= 0) ::close(heldFd);
  heldFd = -1;
#endif
  if (EndsInSeparator(name)) {
    reason = "the name ends in a folder separator: it names a folder, not a file";
    return false;
  }
  // A device or FIFO is written in place through the name as given: links
  // to one (/dev/stdout) may end in names that only the system resolves.
  struct stat info;
  if (::stat(name.c_str(), &info) == 0 && (info.st_mode & S_IFMT) != S_IFREG) {
    if ((info.st_mode & S_IFMT) == S_IFDIR) {
      reason = "is a folder";
      return false;
    }
#ifndef _WIN32
    const bool writable = S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISBLK(info.st_mode);
#else
    const bool writable = (info.st_mode & S_IFMT) == S_IFCHR;
#endif
    if (accept == Accept::RegularOnly || !writable) {
      reason = "is not a regular file";
      return false;
    }
#ifdef _WIN32
    if (::_access(name.c_str(), 2) != 0) {
#else
    if (::access(name.c_str(), W_OK) != 0) {
#endif
      reason = std::string("cannot be written: ") + std::strerror(errno);
      return false;
    }
#ifndef _WIN32
    if (S_ISFIFO(info.st_mode)) {
      // Without O_NONBLOCK, open() waits for a reader, maybe for ever.
      heldFd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      const int flags = heldFd < 0 ? -1 : ::fcntl(heldFd, F_GETFL);
      if (flags < 0 || ::fcntl(heldFd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = errno == ENXIO ? "is a FIFO that no process reads" : std::string("cannot be opened: ") + std::strerror(errno);
        if (heldFd >= 0) ::close(heldFd);
        heldFd = -1;
        return false;
      }
    }
#endif
    path = name;
    inPlace = true;
    prepared = true;
    return true;
  }
  inPlace = false;
  if (!ResolveLinkTarget(name, path, reason)) {
    reason = "cannot follow the symbolic links: " + reason;
    return false;
  }
  const std::string problem = ReplaceProblem(path);
  if (!problem.empty()) {
    reason = problem;
    return false;
  }
  // The folder must take the temporary file: made and removed at once.
  std::string temp;
  if (probe) {
    SignalsHeld held;
    const int fd = CreateTemporary(path, temp);
    if (fd < 0) {
      reason = std::string("cannot create a file beside it: ") + std::strerror(errno);
      return false;
    }
#ifdef _WIN32
    ::_close(fd);
    ::_unlink(temp.c_str());
#else
    ::close(fd);
    ::unlink(temp.c_str());
#endif
  }
  prepared = true;
  return true;
}

#ifdef _WIN32

bool FileReplacement::Commit(const std::string& contents, std::string& reason) {
  VELA_CHECK(prepared);
  failedStep = "";
  if (inPlace) {
    const int fd = ::_open(path.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
      failedStep = "open";
      reason = std::strerror(errno);
      return false;
    }
    const bool good = WriteAll(fd, contents);
    reason = good ? "" : std::strerror(errno);
    ::_close(fd);
    if (!good) failedStep = "write";
    return good;
  }
  const std::string problem = ReplaceProblem(path);
  if (!problem.empty()) {
    failedStep = "check";
    reason = "it " + problem;
    return false;
  }
  RemoveStaleReplacements(path);
  std::string temp;
  const int fd = CreateTemporary(path, temp);
  if (fd < 0) {
    failedStep = "create";
    reason = std::strerror(errno);
    return false;
  }
  const char* step = nullptr;
  if (!WriteAll(fd, contents)) {
    step = "write";
  } else if (::_commit(fd) != 0) {
    step = "commit";
  }
  reason = step != nullptr ? std::strerror(errno) : "";
  if (::_close(fd) != 0 && step == nullptr) {
    step = "close";
    reason = std::strerror(errno);
  }
  if (step == nullptr && !windows::MoveOver(temp, path, reason)) step = "MoveFileEx";
  if (step != nullptr) {
    ::_unlink(temp.c_str());
    failedStep = step;
    return false;
  }
  return true;
}

void RemoveStaleReplacements(const std::string& name) {
  namespace fs = std::filesystem;
  std::string resolved, ignored;
  if (!ResolveLinkTarget(name, resolved, ignored)) return;
  const fs::path target(resolved);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string base = target.filename().string();
  std::error_code failed;
  for (fs::directory_iterator entry(folder, failed), end; !failed && entry != end; entry.increment(failed)) {
    if (!IsReplacementTemporary(entry->path().filename().string(), base)) continue;
    // A save under way holds its file open without delete sharing, so the
    // removal fails for it.
    std::error_code skipped;
    if (fs::is_regular_file(fs::symlink_status(entry->path(), skipped))) fs::remove(entry->path(), skipped);
  }
}

#else

bool FileReplacement::Commit(const std::string& contents, std::string& reason) {
  VELA_CHECK(prepared);
  failedStep = "";
  if (inPlace) {
    // No signal is held: only a regular file raises SIGXFSZ, and a write to
    // a FIFO whose reader stalls must stay open to Ctrl-C.
    const int fd = heldFd >= 0 ? heldFd : ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    heldFd = -1;
    if (fd < 0) {
      failedStep = "open";
      reason = std::strerror(errno);
      return false;
    }
    const bool good = WriteAll(fd, contents);
    reason = good ? "" : std::strerror(errno);
    if (::close(fd) != 0 && good) {
      failedStep = "close";
      reason = std::strerror(errno);
      return false;
    }
    if (!good) failedStep = "write";
    return good;
  }
  // Looked at again: the file may have come or changed since Prepare.
  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const std::string problem = ReplaceProblem(path);
  if (!problem.empty()) {
    failedStep = "check";
    reason = "it " + problem;
    return false;
  }
  // What a killed save of the same file left.
  RemoveStaleReplacements(path);
  SignalsHeld held;
  std::string temp;
  const int fd = CreateTemporary(path, temp);
  if (fd < 0) {
    failedStep = "create";
    reason = std::strerror(errno);
    return false;
  }
  // Held until the rename: RemoveStaleReplacements leaves a locked file alone.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  const char* step = nullptr;
  if (!KeepModeAndOwner(fd, exists ? &existing : nullptr)) {
    step = "fchmod";
  } else if (!WriteAll(fd, contents)) {
    step = "write";
  } else if (::fsync(fd) != 0) {
    step = "fsync";
  }
  int why = errno;
  if (step == nullptr && ::rename(temp.c_str(), path.c_str()) != 0) {
    step = "rename";
    why = errno;
  }
  if (step != nullptr) ::unlink(temp.c_str());
  if (::close(fd) != 0 && step == nullptr) {
    // Renamed already, but the data may not be all on the disk.
    step = "close";
    why = errno;
  }
  if (step != nullptr) {
    failedStep = step;
    reason = std::strerror(why);
    return false;
  }
  return true;
}

void RemoveStaleReplacements(const std::string& name) {
  std::string path, ignored;
  if (!ResolveLinkTarget(name, path, ignored)) return;
  DIR* folder = ::opendir(FolderOf(path).c_str());
  if (folder == nullptr) return;
  const std::string base = BaseName(path);
  while (const struct dirent* entry = ::readdir(folder)) {
    if (!IsReplacementTemporary(entry->d_name, base)) continue;
    const int fd = ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    // Only a file no save holds: a live save keeps its lock to the rename.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(folder);
}

#endif

}  // namespace vela
