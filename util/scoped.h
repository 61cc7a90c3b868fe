// Move-only owners for the C resources the extractor holds.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace pellomar {

struct FileCloser {
  void operator()(FILE* f) const noexcept {
    if (f) std::fclose(f);
  }
};
// A stdio stream closed on destruction. A stream that was written to is
// closed with closeFile() instead, so that its error is seen.
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
  void operator()(DIR* d) const noexcept {
    if (d) closedir(d);
  }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Opens a stdio stream with close-on-exec, so spawned children inherit only
// standard I/O. `mode` is an fopen mode such as "rb" or "wb".
UniqueFile openFile(const char* path, const char* mode);

// Creates `path` for writing, readable and writable by its owner only (0600),
// for files that hold settings or may hold secrets. The name must be new: an
// existing file, or a link planted under that name, is never opened or
// followed (errno EEXIST). Close-on-exec. Null with errno on failure.
UniqueFile createPrivateFile(const std::string& path);

// Flushes and closes a written stream; false when either step failed (a full
// disk often shows only here).
[[nodiscard]] bool closeFile(UniqueFile file);

}  // namespace pellomar
