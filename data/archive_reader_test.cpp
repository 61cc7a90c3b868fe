#include "data/archive_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "data/codecs.h"
#include "data/field_writer.h"
#include "testing/temp_dir.h"
#include "tools/wrap/archive_writer.h"
#include "tools/wrap/signing.h"
#include "util/file_ops.h"

namespace pellomar {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Every file below `root` with its content, keyed by relative path ("/" ends
// folder names).
std::map<std::string, std::string> listTree(const std::string& root, const std::string& prefix = "") {
  std::map<std::string, std::string> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir((root + "/" + prefix).c_str()), closedir);
  if (!dir) return out;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    lstat((root + "/" + rel).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      out[rel + "/"] = "";
      auto sub = listTree(root, rel);
      out.insert(sub.begin(), sub.end());
    } else {
      out[rel] = readAll(root + "/" + rel);
    }
  }
  return out;
}

// Runs `body` in a child (a death test) with the log on stderr, where the
// death-test matcher sees it.
#define EXPECT_ENDS_RUN(body, status, pattern)                                   \
  EXPECT_EXIT(                                                                   \
      {                                                                          \
        dup2(2, 1);                                                              \
        body;                                                                    \
        std::exit(0);                                                            \
      },                                                                         \
      testing::ExitedWithCode(status), pattern)

class ArchiveReaderTest : public test::TempDirTest {
 protected:
  static void SetUpTestSuite() {
    keyDir_ = test::makeTempDir();
    ASSERT_NE(keyDir_, "");
    ASSERT_EQ(generateSigningKey(2048, keyDir_ + "/k", keyDir_ + "/k.pub"), "");
    ASSERT_EQ(generateSigningKey(2048, keyDir_ + "/other", keyDir_ + "/other.pub"), "");
  }
  static void TearDownTestSuite() { EXPECT_EQ(test::removeTree(keyDir_), ""); }

  void SetUp() override {
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    target_ = dir_ + "/target";
    ASSERT_EQ(mkdir(target_.c_str(), 0755), 0);
    std::string error;
    privateKey_ = loadPrivateKey(keyDir_ + "/k", error);
    ASSERT_TRUE(privateKey_) << error;
    publicKey_ = publicFrom(keyDir_ + "/k.pub");
    otherPublicKey_ = publicFrom(keyDir_ + "/other.pub");
  }
  static Rsa_key publicFrom(const std::string& hexFile) {
    std::string hex, error;
    EXPECT_TRUE(readPublicKeyHex(hexFile, hex, error)) << error;
    std::vector<std::uint8_t> der(hex.size() / 2 + 2);
    der.resize(hexToBytes(der.data(), der.size(), hex));
    return loadDEREncodedPublicKey(der.data(), der.size());
  }

  // Builds an archive from the source tree at dir_/src.
  std::string makeArchive(bool sign, const std::string& name = "a.p2") {
    std::string path = dir_ + "/" + name, error;
    auto writer = ArchiveWriter::create(path, error);
    EXPECT_TRUE(writer) << error;
    EXPECT_TRUE(writer->addTree(dir_ + "/src")) << writer->error();
    if (sign) {
      EXPECT_TRUE(writer->sign(privateKey_.get())) << writer->error();
    }
    EXPECT_TRUE(writer->finish()) << writer->error();
    return path;
  }

  void makeSourceTree() {
    std::string src = dir_ + "/src";
    for (const char* d : {"", "/a", "/a/b", "/a/b/c", "/a/b/c/d", "/a/b/c/d/e", "/lib"}) mkdir((src + d).c_str(), 0755);
    std::mt19937 rng(3);
    std::string big(2500000, '\0');
    for (auto& ch : big) ch = static_cast<char>(rng());
    writeAll(src + "/lib/big.bin", big);
    writeAll(src + "/a/b/c/d/e/deep.txt", "deep");
    writeAll(src + "/three", "abc");
    writeAll(src + "/pmArcSpBlock_Other", "0123456789");
  }

  int extract(const std::string& archive, const rsa_key* key, std::string* log = nullptr) {
    ExtractionScope scope(target_);
    testing::internal::CaptureStdout();
    int r = extractArchive(nullptr, archive, target_, key);
    std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return r;
  }

  // For death tests: the log goes straight to the (redirected) output.
  void extractLoud(const std::string& archive, const rsa_key* key) {
    ExtractionScope scope(target_);
    extractArchive(nullptr, archive, target_, key);
  }

  static std::string keyDir_;
  std::string target_;
  Rsa_key privateKey_, publicKey_, otherPublicKey_;
};

std::string ArchiveReaderTest::keyDir_;

TEST_F(ArchiveReaderTest, SignedTreeRoundTripsAndTheArchiveIsDeleted) {
  makeSourceTree();
  writeAll(dir_ + "/src/empty", "");
  std::string archive = makeArchive(true);
  std::string log;
  EXPECT_EQ(extract(archive, publicKey_.get(), &log), 0);
  EXPECT_NE(log.find("[ExtractArchive] Archive signature verified.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ExtractArchiveFile] Skipping empty file"), std::string::npos);
  EXPECT_NE(log.find("[ExtractArchiveFile] Found special block pmArcSpBlock_Other\n"), std::string::npos);
  EXPECT_FALSE(exists(archive));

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
  writeAll(dir_ + "/src/x", "abc");
  std::string archive = makeArchive(true);
  std::string bytes = readAll(archive);
  std::string covered = std::string("1\0f\0" "0\0x\0" "3\0abc", 13);
  ASSERT_EQ(bytes.substr(0, covered.size()), covered);
  Hash_state state;
  ASSERT_EQ(initHash(&state), 1);
  ASSERT_EQ(updateHash(&state, reinterpret_cast<const std::uint8_t*>(covered.data()), covered.size()), 1);
  auto digest = doFinal(&state);
  std::string log;
  extract(archive, publicKey_.get(), &log);
  EXPECT_NE(log.find("[ExtractArchive] Produced hash: " + bytesToHex(digest->data(), 32) + "\n"), std::string::npos)
      << log;
}

TEST_F(ArchiveReaderTest, AcceptanceDependsOnKeyAndSignature) {
  makeSourceTree();
  const std::string signedArchive = makeArchive(true, "signed.p2");
  const std::string unsignedArchive = makeArchive(false, "unsigned.p2");
  std::string log;
  // No key, no signature: accepted with a warning.
  EXPECT_EQ(extract(unsignedArchive, nullptr, &log), 0);
  EXPECT_NE(log.find("WARNING - archive " + unsignedArchive + " carries no signature"), std::string::npos);
  EXPECT_TRUE(exists(target_ + "/three"));

  const std::string unsigned2 = makeArchive(false, "unsigned2.p2");
  EXPECT_ENDS_RUN(extractLoud(unsigned2, publicKey_.get()), 1, "carries no signature but the wrapper has a public key");
  EXPECT_ENDS_RUN(extractLoud(signedArchive, nullptr), 1, "is signed but the wrapper carries no usable public key");
  EXPECT_ENDS_RUN(extractLoud(signedArchive, otherPublicKey_.get()), 1,
                  "ERROR - unable to verify signature of hash of archive.\n.*Pellomar will disregard this update");
}

TEST_F(ArchiveReaderTest, RefusedArchiveRemovesTheFolderItWasExtractingInto) {
  makeSourceTree();
  const std::string archive = makeArchive(true);
  writeAll(target_ + "/earlier-entry", "from an earlier read");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        extractLoud(archive, otherPublicKey_.get());
      },
      testing::ExitedWithCode(1), "Removed the incomplete folder " + target_);
  EXPECT_FALSE(exists(target_));
}

TEST_F(ArchiveReaderTest, TamperingBeforeTheBlockIsRefusedAndAfterItIsIgnored) {
  mkdir((dir_ + "/src").c_str(), 0755);
  mkdir((dir_ + "/src/d").c_str(), 0755);
  writeAll(dir_ + "/src/d/one", std::string(3000, 'x'));
  writeAll(dir_ + "/src/two", "second file");
  const std::string archive = makeArchive(true, "good.p2");
  const std::string good = readAll(archive);
  const std::size_t blockOffset = good.find(std::string("0\0pmArcSpBlock_DigitalSignature1", 32));
  ASSERT_NE(blockOffset, std::string::npos);

  // Many positions before the block, each byte changed in turn.
  for (std::size_t pos = 0; pos < blockOffset; pos += blockOffset / 23 + 1) {
    SCOPED_TRACE(pos);
    std::string bad = good;
    bad[pos] = static_cast<char>(bad[pos] ^ 0x20);
    writeAll(dir_ + "/bad.p2", bad);
    mkdir(target_.c_str(), 0755);  // each refusal removes it
    EXPECT_ENDS_RUN(extractLoud(dir_ + "/bad.p2", publicKey_.get()), 1,
                    "INVALID|unable to verify signature|cut short|carries no signature");
  }

  // A different offset in the block: "Signature Length" is the field after
  // the block's "1" length field.
  const std::string lengthField = std::to_string(blockOffset);
  std::size_t at = good.find(std::string("\0", 1) + lengthField + std::string("\0", 1), blockOffset);
  ASSERT_NE(at, std::string::npos);
  for (long delta : {-1L, 1L}) {
    std::string bad = good;
    std::string moved = std::to_string(static_cast<long>(blockOffset) + delta);
    ASSERT_EQ(moved.size(), lengthField.size());
    bad.replace(at + 1, moved.size(), moved);
    writeAll(dir_ + "/bad.p2", bad);
    mkdir(target_.c_str(), 0755);
    EXPECT_ENDS_RUN(extractLoud(dir_ + "/bad.p2", publicKey_.get()), 1, "len mismatch");
  }

  // Bytes after the block: an extra entry is neither extracted nor covered.
  std::string extended = good;
  extended += std::string("0\0evil\0" "4\0evil", 13);
  writeAll(dir_ + "/extended.p2", extended);
  mkdir(target_.c_str(), 0755);  // the refusals above removed it
  EXPECT_EQ(extract(dir_ + "/extended.p2", publicKey_.get()), 0);
  EXPECT_TRUE(exists(target_ + "/two"));
  EXPECT_FALSE(exists(target_ + "/evil"));
}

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

TEST_F(ArchiveReaderTest, UnsafeEntryPathsAreRefusedAndNothingIsWrittenOutside) {
  const std::vector<std::string> paths = {"../escape", "/tmp/pellomar-abs-escape", "a//b", "a/../../escape",
                                          "a/", ".."};
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    mkdir(target_.c_str(), 0755);
    writeAll(dir_ + "/bad.p2", rawEntry("0", "fine", "ok") + rawEntry("0", p, "evil"));
    EXPECT_ENDS_RUN(extractLoud(dir_ + "/bad.p2", nullptr), 1, "is empty, absolute or leaves the target folder");
    EXPECT_FALSE(exists(dir_ + "/escape"));
    EXPECT_FALSE(exists("/tmp/pellomar-abs-escape"));
    EXPECT_FALSE(exists(target_ + "/fine")) << "nothing may be written before the walk accepts every path";
  }
}

TEST_F(ArchiveReaderTest, TruncationSweepNeverLeavesAShortFile) {
  const std::string full = rawEntry("1", "d", "") + rawEntry("0", "d/f", std::string(300, 'q')) +
                           rawEntry("0", "g", "tail");
  for (std::size_t n = 0; n <= full.size(); n += 7) {
    SCOPED_TRACE(n);
    testing::internal::CaptureStdout();
    deleteFolder(target_);
    testing::internal::GetCapturedStdout();
    writeAll(dir_ + "/cut.p2", full.substr(0, n));
    EXPECT_EXIT(
        {
          dup2(2, 1);
          extractLoud(dir_ + "/cut.p2", nullptr);
          // Whatever was accepted is whole.
          std::string f = readAll(target_ + "/d/f");
          if (exists(target_ + "/d/f") && f != std::string(300, 'q')) std::exit(3);
          std::exit(0);
        },
        [](int status) { return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1); },
        "");
  }
}

TEST_F(ArchiveReaderTest, OutputThatCannotBeCreatedEndsTheRun) {
  writeAll(dir_ + "/bad.p2", rawEntry("0", "x", "file") + rawEntry("0", "x/y", "under a file"));
  EXPECT_ENDS_RUN(extractLoud(dir_ + "/bad.p2", nullptr), 1,
                  "Unable to extract archive file x/y \\(12\\), unable to open file for writing");
}

TEST_F(ArchiveReaderTest, FullDiskIsAWriteError) {
  writeAll(dir_ + "/big.p2", rawEntry("0", "big", std::string(3000000, 'z')));
  EXPECT_EXIT(
      {
        dup2(2, 1);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 1000000;
        setrlimit(RLIMIT_FSIZE, &limit);
        extractLoud(dir_ + "/big.p2", nullptr);
      },
      testing::ExitedWithCode(1), "Write failed for .*big");
}

TEST_F(ArchiveReaderTest, Pack200EntriesGoThroughTheGivenTool) {
  const std::string good = dir_ + "/unpack-good", none = dir_ + "/unpack-none", failing = dir_ + "/unpack-fail";
  writeAll(good, "#!/bin/sh\ncp \"$1\" \"$2\"\n");
  writeAll(none, "#!/bin/sh\nexit 0\n");
  writeAll(failing, "#!/bin/sh\ncp \"$1\" \"$2\"\nexit 3\n");
  for (const auto& s : {good, none, failing}) chmod(s.c_str(), 0755);
  const std::string archive = rawEntry("1", "lib", "") + rawEntry("2", "lib/rt.jar", "packed bytes");

  writeAll(dir_ + "/p.p2", archive);
  {
    ExtractionScope scope(target_);
    testing::internal::CaptureStdout();
    extractArchive(good.c_str(), dir_ + "/p.p2", target_, nullptr);
    testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(readAll(target_ + "/lib/rt.jar"), "packed bytes");
  EXPECT_FALSE(exists(target_ + "/lib/rt.jar.p2"));

  testing::internal::CaptureStdout();
  deleteFolder(target_);  // the unpacked file of the good run must not count
  testing::internal::GetCapturedStdout();
  for (const auto& tool : {none, failing}) {
    SCOPED_TRACE(tool);
    writeAll(dir_ + "/p.p2", archive);
    mkdir(target_.c_str(), 0755);
    auto run = [&] {
      dup2(2, 1);
      ExtractionScope scope(target_);
      extractArchive(tool.c_str(), dir_ + "/p.p2", target_, nullptr);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(101), "ERROR: unpack200 \\(.*lib/rt.jar\\) does not exist!");
  }
}

TEST_F(ArchiveReaderTest, NestedCompressedArchiveFromATailStream) {
  makeSourceTree();
  const std::string inner = makeArchive(true, "gu.p2");
  const std::string lzma = std::string(PELLOMAR_BIN_DIR) + "/lzma32";
  ASSERT_EQ(system((lzma + " e " + inner + " " + inner + ".l2").c_str()), 0);
  const std::string compressed = readAll(inner + ".l2");
  std::string tail = rawEntry("0", "gu.p2.l2", compressed) + rawEntry("0", "after", "next entry");
  auto stream = ByteStream::fromBytes(std::vector<std::uint8_t>(tail.begin(), tail.end()));
  {
    ExtractionScope scope(target_);
    testing::internal::CaptureStdout();
    EXPECT_EQ(extractArchiveFileIgnoreSignature(lzma.c_str(), nullptr, target_, *stream, publicKey_.get()), 0);
    EXPECT_EQ(extractArchiveFileIgnoreSignature(lzma.c_str(), nullptr, target_, *stream, publicKey_.get()), 0);
    EXPECT_EQ(extractArchiveFileIgnoreSignature(lzma.c_str(), nullptr, target_, *stream, publicKey_.get()), -1);
    testing::internal::GetCapturedStdout();
  }
  auto tree = listTree(target_);
  EXPECT_EQ(tree.count("gu.p2.l2") + tree.count("gu.p2"), 0u);
  EXPECT_EQ(tree["three"], "abc");
  EXPECT_EQ(tree["after"], "next entry");
  EXPECT_EQ(tree["lib/big.bin"].size(), 2500000u);

  // A damaged compressed entry ends the run.
  std::string damaged = compressed.substr(0, compressed.size() / 2);
  std::string badTail = rawEntry("0", "gu.p2.l2", damaged);
  auto readDamaged = [&] {
    dup2(2, 1);
    ExtractionScope scope(target_);
    auto s = ByteStream::fromBytes(std::vector<std::uint8_t>(badTail.begin(), badTail.end()));
    extractArchiveFileIgnoreSignature(lzma.c_str(), nullptr, target_, *s, publicKey_.get());
  };
  EXPECT_EXIT(readDamaged(), testing::ExitedWithCode(1), "The LZMA decompressor failed on");
}

}  // namespace
}  // namespace pellomar
