// The vendor's signing key, made and used with pellomar-wrap, and the key as
// the extractor imports it from a wrapper's tail.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "crypto/signature.h"
#include "data/codecs.h"
#include "tests/e2e/harness.h"

namespace pellomar::e2e {
namespace {


// Fixture whose keygen helper makes a fresh vendor key pair in the test folder; each test calls it
// first.
class SigningTest : public E2eTest {
 protected:
  // The ASSERT_EQ on the tool's status ends only this helper, not the calling test, so a failed
  // keygen shows up as this failure followed by the test's own failures.
  void keygen(int bits = 2048) {
    ProcessResult r = runProcess({wrapToolPath(), "keygen", "--private-key", path("vendor.key"),
                                  "--public-key", path("vendor.pub"), "--bits", std::to_string(bits)});
    ASSERT_EQ(r.status, 0) << r.output;
  }
};

TEST_F(SigningTest, KeygenKeepsThePrivateKeyPrivateAndNeverOverwritesIt) {
  keygen();
  struct stat st {};
  ASSERT_EQ(stat(path("vendor.key").c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so the private key must be readable and writable
  // by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string before = readFile(path("vendor.key"));
  ProcessResult again = runProcess({wrapToolPath(), "keygen", "--private-key", path("vendor.key"),
                                    "--public-key", path("other.pub")});
  // The second keygen writes its public key elsewhere, so only the existing private key collides;
  // the tool must refuse with status 1 and leave that key's bytes unchanged.
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(contains(again.output, "cannot create " + path("vendor.key"))) << again.output;
  EXPECT_EQ(readFile(path("vendor.key")), before);

  // A 1024-bit request must also be refused with status 1.
  ProcessResult tooSmall = runProcess({wrapToolPath(), "keygen", "--private-key", path("small.key"),
                                       "--public-key", path("small.pub"), "--bits", "1024"});
  EXPECT_EQ(tooSmall.status, 1);
  EXPECT_TRUE(contains(tooSmall.output, "130 bytes")) << tooSmall.output;
}

TEST_F(SigningTest, SignedRangeVerifiesAndTamperingDoesNot) {
  keygen();
  std::string data(200000, 'a');
  // The pattern i*31 % 251 makes neighbouring bytes differ (byte 1 is 31, byte 9 is 28), so
  // shifting the range by one byte changes the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  writeFile(path("archive.bin"), data);
  // Signs only bytes 100 to 150099 of the file, not the whole file.
  ProcessResult r = runProcess({wrapToolPath(), "sign", "--private-key", path("vendor.key"), "--input",
                                path("archive.bin"), "--offset", "100", "--length", "150000", "-o",
                                path("archive.sig")});
  ASSERT_EQ(r.status, 0) << r.output;

  std::string hex = readFile(path("vendor.pub"));
  // The public key file's first line is the DER key in hex; the buffer is resized to the byte
  // count hexToBytes returns.
  hex = hex.substr(0, hex.find('\n'));
  std::vector<std::uint8_t> der(hex.size() / 2 + 2);
  der.resize(hexToBytes(der.data(), der.size(), hex));
  Result<Rsa_key> imported = loadDEREncodedPublicKey(der.data(), der.size());
  ASSERT_TRUE(imported) << imported.status().describe();
  const Rsa_key& key = *imported;
  std::string sigText = readFile(path("archive.sig"));
  std::vector<std::uint8_t> sig(sigText.begin(), sigText.end());
  // 256 bytes matches a 2048-bit RSA modulus (2048 / 8).
  EXPECT_EQ(sig.size(), 256u);

  // Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void return and this
  // lambda returns the digest.
  auto digestOf = [](const std::string& bytes) {
    Hash_state state;
    EXPECT_TRUE(initHash(&state).ok());
    EXPECT_TRUE(updateHash(&state, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()).ok());
    return doFinal(&state).value();
  };
  testing::internal::CaptureStdout();
  EXPECT_TRUE(verifySignature(sig.data(), sig.size(), digestOf(data.substr(100, 150000)), key.get()).ok());
  std::string tampered = data.substr(100, 150000);
  // Flips one bit of file byte 77877, inside the signed range.
  tampered[77777] ^= 0x10;
  EXPECT_EQ(verifySignature(sig.data(), sig.size(), digestOf(tampered), key.get()).kind(), ErrorKind::kSignatureRefused);
  // A range starting one byte later only has to fail, with no particular error kind.
  EXPECT_FALSE(verifySignature(sig.data(), sig.size(), digestOf(data.substr(101, 150000)), key.get()).ok());
  testing::internal::GetCapturedStdout();
}

TEST_F(SigningTest, ExtractorImportsTheTailKey) {
  keygen();
  buildWrapper(path("app.wrap"), {"--app-name", "Demo", "--public-key", path("vendor.pub")});
  ProcessResult r = runWrapper(path("app.wrap"));
  std::string hex = readFile(path("vendor.pub"));
  hex = hex.substr(0, hex.find('\n'));
  // The extractor reports the DER length in bytes, which is half the hex line's length.
  EXPECT_TRUE(contains(r.output, "[Extractor] Processed public key of length " + std::to_string(hex.size() / 2) + "\n"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "[Extractor] Public Key: "));
  EXPECT_FALSE(contains(r.output, "[Extractor] Public Key: 00000000\n"));
  EXPECT_FALSE(contains(r.output, "unable to import"));

  // A key text that is hex but no key: the run goes on without a key.
  buildWrapper(path("bad.wrap"), {"--app-name", "Demo", "--public-key-hex", "30820122deadbeef"});
  r = runWrapper(path("bad.wrap"));
  EXPECT_TRUE(contains(r.output, "ERROR - unable to import public key.\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "[Extractor] Public Key: 00000000\n"));
}

}  // namespace
}  // namespace pellomar::e2e
