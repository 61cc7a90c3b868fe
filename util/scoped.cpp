// Opening and checked closing of the extractor's stdio streams.
#include "util/scoped.h"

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
