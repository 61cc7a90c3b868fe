// Known answers of the "mixed" hash through the crypto library's registry, as
// the signature code reaches it: SHA-256 of the message followed by its
// Keccak-256 (the original 0x01 padding, not SHA3-256's 0x06). The expected
// digests were computed apart from this code, with Python's hashlib.sha256
// and pycryptodome's Keccak (digest_bits=256).
#include "hashes/mixedhash/mixed_desc.h"

#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "testing/bytes.h"

namespace pellomar {
namespace {

// The registered descriptor; find_hash's index, as the signature code uses it.
const ltc_hash_descriptor* registeredMixed() {
  if (register_hash(&mixed_desc) == -1) return nullptr;
  const int index = find_hash("mixed");
  return index < 0 ? nullptr : &hash_descriptor[index];
}

// The digest of `message` fed through init, process (in pieces of the sizes
// in `pieces`, cycled; the whole message at once when empty) and done.
std::string mixedDigest(const ltc_hash_descriptor& mixed, const std::string& message,
                        const std::vector<std::size_t>& pieces = {}) {
  hash_state state;
  std::vector<unsigned char> out(mixed.hashsize);
  EXPECT_EQ(mixed.init(&state), CRYPT_OK);
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t done = 0;
  for (std::size_t piece = 0; done < message.size(); ++piece) {
    const std::size_t size =
        pieces.empty() ? message.size() : std::min(pieces[piece % pieces.size()], message.size() - done);
    EXPECT_EQ(mixed.process(&state, bytes + done, size), CRYPT_OK);
    done += size;
  }
  EXPECT_EQ(mixed.done(&state, out.data()), CRYPT_OK);
  return test::hexOf(out);
}

TEST(MixedHash, KnownAnswersThroughTheRegistry) {
  const ltc_hash_descriptor* mixed = registeredMixed();
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(std::string(mixed->name), "mixed");
  ASSERT_EQ(mixed->hashsize, 64u);

  struct Case {
    const char* name;
    std::string message;
    const char* digest;  // SHA-256, then Keccak-256
  };
  const Case cases[] = {
      {"empty", "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
       "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"abc", "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
       "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {"200 times 'a'", std::string(200, 'a'),
       "c2a908d98f5df987ade41b5fce213067efbcc21ef2240212a41e54b5e7c28ae5"
       "96ea54061def936c4be90b518992fdc6f12f535068a256229aca54267b4d084d"},
      {"1,000,000 times 'a'", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"
       "fadae6b49f129bbb812be8407b7b2894f34aecf6dbd1f9b0f0c7e9853098fc96"},
  };
  // Pieces around both block sizes: SHA-256's 64 bytes and Keccak-256's
  // 136-byte rate.
  const std::vector<std::size_t> pieces = {1, 63, 64, 65, 135, 136, 137, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mixedDigest(*mixed, c.message), c.digest);
    EXPECT_EQ(mixedDigest(*mixed, c.message, pieces), c.digest) << "fed in pieces";
  }
}

}  // namespace
}  // namespace pellomar
