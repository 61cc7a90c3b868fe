/*
 * Checks sha256OfOpenFile against published vectors, both for whole files and for ranges of them,
 * and checks sha256OfFile wherever the range is the whole file.
 */
#include "crypto/file_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/files.h"
#include "testing/temp_dir.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

class Sha256OfFileTest : public test::TempDirTest {};

// The published vectors (FIPS 180-2), the longest one spanning reads; a range
// shorter than the file takes only its bytes, one beyond it fails.
TEST_F(Sha256OfFileTest, PublishedVectorsAndRanges) {
  struct Case {
    std::string bytes;
    std::uint64_t length;
    std::string digest;  // empty: fails
  };
  const std::string million(1000000, 'a');
  // The "abcdef" case hashes only its first 3 bytes, so it must give the "abc" digest. "abc" with
  // length 4 asks past end of file, where pread returns 0 and the read fails.
  const Case cases[] = {
      {"", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 56,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, million.size(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"abcdef", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes, length " + std::to_string(c.length));
    test::writeFile(path("f"), c.bytes);
    UniqueFd fd(::open(path("f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    const Result<std::string> digest = sha256OfOpenFile(fd.get(), c.length);
    if (c.digest.empty()) {
      EXPECT_FALSE(digest);
      continue;
    }
    ASSERT_TRUE(digest) << digest.status().describe();
    EXPECT_EQ(*digest, c.digest);
    // sha256OfFile takes its length from fstat, so it is compared only where the case's range
    // covers the whole file.
    if (c.length == c.bytes.size()) {
      const Result<std::string> whole = sha256OfFile(path("f"));
      ASSERT_TRUE(whole) << whole.status().describe();
      EXPECT_EQ(*whole, c.digest);
    }
  }
}

}  // namespace
}  // namespace pellomar
