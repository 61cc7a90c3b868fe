/*
 * Implements the shared fuzz harness: a scratch folder made once per process and removed at exit,
 * file writes and folder removal that abort on any set-up failure, and an RSA test key built once
 * from a fixed seed. The key is generated, exported as public DER and imported again with
 * loadDEREncodedPublicKey, so its public half is loaded the way the extractor loads a tail's key,
 * and its hex text comes from that same DER.
 */
#include "fuzz/harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "data/codecs.h"
#include "util/scoped.h"

namespace pellomar::fuzz {
namespace {

// Reads errno, so it must be called right after the failing call; the path is empty for faults
// that concern no file.
[[noreturn]] void harnessFault(const char* what, const std::string& path) {
  std::fprintf(stderr, "fuzz harness: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  std::abort();
}

// Returns 0 even on failure so nftw goes on to the remaining entries; ENOENT stays silent because
// that entry is already gone.
int removeEntry(const char* path, const struct stat* /*st*/, int /*type*/, struct FTW* /*ftw*/) {
  if (::remove(path) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "fuzz harness: cannot remove %s: %s\n", path, std::strerror(errno));
  }
  return 0;
}

void removeScratchFolder() { removeTree(scratchFolder()); }

// A key generated from a fixed seed. The prime search draws every candidate
// from the seeded generator, so the pair is the same in every process.
struct TestKeys {
  rsa_key privateKey{};
  Rsa_key publicKey;
  std::string publicKeyHex;

  TestKeys() {
    ltc_mp = ltm_desc;
    if (register_prng(&chacha20_prng_desc) == -1) harnessFault("cannot register the prng", "");
    prng_state prng{};
    static const unsigned char kSeed[] = "pellomar fuzzing test key, not a secret: 0123456789";
    if (chacha20_prng_start(&prng) != CRYPT_OK ||
        chacha20_prng_add_entropy(kSeed, sizeof kSeed, &prng) != CRYPT_OK ||
        chacha20_prng_ready(&prng) != CRYPT_OK) {
      harnessFault("cannot seed the prng", "");
    }
    // The size is in bytes, so 2048 bits gives 256; the public exponent is 65537.
    if (rsa_make_key(&prng, find_prng("chacha20"), kTestKeyBits / 8, 65537, &privateKey) != CRYPT_OK) {
      harnessFault("cannot make the test key", "");
    }
    chacha20_prng_done(&prng);
    // The buffer only needs room; rsa_export writes the real DER length into length, and the
    // resize trims to it.
    std::vector<std::uint8_t> der(4096);
    unsigned long length = der.size();
    if (rsa_export(der.data(), &length, PK_PUBLIC | PK_STD, &privateKey) != CRYPT_OK) {
      harnessFault("cannot export the test key", "");
    }
    der.resize(length);
    Result<Rsa_key> imported = loadDEREncodedPublicKey(der.data(), der.size());
    if (!imported) harnessFault("cannot import the test key", "");
    publicKey = std::move(*imported);
    publicKeyHex = bytesToHex(der.data(), der.size());
  }
};

const TestKeys& testKeys() {
  // Made once and kept for the life of the process.
  static const TestKeys* keys = new TestKeys();
  return *keys;
}

}  // namespace

const std::string& scratchFolder() {
  static const std::string* folder = [] {
    std::string parent = "/dev/shm";
    // An empty TMPDIR counts as unset and falls back to /tmp.
    if (::access(parent.c_str(), W_OK) != 0) {
      const char* tmp = std::getenv("TMPDIR");
      parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    std::string pattern = parent + "/pellomar-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) harnessFault("cannot make a folder like", pattern);
    auto* made = new std::string(pattern);
    std::atexit(removeScratchFolder);
    return made;
  }();
  return *folder;
}

std::string scratchPath(const std::string& name) { return scratchFolder() + "/" + name; }

void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  // O_TRUNC keeps a shorter input from leaving bytes of an earlier, longer one.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) harnessFault("cannot create", path);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd.get(), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a fault, so the loop cannot spin forever.
    if (n <= 0) harnessFault("cannot write", path);
    done += static_cast<std::size_t>(n);
  }
  // release hands over the descriptor, so the close result is checked and UniqueFd does not close
  // it a second time.
  if (::close(fd.release()) != 0) harnessFault("cannot close", path);
}

void freshFolder(const std::string& path) {
  removeTree(path);
  if (::mkdir(path.c_str(), 0755) != 0) harnessFault("cannot make the folder", path);
}

void removeTree(const std::string& path) {
  struct stat st {};
  // FTW_DEPTH visits a folder's contents before the folder, so remove only meets emptied folders;
  // a missing path returns early.
  if (::lstat(path.c_str(), &st) != 0) return;
  ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

const rsa_key* testPrivateKey() { return &testKeys().privateKey; }
const rsa_key* testPublicKey() { return testKeys().publicKey.get(); }
const std::string& testPublicKeyHex() { return testKeys().publicKeyHex; }

ComponentIdentity testComponent() { return {"Pellomar", "3"}; }

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace pellomar::fuzz
