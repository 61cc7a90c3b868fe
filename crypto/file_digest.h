// The mixed digest of a byte range of a file, with its two halves computed
// side by side: SHA-256 on a worker thread, Keccak-256 on the calling thread.
// The result is the same digest initHash/updateHash/doFinal give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "crypto/signature.h"

namespace pellomar {

// Digest of bytes [0, length) of the open file `fd` (read with pread, so the
// descriptor's offset is left alone), read `chunkSize` bytes at a time by
// each half. kIo when the file is shorter or a read fails.
Result<MixedDigest> mixedDigestOfFile(int fd, std::uint64_t length, std::size_t chunkSize);

}  // namespace pellomar
