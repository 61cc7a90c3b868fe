// Opening and checked closing of the extractor's stdio streams.
#include "util/scoped.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pellomar {

UniqueFile openFile(const char* path, const char* mode) {
  // "e" makes the descriptor close-on-exec: a spawned java must not inherit
  // the wrapper file, archives or half-written entries.
  std::string cloexecMode(mode);
  cloexecMode += 'e';
  return UniqueFile(std::fopen(path, cloexecMode.c_str()));
}

UniqueFile createPrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return UniqueFile();
  // The umask may only take bits away; the mode is set on the descriptor
  // all the same, so it never depends on the caller's umask.
  if (::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
    return UniqueFile();
  }
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
  }
  return UniqueFile(file);
}

bool closeFile(UniqueFile file) {
  if (!file) {
    errno = EBADF;
    return false;
  }
  FILE* stream = file.release();
  // An earlier failed write leaves only the error indicator behind, so it is
  // looked at as well as the flush and close themselves. errno keeps the
  // first failure's reason for the caller's record.
  int firstError = std::ferror(stream) ? EIO : 0;
  if (std::fflush(stream) != 0 && firstError == 0) firstError = errno;
  if (std::fclose(stream) != 0 && firstError == 0) firstError = errno;
  if (firstError != 0) {
    errno = firstError;
    return false;
  }
  return true;
}

}  // namespace pellomar
