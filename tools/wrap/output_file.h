// Writing one of the tool's small output files (a key, a signature, a launch
// file, a JRE version file) whole, with every step checked: a write or close
// that fails is a failure, not a file found short later.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/status.h"

namespace pellomar {

// The mode of an output that is no secret and no program (a signature, a
// launch file, a JRE version file): readable by all, writable by its owner
// alone.
inline constexpr mode_t kPlainOutputMode = 0644;

// What becomes of a file already at the output path.
enum class ExistingOutput {
  kReplace,  // emptied and written anew, as an output the vendor asks for again
  kRefuse,   // left alone and the write refused: a key is never overwritten by accident
};

// Writes `bytes` to `path`, with exactly `mode` whatever the umask, synced to
// disk and closed. kIo, naming the file and the system's reason: "cannot
// create PATH: ..." when it cannot be opened or given its mode (with
// kRefuse, also when something is there, a link included), "write error on
// PATH: ..." when writing, syncing or closing fails. A file that failed part-way stays as far
// as it was written.
Outcome writeOutputFile(const std::string& path, std::string_view bytes, mode_t mode, ExistingOutput existing);

}  // namespace pellomar
