// File-system operations of every phase: folders with the install's modes,
// copies through the shared copy buffer, emptying trees, rename with a copy
// fallback.
//
// The tree walks work relative to open folder descriptors and never follow a
// link below the folder they were given: installs for all users live in
// world-writable folders, and a link planted there must not turn a copy, a
// delete or a mode change (all of which may run as root) onto files outside the
// tree. The top-level path is the caller's and is used as given.
#include "util/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"
#include "util/trust.h"

namespace pellomar {
namespace {


constexpr mode_t kTreeMode = 0755;
constexpr std::size_t kCopyBufSize = 50000;
// The one buffer all copies move file contents through. Copies run on the main
// thread only, so two of them never share it at once.
unsigned char copyBuf[kCopyBufSize];

constexpr char kCopyFileTag[] = "[Extractor] ";
constexpr char kCopyFolderTag[] = "[CopyFolder] ";

constexpr int kRenameRetries = 10;
constexpr long kRenameRetryMillis = 300;

bool isDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void sleepMillis(long millis) {
  timespec wait{millis / 1000, (millis % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// Opens `name` below `parentFd` as a folder; a link is refused, not followed.
UniqueDir openDirAt(int parentFd, const char* name) {
  UniqueFd fd(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return UniqueDir();
  UniqueDir dir(fdopendir(fd.get()));
  if (dir) fd.release();
  return dir;
}

// Sets `mode` on `name` below `parentFd` unless it is a link. False with errno
// on failure; a link is left alone and counts as done.
bool chmodNoFollowAt(int parentFd, const char* name, mode_t mode) {
  if (fchmodat(parentFd, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOTSUP) return false;
  // Either the entry is a link (which keeps its mode) or the C library cannot
  // change a mode without following; look before using the following call.
  struct stat info {};
  if (fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(info.st_mode)) return true;
  return fchmodat(parentFd, name, mode, 0) == 0;
}

// The record a mode change leaves: the command that does the same thing.
void logChmodCommand(const char* options, const std::string& path) {
  const std::string command = std::string("chmod ") + options + " \"" + path + "\"";
  logMessage("[ChMod] Executing %s\n", command.c_str());
}

const char* installModeOption() { return "755"; }

void logChmodFailure(const std::string& path, int error) {
  logMessage("[ChMod] Could not change mode of %s: %s\n", path.c_str(), std::strerror(error));
}

// The most bytes installModeForContent looks at.
constexpr std::size_t kContentHeadLength = 4;

// The first bytes of the open file `fd` (fewer when it is shorter), read
// without moving its offset. False with errno when reading fails.
bool readHead(int fd, std::string& head) {
  char bytes[kContentHeadLength];
  std::size_t total = 0;
  while (total < sizeof bytes) {
    const ssize_t got = ::pread(fd, bytes + total, sizeof bytes - total, static_cast<off_t>(total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  head.assign(bytes, total);
  return true;
}

// Reads the remaining names of a folder listing. False (logged with `tag`)
// when the listing broke off: a partial walk must not pass for a whole one.
bool readNames(DIR* dir, const std::string& path, const char* tag,
               std::vector<std::string>& names) {
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (!isDotEntry(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (errno != 0) {
    const int error = errno;
    logMessage("%s*************************** Could not list folder %s: %s\n", tag, path.c_str(),
               std::strerror(error));
    return false;
  }
  return true;
}

// Moves everything from `source` to `target` through copyBuf and closes the
// target with its error checked. 0, or -1 after a logged read or write error.
int copyStream(FILE* source, UniqueFile target, const char* tag, const std::string& sourcePath,
               const std::string& targetPath) {
  for (;;) {
    const std::size_t got = std::fread(copyBuf, 1, kCopyBufSize, source);
    if (got > 0 && std::fwrite(copyBuf, 1, got, target.get()) != got) {
      const int error = errno;
      logMessage("%s*************************** Write failed while copying to %s: %s\n", tag,
                 targetPath.c_str(), std::strerror(error));
      return -1;
    }
    if (got < kCopyBufSize) {
      if (std::ferror(source)) {
        const int error = errno;
        logMessage("%s*************************** Read failed while copying %s: %s\n", tag,
                   sourcePath.c_str(), std::strerror(error));
        return -1;
      }
      break;
    }
  }
  if (!closeFile(std::move(target))) {
    const int error = errno;
    logMessage("%s*************************** Write failed while copying to %s: %s\n", tag,
               targetPath.c_str(), std::strerror(error));
    return -1;
  }
  return 0;
}

// Creates the folder `name` below `parentFd` for a tree copy, as makeDir does
// (an existing folder is kept as it is, a new one gets installMode() and the
// chmod record), and opens it. A link in its place is removed, not followed.
int makeDirAt(int parentFd, const char* name, const std::string& path, UniqueFd& opened) {
  opened.reset(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (opened.valid()) return 0;

  struct stat info {};
  if (fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    logMessage("%sReplacing link %s with a folder\n", kCopyFolderTag, path.c_str());
    if (unlinkat(parentFd, name, 0) != 0) {
      const int error = errno;
      logMessage("%s*************************** Could not remove link %s: %s\n", kCopyFolderTag,
                 path.c_str(), std::strerror(error));
    }
  }
  const int made = mkdirat(parentFd, name, installMode());
  logChmodCommand(installModeOption(), path);
  opened.reset(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened.valid()) {
    logChmodFailure(path, errno);
    return -1;
  }
  if (fchmod(opened.get(), installMode()) != 0) logChmodFailure(path, errno);
  return made == 0 ? 0 : -1;
}

// Opens a regular file below `dirFd` for reading without following a link or
// blocking on a pipe. Anything else is "unable to open".
UniqueFile openSourceAt(int dirFd, const char* name) {
  UniqueFd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return UniqueFile();
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return UniqueFile();
  UniqueFile file(fdopen(fd.get(), "rb"));
  if (file) fd.release();
  return file;
}

// Creates or truncates `name` below `dirFd` for writing, writable by its
// owner only; the copy sets its final mode. A link of that name is replaced,
// never written through.
UniqueFile openTargetAt(int dirFd, const char* name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(openat(dirFd, name, kFlags, 0644));
  if (!fd.valid() && errno == ELOOP && unlinkat(dirFd, name, 0) == 0) {
    fd.reset(openat(dirFd, name, kFlags, 0644));
  }
  if (!fd.valid()) return UniqueFile();
  UniqueFile file(fdopen(fd.get(), "wb"));
  if (file) fd.release();
  return file;
}

// Recreates the link `name` of `sourceFd` below `targetFd` with the same text.
// An existing entry of that name that is not a folder is replaced.
int copyLinkAt(int sourceFd, int targetFd, const char* name, const std::string& sourcePath,
               const std::string& targetPath) {
  logMessage("%sCopying LINK %s\n", kCopyFolderTag, targetPath.c_str());
  std::vector<char> text(256);
  for (;;) {
    const ssize_t length = readlinkat(sourceFd, name, text.data(), text.size());
    if (length < 0) {
      const int error = errno;
      logMessage("%s*************************** Unable to read link %s: %s\n", kCopyFolderTag,
                 sourcePath.c_str(), std::strerror(error));
      return 1;
    }
    if (static_cast<std::size_t>(length) < text.size()) {
      text[static_cast<std::size_t>(length)] = '\0';
      break;
    }
    text.resize(text.size() * 2);
  }
  if (symlinkat(text.data(), targetFd, name) == 0) return 0;
  int error = errno;
  if (error == EEXIST) {
    // The copy overwrites what has the same name, except a folder.
    struct stat info {};
    if (fstatat(targetFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode) &&
        unlinkat(targetFd, name, 0) == 0) {
      if (symlinkat(text.data(), targetFd, name) == 0) return 0;
      error = errno;
    }
  }
  logMessage("%s*************************** Unable to create link %s: %s\n", kCopyFolderTag,
             targetPath.c_str(), std::strerror(error));
  return 1;
}

int copyTree(DIR* sourceDir, int targetFd, const std::string& source, const std::string& target);

// Copies one entry of a tree copy. 0, or the non-zero result that ends the copy.
int copyEntry(int sourceFd, int targetFd, const char* name, const std::string& source,
              const std::string& target) {
  std::string childSource;
  std::string childTarget;
  setPath(childSource, source, name);
  setPath(childTarget, target, name);

  struct stat info {};
  if (fstatat(sourceFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) info.st_mode = 0;

  if (S_ISLNK(info.st_mode)) {
    return copyLinkAt(sourceFd, targetFd, name, childSource, childTarget);
  }
  if (S_ISDIR(info.st_mode)) {
    logMessage("[CopyFolder] Copying DIR %s\n", childTarget.c_str());
    UniqueFd childTargetFd;
    const int made = makeDirAt(targetFd, name, childTarget, childTargetFd);
    if (made != 0) {
      logMessage(
          "[CopyFolder] *************************** Failed to copy %s to %s (could not create "
          "target folder)\n",
          childSource.c_str(), childTarget.c_str());
      return made;
    }
    int copied = 1;
    UniqueDir childSourceDir = openDirAt(sourceFd, name);
    if (childSourceDir) {
      copied = copyTree(childSourceDir.get(), childTargetFd.get(), childSource, childTarget);
    } else {
      logMessage("[CopyFolder] SourceDir from '%s' is NULL\n", childSource.c_str());
    }
    if (copied != 0) {
      logMessage("[CopyFolder] *************************** Failed to copy %s to %s\n",
                 childSource.c_str(), childTarget.c_str());
    }
    return copied;
  }

  logMessage("[CopyFolder] Copying FILE %s\n", childTarget.c_str());
  UniqueFile in = openSourceAt(sourceFd, name);
  if (!in) {
    logMessage("[CopyFolder] *************************** Unable to open source file for copy %s\n",
               childSource.c_str());
    return 1;
  }
  UniqueFile out = openTargetAt(targetFd, name);
  if (!out) {
    logMessage(
        "[CopyFolder] *************************** Unable to open destination file for copy %s\n",
        childTarget.c_str());
    return 1;
  }
  // The copy keeps its source's permission bits within 0755: a program stays
  // executable (the copy fallback of a rename installs lzma32 and java this
  // way), and nothing becomes writable by others, whatever the umask.
  struct stat sourceInfo {};
  if (fstat(fileno(in.get()), &sourceInfo) != 0 || fchmod(fileno(out.get()), sourceInfo.st_mode & kTreeMode) != 0) {
    logChmodFailure(childTarget, errno);
    return 1;
  }
  return copyStream(in.get(), std::move(out), kCopyFolderTag, childSource, childTarget) == 0 ? 0
                                                                                             : 1;
}

int copyTree(DIR* sourceDir, int targetFd, const std::string& source, const std::string& target) {
  const int sourceFd = dirfd(sourceDir);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(sourceDir);
    if (entry == nullptr) break;
    if (isDotEntry(entry->d_name)) continue;
    const int copied = copyEntry(sourceFd, targetFd, entry->d_name, source, target);
    if (copied != 0) return copied;
  }
  if (errno != 0) {
    const int error = errno;
    logMessage("[CopyFolder] *************************** Could not list folder %s: %s\n",
               source.c_str(), std::strerror(error));
    return 1;
  }
  return 0;
}

// Empties the open folder `dir` (at `folder`). Failures are logged and the walk
// goes on; false when anything stays. The names are read first so that
// deleting never disturbs the listing being read.
bool emptyTree(DIR* dir, const std::string& folder) {
  std::vector<std::string> names;
  bool ok = readNames(dir, folder, "[DeleteFolder] ", names);
  const int dirFd = dirfd(dir);
  for (const std::string& name : names) {
    std::string child = folder;
    pathcat(child, name);
    struct stat info {};
    const bool isFolder =
        fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    if (isFolder) {
      logMessage("Deleting DIR %s\n", child.c_str());
      bool emptied = false;
      {
        UniqueDir childDir = openDirAt(dirFd, name.c_str());
        if (childDir) {
          emptied = emptyTree(childDir.get(), child);
        } else {
          logMessage("[DeleteFolder] Deleting from '%s' is NULL\n", child.c_str());
        }
      }
      if (!emptied || unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
        logMessage("Failed to delete %s\n", child.c_str());
        ok = false;
      }
    } else {
      // Files and links alike: a link is removed itself, never what it names.
      logMessage("Deleting FILE %s\n", child.c_str());
      if (unlinkat(dirFd, name.c_str(), 0) != 0) {
        logMessage("Failed to delete file %s\n", child.c_str());
        ok = false;
      }
    }
  }
  return ok;
}

// Sets kTreeMode on everything below the open folder `dir`, links excepted.
// False when any change failed (each failure is logged).
bool chmodTree(DIR* dir, const std::string& folder) {
  std::vector<std::string> names;
  bool ok = readNames(dir, folder, "[ChMod] ", names);
  const int dirFd = dirfd(dir);
  for (const std::string& name : names) {
    std::string child = folder;
    pathcat(child, name);
    struct stat info {};
    if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      logChmodFailure(child, errno);
      ok = false;
      continue;
    }
    if (S_ISLNK(info.st_mode)) continue;
    // The mode is set before a folder is opened, so a folder that could not
    // be listed before can be afterwards.
    if (!chmodNoFollowAt(dirFd, name.c_str(), kTreeMode)) {
      logChmodFailure(child, errno);
      ok = false;
    }
    if (!S_ISDIR(info.st_mode)) continue;
    UniqueDir childDir = openDirAt(dirFd, name.c_str());
    if (!childDir) {
      logChmodFailure(child, errno);
      ok = false;
      continue;
    }
    if (!chmodTree(childDir.get(), child)) ok = false;
  }
  return ok;
}

// Gives everything below the open folder `dir` (at `folder`) the install
// modes: folders kTreeMode, regular files what their content calls for. Each
// entry is looked at without following a link, and opened (so its mode is
// set through its own descriptor) only when it is a folder or a regular file:
// a link, a device or a pipe is left alone. False when any change failed
// (each failure is logged).
bool setModesInTree(DIR* dir, const std::string& folder) {
  std::vector<std::string> names;
  bool ok = readNames(dir, folder, "[ChMod] ", names);
  const int dirFd = dirfd(dir);
  for (const std::string& name : names) {
    std::string child = folder;
    pathcat(child, name);
    struct stat info {};
    if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      logChmodFailure(child, errno);
      ok = false;
      continue;
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) continue;
    UniqueFd fd(openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // What was looked at is what was opened: it may not have become a link
    // or something else in between.
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
      logChmodFailure(child, fd.valid() ? EINVAL : errno);
      ok = false;
      continue;
    }
    if (S_ISREG(info.st_mode)) {
      if (!setInstallModeOf(fd.get())) {
        logChmodFailure(child, errno);
        ok = false;
      }
      continue;
    }
    if (fchmod(fd.get(), kTreeMode) != 0) {
      logChmodFailure(child, errno);
      ok = false;
    }
    UniqueDir childDir(fdopendir(fd.get()));
    if (!childDir) {
      logChmodFailure(child, errno);
      ok = false;
      continue;
    }
    fd.release();
    if (!setModesInTree(childDir.get(), child)) ok = false;
  }
  return ok;
}

}  // namespace

mode_t installMode() { return kTreeMode; }

mode_t installModeForContent(std::string_view head) {
  constexpr std::string_view kElfMagic("\x7f" "ELF", 4);
  constexpr std::string_view kScriptMagic("#!", 2);
  const bool program = head.substr(0, kElfMagic.size()) == kElfMagic ||
                       head.substr(0, kScriptMagic.size()) == kScriptMagic;
  return program ? kTreeMode : kDataFileMode;
}

bool setInstallModeOf(int fd) {
  std::string head;
  if (!readHead(fd, head)) return false;
  return fchmod(fd, installModeForContent(head)) == 0;
}

Outcome setFileInstallMode(const std::string& path, std::optional<mode_t> mode) {
  auto failure = [&path](int error) {
    return Outcome(ErrorKind::kIo, "cannot set the mode of " + path + ": " + std::strerror(error));
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return failure(errno);
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return failure(errno);
  if (!S_ISREG(info.st_mode)) return failure(EINVAL);
  const bool set = mode ? fchmod(fd.get(), *mode) == 0 : setInstallModeOf(fd.get());
  if (!set) return failure(errno);
  return Outcome();
}

Outcome setInstallModes(const std::string& folder) {
  logMessage("[ChMod] Setting the install modes below %s: folders and programs 755, other files 644\n",
             folder.c_str());
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || fchmod(fd.get(), kTreeMode) != 0) {
    const int error = errno;
    logChmodFailure(folder, error);
    return Outcome(ErrorKind::kIo, "cannot change mode of " + folder + ": " + std::strerror(error));
  }
  UniqueDir dir(fdopendir(fd.get()));
  if (!dir) {
    const int error = errno;
    logChmodFailure(folder, error);
    return Outcome(ErrorKind::kIo, "cannot list " + folder + ": " + std::strerror(error));
  }
  fd.release();
  if (!setModesInTree(dir.get(), folder)) {
    return Outcome(ErrorKind::kIo, "cannot set the install modes of everything below " + folder);
  }
  return Outcome();
}

int doesFileExist(const std::string& path) {
  UniqueFile file = openFile(path.c_str(), "rb");
  if (!file) return 0;
  logMessage("File exists: %s\n", path.c_str());
  return 1;
}

Outcome makeDir(const std::string& path) {
  // A folder that is already there keeps its mode; a link or a file in its
  // place is neither followed nor changed.
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return Outcome();
  const int made = mkdir(path.c_str(), installMode());
  const int error = errno;
  logChmodCommand(installModeOption(), path);
  if (made != 0) {
    logChmodFailure(path, error);
    return Outcome(ErrorKind::kIo, "cannot create folder " + path + ": " + std::strerror(error));
  }
  // The umask may have taken bits away: the mode is set on the folder just
  // made, through its own descriptor.
  UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid() || fchmod(folder.get(), installMode()) != 0) {
    const int failed = errno;
    logChmodFailure(path, failed);
    return Outcome(ErrorKind::kIo, "cannot change mode of " + path + ": " + std::strerror(failed));
  }
  return Outcome();
}

Outcome chmod777(const std::string& path) {
  logChmodCommand(installModeOption(), path);
  if (!chmodNoFollowAt(AT_FDCWD, path.c_str(), installMode())) {
    const int error = errno;
    logChmodFailure(path, error);
    return Outcome(ErrorKind::kIo, "cannot change mode of " + path + ": " + std::strerror(error));
  }
  return Outcome();
}

Outcome chmodR755(const std::string& path) {
  logChmodCommand("-R 755", path);
  auto failure = [&path](int error) {
    logChmodFailure(path, error);
    return Outcome(ErrorKind::kIo, "cannot change mode of " + path + ": " + std::strerror(error));
  };
  if (!chmodNoFollowAt(AT_FDCWD, path.c_str(), kTreeMode)) return failure(errno);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return failure(errno);
  if (!S_ISDIR(info.st_mode)) return Outcome();
  UniqueDir dir = openDirAt(AT_FDCWD, path.c_str());
  if (!dir) return failure(errno);
  if (!chmodTree(dir.get(), path)) {
    return Outcome(ErrorKind::kIo, "cannot change the mode of everything below " + path);
  }
  return Outcome();
}

Outcome copyFile(const std::string& source, const std::string& target, std::optional<mode_t> mode) {
  logMessage("[Extractor] Copying FILE %s\n", target.c_str());
  UniqueFile in = openFile(source.c_str(), "rb");
  if (!in) {
    logMessage("[Extractor] *************************** Unable to open source file for copy %s\n",
               source.c_str());
    return Outcome(ErrorKind::kIo, "cannot open " + source);
  }
  // Private until its mode is set: the umask never decides it, and a link of
  // that name is not written through.
  UniqueFd outFd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!outFd.valid()) {
    logMessage(
        "[Extractor] *************************** Unable to open destination file for copy %s\n",
        target.c_str());
    return Outcome(ErrorKind::kIo, "cannot create " + target);
  }
  std::string head;
  if (!mode && !readHead(fileno(in.get()), head)) {
    const int error = errno;
    logMessage("%s*************************** Read failed while copying %s: %s\n", kCopyFileTag,
               source.c_str(), std::strerror(error));
    return Outcome(ErrorKind::kIo, "cannot copy " + source + " to " + target);
  }
  struct stat info {};
  if (fstat(outFd.get(), &info) != 0 ||
      (S_ISREG(info.st_mode) && fchmod(outFd.get(), mode ? *mode : installModeForContent(head)) != 0)) {
    const int error = errno;
    logChmodFailure(target, error);
    return Outcome(ErrorKind::kIo, "cannot change mode of " + target + ": " + std::strerror(error));
  }
  UniqueFile out(fdopen(outFd.get(), "wb"));
  if (!out) {
    const int error = errno;
    logMessage("%s*************************** Write failed while copying to %s: %s\n", kCopyFileTag,
               target.c_str(), std::strerror(error));
    return Outcome(ErrorKind::kIo, "cannot copy " + source + " to " + target);
  }
  outFd.release();
  if (copyStream(in.get(), std::move(out), kCopyFileTag, source, target) != 0) {
    return Outcome(ErrorKind::kIo, "cannot copy " + source + " to " + target);
  }
  return Outcome();
}

Outcome copyFolder(const std::string& source, const std::string& target) {
  UniqueDir sourceDir(opendir(source.c_str()));
  if (!sourceDir) {
    logMessage("[CopyFolder] SourceDir from '%s' is NULL\n", source.c_str());
    return Outcome(ErrorKind::kIo, "cannot open folder " + source);
  }
  UniqueFd targetFd(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!targetFd.valid()) {
    const int error = errno;
    logMessage("[CopyFolder] *************************** Unable to open target folder %s: %s\n",
               target.c_str(), std::strerror(error));
    return Outcome(ErrorKind::kIo, "cannot open folder " + target + ": " + std::strerror(error));
  }
  if (copyTree(sourceDir.get(), targetFd.get(), source, target) != 0) {
    return Outcome(ErrorKind::kIo, "cannot copy " + source + " to " + target);
  }
  return Outcome();
}

Outcome deleteFolder(const std::string& folder) {
  UniqueDir dir(opendir(folder.c_str()));
  if (!dir) {
    logMessage("[DeleteFolder] Deleting from '%s' is NULL\n", folder.c_str());
    return Outcome(ErrorKind::kIo, "cannot open folder " + folder);
  }
  if (!emptyTree(dir.get(), folder)) return Outcome(ErrorKind::kIo, "cannot empty " + folder);
  return Outcome();
}

Outcome removeTree(const std::string& folder) {
  const Outcome emptied = deleteFolder(folder);
  if (::rmdir(folder.c_str()) != 0) {
    if (!emptied) return emptied;
    return Outcome(ErrorKind::kIo, "cannot remove folder " + folder + ": " + std::strerror(errno));
  }
  return Outcome();
}

Result<RenameResult> doRename(const std::string& from, const std::string& to) {
  printWorkingDir();
  for (int attempt = 0;; ++attempt) {
    if (rename(from.c_str(), to.c_str()) == 0) {
      logMessage("[Rename] File '%s' renamed to '%s'\n", from.c_str(), to.c_str());
      return RenameResult::kRenamed;
    }
    const int error = errno;
    if (attempt == kRenameRetries) {
      logMessage("[Rename] [FAIL] Could not rename '%s' to '%s' [%d]\n", from.c_str(), to.c_str(),
                 error);
      break;
    }
    logMessage("[Rename] Could not rename '%s' to '%s' [%d]\n", from.c_str(), to.c_str(), error);
    sleepMillis(kRenameRetryMillis);
  }

  logMessage("[Rename] Can do no better than a copy on this filesystem\n");
  const bool existed = UniqueDir(opendir(to.c_str())) != nullptr;
  Outcome made = makeDir(to);
  logMessage("[Rename] Created folder %s\n", to.c_str());
  Outcome copied = made ? copyFolder(from, to) : made;
  if (!copied) {
    logMessage("[Rename] Copy failed too! Severe filesystem issues.\n");
    // A partial copy must not stand under the final name: it would be taken
    // for a whole one.
    if (made && !existed && removeTree(to)) {
      logMessage("[Rename] Removed the partial copy %s\n", to.c_str());
    }
    return copied;
  }
  logMessage("[Rename] Copied %s to %s\n", from.c_str(), to.c_str());
  return RenameResult::kCopied;
}

namespace {

Outcome copyTreeBelow(const std::string& source, const std::string& target, const char* tag,
                     std::set<std::pair<dev_t, ino_t>>& active) {
  struct stat folderStat {};
  if (::stat(source.c_str(), &folderStat) != 0) {
    return Outcome(ErrorKind::kIo, "cannot look at " + source + ": " + std::strerror(errno));
  }
  const auto key = std::make_pair(folderStat.st_dev, folderStat.st_ino);
  if (!active.insert(key).second) {
    logMessage("%sSkipping %s: a link leads back into a folder being copied\n", tag, source.c_str());
    return Outcome();
  }
  std::vector<std::string> names;
  {
    UniqueDir dir(opendir(source.c_str()));
    if (!dir) {
      const int error = errno;
      logMessage("%sCannot list %s: %s\n", tag, source.c_str(), std::strerror(error));
      return Outcome(ErrorKind::kIo, "cannot list " + source + ": " + std::strerror(error));
    }
    if (!readNames(dir.get(), source, tag, names)) return Outcome(ErrorKind::kIo, "cannot list " + source);
  }
  for (const auto& name : names) {
    std::string from, to;
    setPath(from, source, name);
    setPath(to, target, name);
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) {
      // A dangling link: there is nothing to copy.
      logMessage("%sSkipping %s: %s\n", tag, from.c_str(), std::strerror(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (::mkdir(to.c_str(), kTreeMode) != 0 && errno != EEXIST) {
        const int error = errno;
        logMessage("%sCannot create %s: %s\n", tag, to.c_str(), std::strerror(error));
        return Outcome(ErrorKind::kIo, "cannot create " + to + ": " + std::strerror(error));
      }
      // The umask may have taken bits away: the mode is set through the
      // folder's own descriptor.
      UniqueFd made(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!made.valid() || fchmod(made.get(), kTreeMode) != 0) {
        const int error = errno;
        logChmodFailure(to, error);
        return Outcome(ErrorKind::kIo, "cannot change mode of " + to + ": " + std::strerror(error));
      }
      if (Outcome copied = copyTreeBelow(from, to, tag, active); !copied) return copied;
    } else if (S_ISREG(st.st_mode)) {
      // Whatever mode the source had: programs 0755, other files 0644.
      if (Outcome copied = copyFile(from, to); !copied) return copied;
    }
  }
  active.erase(key);
  return Outcome();
}

}  // namespace

Outcome copyTreeFollowingLinks(const std::string& source, const std::string& target, const char* tag) {
  std::set<std::pair<dev_t, ino_t>> active;
  return copyTreeBelow(source, target, tag, active);
}

Outcome copyMissing(const std::string& source, const std::string& target, const char* tag) {
  std::vector<std::string> names;
  {
    UniqueDir dir(opendir(source.c_str()));
    if (!dir) return Outcome();
    if (!readNames(dir.get(), source, tag, names)) return Outcome(ErrorKind::kIo, "cannot list " + source);
  }
  for (const auto& name : names) {
    std::string from, to;
    setPath(from, source, name);
    setPath(to, target, name);
    struct stat old {}, fresh {};
    if (::lstat(from.c_str(), &old) != 0) continue;
    // Only what this user or root made travels: a link, or anything another
    // user could have written, is left behind.
    if (!usableAfterTrustCheck(checkTrusted(from), from)) continue;
    if (::lstat(to.c_str(), &fresh) == 0) {
      // What the target holds wins; only inside two folders is there more to keep.
      if (S_ISDIR(old.st_mode) && S_ISDIR(fresh.st_mode)) {
        if (Outcome merged = copyMissing(from, to, tag); !merged) return merged;
      }
      continue;
    }
    if (S_ISDIR(old.st_mode)) {
      if (Outcome made = makeDir(to); !made) return made;
      if (Outcome copied = copyMissing(from, to, tag); !copied) return copied;
    } else if (S_ISREG(old.st_mode)) {
      // Permission bits only, within the install's modes: no set-user-ID bit
      // travels into the copy, and a private file stays private.
      if (Outcome copied = copyFile(from, to, old.st_mode & installMode()); !copied) return copied;
    }
  }
  return Outcome();
}

}  // namespace pellomar
