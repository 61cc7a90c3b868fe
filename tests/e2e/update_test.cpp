// The update loop end to end: real wrappers made by pellomar-wrap build with
// the shipped updater, folders published with pellomar-wrap publish and
// served by a private nginx on 127.0.0.1, the real extractor and a real JVM
// starting the demo application through the updater. An update from 1 to 2,
// an online install, a download cut halfway and resumed, manifests and
// archives that must be refused (the installed version still starting), a
// server that is down or silent, two starts at once, a version that fails
// to start and is rolled back, a key rotation, and an install for all users
// updated through the elevation request.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/archive_format.h"
#include "data/manifest.h"
#include "data/server_files.h"
#include "tests/e2e/harness.h"
#include "tools/wrap/signing.h"

namespace pellomar::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kJavaDir = PELLOMAR_JAVA_DIR;
const std::string kApp = "UpdDemo";
const std::string kJre = "updjre";
// A generous bound that only catches a hang: a start that waits for a
// silent server longer than its few seconds is still far within it.
constexpr std::chrono::seconds kHang{120};

std::string hello(int version) { return "Hello from DemoApp " + std::to_string(version) + " (java "; }

class UpdateTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access(test::kNginx, X_OK) != 0) GTEST_SKIP() << test::kNginx << " is not installed (scripts/install-deps.sh)";
    ASSERT_EQ(access((std::string(PELLOMAR_SHIPPED_UPDATER_DIR) + "/pellomar-update").c_str(), X_OK), 0)
        << "the shipped updater is not built (target pellomar_shipped_updater)";
    makeKeys();
    ASSERT_EQ(mkdir(site().c_str(), 0755), 0);
    const std::string failure = nginx_.start(path("nginx"), site());
    ASSERT_EQ(failure, "") << failure;
    url_ = nginx_.url();
  }
  void TearDown() override {
    nginx_.stop();
    E2eTest::TearDown();
  }

  std::string site() const { return path("site"); }

  // A second key pair, path("k2") and path("k2.pub").
  void makeOtherKey() {
    const ProcessResult r = runProcess({wrapToolPath(), "keygen", "--private-key", path("k2"), "--public-key",
                                        path("k2.pub"), "--bits", "2048"});
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // The tests' small JRE, whose java skips the class-data dump a JRE install
  // asks for.
  std::string jre() {
    const std::string folder = path("jre");
    if (exists(folder)) return folder;
    makeTestJre(folder);
    writeFile(folder + "/bin/java",
              "#!/bin/sh\n[ \"$1\" = -Xshare:dump ] && exit 0\nexec " + kJavaDir + "/jre/bin/java \"$@\"\n");
    chmod((folder + "/bin/java").c_str(), 0755);
    return folder;
  }

  // The demo application of `version` (its version.txt says it), or with
  // `failing` a version whose main throws.
  std::string appFolder(int version, bool failing = false) {
    const std::string folder = path("app" + std::to_string(version) + (failing ? "-failing" : ""));
    if (exists(folder)) return folder;
    fs::create_directories(folder);
    if (failing) {
      writeFile(folder + "/failing-app.jar", readFile(kJavaDir + "/failing-app.jar"));
    } else {
      writeFile(folder + "/app.jar", readFile(kJavaDir + "/app.jar"));
    }
    writeFile(folder + "/version.txt", std::to_string(version) + "\n");
    return folder;
  }

  // Publishes the application of `version` into `serverFolder` (the site by
  // default) signed with the key `key`; the tool must succeed.
  void publish(int version, const std::vector<std::string>& extra = {}, bool failing = false,
               const std::string& key = "k", std::string serverFolder = "") {
    if (serverFolder.empty()) serverFolder = site();
    std::vector<std::string> args = {wrapToolPath(), "publish", "--app", appFolder(version, failing),
                                     "--app-version", std::to_string(version), "--app-name", kApp,
                                     "--app-main-class", failing ? "FailingApp" : "DemoApp",
                                     "--private-key", path(key), "-o", serverFolder};
    const std::string lzma = envOr("PELLOMAR_E2E_LZMA32");
    if (!lzma.empty()) args.insert(args.end(), {"--lzma32", lzma});
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult r = runProcess(args);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  void refresh(const std::vector<std::string>& extra, const std::string& key = "k") {
    std::vector<std::string> args = {wrapToolPath(), "publish", "--refresh", "--private-key", path(key), "-o",
                                     site()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult r = runProcess(args);
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // A wrapper of the application, with the shipped updater and the tests'
  // JRE, whose update URL is `url` (the site's by default): with the
  // application of `version`, or an online installer without it (0).
  std::string wrapper(int version, const std::string& name, const std::vector<std::string>& extra = {},
                      std::string url = "") {
    const std::string file = path(name);
    std::vector<std::string> options = {"--app-name", kApp, "--private-key", path("k"), "--param", "jre_name=" + kJre,
                                        "--jre", jre(), "--jre-version", "17", "--update-url",
                                        url.empty() ? url_ : url};
    if (version > 0) {
      options.insert(options.end(), {"--app", appFolder(version), "--app-version", std::to_string(version),
                                     "--app-main-class", "DemoApp"});
    }
    options.insert(options.end(), extra.begin(), extra.end());
    buildWrapper(file, options);
    return file;
  }

  // Runs the wrapper as a user starts it, to the end of the application the
  // updater starts in its JVM.
  ProcessResult start(const std::string& wrapperFile) {
    RunOptions options = wrapperOptions();
    options.deadline = kHang;
    ProcessResult r = runProgram({wrapperFile, "--from-test"}, options);
    EXPECT_FALSE(r.timedOut) << r.output;
    return r;
  }

  // The version folders of the application installed in the home folder.
  std::vector<std::string> appVersions() const {
    std::vector<std::string> versions;
    const std::string prefix = "Pellomar-" + kApp + "-";
    for (const std::string& name : listNames(master(kApp))) {
      if (startsWith(name, prefix) && endsWith(name, "-complete")) {
        versions.push_back(name.substr(prefix.size(), name.size() - prefix.size() - 9));
      }
    }
    return versions;
  }

  // The requests nginx answered for component archives, as its access log
  // lines.
  std::vector<std::string> archiveRequests() const {
    std::vector<std::string> found;
    for (const std::string& line : nginx_.requests()) {
      if (contains(line, ".p2.l2 ") && !contains(line, "Pellomar-" + kJre)) found.push_back(line);
    }
    return found;
  }

  // The application component of the manifest in `serverFolder`, read with
  // the key `key`.
  ManifestComponent publishedApp(const std::string& serverFolder, const std::string& key = "k") {
    Result<Rsa_key> signer = loadPrivateKey(path(key));
    EXPECT_TRUE(signer);
    if (!signer) return {};
    ManifestPolicy policy;
    policy.keys = {signer->get()};
    policy.now = std::time(nullptr);
    Result<CheckedManifest> read = readManifest(serverFolder + "/" + std::string(kManifestFileName), policy);
    EXPECT_TRUE(read) << read.status().detail();
    if (!read || !read->manifest.app) return {};
    return *read->manifest.app;
  }

  // Writes the site's manifest: serial `serial`, `app` as its application,
  // expiring `expiresIn` seconds from now, signed with `key`, or without its
  // signature block when `key` is empty.
  void writeSiteManifest(std::uint64_t serial, const ManifestComponent& app, std::int64_t expiresIn = 3600,
                         const std::string& key = "k") {
    Manifest m;
    m.serial = serial;
    m.published = std::time(nullptr);
    m.expires = m.published + expiresIn;
    m.app = app;
    Result<Rsa_key> signer = loadPrivateKey(path(key.empty() ? "k" : key));
    ASSERT_TRUE(signer);
    const std::string file = site() + "/" + std::string(kManifestFileName);
    const Outcome written = writeManifestFile(file, m, signer->get());
    ASSERT_TRUE(written) << written.detail();
    if (!key.empty()) return;
    // The block is an entry of its own: its type field "0", then its path.
    std::string bytes = readFile(file);
    const std::size_t block = bytes.find(std::string(kSignatureBlockPath));
    ASSERT_TRUE(block != std::string::npos && block >= 2);
    writeFile(file, bytes.substr(0, block - 2));
  }

  void copyArchive(const std::string& fromFolder, const ManifestComponent& c) {
    fs::copy_file(fromFolder + "/" + c.archive, site() + "/" + c.archive, fs::copy_options::overwrite_existing);
  }

  test::NginxServer nginx_;
  std::string url_;
};

// Version 1 installed from the wrapper, version 2 published: the next start
// downloads, verifies and installs it and runs it, without a new installer;
// a start after that downloads nothing.
TEST_F(UpdateTest, UpdatesFromOneToTwoOnTheNextStart) {
  publish(1);
  const std::string installer = wrapper(1, "v1.wrap");
  ProcessResult first = start(installer);
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(contains(first.output, hello(1))) << first.output;
  EXPECT_TRUE(archiveRequests().empty());

  publish(2);
  ProcessResult second = start(installer);
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(contains(second.output, hello(2))) << second.output;
  EXPECT_FALSE(contains(second.output, hello(1))) << second.output;
  EXPECT_EQ(appVersions(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(archiveRequests().size(), 1u);

  ProcessResult third = start(installer);
  EXPECT_TRUE(contains(third.output, hello(2))) << third.output;
  EXPECT_EQ(archiveRequests().size(), 1u) << "an installed version is not fetched again";
  // Nothing of the download is left behind.
  EXPECT_TRUE(listNames(master(kApp) + "/PMApps/Downloads").empty());
}

// A wrapper without the application installs it from the update server on
// its first run, with the same checks; with no server it says so and ends
// with status 1.
TEST_F(UpdateTest, OnlineInstallerInstallsTheApplicationFromTheServer) {
  const std::string installer = wrapper(0, "online.wrap");
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(freePort()) + "/";
  const std::string offline = wrapper(0, "offline.wrap", {}, unreachable);
  ProcessResult none = start(offline);
  EXPECT_TRUE(appVersions().empty()) << none.output;
  EXPECT_FALSE(contains(none.output, "Hello from DemoApp")) << none.output;
  EXPECT_TRUE(contains(none.output, "[Updater] ")) << none.output;

  publish(2);
  ProcessResult first = start(installer);
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(contains(first.output, hello(2))) << first.output;
  EXPECT_EQ(appVersions(), (std::vector<std::string>{"2"}));
  ProcessResult again = start(installer);
  EXPECT_TRUE(contains(again.output, hello(2))) << again.output;
  EXPECT_EQ(archiveRequests().size(), 1u);
}

// A server that cuts the archive halfway once: the download resumes from
// where it stopped with a range request and installs; the bytes fetched
// twice are reported.
TEST_F(UpdateTest, DownloadCutHalfwayResumes) {
  publish(1);
  publish(2);
  const ManifestComponent app = publishedApp(site());
  ASSERT_FALSE(app.archive.empty());
  writeFile(path("cut.py"), R"PY(
import http.server, os, re, sys
root, log = sys.argv[1], sys.argv[2]
cut = set()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        name = os.path.basename(self.path)
        file = os.path.join(root, name)
        if not name or not os.path.isfile(file):
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers(); return
        data = open(file, "rb").read()
        start = 0
        m = re.match(r"bytes=(\d+)-$", self.headers.get("Range", ""))
        if m and int(m.group(1)) < len(data):
            start = int(m.group(1))
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        else:
            self.send_response(200)
        body = data[start:]
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if name.endswith(".p2.l2") and name not in cut:
            cut.add(name)
            body = body[: len(body) // 2]
            self.wfile.write(body); self.wfile.flush()
            self.close_connection = True
        else:
            self.wfile.write(body)
        with open(log, "a") as f:
            f.write("%s %d %d\n" % (name, start, len(body)))
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[3])), Handler).serve_forever()
)PY");
  writeFile(path("cut.log"), "");
  const std::string cutUrl = startServer({path("cut.py"), site(), path("cut.log")});
  const std::string installer = wrapper(1, "v1.wrap", {}, cutUrl);
  ProcessResult r = start(installer);
  EXPECT_TRUE(contains(r.output, hello(2))) << r.output;
  EXPECT_TRUE(contains(r.output, "[HttpDownloader] Resuming ")) << r.output;
  std::uint64_t sent = 0;
  int requests = 0;
  const std::string log = readFile(path("cut.log"));
  for (std::size_t pos = 0, end; pos < log.size(); pos = end + 1) {
    end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(pos, end - pos);
    if (!startsWith(line, app.archive + " ")) continue;
    ++requests;
    sent += std::stoull(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(requests, 2) << readFile(path("cut.log"));
  ASSERT_GE(sent, app.size);
  const std::uint64_t twice = sent - app.size;
  std::printf("archive of %llu bytes: %llu bytes sent in %d requests, %llu bytes fetched twice\n",
              static_cast<unsigned long long>(app.size), static_cast<unsigned long long>(sent), requests,
              static_cast<unsigned long long>(twice));
  RecordProperty("bytes_fetched_twice", std::to_string(twice));
  EXPECT_EQ(twice, 0u) << "a range request continues where the cut left off";
}

// What the server offers that the updater must refuse: after each, the
// installed version 1 still starts and version 2 is not installed. At the
// end a good manifest still installs version 2: no refusal spoiled the state.
TEST_F(UpdateTest, RefusedManifestsAndArchivesLeaveTheInstalledVersionStarting) {
  makeOtherKey();
  publish(1);
  publish(2, {}, false, "k", path("v2"));
  publish(3, {}, false, "k", path("v3"));
  publish(2, {}, false, "k2", path("v2-other-key"));
  const ManifestComponent two = publishedApp(path("v2"));
  const ManifestComponent three = publishedApp(path("v3"));
  const ManifestComponent twoOtherKey = publishedApp(path("v2-other-key"), "k2");
  const std::string installer = wrapper(1, "v1.wrap");
  // The client has seen serial 3, so that a manifest of serial 1 is a replay.
  refresh({});
  refresh({});
  ASSERT_TRUE(contains(start(installer).output, hello(1)));

  const std::string manifestFile = site() + "/" + std::string(kManifestFileName);
  std::uint64_t serial = 100;
  struct Case {
    const char* name;
    std::function<void()> serve;
  };
  const std::vector<Case> cases = {
      {"a manifest whose digest was changed",
       [&] {
         copyArchive(path("v2"), two);
         writeSiteManifest(serial, two);
         std::string bytes = readFile(manifestFile);
         const std::size_t at = bytes.find(two.sha256);
         ASSERT_NE(at, std::string::npos);
         bytes.replace(at, 64, three.sha256);
         writeFile(manifestFile, bytes);
       }},
      {"a manifest with a byte flipped",
       [&] {
         copyArchive(path("v2"), two);
         writeSiteManifest(serial, two);
         std::string bytes = readFile(manifestFile);
         bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x20);
         writeFile(manifestFile, bytes);
       }},
      {"an unsigned manifest", [&] { copyArchive(path("v2"), two); writeSiteManifest(serial, two, 3600, ""); }},
      {"a manifest signed with another key",
       [&] { copyArchive(path("v2-other-key"), twoOtherKey); writeSiteManifest(serial, twoOtherKey, 3600, "k2"); }},
      {"an expired manifest", [&] { copyArchive(path("v2"), two); writeSiteManifest(serial, two, -60); }},
      {"a replayed older manifest", [&] { copyArchive(path("v2"), two); writeSiteManifest(1, two); }},
      {"a tampered archive",
       [&] {
         copyArchive(path("v2"), two);
         writeSiteManifest(serial, two);
         std::string bytes = readFile(site() + "/" + two.archive);
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
         writeFile(site() + "/" + two.archive, bytes);
       }},
      {"an archive whose component entry names another version",
       [&] {
         copyArchive(path("v3"), three);
         ManifestComponent lying = three;
         lying.version = "2";
         writeSiteManifest(serial, lying);
       }},
      {"an archive signed with another key behind a good manifest",
       [&] { copyArchive(path("v2-other-key"), twoOtherKey); writeSiteManifest(serial, twoOtherKey); }},
      {"a response longer than the signed size",
       [&] {
         copyArchive(path("v2"), two);
         writeSiteManifest(serial, two);
         writeFile(site() + "/" + two.archive, readFile(site() + "/" + two.archive) + std::string(4096, 'x'));
       }},
      {"a manifest whose size is larger than the archive",
       [&] {
         copyArchive(path("v2"), two);
         ManifestComponent bigger = two;
         bigger.size += 4096;
         writeSiteManifest(serial, bigger);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serial += 10;
    c.serve();
    if (HasFatalFailure()) return;
    ProcessResult r = start(installer);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, hello(1))) << r.output;
    EXPECT_EQ(appVersions(), (std::vector<std::string>{"1"})) << r.output;
    // Nothing that failed its checks is kept as a whole download; a part
    // that may still be completed is.
    for (const std::string& name : listNames(master(kApp) + "/PMApps/Downloads")) {
      EXPECT_TRUE(endsWith(name, ".part")) << name;
    }
  }

  // A version that is not newer is not even fetched.
  const std::size_t fetched = archiveRequests().size();
  ManifestComponent notNewer = two;
  notNewer.version = "1";
  copyArchive(path("v2"), two);
  writeSiteManifest(serial += 10, notNewer);
  EXPECT_TRUE(contains(start(installer).output, hello(1)));
  EXPECT_EQ(archiveRequests().size(), fetched);

  writeSiteManifest(serial += 10, two);
  ProcessResult good = start(installer);
  EXPECT_TRUE(contains(good.output, hello(2))) << good.output;
}

// A server that is down and one that accepts and stays silent: the installed
// version starts within the bound, and the next start checks again.
TEST_F(UpdateTest, ServerDownOrSilentStartsTheInstalledVersion) {
  writeFile(path("silent.py"), R"PY(
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(64)
held = []
while True:
    held.append(s.accept()[0])
)PY");
  const std::string silent = startServer({path("silent.py")});
  const std::string down = "http://127.0.0.1:" + std::to_string(freePort()) + "/";
  publish(1);
  const std::string installer = wrapper(1, "v1.wrap");
  ASSERT_TRUE(contains(start(installer).output, hello(1)));
  for (const std::string& url : {down, silent}) {
    SCOPED_TRACE(url);
    const std::string other = wrapper(1, "other.wrap", {}, url);
    const auto began = std::chrono::steady_clock::now();
    ProcessResult r = start(other);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, hello(1))) << r.output;
    EXPECT_TRUE(contains(r.output, "[Updater] Update server not reached")) << r.output;
    EXPECT_LT(took, kHang);
  }
}

// Two starts at once with version 2 published: it is downloaded and
// installed once, and both run it.
TEST_F(UpdateTest, TwoStartsAtOnceInstallOnce) {
  publish(1);
  const std::string installer = wrapper(1, "v1.wrap");
  ASSERT_TRUE(contains(start(installer).output, hello(1)));
  publish(2);
  RunOptions options = wrapperOptions();
  options.deadline = kHang;
  test::ChildProcess first, second;
  ASSERT_TRUE(startProgram(first, {installer, "--from-test"}, options));
  ASSERT_TRUE(startProgram(second, {installer, "--from-test"}, options));
  std::string outputs[2];
  test::ChildProcess* children[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    while (std::optional<std::string> line = children[i]->readLine(kHang)) outputs[i] += *line + "\n";
    EXPECT_EQ(children[i]->wait(), 0) << outputs[i];
    EXPECT_TRUE(contains(outputs[i], hello(2))) << outputs[i];
  }
  EXPECT_EQ(appVersions(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(archiveRequests().size(), 1u);
}

// A version 2 whose main throws: it fails twice, the third start runs
// version 1 and says why, version 2 is never offered again, and a version 3
// is taken as usual.
TEST_F(UpdateTest, VersionThatFailsTwiceIsRolledBack) {
  publish(1);
  const std::string installer = wrapper(1, "v1.wrap");
  ASSERT_TRUE(contains(start(installer).output, hello(1)));
  publish(2, {}, true);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ProcessResult r = start(installer);
    EXPECT_TRUE(contains(r.output, "FailingApp fails at start")) << r.output;
    EXPECT_FALSE(contains(r.output, "Hello from DemoApp")) << r.output;
  }
  ProcessResult third = start(installer);
  EXPECT_TRUE(contains(third.output, "[Updater] Version 2 of " + kApp + " failed to start twice; starting version 1 "
                                     "instead"))
      << third.output;
  EXPECT_TRUE(contains(third.output, hello(1))) << third.output;
  ProcessResult fourth = start(installer);
  EXPECT_TRUE(contains(fourth.output, hello(1))) << fourth.output;
  EXPECT_FALSE(contains(fourth.output, "FailingApp")) << fourth.output;
  EXPECT_EQ(archiveRequests().size(), 1u);

  publish(3);
  ProcessResult fixed = start(installer);
  EXPECT_TRUE(contains(fixed.output, hello(3))) << fixed.output;
}

// The vendor rotates the key: a manifest signed by the current key names the
// next one; a version signed by the next key is then taken, and from then on
// one signed by the old key is refused.
TEST_F(UpdateTest, KeyRotation) {
  makeOtherKey();
  publish(1);
  const std::string installer = wrapper(1, "v1.wrap");
  ASSERT_TRUE(contains(start(installer).output, hello(1)));
  refresh({"--next-key", path("k2.pub")});
  ASSERT_TRUE(contains(start(installer).output, hello(1)));

  publish(2, {"--previous-key", path("k.pub")}, false, "k2");
  ProcessResult rotated = start(installer);
  EXPECT_TRUE(contains(rotated.output, hello(2))) << rotated.output;

  // The old key, once the new one has been seen, is retired.
  publish(3, {}, false, "k", path("v3-old-key"));
  const ManifestComponent three = publishedApp(path("v3-old-key"));
  copyArchive(path("v3-old-key"), three);
  writeSiteManifest(1000, three);
  ProcessResult retired = start(installer);
  EXPECT_TRUE(contains(retired.output, hello(2))) << retired.output;
  EXPECT_EQ(appVersions(), (std::vector<std::string>{"1", "2"}));
}

// An install for all users: root installs version 1 into /opt; a second
// user's start finds version 2 on the server and asks for administrator
// rights through pkexec (the stand-in bound over /usr/bin/pkexec) to run the
// installed updater's elevated update, which fetches and verifies for itself;
// refused, the user runs version 1, granted, version 2 (installed by root).
TEST_F(UpdateTest, InstallForAllUsersIsUpdatedThroughTheElevationRequest) {
  if (access("/usr/bin/pkexec", F_OK) != 0) GTEST_SKIP() << "no /usr/bin/pkexec to bind the stand-in over";
  const uid_t uid = freeId(62000);
  const std::string secondHome = path("second");
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(secondHome.c_str(), 0755), 0);
  ASSERT_EQ(chown(secondHome.c_str(), uid, uid), 0);
  writeFile(dir_ + "/passwd", readFile(dir_ + "/passwd") + "pmupdate:x:" + std::to_string(uid) + ":" +
                                  std::to_string(uid) + ":second user:" + secondHome + ":/usr/sbin/nologin\n");
  ASSERT_EQ(mkdir(path("opt").c_str(), 0755), 0);
  fs::copy_file(PELLOMAR_TEST_PKEXEC, path("pkexec"));
  ASSERT_EQ(chown(path("pkexec").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(path("pkexec").c_str(), 04755), 0);

  publish(1);
  const std::string installer = wrapper(1, "allusers.wrap", {"--install-type", "perm_all"});
  const std::string optMaster = "/opt/Pellomar-" + kApp;
  auto run = [&](bool asSecondUser, const std::string& answer) {
    RunOptions options = wrapperOptions();
    options.deadline = kHang;
    options.binds = {{path("opt"), "/opt"}, {path("pkexec"), "/usr/bin/pkexec"}};
    if (asSecondUser) options.user = std::make_pair(uid, static_cast<gid_t>(uid));
    options.env.push_back("PELLOMAR_TEST_PKEXEC_ANSWER=" + answer);
    options.env.push_back("PELLOMAR_TEST_PKEXEC_RECORD=" + path("pkexec-calls"));
    ProcessResult r = runProgram({installer, "--from-test"}, options);
    EXPECT_FALSE(r.timedOut) << r.output;
    return r;
  };
  ProcessResult root = run(false, "granted");
  ASSERT_TRUE(contains(root.output, hello(1))) << root.output;
  const std::string installed = path("opt") + "/Pellomar-" + kApp;
  ASSERT_TRUE(exists(installed + "/Pellomar-" + kApp + "-1-complete"));

  publish(2);
  ProcessResult refused = run(true, "refused");
  EXPECT_TRUE(contains(refused.output, hello(1))) << refused.output;
  EXPECT_FALSE(exists(installed + "/Pellomar-" + kApp + "-2-complete"));
  const std::string firstCalls = readFile(path("pkexec-calls"));
  EXPECT_TRUE(startsWith(firstCalls, "caller " + std::to_string(uid) + "\n/usr/bin/pkexec\n" + optMaster + "/Pellomar-Pellomar-"))
      << firstCalls;
  EXPECT_TRUE(contains(firstCalls, "/pellomar-update\nelevated-update\n" + optMaster + "\nend\n")) << firstCalls;

  ProcessResult granted = run(true, "granted");
  EXPECT_TRUE(contains(granted.output, hello(2))) << granted.output;
  struct stat st {};
  ASSERT_EQ(stat((installed + "/Pellomar-" + kApp + "-2-complete").c_str(), &st), 0) << granted.output;
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The user's run wrote nothing under /opt; the update was root's.
  for (const std::string& name : listNames(installed)) {
    struct stat entry {};
    ASSERT_EQ(lstat((installed + "/" + name).c_str(), &entry), 0);
    EXPECT_NE(entry.st_uid, uid) << name;
  }
}

}  // namespace
}  // namespace pellomar::e2e
