#include "tools/wrap/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/scoped.h"
#include "util/small_file.h"

namespace pellomar {

Outcome writeOutputFile(const std::string& path, std::string_view bytes, mode_t mode, ExistingOutput existing) {
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | (existing == ExistingOutput::kRefuse ? O_EXCL : O_TRUNC);
  UniqueFd fd(::open(path.c_str(), flags, mode));
  // The mode is set through the descriptor: the umask could leave a file
  // writable by others, and a replaced file keeps the mode it had.
  if (!fd.valid() || ::fchmod(fd.get(), mode) != 0) {
    return Outcome(ErrorKind::kIo, "cannot create " + path + ": " + std::strerror(errno));
  }
  if (!writeFully(fd.get(), bytes)) {
    return Outcome(ErrorKind::kIo, "write error on " + path + ": " + std::strerror(errno));
  }
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    return Outcome(ErrorKind::kIo, "write error on " + path + ": " + std::strerror(errno));
  }
  return Outcome();
}

}  // namespace pellomar
