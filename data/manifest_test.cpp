// The signed manifest: written and read back, and every form a client must
// refuse (a changed or cut byte, no signature, another key, an expired or
// replayed one, a second entry, malformed pairs) refused with its kind.
#include "data/manifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/signing.h"
#include "data/archive_writer.h"
#include "data/codecs.h"
#include "data/server_files.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "util/log.h"

namespace pellomar {
namespace {

// Builds a component whose digest is 64 copies of `digit` and whose archive name comes from that
// digest, so it passes componentFault unless the digit is upper-case or the version is refused.
ManifestComponent component(const std::string& name, const std::string& version, char digit, std::uint64_t size) {
  const std::string sha(64, digit);
  return {name, version, archiveFileNameForDigest(sha), sha, size};
}

// A fixed time passed as the policy's now, so the expiry cases give the same result on every run.
constexpr std::int64_t kNow = 1800000000;

// The baseline every case changes in one place: serial 7, published 60 seconds before kNow,
// expiring 30 days after it, and the app alone.
Manifest goodManifest() {
  Manifest m;
  m.serial = 7;
  m.published = kNow - 60;
  m.expires = kNow + 30 * 86400;
  m.app = component("Demo App", "2", 'a', 12345);
  return m;
}

// Compares every field of two manifests, optional components included.
void expectSame(const Manifest& a, const Manifest& b) {
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.expires, b.expires);
  EXPECT_EQ(a.published, b.published);
  EXPECT_EQ(a.nextKeyHex, b.nextKeyHex);
  const std::pair<const std::optional<ManifestComponent>*, const std::optional<ManifestComponent>*> slots[] = {
      {&a.app, &b.app}, {&a.gu, &b.gu}, {&a.jre, &b.jre}};
  for (const auto& [x, y] : slots) {
    // ASSERT stops this helper when one side lacks a component, so the other side is never
    // dereferenced empty.
    ASSERT_EQ(x->has_value(), y->has_value());
    if (!*x) continue;
    EXPECT_EQ((*x)->name, (*y)->name);
    EXPECT_EQ((*x)->version, (*y)->version);
    EXPECT_EQ((*x)->archive, (*y)->archive);
    EXPECT_EQ((*x)->sha256, (*y)->sha256);
    EXPECT_EQ((*x)->size, (*y)->size);
  }
}

// The value of pair `name` in `c`, added when missing.
std::string& pair(VersionCarrier& c, const std::string& name) {
  // Returns a reference into c.extra, so a case can set an existing pair or create a new one with
  // a single assignment; the reference lasts only until extra changes again.
  for (auto& [n, v] : c.extra) {
    if (n == name) return v;
  }
  c.extra.emplace_back(name, "");
  return c.extra.back().second;
}

// Removes only the first pair of that name, and does nothing when there is none.
void removePair(VersionCarrier& c, const std::string& name) {
  for (auto it = c.extra.begin(); it != c.extra.end(); ++it) {
    if (it->first == name) {
      c.extra.erase(it);
      return;
    }
  }
}

// Each test gets a fresh temporary folder from TempDirTest and shares two signing keys that are
// made once per suite.
class ManifestTest : public test::TempDirTest {
 protected:
  static void SetUpTestSuite() {
    // Two distinct keys: key_ signs the good files and otherKey_ stands for a key the client does
    // not trust.
    Result<Rsa_key> key = makeSigningKey(2048);
    Result<Rsa_key> other = makeSigningKey(2048);
    // The test suite fails at once when either key cannot be made.
    ASSERT_TRUE(key && other) << key.status().describe() << other.status().describe();
    key_ = std::move(key).value();
    otherKey_ = std::move(other).value();
  }
  static void TearDownTestSuite() {
    // The keys are released when the suite ends.
    key_.reset();
    otherKey_.reset();
  }
  void SetUp() override {
    TempDirTest::SetUp();
    // The sweeps below read thousands of refused files: their records would
    // drown the test's output.
    setLogToStandardOutput(false);
  }
  void TearDown() override {
    // Logging to standard output is switched back on after each test.
    setLogToStandardOutput(true);
    TempDirTest::TearDown();
  }

  // Trusts key_ alone at kNow; the default highest serial of 0 accepts any serial.
  ManifestPolicy policy(std::uint64_t highest = 0) const { return {{key_.get()}, kNow, highest}; }

  // An archive holding `carrier` (and `extra` data entries), signed with
  // `key` when not null.
  std::string writeArchive(const std::string& name, const VersionCarrier& carrier, const rsa_key* key,
                           const std::vector<std::string>& extra = {}) {
    // The file lives in the test's temporary folder under `name`.
    const std::string file = path(name);
    Result<std::unique_ptr<ArchiveWriter>> writer = ArchiveWriter::create(file);
    EXPECT_TRUE(writer);
    // The path is returned even on failure, and the failed EXPECT has already been recorded.
    if (!writer) return file;
    Outcome written = (*writer)->addVersionCarrier(carrier);
    for (const std::string& entry : extra) {
      // Each extra name becomes a data entry, added only while every earlier step has succeeded.
      if (written) written = (*writer)->addData(entry, "data");
    }
    // A null key leaves the archive without a signature block, which the "no signature" cases
    // need.
    if (written && key != nullptr) written = (*writer)->sign(key);
    // finish runs even when an earlier step failed.
    const Outcome finished = (*writer)->finish();
    EXPECT_TRUE(written && finished) << written.describe() << finished.describe();
    return file;
  }

  static Rsa_key key_;
  static Rsa_key otherKey_;
};

Rsa_key ManifestTest::key_;
Rsa_key ManifestTest::otherKey_;

// Writes and reads back three manifests: the app alone, every kind with a next key, and the
// largest serial and expiry the format allows.
TEST_F(ManifestTest, RoundTrip) {
  Manifest full = goodManifest();
  full.gu = component("Pellomar", "10203", 'b', 99);
  // A size of UINT64_MAX must survive std::to_string and parseCanonical unchanged.
  full.jre = component("demojre", "17", 'c', UINT64_MAX);
  // Even-length hex is all the manifest checks of a next key; it is never parsed as a key.
  full.nextKeyHex = "30820122300d06092a864886f70d01010105000382010f00";
  Manifest largest = goodManifest();
  largest.serial = kMaxManifestSerial;
  // The expiry at INT64_MAX still reads back, and it is not expired at kNow.
  largest.expires = INT64_MAX;
  const std::pair<const char*, Manifest> cases[] = {{"application alone", goodManifest()},
                                                    {"every component and a next key", full},
                                                    {"largest numbers", largest}};
  for (const auto& [name, m] : cases) {
    SCOPED_TRACE(name);
    // Every case writes the same path, which writeManifestFile truncates each time.
    const std::string file = path("PellomarManifest");
    ASSERT_TRUE(writeManifestFile(file, m, key_.get()));
    Result<CheckedManifest> back = readManifest(file, policy());
    ASSERT_TRUE(back) << back.status().describe();
    // With a single trusted key, the index that verified is always 0.
    EXPECT_EQ(back->keyIndex, 0u);
    expectSame(back->manifest, m);
  }
}

// Pins down the exact pairs and their order: expires, published, then the app's five fields in
// kFieldNames order.
TEST_F(ManifestTest, TheCarrierIsTheComponentEntryWithItsPairs) {
  Result<VersionCarrier> c = manifestCarrier(goodManifest());
  ASSERT_TRUE(c) << c.status().describe();
  EXPECT_EQ(c->identity.name, "PellomarManifest");
  EXPECT_EQ(c->identity.version, "7");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"expires", std::to_string(kNow + 30 * 86400)},
      {"published", std::to_string(kNow - 60)},
      {"app.name", "Demo App"},
      {"app.version", "2"},
      {"app.archive", std::string(64, 'a') + ".p2.l2"},
      {"app.size", "12345"},
      {"app.sha256", std::string(64, 'a')}};
  EXPECT_EQ(c->extra, expected);
}

// A 4096-bit key's DER is longer than one pair holds: it is split into two
// pieces and joined back in order.
TEST_F(ManifestTest, NextKeyOfA4096BitKeyIsSplitAndJoined) {
  // A fresh 4096-bit key gives DER whose hex is longer than one piece.
  Result<Rsa_key> big = makeSigningKey(4096);
  ASSERT_TRUE(big) << big.status().describe();
  Result<std::vector<std::uint8_t>> der = exportPublicKey(big->get());
  ASSERT_TRUE(der);
  Manifest m = goodManifest();
  m.nextKeyHex = bytesToHex(der->data(), der->size());
  // The hex must be longer than one piece, or the split would not be exercised.
  ASSERT_GT(m.nextKeyHex.size(), kNextKeyPieceLength);
  Result<VersionCarrier> c = manifestCarrier(m);
  ASSERT_TRUE(c) << c.status().describe();
  EXPECT_EQ(pair(*c, "next_key.1"), m.nextKeyHex.substr(0, kNextKeyPieceLength));
  // next_key.2 holding all the rest shows the key needs exactly two pieces.
  EXPECT_EQ(pair(*c, "next_key.2"), m.nextKeyHex.substr(kNextKeyPieceLength));

  const std::string file = path("PellomarManifest");
  ASSERT_TRUE(writeManifestFile(file, m, key_.get()));
  Result<CheckedManifest> back = readManifest(file, policy());
  ASSERT_TRUE(back) << back.status().describe();
  EXPECT_EQ(back->manifest.nextKeyHex, m.nextKeyHex);
  // The buffer holds half the hex plus one byte and is cut to the count hexToBytes returns.
  std::vector<std::uint8_t> bytes(back->manifest.nextKeyHex.size() / 2 + 1);
  bytes.resize(hexToBytes(bytes.data(), bytes.size(), back->manifest.nextKeyHex));
  // The joined text decodes to a public key that loads again.
  EXPECT_TRUE(loadDEREncodedPublicKey(bytes.data(), bytes.size()));

  // The pieces come back in the order of their numbers, not of the pairs.
  std::swap(c->extra[c->extra.size() - 1], c->extra[c->extra.size() - 2]);
  Result<Manifest> swapped = manifestFromCarrier(*c);
  ASSERT_TRUE(swapped) << swapped.status().describe();
  EXPECT_EQ(swapped->nextKeyHex, m.nextKeyHex);
}

// Each case breaks one field of the baseline; manifestCarrier must refuse it with the given kind,
// and writeManifestFile must refuse it as well.
TEST_F(ManifestTest, WriterRefusesWhatWouldNotReadBack) {
  struct Case {
    const char* name;
    std::function<void(Manifest&)> change;
    ErrorKind kind;
  };
  // All cases are kCorrupt except the 30000-character key, which is valid even hex in 30 pieces
  // and is refused only when the carrier is encoded, as kTooLarge.
  const std::vector<Case> cases = {
      {"serial 0", [](Manifest& m) { m.serial = 0; }, ErrorKind::kCorrupt},
      {"serial beyond 2^53", [](Manifest& m) { m.serial = kMaxManifestSerial + 1; }, ErrorKind::kCorrupt},
      {"negative expiry", [](Manifest& m) { m.expires = -1; }, ErrorKind::kCorrupt},
      {"no application", [](Manifest& m) { m.app.reset(); }, ErrorKind::kCorrupt},
      {"upper-case digest", [](Manifest& m) { m.app = component("App", "2", 'A', 1); }, ErrorKind::kCorrupt},
      {"archive not named by its digest", [](Manifest& m) { m.app->archive = "app.p2.l2"; }, ErrorKind::kCorrupt},
      {"dotted version", [](Manifest& m) { m.jre = component("jre", "1.8", 'c', 1); }, ErrorKind::kCorrupt},
      {"empty name", [](Manifest& m) { m.gu = component("", "3", 'c', 1); }, ErrorKind::kCorrupt},
      {"name with a slash", [](Manifest& m) { m.app->name = "../App"; }, ErrorKind::kCorrupt},
      {"empty archive", [](Manifest& m) { m.app->size = 0; }, ErrorKind::kCorrupt},
      {"next key not hex", [](Manifest& m) { m.nextKeyHex = "30zz"; }, ErrorKind::kCorrupt},
      {"next key of half a byte", [](Manifest& m) { m.nextKeyHex = "308"; }, ErrorKind::kCorrupt},
      {"next key beyond the entry's pairs", [](Manifest& m) { m.nextKeyHex = std::string(30000, 'a'); },
       ErrorKind::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = goodManifest();
    c.change(m);
    Result<VersionCarrier> carrier = manifestCarrier(m);
    // ASSERT stops at the first case that is wrongly accepted.
    ASSERT_FALSE(carrier);
    EXPECT_EQ(carrier.status().kind(), c.kind) << carrier.status().describe();
    // The same path serves every case, because each write is refused.
    const std::string file = path("refused");
    EXPECT_FALSE(writeManifestFile(file, m, key_.get()));
  }
  // A missing private key is reported as kUnsupported, whatever the manifest holds.
  EXPECT_EQ(writeManifestFile(path("unsigned"), goodManifest(), nullptr).kind(), ErrorKind::kUnsupported);
}

// Each case changes one pair of a valid carrier; manifestFromCarrier must refuse it as kCorrupt
// with a detail, and so must readManifest of a signed file holding it.
TEST_F(ManifestTest, MalformedPairsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(VersionCarrier&)> change;
  };
  // A valid digest, kept by the case that only moves its archive into another folder.
  const std::string sha(64, 'a');
  const std::vector<Case> cases = {
      {"another component", [](VersionCarrier& c) { c.identity.name = "Pellomar"; }},
      {"serial 0", [](VersionCarrier& c) { c.identity.version = "0"; }},
      {"serial with a leading zero", [](VersionCarrier& c) { c.identity.version = "07"; }},
      {"serial beyond 2^53", [](VersionCarrier& c) { c.identity.version = "9007199254740993"; }},
      {"serial not a number", [](VersionCarrier& c) { c.identity.version = "7a"; }},
      {"no expires", [](VersionCarrier& c) { removePair(c, "expires"); }},
      {"no published", [](VersionCarrier& c) { removePair(c, "published"); }},
      {"negative expires", [](VersionCarrier& c) { pair(c, "expires") = "-1"; }},
      {"expires with a sign", [](VersionCarrier& c) { pair(c, "expires") = "+5"; }},
      {"expires beyond 64 bits", [](VersionCarrier& c) { pair(c, "expires") = "9223372036854775808"; }},
      {"expires as an exponent", [](VersionCarrier& c) { pair(c, "expires") = "1e10"; }},
      {"empty published", [](VersionCarrier& c) { pair(c, "published") = ""; }},
      {"repeated pair", [](VersionCarrier& c) { c.extra.emplace_back("expires", "5"); }},
      {"unknown pair", [](VersionCarrier& c) { pair(c, "channel") = "beta"; }},
      {"unknown field of a component", [](VersionCarrier& c) { pair(c, "app.colour") = "red"; }},
      {"unknown kind", [](VersionCarrier& c) { pair(c, "docs.name") = "x"; }},
      {"no application", [](VersionCarrier& c) {
         // Removing all five app pairs leaves no app at all, rather than an app with fields
         // missing.
         for (const char* f : {"app.name", "app.version", "app.archive", "app.size", "app.sha256"}) removePair(c, f);
       }},
      {"component without its size", [](VersionCarrier& c) { removePair(c, "app.size"); }},
      {"component with only a name", [](VersionCarrier& c) { pair(c, "gu.name") = "Pellomar"; }},
      {"upper-case digest", [](VersionCarrier& c) {
         // The archive is changed together with the digest so that it still matches, leaving the
         // case of the digits as the only fault.
         pair(c, "app.sha256") = std::string(64, 'A');
         pair(c, "app.archive") = std::string(64, 'A') + ".p2.l2";
       }},
      {"short digest", [](VersionCarrier& c) {
         // Here too the archive follows the digest, so only the 63-digit length is at fault.
         pair(c, "app.sha256") = std::string(63, 'a');
         pair(c, "app.archive") = std::string(63, 'a') + ".p2.l2";
       }},
      {"archive in another folder", [&sha](VersionCarrier& c) { pair(c, "app.archive") = "../" + sha + ".p2.l2"; }},
      {"archive of another digest", [](VersionCarrier& c) {
         // A well-formed archive name, but one derived from another digest.
         pair(c, "app.archive") = std::string(64, 'b') + ".p2.l2";
       }},
      {"size 0", [](VersionCarrier& c) { pair(c, "app.size") = "0"; }},
      {"negative size", [](VersionCarrier& c) { pair(c, "app.size") = "-1"; }},
      {"size beyond 64 bits", [](VersionCarrier& c) { pair(c, "app.size") = "18446744073709551616"; }},
      {"size with a blank", [](VersionCarrier& c) { pair(c, "app.size") = "12 "; }},
      {"dotted version", [](VersionCarrier& c) { pair(c, "app.version") = "1.2"; }},
      {"version beyond 32 bits", [](VersionCarrier& c) { pair(c, "app.version") = "2147483648"; }},
      {"empty name", [](VersionCarrier& c) { pair(c, "app.name") = ""; }},
      {"name with a slash", [](VersionCarrier& c) { pair(c, "app.name") = "a/b"; }},
      {"next key from its second piece", [](VersionCarrier& c) { pair(c, "next_key.2") = "3082"; }},
      {"next key with a gap", [](VersionCarrier& c) {
         // Pieces 1 and 3 without 2: the join stops at the gap.
         pair(c, "next_key.1") = "3082";
         pair(c, "next_key.3") = "3082";
       }},
      {"next key piece 0", [](VersionCarrier& c) { pair(c, "next_key.0") = "3082"; }},
      {"next key piece 01", [](VersionCarrier& c) { pair(c, "next_key.01") = "3082"; }},
      {"next key piece without a number", [](VersionCarrier& c) { pair(c, "next_key.") = "3082"; }},
      {"empty next key piece", [](VersionCarrier& c) { pair(c, "next_key.1") = ""; }},
      {"next key piece too long", [](VersionCarrier& c) {
         // 1002 characters of even-length hex, so only the piece length is at fault.
         pair(c, "next_key.1") = std::string(kNextKeyPieceLength + 2, 'a');
       }},
      {"next key not hex", [](VersionCarrier& c) { pair(c, "next_key.1") = "30 82"; }},
      {"next key of half a byte", [](VersionCarrier& c) { pair(c, "next_key.1") = "308"; }},
  };
  // The baseline must itself read back, so each refusal below comes from its own change alone.
  const Result<VersionCarrier> good = manifestCarrier(goodManifest());
  ASSERT_TRUE(good);
  ASSERT_TRUE(manifestFromCarrier(*good));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy of the valid carrier.
    VersionCarrier changed = *good;
    c.change(changed);
    const Result<Manifest> m = manifestFromCarrier(changed);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.status().kind(), ErrorKind::kCorrupt) << m.status().describe();
    // A refusal must always say why.
    EXPECT_FALSE(m.status().detail().empty());
    // Signed as it is, the file is refused for the same reason.
    if (encodeVersionCarrier(changed)) {
      // The signature verifies, so the kCorrupt must come from the pairs themselves.
      const Result<CheckedManifest> read = readManifest(writeArchive("malformed", changed, key_.get()), policy());
      ASSERT_FALSE(read);
      EXPECT_EQ(read.status().kind(), ErrorKind::kCorrupt) << read.status().describe();
    }
  }
}

TEST_F(ManifestTest, ClientRefusesWhatItMustNotTrust) {
  const Result<VersionCarrier> good = manifestCarrier(goodManifest());
  ASSERT_TRUE(good);
  // A valid carrier under another component name, for the "another component" case.
  VersionCarrier library = *good;
  library.identity = {"Pellomar", "7"};
  struct Case {
    const char* name;
    // Builds the file for a case and returns its path.
    std::function<std::string()> make;  // the file
    ManifestPolicy policy;
    ErrorKind kind;
    // The detail must begin with this text.
    const char* detailStart;
  };
  const std::vector<Case> cases = {
      {"no signature", [&] { return writeArchive("unsigned", *good, nullptr); }, policy(), ErrorKind::kSignatureRefused,
       "it carries no signature"},
      {"another key", [&] { return writeArchive("other", *good, otherKey_.get()); }, policy(),
       ErrorKind::kSignatureRefused, "its signature verifies against none"},
      {"no key accepted", [&] { return writeArchive("signed", *good, key_.get()); }, {{}, kNow, 0},
       ErrorKind::kSignatureRefused, "there is no key"},
      {"a null key never passes an unsigned one", [&] { return writeArchive("unsigned", *good, nullptr); },
       {{nullptr}, kNow, 0}, ErrorKind::kSignatureRefused, "it carries no signature"},
      {"a null key never passes a signed one", [&] { return writeArchive("signed", *good, key_.get()); },
       {{nullptr}, kNow, 0}, ErrorKind::kSignatureRefused, "its signature verifies against none"},
      {"expired", [&] { return writeArchive("signed", *good, key_.get()); },
       {{key_.get()}, goodManifest().expires + 1, 0}, ErrorKind::kSignatureRefused, "expired"},
      {"lower serial", [&] { return writeArchive("signed", *good, key_.get()); }, policy(8),
       ErrorKind::kSignatureRefused, "replayed"},
      {"a second entry", [&] { return writeArchive("second", *good, key_.get(), {"extra.txt"}); }, policy(),
       ErrorKind::kCorrupt, "it holds 2 entries"},
      {"another component", [&] { return writeArchive("library", library, key_.get()); }, policy(),
       ErrorKind::kCorrupt, "the component entry names 'Pellomar'"},
      {"bytes after the signature",
       [&] {
         const std::string file = writeArchive("signed", *good, key_.get());
         // One byte appended after the signature block.
         test::writeFile(file, test::readFile(file) + "x");
         return file;
       },
       policy(), ErrorKind::kCorrupt, "its signature block does not end the file"},
      {"larger than a manifest can be",
       [&] {
         const std::string file = path("large");
         // One byte over kMaxManifestBytes, 65537, refused for its size before it is ever parsed.
         test::writeFile(file, std::string(kMaxManifestBytes + 1, 'x'));
         return file;
       },
       policy(), ErrorKind::kTooLarge, "it holds 65537 bytes"},
      {"missing", [&] { return path("missing"); }, policy(), ErrorKind::kNotFound, "cannot open it"},
      {"the last terminator missing",
       [&] {
         const std::string file = writeArchive("signed", *good, key_.get());
         const std::string bytes = test::readFile(file);
         // Dropping the final byte must be caught by the end-of-file check rather than read as a
         // complete block.
         test::writeFile(file, bytes.substr(0, bytes.size() - 1));
         return file;
       },
       policy(), ErrorKind::kCorrupt, "its signature block does not end the file"},
      {"a folder",
       [&] {
         const std::string folder = path("folder");
         // A folder at the path, which passes the open but fails the plain-file check.
         mkdir(folder.c_str(), 0700);
         return folder;
       },
       policy(), ErrorKind::kCorrupt, "it is not a plain file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.make();
    const Result<CheckedManifest> read = readManifest(file, c.policy);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.status().kind(), c.kind) << read.status().describe();
    // rfind from position 0 only matches at the very start, so this checks that the detail begins
    // with detailStart.
    EXPECT_EQ(read.status().detail().rfind(c.detailStart, 0), 0u) << read.status().detail();
  }
}

// One file, read under policies that must all accept it: a serial equal to or above the highest
// seen, a time equal to expires, and key_ at any place in the list.
TEST_F(ManifestTest, ClientAcceptsTheSameOrANewerOneSignedByAnyKeyItTrusts) {
  const std::string file = path("PellomarManifest");
  ASSERT_TRUE(writeManifestFile(file, goodManifest(), key_.get()));
  struct Case {
    const char* name;
    ManifestPolicy policy;
    std::size_t keyIndex;
  };
  const std::vector<Case> cases = {
      {"first time", {{key_.get()}, kNow, 0}, 0},
      {"the same serial again", {{key_.get()}, kNow, 7}, 0},
      {"a newer serial", {{key_.get()}, kNow, 6}, 0},
      {"the last second before it expires", {{key_.get()}, goodManifest().expires, 0}, 0},
      {"the second of two keys", {{otherKey_.get(), key_.get()}, kNow, 0}, 1},
      {"after a null key", {{nullptr, key_.get()}, kNow, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<CheckedManifest> read = readManifest(file, c.policy);
    ASSERT_TRUE(read) << read.status().describe();
    EXPECT_EQ(read->keyIndex, c.keyIndex);
    // The serial read back is the baseline's 7 in every case.
    EXPECT_EQ(read->manifest.serial, 7u);
  }
}

// Every changed byte, anywhere in the file, and every shorter prefix are
// refused: nothing of a manifest is taken unsigned.
TEST_F(ManifestTest, EveryChangedByteAndEveryPrefixIsRefused) {
  // The gu component adds more pairs, so more bytes of the file carry meaning.
  Manifest m = goodManifest();
  m.gu = component("Pellomar", "10203", 'b', 99);
  const std::string file = path("PellomarManifest");
  ASSERT_TRUE(writeManifestFile(file, m, key_.get()));
  const std::string bytes = test::readFile(file);
  const std::string changed = path("changed");
  // For every offset the file is tried with the lowest bit flipped and with the top bit flipped,
  // then cut to its first i bytes, which covers every proper prefix from empty upward.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (const int flip : {0x01, 0x80}) {
      std::string tampered = bytes;
      // XOR on the unsigned value flips exactly one bit of the byte.
      tampered[i] = static_cast<char>(static_cast<unsigned char>(tampered[i]) ^ flip);
      test::writeFile(changed, tampered);
      const Result<CheckedManifest> read = readManifest(changed, policy());
      EXPECT_FALSE(read) << "byte " << i << " ^ " << flip << " was accepted";
    }
    test::writeFile(changed, bytes.substr(0, i));
    // The prefix shorter than the whole file must never be accepted.
    EXPECT_FALSE(readManifest(changed, policy())) << "the first " << i << " bytes were accepted";
  }
}

TEST_F(ManifestTest, RefusalsAndAcceptanceAreLogged) {
  const std::string log = path("log");
  FILE* logFile = std::fopen(log.c_str(), "w");
  ASSERT_NE(logFile, nullptr);
  // Log records go to a file here, so this test can read them back.
  setFileToLogTo(logFile);
  const std::string file = path("PellomarManifest");
  ASSERT_TRUE(writeManifestFile(file, goodManifest(), key_.get()));
  EXPECT_TRUE(readManifest(file, policy()));
  // The same file under policy(9) is a replay, because its serial is 7.
  EXPECT_FALSE(readManifest(file, policy(9)));
  // Logging is pointed away from the file before the file is closed.
  setFileToLogTo(nullptr);
  std::fclose(logFile);
  const std::string text = test::readFile(log);
  // The accepted record names the serial, the expiry and the key counted from 1.
  EXPECT_NE(text.find("[Manifest] Accepted the manifest " + file + ": serial 7, expires at " +
                      std::to_string(goodManifest().expires) + ", signed with key 1 of 1\n"),
            std::string::npos)
      << text;
  // The refusal record carries the kind's name in parentheses and the detail readManifest
  // returned.
  EXPECT_NE(text.find("[Manifest] Refused the manifest " + file +
                      " (signature refused): replayed: its serial 7 is lower than 9, already seen\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace pellomar
