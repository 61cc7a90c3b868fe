/*
 * Tests the mixed digest, the RSA key import and PSS verification together. digestInPieces drives
 * initHash/updateHash/doFinal the way an archive is streamed, and it is the reference that
 * mixedDigestOfFile and signed data must match. SignatureTest makes two RSA key pairs once per
 * suite and signs with the library directly. It checks verifySignature, verifyBytes and verifyFile
 * against good, tampered, cut and wrongly keyed input, with stdout captured to inspect the error
 * records. The last test checks sha256OfFile on published vectors and on paths that are not plain
 * files.
 */
#include "crypto/signature.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "crypto/file_digest.h"
#include "crypto/signing.h"
#include "data/codecs.h"
#include "hashes/mixedhash/mixed_desc.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

// The imported key, or null when it did not import.
Rsa_key keyOrNull(Result<Rsa_key> imported) { return imported ? std::move(*imported) : Rsa_key(); }

std::string hex(const MixedDigest& d) { return bytesToHex(d.data(), d.size()); }

// Feeds `message` in pieces of `piece` bytes, the last one shorter, and gives nullopt when any
// step fails. An empty message makes no update call, so its digest comes from doFinal on a fresh
// state. `piece` must be nonzero, or the loop never advances.
std::optional<MixedDigest> digestInPieces(const std::string& message, std::size_t piece) {
  Hash_state state;
  if (!initHash(&state)) return std::nullopt;
  for (std::size_t i = 0; i < message.size(); i += piece) {
    std::size_t n = std::min(piece, message.size() - i);
    if (!updateHash(&state, reinterpret_cast<const std::uint8_t*>(message.data()) + i, n)) return std::nullopt;
  }
  Result<MixedDigest> digest = doFinal(&state);
  if (!digest) return std::nullopt;
  return *digest;
}

TEST(MixedHash, PublishedVectors) {
  struct Case {
    std::string message;
    std::string digest;
  };
  // Each expected digest has 128 hex digits: the first 64 are the SHA-256 half and the rest the
  // Keccak-256 half, in the order mixedDigestOfFile fills bytes 0-31 and 32-63.
  const std::vector<Case> cases = {
      {"",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
       "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
       "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A 1 MiB piece is longer than both messages, so each one goes in a single update call, or in
    // none for the empty one.
    auto d = digestInPieces(c.message, 1 << 20);
    ASSERT_TRUE(d);
    EXPECT_EQ(hex(*d), c.digest);
  }
}

TEST(MixedHash, PiecesGiveTheSameDigest) {
  std::mt19937 rng(7);
  std::string message(150000, '\0');
  for (auto& ch : message) ch = static_cast<char>(rng());
  // Every length is compared with every piece size, down to single bytes. For example, 150000 in
  // pieces of 50000 splits exactly in three, and 137 in pieces of 136 leaves a 1-byte tail.
  for (std::size_t length : {135u, 136u, 137u, 272u, 50000u, 150000u}) {
    std::string m = message.substr(0, length);
    // A piece one byte longer than the message feeds it in one call; this is the reference every
    // split digest must equal.
    auto whole = digestInPieces(m, m.size() + 1);
    ASSERT_TRUE(whole);
    for (std::size_t piece : {1u, 135u, 136u, 137u, 50000u}) {
      SCOPED_TRACE(std::to_string(length) + " in pieces of " + std::to_string(piece));
      auto d = digestInPieces(m, piece);
      ASSERT_TRUE(d);
      EXPECT_EQ(*d, *whole);
    }
  }
}

TEST(MixedHash, FileRangeDigestEqualsTheStreamedOne) {
  char path[] = "/tmp/pellomar-digest-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::mt19937 rng(11);
  std::string content(300001, '\0');
  for (auto& ch : content) ch = static_cast<char>(rng());
  // The write leaves the descriptor's offset at the end of the file; mixedDigestOfFile reads with
  // pread and is unaffected by it.
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  for (std::size_t length : {0u, 1u, 135u, 136u, 50000u, 123457u, 300001u}) {
    SCOPED_TRACE(length);
    auto expected = digestInPieces(content.substr(0, length), 4096);
    // Reads of 50000 bytes are compared against 4096-byte pieces, length 0 included, so the digest
    // must not depend on how either side splits the bytes.
    auto got = mixedDigestOfFile(fd, length, 50000);
    ASSERT_TRUE(expected && got);
    EXPECT_EQ(*got, *expected);
  }
  // This asks one byte past the end: each half's last pread returns 0, so both halves fail.
  EXPECT_FALSE(mixedDigestOfFile(fd, content.size() + 1, 50000));  // the file is shorter
  EXPECT_FALSE(mixedDigestOfFile(-1, 10, 50000));
  close(fd);
  unlink(path);
}

TEST(MixedHash, RegistersOnceAndFailsAfterFinal) {
  Hash_state a, b;
  ASSERT_TRUE(initHash(&a).ok());
  int slot = find_hash("mixed");
  // A second initHash registers again without taking a new slot, so find_hash still gives the
  // first one.
  ASSERT_TRUE(initHash(&b).ok());
  EXPECT_EQ(find_hash("mixed"), slot);
  EXPECT_GE(find_hash("sha3_256"), 0);
  EXPECT_GE(find_hash("sha256"), 0);

  // After a successful final, the same state refuses both further bytes and a second final.
  ASSERT_TRUE(doFinal(&a));
  const std::uint8_t byte = 'x';
  EXPECT_FALSE(updateHash(&a, &byte, 1).ok());
  EXPECT_FALSE(doFinal(&a));
}

TEST(MixedHash, StateFitsTheInstalledLibrary) {
  unsigned int size = 0;
  ASSERT_EQ(crypt_get_size("hash_state", &size), 0);
  EXPECT_GE(size, sizeof(MixedState));
  // Equal sizes mean the hash_state seen at compile time and the one in the loaded library agree.
  EXPECT_EQ(size, sizeof(hash_state)) << "the headers and the library disagree on hash_state";
  int tabSize = 0;
  ASSERT_EQ(crypt_get_constant("TAB_SIZE", &tabSize), 0);
  // The registry must hold at least the three hashes that initHash registers.
  EXPECT_GE(tabSize, 3);
}

// A key pair made here for the test only, and PSS signatures made with the
// library directly (independently of our build tool).
class SignatureTest : public ::testing::Test {
 protected:
  // The big-number provider is set before keys are generated. Each key has a 2048/8 = 256-byte
  // modulus and exponent 65537, made once for the whole suite.
  static void SetUpTestSuite() {
    ltc_mp = ltm_desc;
    ASSERT_NE(register_prng(&sprng_desc), -1);
    for (auto* k : {&key_, &otherKey_}) {
      *k = new rsa_key{};
      ASSERT_EQ(rsa_make_key(nullptr, find_prng("sprng"), 2048 / 8, 65537, *k), CRYPT_OK);
    }
  }
  static void TearDownTestSuite() {
    for (auto* k : {key_, otherKey_}) {
      rsa_free(k);
      delete k;
    }
  }

  // `n` goes in as the buffer size and comes back as the encoded length, and the vector is cut to
  // that length.
  static std::vector<std::uint8_t> exportKey(rsa_key* key, int type) {
    std::vector<std::uint8_t> out(4096);
    unsigned long n = out.size();
    EXPECT_EQ(rsa_export(out.data(), &n, type, key), CRYPT_OK);
    out.resize(n);
    return out;
  }

  // The public half of a pair, imported as the extractor imports a tail's key.
  static Rsa_key publicOf(rsa_key* pair) {
    std::vector<std::uint8_t> der = exportKey(pair, PK_PUBLIC | PK_STD);
    return keyOrNull(loadDEREncodedPublicKey(der.data(), der.size()));
  }

  // initHash is called only for its registrations, so that find_hash("mixed") names a slot; its
  // state is not used. The salt length of 64 is the same kPssSaltLength that verifySignature
  // passes.
  static std::vector<std::uint8_t> sign(rsa_key* key, const MixedDigest& digest) {
    Hash_state unused;
    EXPECT_TRUE(initHash(&unused).ok());
    // 512 bytes is room enough; `n` returns the signature's real length, which is the modulus
    // size, 256 here.
    std::vector<std::uint8_t> sig(512);
    unsigned long n = sig.size();
    EXPECT_EQ(rsa_sign_hash_ex(digest.data(), digest.size(), sig.data(), &n, LTC_PKCS_1_PSS, nullptr,
                               find_prng("sprng"), find_hash("mixed"), 64, key),
              CRYPT_OK);
    sig.resize(n);
    return sig;
  }

  static bool verify(const std::vector<std::uint8_t>& sig, const MixedDigest& digest, const rsa_key* key,
                     std::string* printed = nullptr) {
    // The log records go to stdout, so stdout is captured; the text is handed back only when
    // `printed` is given.
    testing::internal::CaptureStdout();
    bool ok = verifySignature(sig.data(), sig.size(), digest, key).ok();
    std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return ok;
  }

  // These keys are shared by every test of the suite; they are created and freed by the two suite
  // hooks.
  static rsa_key* key_;
  static rsa_key* otherKey_;
};

rsa_key* SignatureTest::key_ = nullptr;
rsa_key* SignatureTest::otherKey_ = nullptr;

TEST_F(SignatureTest, BothKeyEncodingsImportAndVerify) {
  MixedDigest digest = *digestInPieces("signed archive bytes", 100);
  std::vector<std::uint8_t> sig = sign(key_, digest);
  // Both export forms, with and without PK_STD, must import and must verify the same signature.
  for (int type : {static_cast<int>(PK_PUBLIC | PK_STD), static_cast<int>(PK_PUBLIC)}) {
    SCOPED_TRACE(type);
    std::vector<std::uint8_t> der = exportKey(key_, type);
    Rsa_key pub = keyOrNull(loadDEREncodedPublicKey(der.data(), der.size()));
    ASSERT_TRUE(pub);
    EXPECT_NE(keyIdentity(pub.get()), 0u);
    EXPECT_TRUE(verify(sig, digest, pub.get()));
  }
}

// The key that stands for a key field that does not import verifies nothing,
// not even a signature that the real key accepts.
TEST_F(SignatureTest, UnusableKeyVerifiesNothing) {
  MixedDigest digest = *digestInPieces("signed archive bytes", 100);
  std::vector<std::uint8_t> sig = sign(key_, digest);
  std::string printed;
  // The unusable key has no modulus, so verifySignature refuses it with the error record before
  // the library is called.
  EXPECT_FALSE(verify(sig, digest, unusablePublicKey(), &printed));
  EXPECT_NE(printed.find("ERROR - signature verification failed."), std::string::npos) << printed;
  EXPECT_EQ(verifySignature(sig.data(), sig.size(), digest, unusablePublicKey()).kind(), ErrorKind::kSignatureRefused);
}

TEST_F(SignatureTest, TamperingIsRefused) {
  Rsa_key pub = publicOf(key_);
  Rsa_key other = publicOf(otherKey_);
  ASSERT_TRUE(pub && other);
  MixedDigest digest = *digestInPieces("signed archive bytes", 7);
  const std::vector<std::uint8_t> good = sign(key_, digest);
  ASSERT_TRUE(verify(good, digest, pub.get()));

  std::string printed;
  // A signature one byte short makes the library call itself fail, and that path logs the error
  // record.
  std::vector<std::uint8_t> shortSig(good.begin(), good.end() - 1);
  EXPECT_FALSE(verify(shortSig, digest, pub.get(), &printed));
  EXPECT_NE(printed.find("ERROR - signature verification failed.\n"), std::string::npos) << printed;

  // For example, bit 803 is byte 100 with mask 1 << 3 = 0x08. The first and the last bit of the
  // signature are flipped as well.
  for (std::size_t bit : {std::size_t{0}, std::size_t{8 * 100 + 3}, 8 * good.size() - 1}) {
    SCOPED_TRACE("signature bit " + std::to_string(bit));
    std::vector<std::uint8_t> flipped = good;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(verify(flipped, digest, pub.get()));
  }
  // Bytes 0 and 31 lie in the SHA-256 half of the digest, and bytes 32 and 63 lie in the
  // Keccak-256 half.
  for (std::size_t byte : {0u, 31u, 32u, 63u}) {
    SCOPED_TRACE("digest byte " + std::to_string(byte));
    MixedDigest changed = digest;
    changed[byte] ^= 0x01;
    EXPECT_FALSE(verify(good, changed, pub.get()));
  }
  EXPECT_FALSE(verify(good, digest, other.get()));
  EXPECT_FALSE(verify(good, digest, nullptr, &printed));
}

TEST_F(SignatureTest, KeyThatDoesNotImport) {
  std::vector<std::uint8_t> der = exportKey(key_, PK_PUBLIC | PK_STD);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> flipped = der;
  flipped[0] ^= 0xFF;
  // The cases are empty, too short, cut in half, and a first byte with every bit flipped; none of
  // them may import.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"garbage", {0x01, 0x02, 0x03}},
      {"truncated", std::vector<std::uint8_t>(der.begin(), der.begin() + static_cast<long>(der.size() / 2))},
      {"wrong tag", flipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    Rsa_key k = keyOrNull(loadDEREncodedPublicKey(c.bytes.data(), c.bytes.size()));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(k);
    // A log record: its timing prefix, then the text.
    EXPECT_NE(printed.find(" ERROR - unable to import public key.\n"), std::string::npos) << printed;
  }

  // A tail key field without a leading hex digit decodes to no bytes in the
  // buffer allocated for it: a real pointer with length 0, on which the
  // library aborted the process (found by fuzz_wrapper_sections).
  const std::uint8_t buffer[4] = {0x30, 0x82, 0x01, 0x22};
  testing::internal::CaptureStdout();
  // A real pointer with length 0 is stopped by the length check before rsa_import is reached.
  Rsa_key none = keyOrNull(loadDEREncodedPublicKey(buffer, 0));
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" ERROR - unable to import public key.\n"), std::string::npos);
  EXPECT_FALSE(none);
}

TEST_F(SignatureTest, ModulusTooSmallForTheSalt) {
  // 1024 bits = 128 bytes < 64 + 64 + 2.
  rsa_key small{};
  ASSERT_EQ(rsa_make_key(nullptr, find_prng("sprng"), 128, 65537, &small), CRYPT_OK);
  std::vector<std::uint8_t> der = exportKey(&small, PK_PUBLIC | PK_STD);
  rsa_free(&small);
  Rsa_key pub = keyOrNull(loadDEREncodedPublicKey(der.data(), der.size()));
  ASSERT_TRUE(pub);
  std::vector<std::uint8_t> sig(128, 0x5A);
  std::string printed;
  // The printed record shows that the library call itself failed. For a non-null key with a
  // modulus, that is the only path that prints it; a plain mismatch prints nothing.
  EXPECT_FALSE(verify(sig, *digestInPieces("x", 1), pub.get(), &printed));
  EXPECT_NE(printed.find("ERROR - signature verification failed.\n"), std::string::npos) << printed;
}

// verifyBytes and verifyFile accept what signBytes made, and nothing else:
// not a byte changed, not another key, not a signature cut short.
TEST_F(SignatureTest, VerifyBytesAndFileMatchSignBytes) {
  Rsa_key pub = publicOf(key_);
  Rsa_key other = publicOf(otherKey_);
  ASSERT_TRUE(pub && other);
  // More than one piece of the digest, so that the pieces are joined as the
  // signer joined them.
  std::vector<std::uint8_t> bytes((1u << 20) + 123);
  std::mt19937 rng(22);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  Result<std::vector<std::uint8_t>> signed_ = signBytes(key_, bytes.data(), bytes.size());
  ASSERT_TRUE(signed_) << signed_.status().describe();
  const std::vector<std::uint8_t> good = *signed_;
  // The same digest as an archive's check computes, verified the same way.
  EXPECT_TRUE(verify(good, *digestInPieces(std::string(bytes.begin(), bytes.end()), 4096), pub.get()));

  std::vector<std::uint8_t> tampered = bytes;
  // One bit of byte 524349 is flipped, which lies inside the first 1 MiB piece of the digest.
  tampered[bytes.size() / 2] ^= 0x01;
  const std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& data;
    const rsa_key* key;
    const std::vector<std::uint8_t>& signature;
    bool verifies;
  };
  const Case cases[] = {
      {"good", bytes, pub.get(), good, true},
      {"a byte changed", tampered, pub.get(), good, false},
      {"another key", bytes, other.get(), good, false},
      {"the signature cut short", bytes, pub.get(), cut, false},
      {"no key", bytes, nullptr, good, false},
  };
  const std::string dir = test::makeTempDir();
  ASSERT_NE(dir, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal records are captured and dropped, so they stay out of the test output.
    testing::internal::CaptureStdout();
    const Outcome fromBytes = verifyBytes(c.key, c.data.data(), c.data.size(), c.signature);
    const std::string file = dir + "/data";
    // The file is rewritten for each case, so verifyFile reads the same bytes that verifyBytes was
    // given.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
    const Outcome fromFile = verifyFile(c.key, file, c.signature);
    testing::internal::GetCapturedStdout();
    for (const Outcome& verified : {fromBytes, fromFile}) {
      EXPECT_EQ(verified.ok(), c.verifies) << verified.describe();
      if (!c.verifies) {
        // Every refusal here is kSignatureRefused, even with a null key, because the file reads
        // whole and only verifySignature can fail.
        EXPECT_EQ(verified.kind(), ErrorKind::kSignatureRefused) << verified.describe();
      }
    }
  }
  const Outcome missing = verifyFile(pub.get(), dir + "/missing", good);
  // A missing file fails at open, which verifyFile reports as kIo rather than as a refusal.
  EXPECT_EQ(missing.kind(), ErrorKind::kIo) << missing.describe();
  EXPECT_EQ(test::removeTree(dir), "");
}

// The digest an update server's manifest names archives by: the published
// SHA-256 vectors, read from files of every size around the read block.
TEST(Sha256OfFile, PublishedVectorsAndFilesThatAreNone) {
  const std::string dir = test::makeTempDir();
  ASSERT_NE(dir, "");
  const struct {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    const std::string file = dir + "/data";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    const Result<std::string> hex = sha256OfFile(file);
    ASSERT_TRUE(hex) << hex.status().describe();
    EXPECT_EQ(*hex, c.hex);
  }
  // This is a relative link to the data file, and O_NOFOLLOW makes opening it fail.
  ASSERT_EQ(symlink("data", (dir + "/link").c_str()), 0);
  // The missing path fails at open, the directory opens but is not a regular file, and the link is
  // refused by O_NOFOLLOW; all three give kIo.
  for (const std::string& none : {dir + "/missing", dir, dir + "/link"}) {
    SCOPED_TRACE(none);
    const Result<std::string> hex = sha256OfFile(none);
    ASSERT_FALSE(hex);
    EXPECT_EQ(hex.status().kind(), ErrorKind::kIo);
  }
  EXPECT_EQ(test::removeTree(dir), "");
}

}  // namespace
}  // namespace pellomar
