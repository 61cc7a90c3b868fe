/*
 * Exercises the archive readers end to end on real files in a temporary folder for each test.
 * Archives are built with ArchiveWriter, or assembled byte by byte with rawEntry and
 * signedArchive, and then handed either to extractArchive (through the fixture's extract, which
 * captures stdout so records can be searched) or to extractArchiveFileIgnoreSignature, one entry
 * at a time, from an in-memory ByteStream. The two RSA key pairs are made once for the suite;
 * SetUp gives each test freshly imported public halves and an empty target under dir_. Many tests
 * run a table of cases that compare the returned ErrorKind, a substring of the log and the target
 * tree from listTree. Tests that change the umask or the file size limit restore them before
 * asserting.
 */
#include "data/archive_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crypto/signing.h"
#include "data/archive_tools.h"
#include "data/archive_writer.h"
#include "data/codecs.h"
#include "data/field_writer.h"
#include "data/version_carrier.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "util/file_ops.h"

namespace pellomar {
namespace {

// access follows symbolic links, so a link whose target is missing reads as absent.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The real LZMA tool (or another program) at `lzma` as the only helper.
ArchiveTools lzmaOnly(const std::string& lzma) { return helperProgramTools(lzma.c_str(), nullptr); }

// What the archives here are signed as, and installed as.
const ComponentIdentity kComponent{"Pellomar", "5"};

// Every file below `root` with its content, keyed by relative path ("/" ends
// folder names).
std::map<std::string, std::string> listTree(const std::string& root, const std::string& prefix = "") {
  // Each call lists root/prefix and merges in its subfolders' maps, so the result is flat and,
  // being a std::map, ordered by path.
  std::map<std::string, std::string> out;
  // A folder that cannot be opened yields an empty map, which the tests read as nothing written;
  // the unique_ptr closes the handle on every return.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir((root + "/" + prefix).c_str()), closedir);
  if (!dir) return out;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    // Skipping the self and parent entries keeps the recursion from walking the same folder
    // forever.
    if (name == "." || name == "..") continue;
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    // lstat rather than stat: a symbolic link is never taken for a folder, so a link to a folder
    // outside the root is not walked.
    lstat((root + "/" + rel).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      // A folder's key ends in "/" and has empty content, so an empty folder still shows and is
      // told apart from a file of the same name: a tree with folder a and file a/x gives keys "a/"
      // and "a/x".
      out[rel + "/"] = "";
      // The recursive call takes rel as its prefix, so its keys are already full relative paths
      // and merge without rewriting.
      auto sub = listTree(root, rel);
      out.insert(sub.begin(), sub.end());
    } else {
      out[rel] = test::readFile(root + "/" + rel);
    }
  }
  return out;
}

// TempDirTest gives each test its own folder dir_, which holds the archives the test builds, with
// the extraction target one level down at dir_/target. A path that climbs out of the target
// therefore lands in dir_, where the tests look for it.
class ArchiveReaderTest : public test::TempDirTest {
 protected:
  // Runs once for the suite: privateKey_ signs every archive, and otherPrivateKey_ supplies a
  // public key that verifies nothing this suite signs.
  static void SetUpTestSuite() {
    keyDir_ = test::makeTempDir();
    ASSERT_NE(keyDir_, "");
    Result<Rsa_key> key = makeSigningKey(2048);
    Result<Rsa_key> other = makeSigningKey(2048);
    ASSERT_TRUE(key && other) << key.status().describe() << other.status().describe();
    privateKey_ = std::move(key).value();
    otherPrivateKey_ = std::move(other).value();
  }
  static void TearDownTestSuite() { EXPECT_EQ(test::removeTree(keyDir_), ""); }

  // The base SetUp must run first because it makes dir_; after a fatal failure there, target_ is
  // not made under a folder that may not exist.
  void SetUp() override {
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    target_ = dir_ + "/target";
    ASSERT_EQ(mkdir(target_.c_str(), 0755), 0);
    // The public keys are imported anew for each test from the shared private keys.
    publicKey_ = publicOf(privateKey_.get());
    otherPublicKey_ = publicOf(otherPrivateKey_.get());
    // publicOf returns null after recording a failure. This assertion stops the test before an
    // extraction runs with a null key, which would quietly take the no-key path.
    ASSERT_TRUE(publicKey_ && otherPublicKey_);
  }
  // The public half of a key pair as the extractor gets it: DER imported
  // with loadDEREncodedPublicKey, like the key of a wrapper's tail.
  static Rsa_key publicOf(const rsa_key* pair) {
    Result<std::vector<std::uint8_t>> der = exportPublicKey(pair);
    EXPECT_TRUE(der) << der.status().describe();
    // The EXPECT has already recorded why; returning null lets SetUp's assertion stop the test.
    if (!der) return nullptr;
    Result<Rsa_key> key = loadDEREncodedPublicKey(der->data(), der->size());
    EXPECT_TRUE(key) << key.status().describe();
    return key ? std::move(*key) : nullptr;
  }

  // Builds an archive from the source tree at dir_/src.
  std::string makeArchive(bool sign, const std::string& name = "a.p2") {
    // Entries go in the order the reader checks them. The component entry comes first, so it lies
    // inside the signed bytes. Then comes the tree, then (when sign is set) the signature block
    // over everything before it, and finish comes last. Each step runs only if the previous one
    // succeeded. The path is returned even on failure, so after the EXPECT names the cause, the
    // caller's extraction fails visibly.
    const std::string path = dir_ + "/" + name;
    Result<std::unique_ptr<ArchiveWriter>> writer = ArchiveWriter::create(path);
    EXPECT_TRUE(writer) << writer.status().describe();
    if (!writer) return path;
    ArchiveWriter& w = **writer;
    Outcome written = w.addVersionCarrier({kComponent, {}});
    if (written) written = w.addTree(dir_ + "/src");
    if (written && sign) written = w.sign(privateKey_.get());
    if (written) written = w.finish();
    EXPECT_TRUE(written) << written.describe();
    return path;
  }

  // The empty name makes src itself. Parents come before children because mkdir makes one level at
  // a time, and the chain a/b/c/d/e gives a deep path to extract.
  void makeSourceTree() {
    std::string src = dir_ + "/src";
    for (const char* d : {"", "/a", "/a/b", "/a/b/c", "/a/b/c/d", "/a/b/c/d/e", "/lib"}) mkdir((src + d).c_str(), 0755);
    // The fixed seed gives the same 2,500,000 bytes on every run. Random bytes barely compress, so
    // the archive stays large even when compressed: the cap tests expect the inner archive to fit
    // a 3 MiB maximum but not a 1 MiB one, and the maxBytes test asserts more than 2,500,000 data
    // bytes.
    std::mt19937 rng(3);
    std::string big(2500000, '\0');
    for (auto& ch : big) ch = static_cast<char>(rng());
    test::writeFile(src + "/lib/big.bin", big);
    test::writeFile(src + "/a/b/c/d/e/deep.txt", "deep");
    test::writeFile(src + "/three", "abc");
    // A name that starts like a special block. The reader logs it as one ("Found special block"),
    // yet the round-trip tree comparison shows that it is extracted as an ordinary file.
    test::writeFile(src + "/pmArcSpBlock_Other", "0123456789");
  }

  // extractArchive into the target as kComponent, with its records in `log`.
  Outcome extract(const std::string& archive, const rsa_key* key, std::string* log = nullptr,
                 const char* unpack200 = nullptr) {
    // Each CaptureStdout is paired with GetCapturedStdout before the next capture. The log is
    // overwritten on every call, so a log reused across cases only ever holds the latest run's
    // records.
    testing::internal::CaptureStdout();
    // No LZMA program is given, only the unpack200 program when one is passed. The trust pairs the
    // key (null: the wrapper has no key) with kComponent, the identity that signed archives must
    // name.
    Outcome extracted = extractArchive(helperProgramTools(nullptr, unpack200), archive, target_, {key, kComponent});
    const std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return extracted;
  }

  // Empties the target after a run that wrote into it.
  void clearTarget() {
    // deleteFolder's own records are captured and dropped so they never reach a later case's log.
    testing::internal::CaptureStdout();
    const Outcome cleared = deleteFolder(target_);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cleared) << cleared.describe();
  }

  // keyDir_ and the private keys are static because SetUpTestSuite, a static function, fills them
  // once for all tests; target_ and the public keys belong to each test.
  static std::string keyDir_;
  std::string target_;
  static Rsa_key privateKey_, otherPrivateKey_;
  Rsa_key publicKey_, otherPublicKey_;
};

// Static data members need one definition outside the class.
std::string ArchiveReaderTest::keyDir_;
Rsa_key ArchiveReaderTest::privateKey_;
Rsa_key ArchiveReaderTest::otherPrivateKey_;

// Builds one entry of the format by hand, including entries the writer would refuse. Each field
// ends with a zero byte. A folder (type "1") has only a type and a path; any other type adds the
// data length as decimal text, then the raw data with no terminator. For example, rawEntry("0",
// "a", "xyz") is the 9 bytes 0 NUL a NUL 3 NUL xyz, so cutting it to 7 bytes leaves one data byte
// of three.
std::string rawEntry(const std::string& type, const std::string& path, const std::string& data) {
  std::vector<std::uint8_t> out;
  appendRawField(out, type);
  appendRawField(out, path);
  if (type != "1") {
    appendRawField(out, std::to_string(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return std::string(out.begin(), out.end());
}

// `body` closed by a signature block made with `key`, as ArchiveWriter::sign
// writes it: for archives the writer would refuse to write.
std::string signedArchive(const std::string& body, const rsa_key* key) {
  // The digest covers exactly the body bytes. The block's fourth field is the body size, that is,
  // the offset where the block starts, which the reader compares with where it met the block.
  Hash_state state;
  EXPECT_TRUE(initHash(&state).ok());
  EXPECT_TRUE(updateHash(&state, reinterpret_cast<const std::uint8_t*>(body.data()), body.size()).ok());
  const Result<MixedDigest> digest = doFinal(&state);
  EXPECT_TRUE(digest);
  // On any failure the body comes back unsigned after the EXPECT has recorded why, so the case
  // then fails on its own checks.
  if (!digest) return body;
  const Result<std::vector<std::uint8_t>> signature = signDigest(key, *digest);
  EXPECT_TRUE(signature) << signature.status().describe();
  if (!signature) return body;
  std::string out = body;
  // Five zero-terminated fields: type "0", the block name, a length field of "1", the offset and
  // the signature in hex. For a body of 120 bytes the fourth field is "120".
  for (const std::string& field : {std::string("0"), std::string("pmArcSpBlock_DigitalSignature1"), std::string("1"),
                                   std::to_string(body.size()), bytesToHex(signature->data(), signature->size())}) {
    out += field;
    out += '\0';
  }
  return out;
}

// The component entry naming `identity` (with `extra` values).
std::string carrierEntry(const ComponentIdentity& identity,
                         const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  // On an encoding failure the entry gets empty data, so the case still runs and fails on its own
  // checks.
  const Result<std::string> data = encodeVersionCarrier({identity, extra});
  EXPECT_TRUE(data) << data.status().describe();
  return rawEntry("0", ".pellomar-component", data ? *data : std::string());
}

TEST_F(ArchiveReaderTest, SignedTreeRoundTripsAndTheArchiveIsDeleted) {
  makeSourceTree();
  // The reader logs an empty file as skipped instead of writing it.
  test::writeFile(dir_ + "/src/empty", "");
  std::string archive = makeArchive(true);
  std::string log;
  const Outcome extracted = extract(archive, publicKey_.get(), &log);
  EXPECT_TRUE(extracted) << extracted.describe();
  EXPECT_NE(log.find("[ExtractArchive] Archive signature verified.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ExtractArchiveFile] Skipping empty file"), std::string::npos);
  EXPECT_NE(log.find("[ExtractArchiveFile] Found special block pmArcSpBlock_Other\n"), std::string::npos);
  EXPECT_NE(log.find("[ExtractArchive] Archive is signed as component 'Pellomar' version '5', as expected.\n"),
            std::string::npos);
  EXPECT_NE(log.find("[ExtractArchiveFile] Skipping the component entry .pellomar-component\n"), std::string::npos);
  // A whole extraction deletes its archive; the refusal tests below check that a refused archive
  // stays.
  EXPECT_FALSE(exists(archive));

  // The component entry describes the archive: it is not installed.
  auto expected = listTree(dir_ + "/src");
  expected.erase("empty");  // the format carries no empty file
  EXPECT_EQ(listTree(target_), expected);
  // Nothing is written before the signature holds: the check's records come
  // before the first entry's.
  EXPECT_LT(log.find("Archive signature verified"), log.find("[ExtractArchiveFile] Extracting"));
}

TEST_F(ArchiveReaderTest, LogShowsTheSha256OfTheSignedBytes) {
  mkdir((dir_ + "/src").c_str(), 0755);
  mkdir((dir_ + "/src/f").c_str(), 0755);
  test::writeFile(dir_ + "/src/x", "abc");
  std::string archive = makeArchive(true);
  std::string bytes = test::readFile(archive);
  // The 13 bytes after the component entry are folder f followed by file x holding abc. Asserting
  // that the archive starts with exactly these bytes ties the hash below to what the writer
  // signed.
  std::string covered = rawEntry("0", ".pellomar-component", *encodeVersionCarrier({kComponent, {}})) +
                        std::string("1\0f\0" "0\0x\0" "3\0abc", 13);
  ASSERT_EQ(bytes.substr(0, covered.size()), covered);
  Hash_state state;
  ASSERT_TRUE(initHash(&state).ok());
  // The covered bytes are hashed independently. The reader must log the hex of the first 32 bytes
  // of its digest, so a reader that hashed any other span would log another value.
  ASSERT_TRUE(updateHash(&state, reinterpret_cast<const std::uint8_t*>(covered.data()), covered.size()).ok());
  auto digest = doFinal(&state);
  std::string log;
  EXPECT_TRUE(extract(archive, publicKey_.get(), &log));
  EXPECT_NE(log.find("[ExtractArchive] Produced hash: " + bytesToHex(digest->data(), 32) + "\n"), std::string::npos)
      << log;
}

TEST_F(ArchiveReaderTest, AcceptanceDependsOnKeyAndSignature) {
  makeSourceTree();
  // One signed and one unsigned archive of the same tree, so the cases differ only in key and
  // signature.
  const std::string signedArchive = makeArchive(true, "signed.p2");
  const std::string unsignedArchive = makeArchive(false, "unsigned.p2");
  std::string log;
  // No key, no signature: accepted with a warning.
  EXPECT_TRUE(extract(unsignedArchive, nullptr, &log));
  EXPECT_NE(log.find("WARNING - archive " + unsignedArchive + " carries no signature"), std::string::npos);
  EXPECT_TRUE(exists(target_ + "/three"));
  clearTarget();

  struct Case {
    const char* name;
    std::string archive;
    const rsa_key* key;
    std::string record;
  };
  // Each case is refused as kSignatureRefused: an unsigned archive checked with a key, a signed
  // one with no key, and a signature checked against the other key.
  const std::vector<Case> cases = {
      {"unsigned, with a key", makeArchive(false, "unsigned2.p2"), publicKey_.get(),
       "carries no signature but the wrapper has a public key"},
      {"signed, no key", signedArchive, nullptr, "is signed but the wrapper carries no usable public key"},
      {"signed with another key", signedArchive, otherPublicKey_.get(),
       "ERROR - unable to verify signature of hash of archive.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // extract overwrites log, so each case searches only its own records.
    const Outcome refused = extract(c.archive, c.key, &log);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.kind(), ErrorKind::kSignatureRefused) << refused.describe();
    EXPECT_NE(log.find(c.record), std::string::npos) << log;
    EXPECT_TRUE(listTree(target_).empty()) << "nothing is written for a refused archive";
    EXPECT_TRUE(exists(c.archive)) << "a refused archive is left to the caller";
  }
}

// With a key, an archive installs only as the component and version its
// signed bytes name; what names something else, nothing, or names it in a
// form that cannot be read is refused before anything is written.
TEST_F(ArchiveReaderTest, SignedArchivesMustNameWhatTheyAreInstalledAs) {
  // A folder and one file. Each case places a component entry before, after or around them, and
  // every body is signed with the right key, so the refusals come from the component check and not
  // the signature.
  const std::string files = rawEntry("1", "bin", "") + rawEntry("0", "bin/java", "#!/bin/sh\n");
  const std::string good = carrierEntry(kComponent);
  const std::string goodData = *encodeVersionCarrier({kComponent, {}});
  // A 33-byte carrier of zero-terminated fields in layout 2, which the reader reports as
  // kUnsupported.
  const std::string newerLayout = std::string("2\0" "2\0" "component\0" "Pellomar\0" "version\0" "5\0", 33);
  struct Case {
    const char* name;
    std::string body;
    std::optional<ErrorKind> refusal;  // none: extracted
    std::string record;
  };
  // Versions are compared as written text, so "05" is refused against "5" just as "4" and "99999"
  // are, while extra key-value pairs beyond the identity are accepted. A carrier that is present
  // but cannot be read (a folder, a pack200 type, cut short, too long) and a second carrier are
  // refused with their own kinds.
  const std::vector<Case> cases = {
      {"names it", good + files, std::nullopt,
       "[ExtractArchive] Archive is signed as component 'Pellomar' version '5', as expected.\n"},
      {"names it after the files", files + good, std::nullopt, "as expected"},
      {"names more values for later readers", carrierEntry(kComponent, {{"channel", "beta"}}) + files, std::nullopt,
       "as expected"},
      {"names nothing", files, ErrorKind::kSignatureRefused,
       "carries no component entry (.pellomar-component) in its signed bytes: nothing says it is component "
       "'Pellomar' version '5'"},
      {"an older version", carrierEntry({"Pellomar", "4"}) + files, ErrorKind::kSignatureRefused,
       "is signed as component 'Pellomar' version '4' but would be installed as component 'Pellomar' version '5'"},
      {"a newer version", carrierEntry({"Pellomar", "99999"}) + files, ErrorKind::kSignatureRefused,
       "is signed as component 'Pellomar' version '99999' but would be installed as component 'Pellomar' version "
       "'5'"},
      {"the same number written otherwise", carrierEntry({"Pellomar", "05"}) + files, ErrorKind::kSignatureRefused,
       "version '05' but would be installed as"},
      {"another component", carrierEntry({"demojre", "5"}) + files, ErrorKind::kSignatureRefused,
       "is signed as component 'demojre' version '5'"},
      {"two entries", good + files + carrierEntry({"Pellomar", "6"}), ErrorKind::kCorrupt,
       "carries 2 component entries"},
      {"a folder", rawEntry("1", ".pellomar-component", "") + files, ErrorKind::kCorrupt,
       "cannot be read (the component entry is a folder)"},
      {"a pack200 entry", rawEntry("2", ".pellomar-component", goodData) + files, ErrorKind::kCorrupt,
       "not a plain file (0)"},
      {"a newer layout", rawEntry("0", ".pellomar-component", newerLayout) + files, ErrorKind::kUnsupported,
       "layout 2"},
      {"cut short", rawEntry("0", ".pellomar-component", goodData.substr(0, goodData.size() - 1)) + files,
       ErrorKind::kTruncated, "cannot be read (the data end inside"},
      {"too large", rawEntry("0", ".pellomar-component", std::string(kMaxCarrierLength + 1, '1')) + files,
       ErrorKind::kTooLarge, "more than 65536"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearTarget();
    const std::string archive = dir_ + "/component.p2";
    // signedArchive closes the raw body with a valid block, so the signature holds even for bodies
    // the writer refuses to write.
    test::writeFile(archive, signedArchive(c.body, privateKey_.get()));
    std::string log;
    const Outcome extracted = extract(archive, publicKey_.get(), &log);
    EXPECT_NE(log.find("[ExtractArchive] Archive signature verified.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(c.record), std::string::npos) << log;
    if (!c.refusal) {
      ASSERT_TRUE(extracted) << extracted.describe();
      EXPECT_EQ(test::readFile(target_ + "/bin/java"), "#!/bin/sh\n");
      EXPECT_FALSE(exists(target_ + "/.pellomar-component")) << "the component entry is never written";
      continue;
    }
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.kind(), *c.refusal) << extracted.describe();
    // Every refusal detail names the identity the archive was to be installed as.
    EXPECT_NE(extracted.detail().find("component 'Pellomar' version '5'"), std::string::npos)
        << extracted.describe();
    EXPECT_TRUE(listTree(target_).empty()) << "nothing is written for a refused archive";
    EXPECT_TRUE(exists(archive)) << "a refused archive is left to the caller";

    // Without a key nothing is verified and nothing is required: the same
    // entries unsigned are extracted with the warning, the component entry
    // left out.
    clearTarget();
    // The same body unsigned. With no key, the component entry is neither required nor checked, so
    // even the malformed carriers extract; the component entry is still not installed.
    test::writeFile(archive, c.body);
    ASSERT_TRUE(extract(archive, nullptr, &log)) << log;
    EXPECT_NE(log.find("carries no signature and the wrapper has no public key"), std::string::npos) << log;
    EXPECT_EQ(test::readFile(target_ + "/bin/java"), "#!/bin/sh\n");
    // The trailing slash makes access succeed only for a folder, so this checks that the
    // folder-typed component entry made no folder.
    EXPECT_FALSE(exists(target_ + "/.pellomar-component/"));
  }
}

// The writer keeps the component entry's path for the component entry.
TEST_F(ArchiveReaderTest, WriterWritesOneComponentEntryAndNoFileInItsPlace) {
  // A file at the reserved path in the source tree, for addTree to refuse.
  mkdir((dir_ + "/src").c_str(), 0755);
  test::writeFile(dir_ + "/src/.pellomar-component", "a vendor's file of that name");
  Result<std::unique_ptr<ArchiveWriter>> writer = ArchiveWriter::create(dir_ + "/w.p2");
  ASSERT_TRUE(writer);
  EXPECT_TRUE((*writer)->addVersionCarrier({kComponent, {}}));
  // A writer takes at most one component entry; a second one is kCorrupt.
  const Outcome second = (*writer)->addVersionCarrier({{"Pellomar", "6"}, {}});
  EXPECT_EQ(second.kind(), ErrorKind::kCorrupt);
  EXPECT_NE(second.detail().find("one component entry"), std::string::npos) << second.describe();

  // Three ways to put something else at the reserved path: a tree holding such a file, a data
  // entry and a folder entry. Each runs on a fresh writer at the same path, and each is kCorrupt.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    writer = ArchiveWriter::create(dir_ + "/w.p2");
    ASSERT_TRUE(writer);
    const Outcome added = i == 0   ? (*writer)->addTree(dir_ + "/src")
                          : i == 1 ? (*writer)->addData(".pellomar-component", "x")
                                   : (*writer)->addFolder(".pellomar-component");
    EXPECT_EQ(added.kind(), ErrorKind::kCorrupt);
    EXPECT_NE(added.detail().find("reserved for the component entry"), std::string::npos) << added.describe();
  }
  writer = ArchiveWriter::create(dir_ + "/w.p2");
  ASSERT_TRUE(writer);
  // A component with an empty version is refused as well.
  EXPECT_EQ((*writer)->addVersionCarrier({{"Pellomar", ""}, {}}).kind(), ErrorKind::kCorrupt);
}

// Archives the walk or the signature check refuses: the kind each returns,
// and nothing written.
TEST_F(ArchiveReaderTest, RefusedArchivesReturnTheirKindAndWriteNothing) {
  // A signed archive of the source tree is the starting point; each case alters it or builds a
  // small archive of its own.
  makeSourceTree();
  const std::string good = test::readFile(makeArchive(true, "good.p2"));
  // The block starts with type "0" and its name, 32 bytes in all. Everything before blockOffset is
  // the signed body, so body is the same archive unsigned.
  const std::size_t blockOffset = good.find(std::string("0\0pmArcSpBlock_DigitalSignature1", 32));
  ASSERT_NE(blockOffset, std::string::npos);
  const std::string body = good.substr(0, blockOffset);
  // The same block behind other bytes: the last byte of the file "three".
  std::string otherBytes = good;
  // "three" is followed by its length 3 and then abc, so three + 10 is the c of abc. Changing it
  // to d keeps every header valid but changes the signed bytes.
  const std::size_t three = good.find(std::string("three\0" "3\0abc", 11));
  ASSERT_NE(three, std::string::npos);
  otherBytes[three + 10] = 'd';
  const std::string fine = rawEntry("1", "d", "") + rawEntry("0", "d/fine", "ok");
  // Rewrites the block's offset field, found as the decimal text of blockOffset between zero bytes
  // at or after the block start. The new text may be shorter, as it is for 0, which only shifts
  // bytes after the signed body.
  auto withOffset = [&](std::size_t offset) {
    std::string moved = good;
    const std::string text = std::to_string(blockOffset);
    const std::size_t at = moved.find(std::string("\0", 1) + text + std::string("\0", 1), blockOffset);
    moved.replace(at + 1, text.size(), std::to_string(offset));
    return moved;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool keyed;
    ErrorKind kind;
    std::string record;
  };
  // Header faults come from the walk before any key is used, so those cases run without a key; the
  // last four need the key to reach the signature check. A negative length, a type that is not a
  // number and an oversized path are kCorrupt; input ending inside a field or inside data is
  // kTruncated.
  const std::vector<Case> cases = {
      {"unsafe path", fine + rawEntry("0", "../escape", "evil"), false, ErrorKind::kCorrupt,
       "is empty, absolute or leaves the target folder"},
      {"negative length", fine + "0" + std::string(1, '\0') + "n" + std::string(1, '\0') + "-5" + std::string(1, '\0'),
       false, ErrorKind::kCorrupt, "has a negative length"},
      {"type that is no number", fine + rawEntry("zero", "z", "data"), false, ErrorKind::kCorrupt,
       "is cut short, longer than its room or not a number"},
      {"length field cut short", fine + std::string("0\0g\0" "12", 6), false, ErrorKind::kTruncated,
       "is cut short, longer than its room or not a number"},
      {"path longer than its room", fine + rawEntry("0", std::string(1100, 'p'), "x"), false, ErrorKind::kCorrupt,
       "is cut short, longer than its room or not a number"},
      {"data cut short", fine + rawEntry("0", "g", "tail").substr(0, 7), false, ErrorKind::kTruncated,
       "is cut short"},
      {"block at another offset", withOffset(blockOffset - 1), true, ErrorKind::kSignatureRefused, "len mismatch"},
      {"block at offset 0", withOffset(0), true, ErrorKind::kSignatureRefused, "len mismatch"},
      {"signature of other bytes", otherBytes, true, ErrorKind::kSignatureRefused, "unable to verify signature"},
      {"unsigned with a key", body, true, ErrorKind::kSignatureRefused, "carries no signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir_ + "/bad.p2", c.bytes);
    std::string log;
    const Outcome refused = extract(dir_ + "/bad.p2", c.keyed ? publicKey_.get() : nullptr, &log);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.kind(), c.kind) << refused.describe();
    EXPECT_FALSE(refused.detail().empty());
    bool recorded = false;
    // A record may list alternatives separated by |, and a match on any piece counts. A record
    // without | is a single piece, the whole string.
    for (std::size_t start = 0, bar; start <= c.record.size(); start = bar + 1) {
      bar = std::min(c.record.find('|', start), c.record.size());
      recorded = recorded || log.find(c.record.substr(start, bar - start)) != std::string::npos;
    }
    EXPECT_TRUE(recorded) << log;
    EXPECT_TRUE(listTree(target_).empty()) << "nothing is written for a refused archive";
  }

  // An archive that cannot be opened is kIo.
  const Outcome missing = extract(dir_ + "/no-such.p2", nullptr);
  EXPECT_EQ(missing.kind(), ErrorKind::kIo);
}

TEST_F(ArchiveReaderTest, TamperingBeforeTheBlockIsRefusedAndAfterItIsIgnored) {
  mkdir((dir_ + "/src").c_str(), 0755);
  mkdir((dir_ + "/src/d").c_str(), 0755);
  test::writeFile(dir_ + "/src/d/one", std::string(3000, 'x'));
  test::writeFile(dir_ + "/src/two", "second file");
  const std::string archive = makeArchive(true, "good.p2");
  const std::string good = test::readFile(archive);
  const std::size_t blockOffset = good.find(std::string("0\0pmArcSpBlock_DigitalSignature1", 32));
  ASSERT_NE(blockOffset, std::string::npos);

  // Many positions before the block, each byte changed in turn.
  for (std::size_t pos = 0; pos < blockOffset; pos += blockOffset / 23 + 1) {
    SCOPED_TRACE(pos);
    std::string bad = good;
    // XOR with 0x20 changes each byte. Depending on where the change lands, the walk sees a broken
    // header (kCorrupt, kTruncated) or the signature no longer verifies; in every case nothing is
    // written.
    bad[pos] = static_cast<char>(bad[pos] ^ 0x20);
    test::writeFile(dir_ + "/bad.p2", bad);
    std::string log;
    const Outcome refused = extract(dir_ + "/bad.p2", publicKey_.get(), &log);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.kind() == ErrorKind::kSignatureRefused || refused.kind() == ErrorKind::kCorrupt ||
                refused.kind() == ErrorKind::kTruncated)
        << refused.describe();
    EXPECT_TRUE(log.find("INVALID") != std::string::npos || log.find("unable to verify signature") != std::string::npos ||
                log.find("cut short") != std::string::npos || log.find("carries no signature") != std::string::npos)
        << log;
    EXPECT_TRUE(listTree(target_).empty());
  }

  // A different offset in the block: "Signature Length" is the field after
  // the block's "1" length field.
  const std::string lengthField = std::to_string(blockOffset);
  // The search starts at the block, so an equal number earlier in the body is not hit.
  std::size_t at = good.find(std::string("\0", 1) + lengthField + std::string("\0", 1), blockOffset);
  ASSERT_NE(at, std::string::npos);
  for (long delta : {-1L, 1L}) {
    std::string bad = good;
    std::string moved = std::to_string(static_cast<long>(blockOffset) + delta);
    // The new offset needs as many digits as the old one, so the rest of the block stays in place
    // and only the offset disagrees with where the block starts, giving len mismatch.
    ASSERT_EQ(moved.size(), lengthField.size());
    bad.replace(at + 1, moved.size(), moved);
    test::writeFile(dir_ + "/bad.p2", bad);
    std::string log;
    EXPECT_EQ(extract(dir_ + "/bad.p2", publicKey_.get(), &log).kind(), ErrorKind::kSignatureRefused);
    EXPECT_NE(log.find("len mismatch"), std::string::npos) << log;
  }

  // Bytes after the block: an extra entry is neither extracted nor covered.
  std::string extended = good;
  // An entry after the block lies outside the signed bytes. The signature still verifies and
  // reading stops at the block, so evil is never written.
  extended += std::string("0\0evil\0" "4\0evil", 13);
  test::writeFile(dir_ + "/extended.p2", extended);
  EXPECT_TRUE(extract(dir_ + "/extended.p2", publicKey_.get()));
  EXPECT_TRUE(exists(target_ + "/two"));
  EXPECT_FALSE(exists(target_ + "/evil"));
}

// Paths that climb out, are absolute, hold an empty component or end with a slash. Each follows a
// good entry, and the walk checks every path before anything is written.
TEST_F(ArchiveReaderTest, UnsafeEntryPathsAreRefusedAndNothingIsWrittenOutside) {
  const std::vector<std::string> paths = {"../escape", "/tmp/pellomar-abs-escape", "a//b", "a/../../escape",
                                          "a/", ".."};
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    test::writeFile(dir_ + "/bad.p2", rawEntry("0", "fine", "ok") + rawEntry("0", p, "evil"));
    std::string log;
    EXPECT_EQ(extract(dir_ + "/bad.p2", nullptr, &log).kind(), ErrorKind::kCorrupt);
    EXPECT_NE(log.find("is empty, absolute or leaves the target folder"), std::string::npos) << log;
    // ../escape would resolve to dir_/escape, since target_ is dir_/target.
    EXPECT_FALSE(exists(dir_ + "/escape"));
    EXPECT_FALSE(exists("/tmp/pellomar-abs-escape"));
    EXPECT_FALSE(exists(target_ + "/fine")) << "nothing may be written before the walk accepts every path";
  }
}

// Every prefix of a three-entry archive, from empty to whole. A prefix ending on an entry boundary
// is a shorter valid archive and may be accepted; any other prefix is refused with kTruncated or
// kCorrupt and writes nothing.
TEST_F(ArchiveReaderTest, TruncationSweepNeverLeavesAShortFile) {
  const std::string full = rawEntry("1", "d", "") + rawEntry("0", "d/f", std::string(300, 'q')) +
                           rawEntry("0", "g", "tail");
  for (std::size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    clearTarget();
    test::writeFile(dir_ + "/cut.p2", full.substr(0, n));
    const Outcome extracted = extract(dir_ + "/cut.p2", nullptr);
    if (extracted) {
      // Whatever was accepted is whole.
      if (exists(target_ + "/d/f")) {
        EXPECT_EQ(test::readFile(target_ + "/d/f"), std::string(300, 'q'));
      }
    } else {
      EXPECT_TRUE(extracted.kind() == ErrorKind::kTruncated || extracted.kind() == ErrorKind::kCorrupt)
          << extracted.describe();
      EXPECT_TRUE(listTree(target_).empty()) << "a cut archive writes nothing";
    }
  }
}

// A file x followed by an entry below it: opening x/y for writing fails because x is not a folder,
// so the entry is kIo and the record names its path.
TEST_F(ArchiveReaderTest, OutputThatCannotBeCreatedIsAnIoFailure) {
  test::writeFile(dir_ + "/bad.p2", rawEntry("0", "x", "file") + rawEntry("0", "x/y", "under a file"));
  std::string log;
  EXPECT_EQ(extract(dir_ + "/bad.p2", nullptr, &log).kind(), ErrorKind::kIo);
  EXPECT_NE(log.find("Unable to extract archive file x/y (12), unable to open file for writing"), std::string::npos)
      << log;

  clearTarget();
  // The same with a folder entry below the file: the folder cannot be made, and no record may
  // claim that it was.
  test::writeFile(dir_ + "/bad.p2", rawEntry("0", "x", "file") + rawEntry("1", "x/sub", ""));
  EXPECT_EQ(extract(dir_ + "/bad.p2", nullptr, &log).kind(), ErrorKind::kIo);
  EXPECT_NE(log.find("Unable to create folder " + target_ + "/x/sub"), std::string::npos) << log;
  EXPECT_EQ(log.find("Created folder " + target_ + "/x/sub"), std::string::npos) << log;
}

TEST_F(ArchiveReaderTest, FullDiskIsAWriteError) {
  // 3,000,000 bytes against a file size limit of 1,000,000, so the write fails partway through.
  test::writeFile(dir_ + "/big.p2", rawEntry("0", "big", std::string(3000000, 'z')));
  // A file size limit on this process for the time of the extraction.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Raising the soft limit above the hard one would fail, so a lower hard limit skips the test.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1000000) GTEST_SKIP() << "a lower file size limit is set";
  // Going past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write returns an error instead, and the reader must report it.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 1000000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string log;
  const Outcome written = extract(dir_ + "/big.p2", nullptr, &log);
  // The limit and the handler are restored before any assertion, so a failing check cannot leave
  // later tests under the limit.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(written.kind(), ErrorKind::kIo) << written.describe();
  EXPECT_NE(log.find("Write failed for " + target_ + "/big"), std::string::npos) << log;
}

TEST_F(ArchiveReaderTest, Pack200EntriesGoThroughTheGivenTool) {
  // Three shell scripts act as unpack200. One copies its input to its output, one exits 0 having
  // written nothing, and one copies and then exits 3; the reader must refuse the last two.
  const std::string good = dir_ + "/unpack-good", none = dir_ + "/unpack-none", failing = dir_ + "/unpack-fail";
  test::writeFile(good, "#!/bin/sh\ncp \"$1\" \"$2\"\n");
  test::writeFile(none, "#!/bin/sh\nexit 0\n");
  test::writeFile(failing, "#!/bin/sh\ncp \"$1\" \"$2\"\nexit 3\n");
  for (const auto& s : {good, none, failing}) chmod(s.c_str(), 0755);
  const std::string archive = rawEntry("1", "lib", "") + rawEntry("2", "lib/rt.jar", "packed bytes");

  test::writeFile(dir_ + "/p.p2", archive);
  // With the copying script the entry ends as lib/rt.jar holding the packed bytes, and the
  // intermediate rt.jar.p2 is removed.
  EXPECT_TRUE(extract(dir_ + "/p.p2", nullptr, nullptr, good.c_str()));
  EXPECT_EQ(test::readFile(target_ + "/lib/rt.jar"), "packed bytes");
  EXPECT_FALSE(exists(target_ + "/lib/rt.jar.p2"));

  for (const auto& tool : {none, failing}) {
    SCOPED_TRACE(tool);
    clearTarget();  // the unpacked file of the good run must not count
    test::writeFile(dir_ + "/p.p2", archive);
    std::string log;
    const Outcome unpacked = extract(dir_ + "/p.p2", nullptr, &log, tool.c_str());
    EXPECT_EQ(unpacked.kind(), ErrorKind::kUnpackFailed) << unpacked.describe();
    // Both failures are reported the same way, as a missing unpacked file.
    EXPECT_NE(log.find("ERROR: unpack200 (" + target_ + "/lib/rt.jar) does not exist!"), std::string::npos) << log;
  }
}

// The archive format carries no mode: an extracted file gets the one its
// content calls for (a program 0755, anything else 0644), and so does what
// unpack200 and the LZMA tool wrote, whatever the run's umask. A file of that
// name left open to all is rewritten with its new mode; a link of that name
// is never written through.
TEST_F(ArchiveReaderTest, ExtractedFilesGetTheModeTheirContentCallsForWhateverTheUmask) {
  // Writes its output as a real unpack200 does: 0666 less the umask.
  const std::string unpacker = dir_ + "/unpack";
  test::writeFile(unpacker, "#!/bin/sh\ncat \"$1\" > \"$2\"\n");
  ASSERT_EQ(chmod(unpacker.c_str(), 0755), 0);
  const std::string lzma = std::string(PELLOMAR_BIN_DIR) + "/lzma32";
  // Content beginning with the ELF magic is taken as a program.
  const std::string elf("\x7f" "ELF\x02\x01", 6);
  test::writeFile(dir_ + "/helper", elf + "a helper program");
  test::writeFile(dir_ + "/notes", "notes");
  // The real LZMA tool compresses both plain files into .l2 tail entries, whose decompressed
  // output must also get its mode from its content.
  for (const char* name : {"helper", "notes"}) {
    const std::string plain = dir_ + "/" + name;
    ASSERT_EQ(system((lzma + " e " + plain + " " + plain + ".l2").c_str()), 0);
  }
  const std::string tail = rawEntry("0", "helper.l2", test::readFile(dir_ + "/helper.l2")) +
                           rawEntry("0", "notes.l2", test::readFile(dir_ + "/notes.l2"));
  // Programs (ELF or shebang) and other data, both plain and pack200. lib has no folder entry, and
  // conf appears only as the parent of the folder entry conf/empty.
  const std::string archive = rawEntry("1", "bin", "") + rawEntry("0", "bin/java", elf + "java") +
                              rawEntry("0", "bin/run", "#!/bin/sh\nexit 0\n") + rawEntry("0", "lib/libjava.so", elf) +
                              rawEntry("0", "lib/modules", "JIMAGE") +
                              rawEntry("2", "lib/packed.jar", std::string("PK\x03\x04", 4) + "packed") +
                              rawEntry("2", "bin/packed-tool", "#!/bin/sh\n") + rawEntry("1", "conf/empty", "");
  // Folders and programs are 0755 and everything else is 0644, whether written directly, unpacked
  // or decompressed.
  const std::map<std::string, mode_t> expected = {
      {"bin", 0755},          {"bin/java", 0755},       {"bin/run", 0755},         {"bin/packed-tool", 0755},
      {"lib", 0755},          {"lib/libjava.so", 0755}, {"lib/modules", 0644},     {"lib/packed.jar", 0644},
      {"conf", 0755},         {"conf/empty", 0755},     {"helper", 0755},          {"notes", 0644}};
  // Three umasks: none, group and other write removed, and everything but the owner removed. The
  // result must be the same under each.
  for (const mode_t mask : {0000u, 0022u, 0077u}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    clearTarget();
    // A file already at lib/modules with mode 0666, which the extraction must replace with mode
    // 0644.
    ASSERT_EQ(mkdir((target_ + "/lib").c_str(), 0755), 0);
    test::writeFile(target_ + "/lib/modules", "old");
    ASSERT_EQ(chmod((target_ + "/lib/modules").c_str(), 0666), 0);
    test::writeFile(dir_ + "/m.p2", archive);
    // The umask is set around both extractions and restored before any assertion can return.
    const mode_t previous = umask(mask);
    const Outcome extracted = extract(dir_ + "/m.p2", nullptr, nullptr, unpacker.c_str());
    auto stream = ByteStream::fromBytes(std::vector<std::uint8_t>(tail.begin(), tail.end()));
    testing::internal::CaptureStdout();
    std::vector<Result<EntryStep>> steps;
    for (int i = 0; i < 2; ++i) {
      // Two reads for the two tail entries, with no key; each decompresses its .l2 entry with the
      // real tool.
      steps.push_back(extractArchiveFileIgnoreSignature(lzmaOnly(lzma), target_, *stream, {nullptr, kComponent}));
    }
    testing::internal::GetCapturedStdout();
    umask(previous);
    ASSERT_TRUE(extracted) << extracted.describe();
    for (const auto& step : steps) ASSERT_TRUE(step) << step.status().describe();
    std::map<std::string, mode_t> modes;
    for (const auto& [name, content] : listTree(target_)) {
      const std::string entry = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
      struct stat st {};
      ASSERT_EQ(lstat((target_ + "/" + entry).c_str(), &st), 0) << entry;
      // Only the permission bits, including setuid, setgid and sticky, are compared.
      modes[entry] = st.st_mode & 07777;
    }
    EXPECT_EQ(modes, expected);
  }

  clearTarget();
  test::writeFile(dir_ + "/victim", "precious");
  ASSERT_EQ(chmod((dir_ + "/victim").c_str(), 0600), 0);
  // A link named modules in the target points to a file outside it. Writing that entry must fail
  // with kIo instead of going through the link, and the file keeps its content and mode.
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (target_ + "/modules").c_str()), 0);
  test::writeFile(dir_ + "/m.p2", rawEntry("0", "modules", "planted through a link"));
  const Outcome written = extract(dir_ + "/m.p2", nullptr);
  EXPECT_EQ(written.kind(), ErrorKind::kIo) << written.describe();
  EXPECT_EQ(test::readFile(dir_ + "/victim"), "precious");
}

TEST_F(ArchiveReaderTest, NestedCompressedArchiveFromATailStream) {
  makeSourceTree();
  // A signed archive, compressed with the real tool into the tail entry gu.p2.l2 and followed by a
  // plain entry, so reading must go on after the nested archive.
  const std::string inner = makeArchive(true, "gu.p2");
  const std::string lzma = std::string(PELLOMAR_BIN_DIR) + "/lzma32";
  ASSERT_EQ(system((lzma + " e " + inner + " " + inner + ".l2").c_str()), 0);
  const std::string compressed = test::readFile(inner + ".l2");
  std::string tail = rawEntry("0", "gu.p2.l2", compressed) + rawEntry("0", "after", "next entry");
  auto stream = ByteStream::fromBytes(std::vector<std::uint8_t>(tail.begin(), tail.end()));
  testing::internal::CaptureStdout();
  std::vector<Result<EntryStep>> steps;
  // Three reads: the compressed archive (decompressed, checked and extracted into the same
  // target), then the plain entry, then the end of input, which stops.
  for (int i = 0; i < 3; ++i) {
    steps.push_back(
        extractArchiveFileIgnoreSignature(lzmaOnly(lzma), target_, *stream, {publicKey_.get(), kComponent}));
  }
  testing::internal::GetCapturedStdout();
  for (const auto& step : steps) ASSERT_TRUE(step) << step.status().describe();
  EXPECT_EQ(*steps[0], EntryStep::kProcessed);
  EXPECT_EQ(*steps[1], EntryStep::kProcessed);
  EXPECT_EQ(*steps[2], EntryStep::kStopped);
  auto tree = listTree(target_);
  // Neither the compressed entry nor the decompressed archive stays; only their contents do.
  EXPECT_EQ(tree.count("gu.p2.l2") + tree.count("gu.p2"), 0u);
  EXPECT_EQ(tree["three"], "abc");
  EXPECT_EQ(tree["after"], "next entry");
  EXPECT_EQ(tree["lib/big.bin"].size(), 2500000u);

  // A damaged compressed entry: the LZMA tool fails.
  clearTarget();
  // With half the compressed bytes the tool fails, giving kToolFailed.
  std::string damaged = compressed.substr(0, compressed.size() / 2);
  std::string badTail = rawEntry("0", "gu.p2.l2", damaged);
  auto s = ByteStream::fromBytes(std::vector<std::uint8_t>(badTail.begin(), badTail.end()));
  testing::internal::CaptureStdout();
  const Result<EntryStep> step =
      extractArchiveFileIgnoreSignature(lzmaOnly(lzma), target_, *s, {publicKey_.get(), kComponent});
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.status().kind(), ErrorKind::kToolFailed);
  EXPECT_NE(log.find("The LZMA decompressor failed on"), std::string::npos) << log;

  // A nested archive the key refuses: its refusal is the entry's.
  clearTarget();
  s = ByteStream::fromBytes(std::vector<std::uint8_t>(tail.begin(), tail.end()));
  testing::internal::CaptureStdout();
  // The nested archive is signed with privateKey_ but checked against the other key. It is refused
  // before any of its entries is written, and the entry fails with that refusal.
  const Result<EntryStep> refused =
      extractArchiveFileIgnoreSignature(lzmaOnly(lzma), target_, *s, {otherPublicKey_.get(), kComponent});
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.status().kind(), ErrorKind::kSignatureRefused);
  EXPECT_EQ(listTree(target_).count("three"), 0u);
}

// Every decompression is capped by its compressed size (unpackCap): an entry
// whose stream expands beyond it is refused while it is decompressed, before
// the archive it claims to hold is looked at, and leaves no output.
TEST_F(ArchiveReaderTest, DecompressionBeyondItsCapIsRefused) {
  makeSourceTree();
  const std::string lzma = std::string(PELLOMAR_BIN_DIR) + "/lzma32";
  const std::string inner = makeArchive(true, "gu.p2");
  ASSERT_EQ(system((lzma + " e " + inner + " " + inner + ".l2").c_str()), 0);
  // Eight MiB of zeros compress to a small .l2, so their decompressed size is far beyond the cap
  // that their compressed length allows under a small maximum.
  test::writeFile(dir_ + "/zeros.p2", std::string(8u << 20, '\0'));
  ASSERT_EQ(system((lzma + " e " + dir_ + "/zeros.p2 " + dir_ + "/zeros.p2.l2").c_str()), 0);
  struct Case {
    const char* name;
    std::string entry;  // the tail entry's path
    std::string data;   // its compressed bytes
    std::uint64_t maxUnpacked;
    bool fits;
  };
  const std::string archive = test::readFile(inner + ".l2");
  const std::string zeros = test::readFile(dir_ + "/zeros.p2.l2");
  // Each case gives a maximum for unpacked bytes. The genuine archive fits 3 MiB but not 1 MiB,
  // and the zeros exceed 1 MiB; under a very large maximum the zeros decompress but are not an
  // archive.
  const std::vector<Case> cases = {
      {"a genuine archive within the maximum", "gu.p2.l2", archive, 3 * kMiB, true},
      {"a genuine archive beyond the maximum", "gu.p2.l2", archive, 1 * kMiB, false},
      {"zeros beyond the maximum", "gu.p2.l2", zeros, 1 * kMiB, false},
      {"zeros beyond the floor", "gu.p2.l2", zeros, 8192 * kMiB, true},  // 8 MiB: below the 64 MiB floor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearTarget();
    const std::string tail = rawEntry("0", c.entry, c.data);
    auto stream = ByteStream::fromBytes(std::vector<std::uint8_t>(tail.begin(), tail.end()));
    testing::internal::CaptureStdout();
    const Result<EntryStep> step =
        extractArchiveFileIgnoreSignature(lzmaOnly(lzma), target_, *stream, {publicKey_.get(), kComponent},
                                          UnpackLimits{c.maxUnpacked});
    const std::string log = testing::internal::GetCapturedStdout();
    // The cap is recomputed the same way the reader computes it, so the numbers in the record can
    // be compared exactly.
    const std::uint64_t cap = unpackCap(c.data.size(), UnpackLimits{c.maxUnpacked});
    // Zeros that fit are refused as a non-archive once decompressed, with a kind other than
    // kTooLarge.
    if (c.fits && c.data == zeros) {
      // Not an archive: refused as such once decompressed.
      ASSERT_FALSE(step);
      EXPECT_NE(step.status().kind(), ErrorKind::kTooLarge) << step.status().describe();
      continue;
    }
    if (c.fits) {
      ASSERT_TRUE(step) << step.status().describe() << log;
      EXPECT_EQ(listTree(target_)["three"], "abc");
      continue;
    }
    ASSERT_FALSE(step);
    EXPECT_EQ(step.status().kind(), ErrorKind::kTooLarge) << step.status().describe();
    EXPECT_NE(log.find("\t[ExtractArchiveFile] *************************** " + target_ + "/gu.p2.l2 decompresses to "
                       "more than " + std::to_string(cap) + " bytes, the most allowed for " +
                       std::to_string(c.data.size()) + " compressed bytes; it is refused\n"),
              std::string::npos)
        << log;
    // A cap overrun has its own record and must not also be reported as a tool failure.
    EXPECT_EQ(log.find("The LZMA decompressor failed"), std::string::npos) << log;
    const auto tree = listTree(target_);
    // Nothing of the nested archive is written when its decompression was cut off.
    EXPECT_EQ(tree.count("gu.p2"), 0u);
    EXPECT_EQ(tree.count("three"), 0u);
  }
}

// An LZMA tool that takes no cap (one older than --max-output refuses the
// call as wrong usage) decompresses nothing.
TEST_F(ArchiveReaderTest, LzmaToolWithoutTheCapDecompressesNothing) {
  const std::string older = dir_ + "/older-lzma32";
  // A script that accepts exactly three arguments and otherwise prints a usage line and exits 2.
  // The expected record shows status 2, so the reader's call takes the usage branch and nothing is
  // copied.
  test::writeFile(older, "#!/bin/sh\n[ $# -eq 3 ] || { echo 'Usage: lzma32 d INPUT OUTPUT' >&2; exit 2; }\ncp \"$2\" \"$3\"\n");
  chmod(older.c_str(), 0755);
  const std::string tail = rawEntry("0", "x.p2.l2", "compressed bytes");
  auto stream = ByteStream::fromBytes(std::vector<std::uint8_t>(tail.begin(), tail.end()));
  testing::internal::CaptureStdout();
  // Stderr is captured only to keep the script's usage line out of the test output.
  testing::internal::CaptureStderr();
  // ArchiveTrust{} carries no key; the failure comes before any archive check.
  const Result<EntryStep> step = extractArchiveFileIgnoreSignature(lzmaOnly(older), target_, *stream, ArchiveTrust{});
  const std::string log = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.status().kind(), ErrorKind::kToolFailed);
  EXPECT_NE(log.find("The LZMA tool " + older + " does not take a limit on its output"), std::string::npos) << log;
  EXPECT_NE(log.find("The LZMA decompressor failed on " + target_ + "/x.p2.l2 (status 2)\n"), std::string::npos)
      << log;
  EXPECT_FALSE(exists(target_ + "/x.p2"));
}

// The readers start no program: what a compressed or packed entry becomes is
// what the helpers they are handed do, checked as the real helpers' results
// are. A helper that fails, or claims success but leaves nothing, refuses the
// entry, and no output of it stays.
TEST_F(ArchiveReaderTest, InProcessHelpersDecideWhatAnEntryBecomes) {
  std::vector<std::uint64_t> capsSeen;
  // Records every cap it is handed and copies input to output, so a success leaves the plain
  // bytes.
  auto copying = [&capsSeen](const std::string& in, const std::string& out, std::uint64_t cap) {
    capsSeen.push_back(cap);
    test::writeFile(out, test::readFile(in));
    return Outcome();
  };
  // Makes a decompressor that always returns the given kind, to show how the reader maps each
  // kind.
  auto failing = [](ErrorKind kind) {
    return [kind](const std::string&, const std::string&, std::uint64_t) { return Outcome(kind, "in-process"); };
  };
  // Claims success but writes nothing, so the reader must look for the output itself.
  auto leavesNothing = [](const std::string&, const std::string&, std::uint64_t) { return Outcome(); };
  auto unpackCopying = [](const std::string& in, const std::string& out) {
    test::writeFile(out, test::readFile(in));
    return Outcome();
  };
  auto unpackFailing = [](const std::string&, const std::string&) {
    return Outcome(ErrorKind::kToolFailed, "in-process");
  };
  auto unpackLeavesNothing = [](const std::string&, const std::string&) { return Outcome(); };
  // An entry x.l2 with the 5 bytes plain, and a pack200 entry a.jar.
  const std::string compressed = rawEntry("0", "x.l2", "plain");
  const std::string packed = rawEntry("2", "a.jar", "packed");
  struct Case {
    const char* name;
    // A reference to compressed or packed, both of which outlive the table.
    const std::string& entry;
    ArchiveTools tools;
    std::optional<ErrorKind> refusal;
    std::map<std::string, std::string> tree;  // the target's files after it
    std::string record;                       // a record it logs
  };
  // On success the intermediate file goes and the result stays (x, a.jar). On any failure the
  // written intermediate stays (x.l2, or a.jar.p2 for a packed entry) and no output does.
  // kUnsupported from the decompressor is reported as kToolFailed under its decompressorName,
  // while kTooLarge stays kTooLarge.
  const std::vector<Case> cases = {
      {"decompressed", compressed, {copying, nullptr, "copy"}, std::nullopt, {{"x", "plain"}},
       "\t[ExtractArchiveFile] Finished decompressing\n"},
      {"decompressor fails", compressed, {failing(ErrorKind::kToolFailed), nullptr, "f"}, ErrorKind::kToolFailed,
       {{"x.l2", "plain"}}, "The LZMA decompressor failed on " + target_ + "/x.l2 (in-process)\n"},
      {"decompressor leaves nothing", compressed, {leavesNothing, nullptr, "n"}, ErrorKind::kToolFailed,
       {{"x.l2", "plain"}}, "The LZMA decompressor failed on " + target_ + "/x.l2 (no " + target_ + "/x was left)\n"},
      {"decompressed output beyond its cap", compressed, {failing(ErrorKind::kTooLarge), nullptr, "t"},
       ErrorKind::kTooLarge, {{"x.l2", "plain"}}, target_ + "/x.l2 decompresses to more than "},
      {"decompressor without a cap", compressed, {failing(ErrorKind::kUnsupported), nullptr, "old-tool"},
       ErrorKind::kToolFailed, {{"x.l2", "plain"}}, "The LZMA tool old-tool does not take a limit on its output"},
      {"unpacked", packed, {nullptr, unpackCopying, ""}, std::nullopt, {{"a.jar", "packed"}}, ""},
      {"no unpacker", packed, {}, ErrorKind::kUnpackFailed, {{"a.jar.p2", "packed"}},
       "\t[ExtractArchiveFile] ERROR: no unpack200 tool for the packed entry a.jar\n"},
      {"unpacker fails", packed, {nullptr, unpackFailing, ""}, ErrorKind::kUnpackFailed, {{"a.jar.p2", "packed"}},
       "\t[ExtractArchiveFile] ERROR: unpack200 (" + target_ + "/a.jar) does not exist!\n"},
      {"unpacker leaves nothing", packed, {nullptr, unpackLeavesNothing, ""}, ErrorKind::kUnpackFailed,
       {{"a.jar.p2", "packed"}}, "\t[ExtractArchiveFile] ERROR: unpack200 (" + target_ + "/a.jar) does not exist!\n"},
  };
  // capsSeen is cleared so each case sees only its own calls.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearTarget();
    capsSeen.clear();
    auto stream = ByteStream::fromBytes(std::vector<std::uint8_t>(c.entry.begin(), c.entry.end()));
    testing::internal::CaptureStdout();
    const Result<EntryStep> step = extractArchiveFileIgnoreSignature(c.tools, target_, *stream, ArchiveTrust{});
    const std::string log = testing::internal::GetCapturedStdout();
    if (c.refusal) {
      ASSERT_FALSE(step);
      EXPECT_EQ(step.status().kind(), *c.refusal) << step.status().describe();
    } else {
      ASSERT_TRUE(step) << step.status().describe();
    }
    EXPECT_EQ(listTree(target_), c.tree);
    // An empty record, as in the unpacked case, is found in any log.
    EXPECT_NE(log.find(c.record), std::string::npos) << log;
  }
  // The decompressor is handed the cap its entry's length allows.
  clearTarget();
  auto stream = ByteStream::fromBytes(std::vector<std::uint8_t>(compressed.begin(), compressed.end()));
  testing::internal::CaptureStdout();
  // With a 1 MiB maximum, the copying decompressor must be called once, with exactly unpackCap(5,
  // that limit), 5 being the length of plain.
  const Result<EntryStep> step = extractArchiveFileIgnoreSignature({copying, nullptr, "copy"}, target_, *stream,
                                                                   ArchiveTrust{}, UnpackLimits{kMiB});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(step) << step.status().describe();
  EXPECT_EQ(capsSeen, std::vector<std::uint64_t>{unpackCap(5, UnpackLimits{kMiB})});
}

// What an archive's entries hold together is known from the walk: an archive
// that would write more than it may is refused before anything of it is
// written.
TEST_F(ArchiveReaderTest, EntriesBeyondWhatTheArchiveMayWriteAreRefusedWhole) {
  makeSourceTree();
  // An unsigned archive of the source tree; walkArchive reports the exact total its entries hold.
  const std::string archive = makeArchive(false);
  const std::string bytes = test::readFile(archive);
  std::uint64_t dataBytes = 0;
  {
    auto stream = ByteStream::open(archive);
    ASSERT_TRUE(stream);
    testing::internal::CaptureStdout();
    // The walk's records are captured and discarded; only dataBytes is used.
    Result<ArchiveWalk> walk = walkArchive(*stream, archive);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(walk) << walk.status().describe();
    dataBytes = walk->dataBytes;
  }
  ASSERT_GT(dataBytes, 2500000u);
  struct Case {
    const char* name;
    std::string archive;
    std::uint64_t maxBytes;
    bool fits;
  };
  // The limit is inclusive: dataBytes itself fits and one byte less does not. The last case is a
  // single 1000-byte entry closed by an empty type field, one byte over a limit of 999.
  const std::vector<Case> cases = {
      {"one byte short", bytes, dataBytes - 1, false},
      {"exactly enough", bytes, dataBytes, true},
      {"an entry of 1000 bytes in 999", rawEntry("0", "i.bin", std::string(1000, 'i')) + std::string(1, '\0'), 999,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearTarget();
    test::writeFile(dir_ + "/c.p2", c.archive);
    testing::internal::CaptureStdout();
    // No helpers and no key, so only the size limit can refuse.
    const Outcome extracted = extractArchive(ArchiveTools{}, dir_ + "/c.p2", target_, ArchiveTrust{}, c.maxBytes);
    const std::string log = testing::internal::GetCapturedStdout();
    if (c.fits) {
      EXPECT_TRUE(extracted) << extracted.describe() << log;
      continue;
    }
    EXPECT_EQ(extracted.kind(), ErrorKind::kTooLarge) << extracted.describe();
    EXPECT_NE(log.find("[ExtractArchive] Archive INVALID.  The entries of " + dir_ + "/c.p2 hold "), std::string::npos)
        << log;
    EXPECT_TRUE(listTree(target_).empty());
  }
}

// Entries read one after the other as from the tail: each header fault is
// returned with its kind, and an empty type field or the end stops reading.
TEST_F(ArchiveReaderTest, TailEntriesStopOrFailWithTheirKind) {
  // steps lists the results expected before the last read. The test reads once more and checks
  // that this last read either fails with kind or stops.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<EntryStep> steps;  // before the last read
    bool fails;                    // the last read fails (else it stops)
    ErrorKind kind;
  };
  // The signature-block case keeps the entry's first 33 bytes (the type and the block name) and
  // adds the fields 1, 7 and ab, so reading stops at the block. A lone zero byte is an empty type
  // field that stops before b, and a type with no terminating zero byte is kTruncated. kind is
  // read only when fails is set.
  const std::vector<Case> cases = {
      {"end of input", rawEntry("0", "a", "x"), {EntryStep::kProcessed}, false, ErrorKind::kIo},
      {"empty type field", rawEntry("0", "a", "x") + std::string(1, '\0') + rawEntry("0", "b", "y"),
       {EntryStep::kProcessed}, false, ErrorKind::kIo},
      {"signature block", rawEntry("0", "pmArcSpBlock_DigitalSignature1", "") .substr(0, 33) + "1" +
                              std::string(1, '\0') + "7" + std::string(1, '\0') + "ab" + std::string(1, '\0'),
       {}, false, ErrorKind::kIo},
      {"data cut short", rawEntry("0", "a", "xyz").substr(0, 7), {}, true, ErrorKind::kTruncated},
      {"unsafe path", rawEntry("0", "/abs", "x"), {}, true, ErrorKind::kCorrupt},
      {"negative length", std::string("0\0a\0-1\0", 7), {}, true, ErrorKind::kCorrupt},
      {"type cut short", std::string("0", 1), {}, true, ErrorKind::kTruncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearTarget();
    auto s = ByteStream::fromBytes(std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
    testing::internal::CaptureStdout();
    std::vector<Result<EntryStep>> steps;
    // One read more than the expected steps: the last read is the one that must stop or fail.
    for (std::size_t i = 0; i <= c.steps.size(); ++i) {
      steps.push_back(extractArchiveFileIgnoreSignature(ArchiveTools{}, target_, *s, ArchiveTrust{}));
    }
    testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      ASSERT_TRUE(steps[i]) << steps[i].status().describe();
      EXPECT_EQ(*steps[i], c.steps[i]);
    }
    const Result<EntryStep>& last = steps.back();
    if (c.fails) {
      ASSERT_FALSE(last);
      EXPECT_EQ(last.status().kind(), c.kind) << last.status().describe();
    } else {
      ASSERT_TRUE(last) << last.status().describe();
      EXPECT_EQ(*last, EntryStep::kStopped);
    }
  }
}

}  // namespace
}  // namespace pellomar
