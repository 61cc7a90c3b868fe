#include "core/fetch_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "crypto/file_digest.h"
#include "crypto/signature.h"
#include "crypto/signing.h"
#include "data/archive_writer.h"
#include "data/server_files.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/range_server.h"
#include "testing/servers.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

// Copied into gu for every test, so request().lzmaFolder names a folder whose tool passes the
// trust check.
const std::string kLzmaTool = std::string(PELLOMAR_BIN_DIR) + "/lzma32";
// The identity every request demands; an archive signed as anything else must come back
// kSignatureRefused.
const ComponentIdentity kComponent{"demo-jre", "17"};

std::vector<std::string> namesIn(const std::string& folder) { return test::listNames(folder); }

// The step run against a real server on 127.0.0.1 with the real LZMA tool:
// archives are built, signed and compressed as the vendor's tool does.
class FetchVerifyInstallTest : public test::TempDirTest {
 public:
  using TempDirTest::path;

  // One 2048-bit key for the whole suite; the public half goes through DER export and import, so
  // requests carry a key loaded from bytes rather than the signing object.
  static void SetUpTestSuite() {
    Result<Rsa_key> key = makeSigningKey(2048);
    ASSERT_TRUE(key) << key.status().describe();
    privateKey_ = std::move(key).value();
    Result<std::vector<std::uint8_t>> der = exportPublicKey(privateKey_.get());
    ASSERT_TRUE(der);
    Result<Rsa_key> publicKey = loadDEREncodedPublicKey(der->data(), der->size());
    ASSERT_TRUE(publicKey);
    publicKey_ = std::move(publicKey).value();
  }
  static void TearDownTestSuite() {
    privateKey_.reset();
    publicKey_.reset();
  }

  void SetUp() override {
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    // master receives temporary and version folders, gu holds the LZMA tool, www is what the
    // server serves, and src is the tree that gets published.
    for (const char* folder : {"master", "gu", "www", "src", "src/bin"}) {
      ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0) << folder;
    }
    test::writeFile(path("src/bin/java"), "#!/bin/sh\necho a java\n");
    test::writeFile(path("gu/lzma32"), test::readFile(kLzmaTool));
    // The tool must be writable by neither group nor others to be used; one case below sets 0777
    // to get kUnsupported.
    ASSERT_EQ(::chmod(path("gu/lzma32").c_str(), 0755), 0);
    baseUrl_ = server_.start({"-m", "http.server", "--bind", "127.0.0.1", "--directory", path("www")});
  }
  void TearDown() override {
    server_.stop();
    TempDirTest::TearDown();
  }

  // Publishes the tree in src as `name` on the server, signed (or not) as
  // `identity`.
  void publish(const std::string& name, const ComponentIdentity& identity, bool sign = true) {
    const std::string archive = path("archive.p2");
    Result<std::unique_ptr<ArchiveWriter>> writer = ArchiveWriter::create(archive);
    ASSERT_TRUE(writer) << writer.status().describe();
    // The carrier records `identity`, which extraction compares with the requested component; with
    // `sign` false the archive is finished unsigned.
    Outcome written = (*writer)->addVersionCarrier({identity, {}});
    if (written) written = (*writer)->addTree(path("src"));
    if (written && sign) written = (*writer)->sign(privateKey_.get());
    if (written) written = (*writer)->finish();
    ASSERT_TRUE(written) << written.describe();
    // lzma32 writes the compressed archive straight into www under `name`, the file the request's
    // URL names.
    const test::ProcessResult compressed = test::runProcess({kLzmaTool, "e", archive, path("www/" + name)});
    ASSERT_EQ(compressed.status, 0) << compressed.output;
  }

  FetchRequest request(const std::string& name) const {
    FetchRequest r;
    r.what = "JRE";
    r.tag = "[JREDownload] ";
    r.url = baseUrl_ + name;
    r.trust = ArchiveTrust{publicKey_.get(), kComponent};
    r.lzmaFolder = path("gu");
    // The fixture never creates this file, and the published tree is a single shell script.
    r.unpacker = path("no-unpack200");
    return r;
  }

  // Runs the step into a fresh temporary folder of the master folder, its
  // records in log_.
  Result<std::string> fetch(const FetchRequest& r,
                            const std::function<Outcome(const std::string&)>& finish = nullptr) {
    // Step records go to stdout; the failure test looks there for the removal of the temporary
    // folder.
    testing::internal::CaptureStdout();
    std::string name;
    // The result a test sees when no temporary folder can be made, so it fails instead of passing
    // by default.
    Result<std::string> installed = Outcome(ErrorKind::kIo, "no temporary folder");
    // The TempFolder is moved in: fetchVerifyInstall either keeps it as the version folder or lets
    // it be removed.
    if (Result<TempFolder> temp = TempFolder::create(path("master"), name)) {
      installed = fetchVerifyInstall(r, RunLimits{}, std::move(*temp), versionFolder(), finish);
    }
    log_ = testing::internal::GetCapturedStdout();
    return installed;
  }

  // Passed in rather than derived; the step installs under whatever name it is given.
  std::string versionFolder() const { return path("master/Pellomar-demo-jre-17-complete"); }

  static Rsa_key privateKey_;
  static Rsa_key publicKey_;
  test::PythonServer server_;
  std::string baseUrl_;
  std::string log_;
};

Rsa_key FetchVerifyInstallTest::privateKey_;
Rsa_key FetchVerifyInstallTest::publicKey_;

TEST_F(FetchVerifyInstallTest, AnArchiveSignedAsAskedIsInstalled) {
  publish("jre.p2.l2", kComponent);
  std::vector<std::string> finished;
  const Result<std::string> installed = fetch(request("jre.p2.l2"), [&](const std::string& folder) {
    finished.push_back(folder);
    return Outcome();
  });
  ASSERT_TRUE(installed) << installed.status().describe() << log_;
  EXPECT_EQ(*installed, versionFolder());
  EXPECT_EQ(test::readFile(versionFolder() + "/bin/java"), "#!/bin/sh\necho a java\n");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0], versionFolder()) << "finished before it is installed";
  // No PellomarTemp- folder is left beside the version folder once it is kept.
  EXPECT_EQ(namesIn(path("master")), std::vector<std::string>{"Pellomar-demo-jre-17-complete"});
  // Only the JRE's own files: the download and its decompressed form are gone.
  EXPECT_EQ(namesIn(versionFolder()), std::vector<std::string>{"bin"});
  EXPECT_NE(log_.find("[JREDownload] Done extracting JRE archive"), std::string::npos) << log_;
}

TEST_F(FetchVerifyInstallTest, NothingIsInstalledAndNoTemporaryFolderStaysOnAnyFailure) {
  struct Case {
    const char* name;
    std::function<void(FetchVerifyInstallTest&)> arrange;
    std::function<Outcome(const std::string&)> finish;
    ErrorKind kind;
  };
  // Missing file: the download fails (kIo). Plain bytes: lzma32 rejects them (kToolFailed). Tool
  // at 0777: the trust check refuses before decompressing (kUnsupported). A finish failure is
  // passed through unchanged.
  const Case cases[] = {
      {"missing on the server", [](FetchVerifyInstallTest&) {}, nullptr, ErrorKind::kIo},
      {"signed as another version",
       [](FetchVerifyInstallTest& t) { t.publish("jre.p2.l2", {"demo-jre", "18"}); }, nullptr,
       ErrorKind::kSignatureRefused},
      {"signed as another component",
       [](FetchVerifyInstallTest& t) { t.publish("jre.p2.l2", {"other-jre", "17"}); }, nullptr,
       ErrorKind::kSignatureRefused},
      {"not signed", [](FetchVerifyInstallTest& t) { t.publish("jre.p2.l2", kComponent, false); }, nullptr,
       ErrorKind::kSignatureRefused},
      {"not compressed",
       [](FetchVerifyInstallTest& t) { test::writeFile(t.path("www/jre.p2.l2"), "plain bytes, not an LZMA stream"); },
       nullptr, ErrorKind::kToolFailed},
      {"an LZMA tool others could replace",
       [](FetchVerifyInstallTest& t) {
         t.publish("jre.p2.l2", kComponent);
         ASSERT_EQ(::chmod(t.path("gu/lzma32").c_str(), 0777), 0);
       },
       nullptr, ErrorKind::kUnsupported},
      {"refused while finishing", [](FetchVerifyInstallTest& t) { t.publish("jre.p2.l2", kComponent); },
       [](const std::string&) { return Outcome(ErrorKind::kIo, "no certificate store"); }, ErrorKind::kIo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with nothing served and the tool back at 0755, undoing what the previous
    // case arranged.
    std::remove(path("www/jre.p2.l2").c_str());
    ASSERT_EQ(::chmod(path("gu/lzma32").c_str(), 0755), 0);
    c.arrange(*this);
    const Result<std::string> installed = fetch(request("jre.p2.l2"), c.finish);
    ASSERT_FALSE(installed) << log_;
    EXPECT_EQ(installed.status().kind(), c.kind) << installed.status().describe();
    // For every failure kind, including one raised after a successful extraction, master ends
    // empty and the log names the removed temporary folder.
    EXPECT_EQ(namesIn(path("master")), std::vector<std::string>{}) << log_;
    EXPECT_NE(log_.find("[ExtractArchive] Removed the incomplete folder " + path("master/PellomarTemp-")),
              std::string::npos)
        << log_;
  }
}

// Archives of known size and digest, as a signed manifest names them: fetched
// from a server that honours ranges into a cache folder, resumable across
// calls, gone from the cache once used.
class ExpectedFetchTest : public FetchVerifyInstallTest {
 public:
  void SetUp() override {
    FetchVerifyInstallTest::SetUp();
    if (HasFatalFailure()) return;
    // prepareDownloadFolder makes only the last folder, so the cache's parent must already exist.
    ASSERT_EQ(::mkdir(path("master/PMApps").c_str(), 0755), 0);
    const std::string why = range_.start(dir_, path("www"));
    // An empty string means the range server started; one that reports itself not installed skips
    // the test rather than failing it.
    if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
  }
  void TearDown() override {
    range_.stop();
    FetchVerifyInstallTest::TearDown();
  }

  // Publishes the tree in src signed as `identity` under its digest's name;
  // returns the digest and sets size_.
  std::string publishByDigest(const ComponentIdentity& identity) {
    // Published under a staging name, then renamed to the name archiveFileNameForDigest gives its
    // digest; that is both the path requested and the file name in the cache.
    publish("staged.p2.l2", identity);
    const Result<std::string> sha256 = sha256OfFile(path("www/staged.p2.l2"));
    EXPECT_TRUE(sha256) << sha256.status().describe();
    if (!sha256) return std::string();
    // The exact compressed size, which becomes the download's cap.
    size_ = test::readFile(path("www/staged.p2.l2")).size();
    EXPECT_EQ(::rename(path("www/staged.p2.l2").c_str(), path("www/" + archiveFileNameForDigest(*sha256)).c_str()), 0);
    return *sha256;
  }

  FetchRequest expectedRequest(const std::string& sha256, const std::string& query = "") {
    FetchRequest r = request("");
    r.url = range_.url(archiveFileNameForDigest(sha256), query);
    ExpectedDownload expected;
    expected.size = size_;
    expected.sha256 = sha256;
    expected.cacheFolder = cache();
    // Two attempts with a 10 ms first backoff keep failing cases short; no total deadline is set,
    // so fetchArchive falls back to the run's download deadline.
    expected.retry.attempts = 2;
    expected.retry.firstBackoff = std::chrono::milliseconds(10);
    expected.retry.stallWindow = std::chrono::seconds(5);
    expected.stats = &stats_;
    r.expected = expected;
    return r;
  }

  std::string cache() const { return path("master/PMApps/Downloads"); }

  test::RangeServer range_;
  std::uint64_t size_ = 0;
  DownloadStats stats_;
};

TEST_F(ExpectedFetchTest, AnExpectedArchiveIsInstalledAndLeavesNothingInTheCache) {
  const std::string sha256 = publishByDigest(kComponent);
  ASSERT_EQ(sha256.size(), 64u);
  // With umask 0 nothing the step creates is narrowed by the mask, so the cache's 0700 comes from
  // the modes the step sets itself.
  const mode_t previous = ::umask(0);
  const Result<std::string> installed = fetch(expectedRequest(sha256));
  ::umask(previous);

  ASSERT_TRUE(installed) << installed.status().describe() << log_;
  EXPECT_EQ(test::readFile(versionFolder() + "/bin/java"), "#!/bin/sh\necho a java\n");
  EXPECT_EQ(namesIn(versionFolder()), std::vector<std::string>{"bin"});
  EXPECT_EQ(test::modeOf(cache()), 0700);
  EXPECT_EQ(namesIn(cache()), std::vector<std::string>{});
  // Every byte arrived once and exactly one request reached the server.
  EXPECT_EQ(stats_.bytesReceived, size_);
  EXPECT_EQ(range_.requests(), std::vector<std::string>{"/" + archiveFileNameForDigest(sha256) + " -"});
}

// A download cut by a server that then goes away fails the step, installs
// nothing and keeps its part; the next call asks only for the rest.
TEST_F(ExpectedFetchTest, ACutDownloadResumesOnTheNextCall) {
  const std::string sha256 = publishByDigest(kComponent);
  ASSERT_GT(size_, 100u);
  // For a 1000-byte archive the cut is at 500: the second call resumes at 500 and receives the
  // other 500.
  const std::string cut = std::to_string(size_ / 2);
  const Result<std::string> first = fetch(expectedRequest(sha256, "cut=" + cut + "&down_after=1"));
  ASSERT_FALSE(first) << log_;
  // The failed step removed its temporary folder; only the cache's partial download survives.
  EXPECT_EQ(namesIn(path("master")), std::vector<std::string>{"PMApps"}) << log_;
  EXPECT_EQ(namesIn(cache()), std::vector<std::string>{archiveFileNameForDigest(sha256) + ".part"});

  const Result<std::string> second = fetch(expectedRequest(sha256));
  ASSERT_TRUE(second) << second.status().describe() << log_;
  EXPECT_EQ(test::readFile(versionFolder() + "/bin/java"), "#!/bin/sh\necho a java\n");
  EXPECT_EQ(stats_.resumedFrom, size_ / 2);
  EXPECT_EQ(stats_.bytesReceived, size_ - size_ / 2);
  EXPECT_NE(log_.find("[HttpDownloader] Resuming " + range_.url(archiveFileNameForDigest(sha256)) + " at " + cut +
                      " bytes\n"),
            std::string::npos)
      << log_;
  // Once decompressed, the whole download is unlinked, so the cache empties again after success.
  EXPECT_EQ(namesIn(cache()), std::vector<std::string>{});
}

// Whatever is refused installs nothing, leaves no temporary folder and
// nothing in the cache that a later run would trust.
TEST_F(ExpectedFetchTest, RefusalsInstallNothingAndKeepNothing) {
  struct Case {
    const char* name;
    ComponentIdentity signedAs;
    std::function<void(ExpectedFetchTest&, FetchRequest&)> arrange;
    ErrorKind kind;
  };
  // The URL already carries the real digest, so changing the expected digest or the served bytes
  // afterwards makes the fetched file fail its digest check. One byte short makes the download
  // exceed its cap. A path-like digest and an untrusted cache folder are refused before any
  // request.
  const Case cases[] = {
      {"another digest", kComponent,
       [](ExpectedFetchTest&, FetchRequest& r) { r.expected->sha256 = std::string(64, 'a'); },
       ErrorKind::kSignatureRefused},
      {"an archive changed on the server", kComponent,
       [](ExpectedFetchTest& t, FetchRequest& r) {
         const std::string served = t.path("www/" + archiveFileNameForDigest(r.expected->sha256));
         std::string bytes = test::readFile(served);
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
         test::writeFile(served, bytes);
       },
       ErrorKind::kSignatureRefused},
      {"a smaller size", kComponent, [](ExpectedFetchTest&, FetchRequest& r) { r.expected->size -= 1; },
       ErrorKind::kTooLarge},
      {"signed as another version", {"demo-jre", "18"}, [](ExpectedFetchTest&, FetchRequest&) {},
       ErrorKind::kSignatureRefused},
      {"a digest that names a path", kComponent,
       [](ExpectedFetchTest&, FetchRequest& r) { r.expected->sha256 = "../../escaped"; }, ErrorKind::kUnsupported},
      {"a cache folder others may write", kComponent,
       [](ExpectedFetchTest& t, FetchRequest&) {
         ASSERT_EQ(::mkdir(t.cache().c_str(), 0700), 0);
         ASSERT_EQ(::chmod(t.cache().c_str(), 0777), 0);
       },
       ErrorKind::kUnsupported},
      {"a cache folder that is a link", kComponent,
       [](ExpectedFetchTest& t, FetchRequest&) {
         ASSERT_EQ(::mkdir(t.path("elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(::symlink(t.path("elsewhere").c_str(), t.cache().c_str()), 0);
       },
       ErrorKind::kUnsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(test::removeTree(path("www")), "");
    ASSERT_EQ(::mkdir(path("www").c_str(), 0755), 0);
    // std::remove drops a link left by the previous case; removeTree handles a real folder.
    std::remove(cache().c_str());
    ASSERT_EQ(test::removeTree(cache()), "");
    ASSERT_EQ(test::removeTree(path("elsewhere")), "");
    const std::string sha256 = publishByDigest(c.signedAs);
    FetchRequest r = expectedRequest(sha256);
    c.arrange(*this, r);
    // An ASSERT inside the lambda returns only from the lambda, so this stops the test itself.
    if (HasFatalFailure()) return;
    // Recorded so the kUnsupported cases can show that no request was made.
    const std::size_t before = range_.requests().size();
    const Result<std::string> installed = fetch(r);

    ASSERT_FALSE(installed) << log_;
    EXPECT_EQ(installed.status().kind(), c.kind) << installed.status().describe() << log_;
    EXPECT_EQ(namesIn(path("master")), std::vector<std::string>{"PMApps"}) << log_;
    if (c.kind == ErrorKind::kUnsupported) {
      EXPECT_EQ(range_.requests().size(), before) << "refused before any request";
    }
    // Names are checked only in a real 0700 cache; in the link and 0777 cases the arrangement is
    // what remains. A .part may stay, but a whole file never may.
    if (!test::isLink(cache()) && test::modeOf(cache()) == 0700) {
      for (const std::string& name : namesIn(cache())) {
        EXPECT_TRUE(test::endsWith(name, ".part")) << name << " is whole: a later run would use it";
      }
    }
    // Together with the check on master above, this shows the path-like digest wrote nothing
    // outside the cache.
    EXPECT_EQ(namesIn(path("master/PMApps")), std::vector<std::string>{"Downloads"}) << "nothing escaped";
  }
}

}  // namespace
}  // namespace pellomar
