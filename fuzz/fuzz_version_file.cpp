// The JRE version file fetched from the update server: its text up to the
// first blank, CR or LF, at most 50 characters. The version names the
// download and, later, the JRE's version folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "download/download.h"
#include "fuzz/harness.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = pellomar::fuzz::scratchPath("version.txt");
  pellomar::fuzz::writeInput(path, data, size);
  const pellomar::Result<std::string> version = pellomar::readVersionFile(path);
  if (!version) {
    check(size > 50);
    return 0;
  }
  check(version->size() <= 50);
  check(version->size() <= size);
  check(version->find_first_of(" \r\n") == std::string::npos);
  // It is the file's prefix.
  check(version->compare(0, version->size(), reinterpret_cast<const char*>(data), version->size()) == 0);
  return 0;
}
