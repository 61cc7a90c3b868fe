/*
 * Hashes a byte range of an open file with positional reads, so the descriptor's own offset is
 * never used. readRange is the single read loop. mixedDigestOfFile runs it twice at once: SHA-256
 * on a worker thread fills digest bytes 0-31 and Keccak-256 on the caller fills bytes 32-63.
 * sha256OfOpenFile runs it once and then hex-encodes the result. verifyFile and sha256OfFile open
 * a path without following a link, accept only a plain file and hash the size fstat reports.
 */
#include "crypto/file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "hashes/mixedhash/mixed_desc.h"
#include "hashes/sha3/keccak_sponge.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

// Feeds [0, length) of the file to `consume` in chunks; false on a short file
// or a read error.
template <typename Consume>
bool readRange(int fd, std::uint64_t length, std::size_t chunkSize, Consume consume) {
  std::vector<std::uint8_t> buffer(chunkSize);
  std::uint64_t done = 0;
  while (done < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, length - done));
    ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
    // An interrupted read is retried at the same offset. Any other error, or a 0 at end of file
    // before `length` is reached (a file shorter than asked), stops the loop with false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!consume(buffer.data(), static_cast<std::size_t>(n))) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

Result<MixedDigest> mixedDigestOfFile(int fd, std::uint64_t length, std::size_t chunkSize) {
  // With a chunk size of 0 every pread would ask for 0 bytes, and readRange would take the 0 it
  // returns as a short file; the case is refused here instead.
  if (chunkSize == 0) return Outcome(ErrorKind::kUnsupported, "no read size");
  MixedDigest digest{};

  bool shaOk = false;
  // The two halves write disjoint halves of `digest` and both use pread on the same descriptor, so
  // neither moves the other's position; shaOk is read only after join.
  std::thread shaHalf([&] {
    hash_state sha;
    if (::sha256_init(&sha) != CRYPT_OK) return;
    bool read = readRange(fd, length, chunkSize, [&sha](const std::uint8_t* p, std::size_t n) {
      return ::sha256_process(&sha, p, static_cast<unsigned long>(n)) == CRYPT_OK;
    });
    shaOk = read && ::sha256_done(&sha, digest.data()) == CRYPT_OK;
  });

  keccak::SpongeState sponge;
  keccak::Init(&sponge);
  bool keccakOk = readRange(fd, length, chunkSize, [&sponge](const std::uint8_t* p, std::size_t n) {
    // The sponge takes its length in bits: a 50000-byte chunk is passed as 400000.
    return keccak::Update(&sponge, p, static_cast<std::uint64_t>(n) * 8) == 0;
  });
  keccakOk = keccakOk && keccak::Final(&sponge, digest.data() + 32, 32) == 0;
  // The join comes before any return, so the worker never outlives `digest`, `shaOk` or the
  // descriptor it reads.
  shaHalf.join();

  if (!shaOk || !keccakOk) return Outcome(ErrorKind::kIo, "the signed bytes cannot be read whole");
  return digest;
}

Outcome verifyFile(const rsa_key* key, const std::string& path, const std::vector<std::uint8_t>& signature) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return Outcome(ErrorKind::kIo, "cannot open " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return Outcome(ErrorKind::kIo, path + " is not a plain file");
  // The length is the size at fstat time. A file that shrinks afterwards fails as short, and one
  // that grows is hashed only up to that size.
  const Result<MixedDigest> digest = mixedDigestOfFile(fd.get(), static_cast<std::uint64_t>(st.st_size), kDigestReadSize);
  if (!digest) return Outcome(ErrorKind::kIo, path + ": " + digest.status().detail());
  return verifySignature(signature.data(), signature.size(), *digest, key);
}

Result<std::string> sha256OfOpenFile(int fd, std::uint64_t length) {
  hash_state sha;
  std::uint8_t digest[32];
  if (::sha256_init(&sha) != CRYPT_OK) return Outcome(ErrorKind::kToolFailed, "SHA-256 cannot start");
  const bool read = readRange(fd, length, 1 << 20, [&sha](const std::uint8_t* p, std::size_t n) {
    return ::sha256_process(&sha, p, static_cast<unsigned long>(n)) == CRYPT_OK;
  });
  if (!read || ::sha256_done(&sha, digest) != CRYPT_OK) return Outcome(ErrorKind::kIo, "the file cannot be read whole");
  // Each byte gives two digits, high nibble first: 0xAB becomes "ab", so 32 bytes make 64
  // characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

Result<std::string> sha256OfFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return Outcome(ErrorKind::kIo, "cannot open " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return Outcome(ErrorKind::kIo, path + " is not a plain file");
  Result<std::string> hex = sha256OfOpenFile(fd.get(), static_cast<std::uint64_t>(st.st_size));
  if (!hex) return Outcome(hex.status().kind(), path + ": " + hex.status().detail());
  return hex;
}

}  // namespace pellomar
