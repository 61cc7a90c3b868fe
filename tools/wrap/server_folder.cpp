/*
 * Writes into an update server folder so each published file appears whole. lockServerFolder
 * serialises publishers for as long as its descriptor is held. A file is first given its mode and
 * synced with settleFile, then moved in by placeArchive or writeJreServerFiles. syncFolder makes
 * the new names durable. placeArchive expects a settled source and falls back to a private copy
 * plus RENAME_NOREPLACE where hard links fail.
 */
#include "tools/wrap/server_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "crypto/file_digest.h"
#include "data/server_files.h"
#include "tools/wrap/output_file.h"
#include "util/scoped.h"
#include "util/small_file.h"

namespace pellomar {
namespace {

// Reads errno when called, so it must directly follow the failing call, before anything else can
// change errno.
Outcome ioFailure(const std::string& what) {
  return Outcome(ErrorKind::kIo, what + ": " + std::strerror(errno));
}

// Copies `source` to `target`, a new file (never an existing one or a link)
// of mode 0644, synced.
Outcome copyFile(const std::string& source, const std::string& target) {
  // O_NOFOLLOW refuses a source that is a symbolic link.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return ioFailure("cannot open " + source);
  // O_EXCL with O_NOFOLLOW fails on any existing file or link at the target. fchmod then sets 0644
  // exactly, whatever the umask.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPlainOutputMode));
  if (!out.valid() || ::fchmod(out.get(), kPlainOutputMode) != 0) return ioFailure("cannot create " + target);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ioFailure("cannot read " + source);
    if (n == 0) break;
    if (!writeFully(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return ioFailure("write error on " + target);
    }
  }
  if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) return ioFailure("write error on " + target);
  return Outcome();
}

}  // namespace

Result<UniqueFd> lockServerFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return ioFailure("cannot open the folder " + folder);
  // The non-blocking attempt tells whether another holder exists. Only then is the waiting message
  // printed before the blocking lock, which retries on EINTR.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
  if (errno != EWOULDBLOCK) return ioFailure("cannot lock the folder " + folder);
  std::fprintf(stderr, "pellomar-wrap: waiting for another publish into %s to end\n", folder.c_str());
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ioFailure("cannot lock the folder " + folder);
  }
  return fd;
}

Outcome settleFile(const std::string& path, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::fchmod(fd.get(), mode) != 0) return ioFailure("cannot set the mode of " + path);
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) return ioFailure("write error on " + path);
  return Outcome();
}

Outcome syncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return ioFailure("cannot sync the folder " + folder);
  return Outcome();
}

Result<Placed> placeArchive(const std::string& source, const std::string& folder, const std::string& sha256) {
  const std::string target = folder + "/" + archiveFileNameForDigest(sha256);
  // A link never replaces: the name appears whole, at once, or not at all.
  int linked = ::link(source.c_str(), target.c_str());
  // EEXIST skips straight to the digest check. Any other link failure takes the copy path.
  if (linked != 0 && errno != EEXIST) {
    // A file system without hard links: a copy beside the source, renamed
    // without replacing.
    const std::string copy = source + ".copy";
    ::unlink(copy.c_str());
    if (Outcome copied = copyFile(source, copy); !copied) return copied;
    linked = ::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    // The unlink of the copy may change errno. The rename's error is kept and restored for the
    // check and message below.
    const int error = errno;
    ::unlink(copy.c_str());
    errno = error;
    if (linked != 0 && errno != EEXIST) return ioFailure("cannot write " + target);
  }
  // Zero here means the link or the no-replace rename made the name.
  if (linked == 0) return Placed::kWritten;
  // Only an existing file reaches this point. The same bytes published twice give equal digests
  // and kKept.
  Result<std::string> existing = sha256OfFile(target);
  if (!existing) return existing.status();
  if (*existing != sha256) {
    return Outcome(ErrorKind::kCorrupt, target + " is already there but its SHA-256 is " + *existing +
                                           ": a file of the server folder was changed; remove it and publish again");
  }
  return Placed::kKept;
}

Outcome writeJreServerFiles(const std::string& folder, const std::string& packed, const ComponentIdentity& jre) {
  const std::string archive = folder + "/" + jreArchiveFileName(jre.name, jre.version);
  const std::string versionFile = folder + "/" + jreVersionFileName(jre.name);
  // The archive gets its mode and is synced before the rename shows it. The version file is
  // written only after the archive is in place under that version's name.
  if (Outcome settled = settleFile(packed, kPlainOutputMode); !settled) return settled;
  if (std::rename(packed.c_str(), archive.c_str()) != 0) return ioFailure("cannot write " + archive);
  return writeOutputFile(versionFile, jre.version + "\n", kPlainOutputMode, ExistingOutput::kReplace);
}

}  // namespace pellomar
