// The mixed digest of a byte range of a file, with its two halves computed
// side by side: SHA-256 on a worker thread, Keccak-256 on the calling thread.
// The result is the same digest initHash/updateHash/doFinal give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/signature.h"

namespace pellomar {

// Digest of bytes [0, length) of the open file `fd` (read with pread, so the
// descriptor's offset is left alone), read `chunkSize` bytes at a time by
// each half. kIo when the file is shorter or a read fails.
Result<MixedDigest> mixedDigestOfFile(int fd, std::uint64_t length, std::size_t chunkSize);

// The read size of each half when a file's signature is checked.
inline constexpr std::size_t kDigestReadSize = 50000;

// verifyBytes for a whole file: success exactly when `signature` is a valid
// signature of the file at `path` (opened without following a link) under
// `key`. kIo when it cannot be opened or read whole; kSignatureRefused
// otherwise (logged as verifySignature does).
Outcome verifyFile(const rsa_key* key, const std::string& path, const std::vector<std::uint8_t>& signature);

// The SHA-256 of the whole file at `path` (opened without following a link)
// as 64 lower-case hex digits: the digest an update server's manifest names
// an archive by. kIo when it cannot be opened or read whole, or is no plain
// file.
Result<std::string> sha256OfFile(const std::string& path);

// The same of bytes [0, length) of the open file `fd` (read with pread, so the
// descriptor's offset is left alone): for a file the caller holds open, such
// as a download's part. kIo when the file is shorter or a read fails.
Result<std::string> sha256OfOpenFile(int fd, std::uint64_t length);

}  // namespace pellomar
