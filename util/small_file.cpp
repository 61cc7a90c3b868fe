/*
 * Reads and replaces small files whole with raw descriptor calls. readSmallFile refuses links and
 * non-regular files and stops once a size cap is passed. replaceSmallFile writes a uniquely named
 * sibling, sets its mode, syncs it and renames it over the target, using writeFully as its write
 * loop; failures become Outcome values carrying the step and the strerror text.
 */
#include "util/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/scoped.h"

namespace pellomar {
namespace {

// Builds messages such as 'cannot open <path>: <strerror text>'.
Outcome ioFailure(const std::string& what, const std::string& path, int error) {
  return Outcome(ErrorKind::kIo, what + " " + path + ": " + std::strerror(error));
}

}  // namespace

bool writeFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO; the S_ISREG check below then
  // refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    const int error = errno;
    if (error == ENOENT) return Outcome(ErrorKind::kNotFound, path + " does not exist");
    if (error == ELOOP) return Outcome(ErrorKind::kIo, path + " is a link");
    return ioFailure("cannot open", path, error);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return ioFailure("cannot examine", path, errno);
  if (!S_ISREG(info.st_mode)) return Outcome(ErrorKind::kIo, path + " is not a regular file");
  std::string content;
  std::vector<char> buffer(8192);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return ioFailure("cannot read", path, errno);
    }
    if (got == 0) break;
    const auto count = static_cast<std::size_t>(got);
    // content.size() never exceeds maxBytes here, so the subtraction cannot wrap; with maxBytes
    // 10, 8 bytes held and 3 more read, 3 > 2 fails, while a file of exactly maxBytes passes.
    if (count > maxBytes - content.size()) {
      return Outcome(ErrorKind::kTooLarge, path + " holds more than " + std::to_string(maxBytes) + " bytes");
    }
    content.append(buffer.data(), count);
  }
  return content;
}

Outcome replaceSmallFile(const std::string& path, std::string_view content, mode_t mode) {
  // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> fresh(path.begin(), path.end());
  const std::string_view suffix = ".new-XXXXXX";
  fresh.insert(fresh.end(), suffix.begin(), suffix.end());
  fresh.push_back('\0');
  UniqueFd fd(::mkostemp(fresh.data(), O_CLOEXEC));
  if (!fd.valid()) return ioFailure("cannot create a file beside", path, errno);
  const char* step = nullptr;
  if (::fchmod(fd.get(), mode) != 0) {
    step = "cannot set the mode of";
  } else if (!writeFully(fd.get(), content)) {
    step = "cannot write";
  } else if (::fsync(fd.get()) != 0) {
    step = "cannot flush";
  } else if (::close(fd.release()) != 0) {
    step = "cannot close";
  } else if (::rename(fresh.data(), path.c_str()) != 0) {
    step = "cannot rename";
  }
  if (step == nullptr) return Outcome();
  // errno is saved before unlink can change it.
  const int error = errno;
  ::unlink(fresh.data());
  return Outcome(ErrorKind::kIo, std::string(step) + " " + fresh.data() + " (replacing " + path +
                                     "): " + std::strerror(error));
}

}  // namespace pellomar
