#include "core/fetch_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "crypto/signature.h"
#include "crypto/signing.h"
#include "data/archive_writer.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/servers.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

const std::string kLzmaTool = std::string(PELLOMAR_BIN_DIR) + "/lzma32";
const ComponentIdentity kComponent{"demo-jre", "17"};

std::vector<std::string> namesIn(const std::string& folder) { return test::listNames(folder); }

// The step run against a real server on 127.0.0.1 with the real LZMA tool:
// archives are built, signed and compressed as the vendor's tool does.
class FetchVerifyInstallTest : public test::TempDirTest {
 public:
  using TempDirTest::path;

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
    for (const char* folder : {"master", "gu", "www", "src", "src/bin"}) {
      ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0) << folder;
    }
    test::writeFile(path("src/bin/java"), "#!/bin/sh\necho a java\n");
    test::writeFile(path("gu/lzma32"), test::readFile(kLzmaTool));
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
    Outcome written = (*writer)->addVersionCarrier({identity, {}});
    if (written) written = (*writer)->addTree(path("src"));
    if (written && sign) written = (*writer)->sign(privateKey_.get());
    if (written) written = (*writer)->finish();
    ASSERT_TRUE(written) << written.describe();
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
    r.unpacker = path("no-unpack200");
    return r;
  }

  // Runs the step into a fresh temporary folder of the master folder, its
  // records in log_.
  Result<std::string> fetch(const FetchRequest& r,
                            const std::function<Outcome(const std::string&)>& finish = nullptr) {
    testing::internal::CaptureStdout();
    std::string name;
    Result<std::string> installed = Outcome(ErrorKind::kIo, "no temporary folder");
    if (Result<TempFolder> temp = TempFolder::create(path("master"), name)) {
      installed = fetchVerifyInstall(r, RunLimits{}, std::move(*temp), versionFolder(), finish);
    }
    log_ = testing::internal::GetCapturedStdout();
    return installed;
  }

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
    std::remove(path("www/jre.p2.l2").c_str());
    ASSERT_EQ(::chmod(path("gu/lzma32").c_str(), 0755), 0);
    c.arrange(*this);
    const Result<std::string> installed = fetch(request("jre.p2.l2"), c.finish);
    ASSERT_FALSE(installed) << log_;
    EXPECT_EQ(installed.status().kind(), c.kind) << installed.status().describe();
    EXPECT_EQ(namesIn(path("master")), std::vector<std::string>{}) << log_;
    EXPECT_NE(log_.find("[ExtractArchive] Removed the incomplete folder " + path("master/PellomarTemp-")),
              std::string::npos)
        << log_;
  }
}

}  // namespace
}  // namespace pellomar
