#include "tools/wrap/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/scoped.h"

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
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Outcome(ErrorKind::kIo, "write error on " + path + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    return Outcome(ErrorKind::kIo, "write error on " + path + ": " + std::strerror(errno));
  }
  return Outcome();
}

}  // namespace pellomar
