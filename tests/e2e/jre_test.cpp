// A private JRE from each of its sources: the wrapper's tail, a compatible JRE
// on the system, or the update server (a real HTTP server on 127.0.0.1).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tools/wrap/launch_file_writer.h"

namespace pellomar::e2e {
namespace {

const std::string kJavaDir = PELLOMAR_JAVA_DIR;
const std::string kApp = "JreApp";
const std::string kJre = "testjre";


// Fixture for wrappers whose private JRE comes from the tail, from a java on PATH or from a served
// folder. options() must be called before buildWrapper(), because it is what creates the updater
// folder the wrapper takes.
class JreTest : public E2eTest {
 protected:
  // The base SetUp runs first, and a skipped test returns before any key or folder is made.
  // makeKeys() has to precede every options() and jreServerFiles() call, since those pass
  // path("k") as the private key.
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped()) return;
    makeKeys();
    // No java on the PATH unless a test puts one there.
    mkdir(path("pathbin").c_str(), 0755);
    // The runs' PATH then holds `which` alone, so a system java is found only where a test links
    // pathbin/java. ASSERT_EQ fails the setup if the link cannot be made.
    ASSERT_EQ(symlink("/usr/bin/which", path("pathbin/which").c_str()), 0);
    // env_ is replaced, not extended, so none of the caller's environment reaches the wrapper.
    // Tests push further entries, such as http_proxy, onto it.
    env_ = {"PATH=" + path("pathbin")};
  }

  // Passing false leaves out unpack200, giving the JRE that the 'no unpack200' case needs the
  // system search to reject.
  std::string makeJre(const std::string& name, bool withUnpack200 = true) {
    return makeTestJre(path(name), withUnpack200);
  }

  // Rebuilds path("gu") on every call, overwriting what an earlier call wrote, so the latest
  // options() call decides which compatibility class the wrapper carries.
  std::string makeGu(bool withCacerts = false, const std::string& compatibilityClass = "CompatibilityCheck") {
    const std::string gu = path("gu");
    mkdir(gu.c_str(), 0755);
    writeFile(gu + "/updater.jar", readFile(kJavaDir + "/updater.jar"));
    LaunchFileDescription launch;
    launch.mainClass = "UpdaterStandIn";
    launch.appName = kApp;
    launch.classpath = {"updater.jar"};
    launch.compatibilityClass = compatibilityClass;
    const Result<std::string> bytes = encodeLaunchFile(launch);
    EXPECT_TRUE(bytes) << bytes.status().describe();
    // If encoding fails, the EXPECT records it and an empty launch file is still written, so the
    // test goes on with the failure recorded.
    writeFile(gu + "/PellomarLaunch", bytes ? *bytes : std::string());
    // This text is what the tests later read back from the installed JRE's lib/security/cacerts,
    // showing that the updater's store replaced the JRE's own.
    if (withCacerts) writeFile(gu + "/cacerts", "our own store\n");
    return gu;
  }

  // Every wrapper gets the updater folder with cacerts, updater version 2 and the JRE name kJre.
  // That name is why installed folders read Pellomar-testjre-<version>-complete.
  std::vector<std::string> options(const std::string& updateUrl = "",
                                   const std::string& compatibilityClass = "CompatibilityCheck") {
    std::vector<std::string> o = {"--app-name", kApp, "--gu", makeGu(true, compatibilityClass), "--gu-version", "2",
                                  "--private-key", path("k"), "--param", "jre_name=" + kJre};
    // With no URL the option is left out and the wrapper keeps its placeholder update URL, which
    // SystemJresThatDoNotQualify expects to offer no version file.
    if (!updateUrl.empty()) o.insert(o.end(), {"--update-url", updateUrl});
    return o;
  }

  // Serves `folder` on 127.0.0.1; returns the base URL. Every request's path
  // is appended to path("requests.log") (see requests()).
  std::string serve(const std::string& folder) {
    // log_message is overridden so that the log gets the requested path alone, without status or
    // time, which lets requests() be compared with exact text.
    writeFile(path("serve.py"),
              "import functools, http.server, sys\n"
              "folder, log, port = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
              "class Handler(http.server.SimpleHTTPRequestHandler):\n"
              "    def log_message(self, format, *args):\n"
              "        with open(log, 'a') as out:\n"
              "            out.write(self.path + '\\n')\n"
              "handler = functools.partial(Handler, directory=folder)\n"
              "http.server.ThreadingHTTPServer(('127.0.0.1', port), handler).serve_forever()\n");
    // The script reads the port as its third argument, which is not among these, so startServer()
    // supplies it along with the URL it returns.
    return startServer({path("serve.py"), folder, path("requests.log")});
  }

  // The paths the server was asked for so far, one a line.
  std::string requests() { return exists(path("requests.log")) ? readFile(path("requests.log")) : ""; }

  // Writes the update server's files for a fresh served-jre under `folder`: the version file and
  // Pellomar-<jre>-<version>-archive.p2.l2, signed with path("k") unless `sign` is false.
  void jreServerFiles(const std::string& folder, const std::string& version, bool sign = true) {
    std::vector<std::string> args = {wrapToolPath(), "jre-server", "--jre", makeJre("served-jre"), "--jre-name",
                                     kJre, "--jre-version", version, "-o", folder};
    // One flag either way; only signing adds the key path after it.
    args.insert(args.end(), {sign ? "--private-key" : "--unsigned"});
    if (sign) args.push_back(path("k"));
    ProcessResult r = runProcess(args);
    // A failed ASSERT returns from this helper only, so the calling test continues with whatever
    // folder was left.
    ASSERT_EQ(r.status, 0) << r.output;
  }

};

// The tail's JRE is installed under the version given by --jre-version, and the offline path means
// no HTTP download is attempted.
TEST_F(JreTest, EmbeddedJreWithThePlaceholderUpdateUrl) {
  std::vector<std::string> o = options();
  o.insert(o.end(), {"--jre", makeJre("embedded"), "--jre-version", "17"});
  buildWrapper(path("w.wrap"), o);
  ProcessResult r = runWrapper(path("w.wrap"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "[Extractor] Offline installer - no need to download JRE, will extract\n"));
  EXPECT_FALSE(contains(r.output, "[HttpDownloader]"));
  const std::string jre = master(kApp) + "/Pellomar-" + kJre + "-17-complete";
  EXPECT_EQ(readFile(jre + "/lib/security/cacerts"), "our own store\n");
  EXPECT_TRUE(contains(r.output, "UpdaterStandIn] started")) << r.output;
}

// The JRE is reached through three links, the middle one relative, and the search must resolve the
// whole chain to the JRE's root.
TEST_F(JreTest, SystemJreFoundThroughLinksIsCopied) {
  const std::string jre = makeJre("system-jre");
  // PATH -> link -> relative link -> the JRE's java.
  mkdir(path("alt").c_str(), 0755);
  ASSERT_EQ(symlink((jre + "/bin/java").c_str(), path("alt/java-real").c_str()), 0);
  // A relative target resolves against alt/, giving alt/java-real.
  ASSERT_EQ(symlink("java-real", path("alt/java").c_str()), 0);
  ASSERT_EQ(symlink(path("alt/java").c_str(), path("pathbin/java").c_str()), 0);
  buildWrapper(path("w.wrap"), options());
  ProcessResult r = runWrapper(path("w.wrap"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "[JRESearch] Followed link " + path("pathbin/java") + " -> " + path("alt/java")));
  // The record names the JRE folder itself, not its bin/java.
  EXPECT_TRUE(contains(r.output, "[JRESearch] Final possibleJavaExe is " + jre + "\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "[JRESearch] JRE is valid, copying...\n"));
  // A copied system JRE is installed under this 00000000000 folder name, the one the failing cases
  // below check is absent.
  EXPECT_TRUE(exists(master(kApp) + "/Pellomar-" + kJre + "-00000000000-complete/bin/java"));
  EXPECT_TRUE(contains(r.output, "UpdaterStandIn] started"));
}

// Each case links PATH's java to a JRE that one rule must reject. The run must then fail, name
// that rule, fall back to a download the placeholder URL cannot serve, and leave no copied JRE.
TEST_F(JreTest, SystemJresThatDoNotQualify) {
  struct Case {
    const char* name;
    std::string javaTarget;  // what PATH's java points at
    std::vector<std::string> extra;
    std::string record;
    // Defaulted, so that only the compatibility case needs to name a class.
    std::string compatibilityClass = "CompatibilityCheck";
  };
  const std::string noUnpacker = makeJre("no-unpack200", false);
  const std::string ok = makeJre("ok-jre");
  const std::vector<Case> cases = {
      {"no unpack200", noUnpacker + "/bin/java", {}, "[JRESearch] JRE does not exist or does not have unpack200\n"},
      {"version too old", ok + "/bin/java", {"--java-version", "21"}, "[Extractor] Checking JRE version requirements: 17 vs required 21\n"},
      // A compatibility class that cannot run answers with status 1, not 72.
      {"compatibility answer 1", ok + "/bin/java", {}, "[JRESearch] JRE failed compatibility test\n", "NoSuchClass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's link is removed first, since symlink() fails on an existing name. On the
    // first pass there is none, and the error is ignored.
    unlink(path("pathbin/java").c_str());
    ASSERT_EQ(symlink(c.javaTarget.c_str(), path("pathbin/java").c_str()), 0);
    // options() rewrites the updater folder with this case's class, and the wrapper is rebuilt
    // over the last one.
    std::vector<std::string> o = options("", c.compatibilityClass);
    o.insert(o.end(), c.extra.begin(), c.extra.end());
    buildWrapper(path("w.wrap"), o);
    ProcessResult r = runWrapper(path("w.wrap"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.output, c.record)) << r.output;
    // Without a usable system JRE the download is tried, and the placeholder
    // update URL has nothing to offer.
    EXPECT_TRUE(contains(r.output, "[JREDownload] Failed to download JRE version file\n"));
    EXPECT_FALSE(exists(master(kApp) + "/Pellomar-" + kJre + "-00000000000-complete"));
  }
}

// An application update whose wrapper carries no JRE runs on the private JRE
// already installed: no system JRE is looked for and nothing is downloaded.
TEST_F(JreTest, ApplicationUpdateUsesTheInstalledJre) {
  // Two app folders whose version.txt says 1 and 2, so the installed copy's text shows which one
  // ended up installed.
  for (const char* version : {"1", "2"}) {
    mkdir(path(std::string("app") + version).c_str(), 0755);
    writeFile(path(std::string("app") + version + "/version.txt"), std::string(version) + "\n");
  }
  std::vector<std::string> first = options();
  first.insert(first.end(), {"--jre", makeJre("embedded"), "--jre-version", "17", "--app", path("app1"),
                             "--app-version", "1"});
  buildWrapper(path("first.wrap"), first);
  std::vector<std::string> update = options();
  update.insert(update.end(), {"--app", path("app2"), "--app-version", "2"});
  buildWrapper(path("update.wrap"), update);

  // The first wrapper, carrying JRE 17 and app 1, only installs. Its JRE folder is what the update
  // wrapper, carrying app 2 and no --jre, must pick up.
  ASSERT_EQ(runWrapper(path("first.wrap"), {"PMPREPARE_FOR_LAUNCH_ONLY"}).status, 0);
  ProcessResult r = runWrapper(path("update.wrap"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "[Extractor] Online installer - no stored JRE, will use the installed JRE Pellomar-" +
                                     kJre + "-17-complete\n"))
      << r.output;
  EXPECT_FALSE(contains(r.output, "[JRESearch]"));
  EXPECT_FALSE(contains(r.output, "[JREDownload]"));
  // The app folder is named by --app-version, so this reads the update's copy.
  EXPECT_EQ(readFile(master(kApp) + "/Pellomar-" + kApp + "-2-complete/version.txt"), "2\n");
  EXPECT_TRUE(contains(r.output, "UpdaterStandIn] started")) << r.output;
}

TEST_F(JreTest, DownloadedJreIsVerifiedAndInstalled) {
  const std::string site = path("site");
  // A signed archive for version 17 is served locally, and the wrapper learns the URL through
  // options().
  jreServerFiles(site, "17");
  const std::string url = serve(site);
  buildWrapper(path("w.wrap"), options(url));
  // A proxy nobody listens on: the retry without proxy fetches the files.
  env_.push_back("http_proxy=http://127.0.0.1:" + std::to_string(freePort()));
  ProcessResult r = runWrapper(path("w.wrap"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "[JREDownload] JRE Version is 17\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "100%")) << "the console bar reaches 100 per cent";
  EXPECT_TRUE(contains(r.output, "[ExtractArchive] Archive signature verified.\n"));
  // The updater's cacerts replaces the store of a downloaded JRE too.
  EXPECT_EQ(readFile(master(kApp) + "/Pellomar-" + kJre + "-17-complete/lib/security/cacerts"), "our own store\n");
  EXPECT_TRUE(contains(r.output, "UpdaterStandIn] started"));
}

// A wrapper without a key never installs downloaded code: nothing is fetched.
TEST_F(JreTest, WrapperWithoutAKeyDownloadsNoJre) {
  // The served archive is unsigned as well.
  const std::string site = path("site");
  jreServerFiles(site, "17", false);
  std::vector<std::string> o = options(serve(site));
  // The flag and the key path after it are dropped together. ASSERT_NE keeps the erase of key + 2
  // from running when the flag is absent.
  const auto key = std::find(o.begin(), o.end(), "--private-key");
  ASSERT_NE(key, o.end());
  o.erase(key, key + 2);
  o.push_back("--unsigned");
  buildWrapper(path("w.wrap"), o);
  ProcessResult r = runWrapper(path("w.wrap"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "carries no usable public key: a downloaded JRE could not be verified")) << r.output;
  // The refusal comes before the version file is fetched, so no fetch record appears.
  EXPECT_FALSE(contains(r.output, "[JREDownload] Fetching JRE Version")) << r.output;
  EXPECT_FALSE(exists(master(kApp) + "/Pellomar-" + kJre + "-17-complete"));
}

// Each case serves something the download must refuse, and the run has to fail with nothing
// installed. A closing case checks that the largest accepted version is still fetched.
TEST_F(JreTest, BadDownloadsEndTheRunAndInstallNoJre) {
  struct Case {
    const char* name;
    std::string version;
    bool sign;
    std::string record;
  };
  // A record may list alternatives separated by '|'; any one of them in the output passes.
  const std::vector<Case> cases = {
      {"version of 51 characters", std::string(51, '7'), true, "[JREDownload] Version invalid (too long)\n"},
      {"tampered archive", "18", true, "[JREDownload] Failed to decompress JRE archive|unable to verify signature"},
      {"version naming another folder", "../17", true, "[JREDownload] Version invalid (it holds a '/' or a NUL byte)\n"},
      {"unsigned archive", "17", false, "carries no signature but the wrapper has a public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder and server. For example, 51 sevens signed gives site-s51, '18'
    // signed gives site-s2, '../17' gives site-s5-slash and unsigned '17' gives site-u2.
    const std::string site = path(std::string("site-") + (c.sign ? "s" : "u") + std::to_string(c.version.size()) +
                                  (c.version.find('/') != std::string::npos ? "-slash" : ""));
    // Versions that are too long or hold a '/' get only a hand-written version file, with no
    // archive beside it.
    if (c.version.size() > 50 || c.version.find('/') != std::string::npos) {
      mkdir(site.c_str(), 0755);
      writeFile(site + "/Pellomar-" + kJre + "-version.txt", c.version);
    } else {
      jreServerFiles(site, c.version, c.sign);
    }
    if (c.version == "18") {
      // One byte changed in the middle of the compressed archive.
      const std::string archive = site + "/Pellomar-" + kJre + "-18-archive.p2.l2";
      std::string bytes = readFile(archive);
      // XOR with 0x55 always changes the byte. For a 1000-byte archive that is byte 500, so
      // verification or decompression must fail.
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
      writeFile(archive, bytes);
    }
    buildWrapper(path("w.wrap"), options(serve(site)));
    ProcessResult r = runWrapper(path("w.wrap"));
    EXPECT_EQ(r.status, 1) << r.output;
    bool recorded = false;
    // Splits the record at each '|'. For "A|B", start 0 finds the bar and checks A, then start
    // moves past it; find returns npos, so bar becomes the size and B is checked; start then
    // exceeds the size and the loop ends. A record without '|' is checked once, whole.
    for (std::size_t start = 0, bar; start <= c.record.size(); start = bar + 1) {
      bar = c.record.find('|', start);
      if (bar == std::string::npos) bar = c.record.size();
      recorded = recorded || contains(r.output, c.record.substr(start, bar - start));
    }
    EXPECT_TRUE(recorded) << r.output;
    // Both 17 and 18 are checked because the cases serve either version.
    EXPECT_FALSE(exists(master(kApp) + "/Pellomar-" + kJre + "-17-complete"));
    EXPECT_FALSE(exists(master(kApp) + "/Pellomar-" + kJre + "-18-complete"));
  }
  // The largest version there is.
  const std::string site = path("site-largest");
  mkdir(site.c_str(), 0755);
  // 2147483647 is accepted as a version. The folder has no archive for it, so the request is
  // logged and the download then fails.
  writeFile(site + "/Pellomar-" + kJre + "-version.txt", "2147483647\n");
  buildWrapper(path("w.wrap"), options(serve(site)));
  ProcessResult r = runWrapper(path("w.wrap"));
  EXPECT_TRUE(contains(r.output, "[JREDownload] JRE Version is 2147483647\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "[JREDownload] Failed to download JRE\n"));  // no archive for it
  EXPECT_TRUE(contains(requests(), "/Pellomar-" + kJre + "-2147483647-archive.p2.l2\n")) << requests();
  EXPECT_EQ(r.status, 1);
}

// A version file is not signed; the archive's component entry is. A genuine
// signed archive served under a version it was not signed as is refused
// before any of it is written: renamed to a version that would win every
// later pick, or an older one replayed as newer.
TEST_F(JreTest, ArchiveServedUnderAnotherVersionIsRefused) {
  // Each case signs an archive as one version, then renames it and rewrites the version file to
  // serve it as another. The signature still verifies, yet the component check must refuse it
  // before installing.
  struct Case {
    const char* name;
    std::string signedAs;  // what jre-server signed the archive as
    std::string served;    // the version file's version, and the archive's name
  };
  const std::vector<Case> cases = {
      {"version file renamed to 99999", "17", "99999"},
      {"older archive replayed as newer", "11", "17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string site = path("site-" + c.served);
    jreServerFiles(site, c.signedAs);
    // ASSERT_EQ stops the test if the archive jre-server wrote lacks the expected name.
    ASSERT_EQ(std::rename((site + "/Pellomar-" + kJre + "-" + c.signedAs + "-archive.p2.l2").c_str(),
                          (site + "/Pellomar-" + kJre + "-" + c.served + "-archive.p2.l2").c_str()),
              0);
    writeFile(site + "/Pellomar-" + kJre + "-version.txt", c.served + "\n");
    buildWrapper(path("w.wrap"), options(serve(site)));
    ProcessResult r = runWrapper(path("w.wrap"));
    EXPECT_EQ(r.status, 1) << r.output;
    // Verification passes first, so the refusal comes from the signed component entry, not from
    // the signature.
    EXPECT_TRUE(contains(r.output, "[ExtractArchive] Archive signature verified.\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "is signed as component '" + kJre + "' version '" + c.signedAs +
                                       "' but would be installed as component '" + kJre + "' version '" +
                                       c.served + "'\n"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "[ExtractArchive] Removed the incomplete folder ")) << r.output;
    EXPECT_FALSE(contains(r.output, "[JREDownload] Regenerating jsa")) << "no java of it ran";
    // The master folder is not cleared between cases, so this walk covers what every case so far
    // could have left.
    for (const auto& name : listNames(master(kApp))) {
      EXPECT_FALSE(startsWith(name, "Pellomar-" + kJre + "-")) << name;
      EXPECT_FALSE(startsWith(name, "PellomarTemp-")) << name;
    }
    EXPECT_FALSE(contains(r.output, "UpdaterStandIn] started"));
  }
}

// The version file's text is checked before the archive is fetched: what is
// no version fetches nothing more and installs nothing.
TEST_F(JreTest, VersionFileThatIsNoVersionDownloadsNothing) {
  // Each case writes a version file that is not a version beside a real signed archive for 17. The
  // run must fail after fetching the version file alone.
  struct Case {
    const char* name;
    std::string content;
    std::string record;
  };
  // A blank first line reads as no version even though 17 follows it. The \x01 and \0 strings are
  // built with an explicit length of 3, since a NUL would end a plain literal; the control byte
  // appears as '?' in the record.
  const std::vector<Case> cases = {
      {"empty", "", "[JREDownload] Failed to detect or download a JRE (no jre version)\n"},
      {"a blank line", "\n17\n", "[JREDownload] Failed to detect or download a JRE (no jre version)\n"},
      {"a dotted version", "17.0.2\n", "[JREDownload] Version invalid ('17.0.2' holds a character other than a "
                                       "decimal digit)\n"},
      {"a sign", "-17", "[JREDownload] Version invalid ('-17' holds a character other than a decimal digit)\n"},
      {"a control byte", std::string("17\x01", 3),
       "[JREDownload] Version invalid ('17?' holds a character other than a decimal digit)\n"},
      {"beyond 32 bits", "2147483648", "[JREDownload] Version invalid (2147483648 is larger than 2147483647)\n"},
      {"a path", "../../17", "[JREDownload] Version invalid (it holds a '/' or a NUL byte)\n"},
      {"a NUL byte", std::string("17\0", 3), "[JREDownload] Version invalid (it holds a '/' or a NUL byte)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One site serves every case; only its version file changes between them.
    const std::string site = path("site");
    // A signed archive for every version the text could be taken for.
    if (!exists(site)) jreServerFiles(site, "17");
    writeFile(site + "/Pellomar-" + kJre + "-version.txt", c.content);
    // Removing the log makes requests() hold this run's paths alone, so the exact comparison below
    // holds in every case.
    std::remove(path("requests.log").c_str());
    buildWrapper(path("w.wrap"), options(serve(site)));
    ProcessResult r = runWrapper(path("w.wrap"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, c.record)) << r.output;
    EXPECT_TRUE(contains(r.output, "[JREDownload] No JRE is downloaded for the version file ")) << r.output;
    EXPECT_FALSE(contains(r.output, "[JREDownload] Downloading JRE\n")) << r.output;
    EXPECT_EQ(requests(), "/Pellomar-" + kJre + "-version.txt\n") << "only the version file is fetched";
    for (const auto& name : listNames(master(kApp))) {
      EXPECT_FALSE(startsWith(name, "Pellomar-" + kJre + "-")) << name;
      EXPECT_FALSE(startsWith(name, "PellomarTemp-")) << name;
    }
  }
}

}  // namespace
}  // namespace pellomar::e2e
