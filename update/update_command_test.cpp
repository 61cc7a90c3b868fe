// pellomar-update run as the Java side runs it, on a master folder set up by
// hand (an updater folder with the real LZMA tool, application folders with
// launch files written by pellomar-wrap) against a real server on 127.0.0.1
// serving a manifest signed as a vendor's is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <ctime>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crypto/file_digest.h"
#include "crypto/signature.h"
#include "crypto/signing.h"
#include "data/archive_writer.h"
#include "data/codecs.h"
#include "data/manifest.h"
#include "data/server_files.h"
#include "launch/launch_properties.h"
#include "launch/property_buffer.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/servers.h"
#include "testing/temp_dir.h"
#include "data/update_settings.h"
#include "update/update_state.h"

namespace pellomar {
namespace {

const std::string kBin = PELLOMAR_BIN_DIR;
const std::string kApp = "DemoApp";

// The answer's pairs, in order; "" under "magic" unless it starts right.
std::vector<std::pair<std::string, std::string>> parseAnswer(const std::string& bytes) {
  std::vector<std::string> strings;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) break;
    strings.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  if (strings.empty() || strings[0] != "PELLOMAR-START") return {{"magic", ""}};
  for (std::size_t i = 1; i + 1 < strings.size(); i += 2) pairs.emplace_back(strings[i], strings[i + 1]);
  return pairs;
}

// What a publish may get wrong, for the refusals.
struct Twist {
  std::string signedAs;                  // the version the archive's component entry names ("": the version)
  std::string appName = kApp;            // what the manifest calls the application
  std::int64_t expiresIn = 3600;         // seconds from now
  const rsa_key* manifestKey = nullptr;  // null: `key`
  const rsa_key* key = nullptr;          // signs archives and manifest; null: the vendor's
  std::string nextKeyHex;                // the manifest's next key
  std::string guVersion;                 // an updater published too
};

class UpdateCommandTest : public test::TempDirTest {
 public:
  using TempDirTest::path;

  static void SetUpTestSuite() {
    Result<Rsa_key> key = makeSigningKey(2048);
    ASSERT_TRUE(key) << key.status().describe();
    privateKey_ = std::move(key).value();
    Result<std::vector<std::uint8_t>> der = exportPublicKey(privateKey_.get());
    ASSERT_TRUE(der);
    publicKeyHex_ = bytesToHex(der->data(), der->size());
    Result<Rsa_key> other = makeSigningKey(2048);
    ASSERT_TRUE(other) << other.status().describe();
    otherKey_ = std::move(other).value();
  }
  static void TearDownTestSuite() {
    privateKey_.reset();
    otherKey_.reset();
  }

  void SetUp() override {
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    master_ = path("opt/Pellomar-" + kApp);
    gu_ = master_ + "/Pellomar-Pellomar-1-complete";
    for (const std::string& folder : {path("opt"), master_, gu_, path("www"), path("props")}) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
    }
    test::writeFile(gu_ + "/lzma32", test::readFile(kBin + "/lzma32"));
    ASSERT_EQ(::chmod((gu_ + "/lzma32").c_str(), 0755), 0);
    makeAppFolder(master_ + "/Pellomar-" + kApp + "-1-complete", "1");
    baseUrl_ = server_.start({"-m", "http.server", "--bind", "127.0.0.1", "--directory", path("www")});
  }
  void TearDown() override {
    server_.stop();
    TempDirTest::TearDown();
  }

  // An application folder: a launch file by pellomar-wrap, and a jar.
  void makeAppFolder(const std::string& folder, const std::string& version) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
    const test::ProcessResult written =
        test::runProcess({kBin + "/pellomar-wrap", "launch-file", "--main-class", "demo.Main", "--app-name", kApp,
                          "--classpath", "app.jar", "--classpath", "lib/more.jar", "--arg", "--greeting",
                          "-o", folder + "/PellomarLaunch"});
    ASSERT_EQ(written.status, 0) << written.output;
    test::writeFile(folder + "/app.jar", "version " + version);
  }

  // Packs the folder `src` as a vendor's tool does: a signed archive whose
  // component entry names `signedAs`, compressed with lzma32 and named by
  // its digest on the server; `out` receives its manifest entry.
  void pack(const std::string& src, const ComponentIdentity& signedAs, const rsa_key* key, ManifestComponent& out) {
    const std::string archive = path("archive.p2");
    Result<std::unique_ptr<ArchiveWriter>> writer = ArchiveWriter::create(archive);
    ASSERT_TRUE(writer) << writer.status().describe();
    Outcome written = (*writer)->addVersionCarrier({signedAs, {}});
    if (written) written = (*writer)->addTree(src);
    if (written) written = (*writer)->sign(key);
    if (written) written = (*writer)->finish();
    ASSERT_TRUE(written) << written.describe();
    const std::string compressed = path("archive.p2.l2");
    const test::ProcessResult packed = test::runProcess({kBin + "/lzma32", "e", archive, compressed});
    ASSERT_EQ(packed.status, 0) << packed.output;
    const Result<std::string> digest = sha256OfFile(compressed);
    ASSERT_TRUE(digest);
    out.archive = archiveFileNameForDigest(*digest);
    out.sha256 = *digest;
    archive_ = path("www/" + out.archive);
    ASSERT_EQ(::rename(compressed.c_str(), archive_.c_str()), 0);
    out.size = test::readFile(archive_).size();
  }

  // Publishes version `version` of the application as a vendor would (and,
  // with twist.guVersion, an updater too) with a manifest of serial `serial`
  // naming them.
  void publish(const std::string& version, std::uint64_t serial, const Twist& twist = {}) {
    const rsa_key* key = twist.key != nullptr ? twist.key : privateKey_.get();
    Manifest m;
    m.serial = serial;
    m.published = static_cast<std::int64_t>(std::time(nullptr));
    m.expires = m.published + twist.expiresIn;
    m.nextKeyHex = twist.nextKeyHex;
    if (!twist.guVersion.empty()) {
      const std::string src = path("gu-src-" + twist.guVersion);
      ASSERT_EQ(test::removeTree(src), "");
      ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
      test::writeFile(src + "/lzma32", test::readFile(kBin + "/lzma32"));
      m.gu = ManifestComponent{"Pellomar", twist.guVersion, "", "", 0};
      pack(src, {"Pellomar", twist.guVersion}, key, *m.gu);
    }
    const std::string src = path("src-" + version);
    ASSERT_EQ(test::removeTree(src), "");
    makeAppFolder(src, version);
    m.app = ManifestComponent{twist.appName, version, "", "", 0};
    pack(src, {kApp, twist.signedAs.empty() ? version : twist.signedAs}, key, *m.app);
    ASSERT_TRUE(writeManifestFile(path("www/" + std::string(kManifestFileName)), m,
                                  twist.manifestKey != nullptr ? twist.manifestKey : key));
  }

  // A launch-properties file as the extractor hands it on, naming the
  // updater folder `guSeen` (as the run sees it), written into `folder`.
  std::string launchProperties(const std::string& updateUrl, const std::string& guSeen = "",
                               const std::string& folder = "") {
    PropertyBuffer props;
    addStaticProperty(props, "app_name", kApp);
    addStaticProperty(props, "pmsig_public_key", publicKeyHex_);
    addStaticProperty(props, "install_type", "perm_user");
    addStaticProperty(props, "show_no_ui", "true");
    addStaticProperty(props, "update_url", updateUrl);
    addStaticProperty(props, "app_dir", guSeen.empty() ? gu_ : guSeen);
    addStaticProperty(props, "jre_name", "demojre");
    std::string file;
    test::captureStdout([&] {
      Result<std::string> written = writeLaunchPropertiesFile(props, folder.empty() ? path("props") : folder);
      ASSERT_TRUE(written);
      file = *written;
    });
    return file;
  }

  test::ProcessResult start(const std::string& updateUrl) {
    const std::string file = launchProperties(updateUrl);
    test::RunOptions options;
    options.output = test::Output::kSeparate;
    options.env = {"DISPLAY="};
    options.deadline = std::chrono::seconds(60);
    test::ProcessResult result = test::runProcess({kBin + "/pellomar-update", "start", file}, options);
    EXPECT_FALSE(test::exists(file)) << "the launch-properties file is removed once read";
    return result;
  }

  std::map<std::string, std::string> answerOf(const test::ProcessResult& r) {
    std::map<std::string, std::string> last;
    for (const auto& [name, value] : parseAnswer(r.output)) last[name] = value;
    return last;
  }

  std::string appFolder(const std::string& version) const {
    return master_ + "/Pellomar-" + kApp + "-" + version + "-complete";
  }

  static Rsa_key privateKey_;
  static Rsa_key otherKey_;
  static std::string publicKeyHex_;
  test::PythonServer server_;
  std::string baseUrl_, master_, gu_, archive_;
};

Rsa_key UpdateCommandTest::privateKey_;
Rsa_key UpdateCommandTest::otherKey_;
std::string UpdateCommandTest::publicKeyHex_;

TEST_F(UpdateCommandTest, AnUpdateFrom1To2StartsVersion2) {
  Twist withUpdater;
  withUpdater.guVersion = "2";
  publish("2", 1, withUpdater);
  const test::ProcessResult r = start(baseUrl_);
  ASSERT_EQ(r.status, 0) << r.errors;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"folder", appFolder("2")},
      {"version", "2"},
      {"main", "demo.Main"},
      {"cp", appFolder("2") + "/app.jar"},
      {"cp", appFolder("2") + "/lib/more.jar"},
      {"arg", "--greeting"},
      {"master", master_},
  };
  EXPECT_EQ(parseAnswer(r.output), expected) << r.errors;
  EXPECT_EQ(test::readFile(appFolder("2") + "/app.jar"), "version 2");
  // The updater's new version is installed beside the running one, its
  // programs executable.
  EXPECT_EQ(test::modeOf(master_ + "/Pellomar-Pellomar-2-complete/lzma32"), 0755);
  EXPECT_TRUE(test::exists(gu_));
  // The new version counts one start until it reports a good one; version 1
  // stays to fall back on.
  EXPECT_TRUE(test::exists(appFolder("1")));
  EXPECT_TRUE(test::contains(test::readFile(updateStatePath(master_)), "pending DemoApp 2 1\n"));
  EXPECT_TRUE(test::contains(test::readFile(updateStatePath(master_)), "serial 1\n"));
  const test::ProcessResult started =
      test::runProcess({kBin + "/pellomar-update", "started", master_, "2"}, {});
  EXPECT_EQ(started.status, 0) << started.output;
  EXPECT_TRUE(test::contains(test::readFile(updateStatePath(master_)), "good DemoApp 2\n"));
  // The next start of the good version says so (the Java side then tells
  // nothing), and a state that holds what the start decided is not written
  // again.
  struct stat before {};
  ASSERT_EQ(::stat(updateStatePath(master_).c_str(), &before), 0);
  const test::ProcessResult again = start(baseUrl_);
  ASSERT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(answerOf(again)["version"], "2") << again.errors;
  EXPECT_EQ(answerOf(again)["state"], "good") << again.errors;
  struct stat after {};
  ASSERT_EQ(::stat(updateStatePath(master_).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Nothing of the download is left, and the records went to the log only.
  EXPECT_TRUE(test::listNames(master_ + "/PMApps/Downloads").empty());
  EXPECT_TRUE(test::contains(r.errors, "[Updater] Installed " + appFolder("2")));
  const std::vector<std::string> logs = test::listNames(master_ + "/logs");
  ASSERT_EQ(logs.size(), 2u);
  for (const std::string& log : logs) EXPECT_TRUE(test::startsWith(log, "Updater-")) << log;
}

TEST_F(UpdateCommandTest, WithTheServerDownTheInstalledVersionStarts) {
  publish("2", 1);
  server_.stop();
  const test::ProcessResult r = start(baseUrl_);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(answerOf(r)["folder"], appFolder("1")) << r.errors;
  EXPECT_TRUE(test::contains(r.errors, "[Updater] Update server not reached ("));
  EXPECT_FALSE(test::exists(appFolder("2")));
}

// A vendor rotates keys: a manifest signed with the current key names the
// next one, then one signed with the next key alone is accepted and the old
// key is never accepted again, even from the wrapper.
TEST_F(UpdateCommandTest, AKeyRotation) {
  Result<std::vector<std::uint8_t>> der = exportPublicKey(otherKey_.get());
  ASSERT_TRUE(der);
  const std::string nextHex = bytesToHex(der->data(), der->size());
  Twist announce;
  announce.nextKeyHex = nextHex;
  publish("2", 1, announce);
  test::ProcessResult r = start(baseUrl_);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(answerOf(r)["version"], "2") << r.errors;
  std::string state = test::readFile(updateStatePath(master_));
  EXPECT_TRUE(test::contains(state, "key " + publicKeyHex_ + "\nkey " + nextHex + "\n"));

  Twist rotated;
  rotated.key = otherKey_.get();
  publish("3", 2, rotated);
  r = start(baseUrl_);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(answerOf(r)["version"], "3") << r.errors;
  state = test::readFile(updateStatePath(master_));
  EXPECT_TRUE(test::contains(state, "key " + nextHex + "\nretired " + publicKeyHex_ + "\n"));
  // Version 1 went: the started version and the one before it stay.
  EXPECT_FALSE(test::exists(appFolder("1")));
  EXPECT_TRUE(test::exists(appFolder("2")));

  // The old key signs no more, though the wrapper still carries it.
  publish("4", 3);
  r = start(baseUrl_);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(answerOf(r)["version"], "3") << r.errors;
  EXPECT_TRUE(test::contains(r.errors, "[Updater] The update server's manifest is refused (signature refused"));
}

// Whatever is wrong with what the server offers, nothing is installed and the
// installed version starts.
TEST_F(UpdateCommandTest, ARefusedUpdateStartsTheInstalledVersion) {
  struct Case {
    const char* name;
    std::function<void(UpdateCommandTest&)> arrange;
    const char* record;
  };
  const auto flipByte = [](const std::string& file, std::size_t at) {
    std::string bytes = test::readFile(file);
    bytes[at % bytes.size()] = static_cast<char>(bytes[at % bytes.size()] ^ 0x5a);
    test::writeFile(file, bytes);
  };
  const std::vector<Case> cases = {
      {"an archive changed after publishing",
       [&](UpdateCommandTest& t) {
         t.publish("2", 1);
         flipByte(t.archive_, 200);
       },
       "[Updater] application DemoApp version 2 was not installed"},
      {"an archive longer than its signed size",
       [](UpdateCommandTest& t) {
         t.publish("2", 1);
         test::writeFile(t.archive_, test::readFile(t.archive_) + std::string(4096, 'x'));
       },
       "[Updater] application DemoApp version 2 was not installed"},
      {"an archive signed as another version", [](UpdateCommandTest& t) { Twist twist;
         twist.signedAs = "3";
         t.publish("2", 1, twist); },
       "[Updater] application DemoApp version 2 was not installed"},
      {"a manifest signed with another key",
       [](UpdateCommandTest& t) {
         Twist other;
         other.manifestKey = otherKey_.get();
         t.publish("2", 1, other);
       },
       "[Updater] The update server's manifest is refused (signature refused"},
      {"a manifest changed after signing",
       [&](UpdateCommandTest& t) {
         t.publish("2", 1);
         flipByte(t.path("www/PellomarManifest"), 40);
       },
       "[Updater] The update server's manifest is refused ("},
      {"an expired manifest", [](UpdateCommandTest& t) { Twist twist;
         twist.expiresIn = -60;
         t.publish("2", 1, twist); },
       "[Updater] The update server's manifest is refused (signature refused: expired"},
      {"a replayed manifest",
       [](UpdateCommandTest& t) {
         UpdateState state;
         state.serial = 7;
         ASSERT_TRUE(writeUpdateState(t.master_, state));
         t.publish("2", 6);
       },
       "[Updater] The update server's manifest is refused (signature refused: replayed"},
      {"a manifest naming another application", [](UpdateCommandTest& t) { Twist twist;
         twist.appName = "Other";
         t.publish("2", 1, twist); },
       "[Updater] The manifest offers the application Other, not DemoApp; passed over"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(test::removeTree(path("www")), "");
    ASSERT_EQ(::mkdir(path("www").c_str(), 0755), 0);
    std::remove(updateStatePath(master_).c_str());
    c.arrange(*this);
    const test::ProcessResult r = start(baseUrl_);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(answerOf(r)["version"], "1") << r.errors;
    EXPECT_TRUE(test::contains(r.errors, c.record));
    EXPECT_FALSE(test::exists(appFolder("2")));
    for (const std::string& name : test::listNames(master_)) {
      EXPECT_FALSE(test::startsWith(name, "PellomarTemp-")) << "no temporary folder stays";
    }
  }
}

TEST_F(UpdateCommandTest, AVersionThatFailedTwiceIsGivenUp) {
  makeAppFolder(appFolder("2"), "2");
  UpdateState state;
  state.records = {{kApp, 2, VersionStatus::kPending, kMaxFailedStarts}};
  ASSERT_TRUE(writeUpdateState(master_, state));
  publish("2", 1);  // still offered: never installed again
  const test::ProcessResult r = start(baseUrl_);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(answerOf(r)["version"], "1") << r.errors;
  EXPECT_TRUE(test::contains(r.errors, "[Updater] Version 2 of DemoApp failed to start twice; starting version 1 "
                                       "instead\n"));
  EXPECT_TRUE(test::contains(test::readFile(updateStatePath(master_)), "failed DemoApp 2\n"));
}

TEST_F(UpdateCommandTest, AnOnlineInstallWithoutItsServerEndsWithStatus1) {
  ASSERT_EQ(test::removeTree(appFolder("1")), "");
  server_.stop();
  const test::ProcessResult r = start(baseUrl_);
  EXPECT_EQ(r.status, 1) << r.errors;
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(test::contains(r.errors, "[Updater] No version of DemoApp is installed in " + master_));
}

// An install for all users (root's, seen as /opt) that a second user starts:
// the user's run finds version 2 in the manifest and asks for an elevated
// update through pkexec (a stand-in bound over /usr/bin/pkexec); the elevated
// run fetches and verifies it for itself with the key and URL of the
// updater's own settings, and the user's run then starts it, counting the
// start in the user's own file.
TEST_F(UpdateCommandTest, AnInstallForAllUsersIsUpdatedByTheElevatedRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a second user and a private mount namespace";
  if (::access("/usr/bin/pkexec", F_OK) != 0) GTEST_SKIP() << "no /usr/bin/pkexec to bind the stand-in over";
  uid_t uid = 61700;
  while (getpwuid(uid) != nullptr || getgrgid(uid) != nullptr) ++uid;
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const std::string home = path("second");
  const std::string own = home + "/.Pellomar/Pellomar-" + kApp;
  for (const std::string& folder : {home, home + "/.Pellomar", own, own + "/PMLaunchProperties"}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
    ASSERT_EQ(::chown(folder.c_str(), uid, uid), 0);
  }
  test::writeFile(path("passwd"), test::readFile("/etc/passwd") + "pmupdate:x:" + std::to_string(uid) + ":" +
                                      std::to_string(uid) + "::" + home + ":/usr/sbin/nologin\n");
  test::writeFile(path("pkexec"), test::readFile(PELLOMAR_TEST_PKEXEC));
  ASSERT_EQ(::chmod(path("pkexec").c_str(), 04755), 0);
  const std::string seenMaster = "/opt/Pellomar-" + kApp;
  const std::string seenGu = seenMaster + "/Pellomar-Pellomar-1-complete";
  test::writeFile(gu_ + "/pellomar-update", test::readFile(kBin + "/pellomar-update"));
  ASSERT_EQ(::chmod((gu_ + "/pellomar-update").c_str(), 0755), 0);
  ASSERT_TRUE(writeUpdateSettings(gu_ + "/PellomarUpdateSettings", {publicKeyHex_, baseUrl_, kApp}));
  publish("2", 1);

  const std::string props = launchProperties(baseUrl_, seenGu, own + "/PMLaunchProperties");
  ASSERT_EQ(::chown(props.c_str(), uid, uid), 0);
  test::RunOptions options;
  options.output = test::Output::kSeparate;
  options.env = {"DISPLAY=", "PELLOMAR_TEST_PKEXEC_ANSWER=granted", "PELLOMAR_TEST_PKEXEC_RECORD=" + path("calls")};
  options.user = std::make_pair(uid, static_cast<gid_t>(uid));
  options.passwdFile = path("passwd");
  options.binds = {{path("opt"), "/opt"}, {path("pkexec"), "/usr/bin/pkexec"}};
  options.deadline = std::chrono::seconds(60);
  const test::ProcessResult r = test::runProcess({seenGu + "/pellomar-update", "start", props}, options);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(answerOf(r)["folder"], seenMaster + "/Pellomar-" + kApp + "-2-complete") << r.errors;
  EXPECT_TRUE(test::contains(test::readFile(path("calls")), seenGu + "/pellomar-update\nelevated-update\n" +
                                                               seenMaster + "\nend\n"));
  struct stat installed {};
  ASSERT_EQ(::stat(appFolder("2").c_str(), &installed), 0);
  EXPECT_EQ(installed.st_uid, 0u);
  // The install's state is root's; the start counts are the user's own.
  const std::string state = test::readFile(updateStatePath(master_));
  EXPECT_TRUE(test::contains(state, "serial 1\n"));
  EXPECT_TRUE(test::contains(state, "pending DemoApp 2 0\n"));
  EXPECT_TRUE(test::contains(test::readFile(updateStatePath(own, kUserStartsName)), "pending DemoApp 2 1\n"));
  EXPECT_FALSE(test::exists(props));
  // The user's good start is theirs too.
  options.output = test::Output::kMerged;
  const test::ProcessResult started =
      test::runProcess({seenGu + "/pellomar-update", "started", seenMaster, "2"}, options);
  EXPECT_EQ(started.status, 0) << started.output;
  EXPECT_TRUE(test::contains(test::readFile(updateStatePath(own, kUserStartsName)), "good DemoApp 2\n"));
  EXPECT_TRUE(test::contains(test::readFile(updateStatePath(master_)), "pending DemoApp 2 0\n"));
}

}  // namespace
}  // namespace pellomar
