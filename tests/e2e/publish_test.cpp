// pellomar-wrap publish as a vendor runs it: a server folder of digest-named
// archives and a signed manifest that a client's reader accepts; versions
// that never go back, components carried over, --refresh and a key rotation;
// a failed publish that leaves the served manifest as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "crypto/file_digest.h"
#include "data/archive_reader.h"
#include "data/byte_stream.h"
#include "data/codecs.h"
#include "data/manifest.h"
#include "data/server_files.h"
#include "launch/launch_file.h"
#include "tests/e2e/harness.h"
#include "util/log.h"
#include "util/scoped.h"

namespace pellomar::e2e {
namespace {

// A test fixture that runs `pellomar-wrap publish` as a child process into a `server` folder under
// each test's directory. It then checks the result the way a client would: it reads the manifest
// back with a public key, checks each archive's digest and mode, and extracts an archive with the
// library's own reader.
class PublishTest : public E2eTest {
 protected:
  // Two key pairs for the whole suite: k and k2 (private), k.pub and k2.pub.
  static void SetUpTestSuite() {
    // The key folder is made once for the suite, so the two 2048-bit keygens run once rather than
    // before every test. The fatal assertions here stop the suite's setup if the folder or a key
    // cannot be made.
    keyDir_ = test::makeTempDir();
    ASSERT_NE(keyDir_, "");
    // Each literal is copied into a std::string so that `name + ".pub"` below builds a string
    // rather than adding to a pointer.
    for (const std::string name : {"k", "k2"}) {
      ProcessResult r = runProcess({wrapToolPath(), "keygen", "--private-key", key(name), "--public-key",
                                    key(name + ".pub"), "--bits", "2048"});
      ASSERT_EQ(r.status, 0) << r.output;
    }
  }
  // The folder and both key pairs are removed only after the suite's last test.
  static void TearDownTestSuite() { EXPECT_EQ(test::removeTree(keyDir_), ""); }
  static std::string key(const std::string& name) { return keyDir_ + "/" + name; }

  // Three vendor folders are made for every test. The application has a nested jar and a text
  // file, so its archive holds more than the one jar that the default classpath names.
  void SetUp() override {
    E2eTest::SetUp();
    makeFolder("app", {{"app.jar", "application 1\n"}, {"lib/util.jar", "util\n"}, {"readme.txt", "read me\n"}});
    makeFolder("gu", {{"updater.jar", "updater\n"}});
    makeFolder("jre", {{"release", "JAVA_VERSION=17\n"}, {"bin/java", "#!/bin/sh\n"}});
    // In-process calls such as readManifest and extractArchive would log to standard output.
    // Logging stays off for the test body, and TearDown turns it back on.
    setLogToStandardOutput(false);
  }
  void TearDown() override {
    setLogToStandardOutput(true);
    E2eTest::TearDown();
  }

  // Writes each file below the test directory and first makes every missing parent folder. For
  // "app/lib/util.jar", the slash search starts past `dir_` and its separator, so it makes
  // `dir_/app` and then `dir_/app/lib` but never `dir_` or its ancestors. The mkdir results are
  // ignored, so a folder that already exists, such as `app` on the second file, does no harm.
  void makeFolder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [file, bytes] : files) {
      const std::string full = path(name + "/" + file);
      for (std::size_t slash = full.find('/', dir_.size() + 1); slash != std::string::npos;
           slash = full.find('/', slash + 1)) {
        mkdir(full.substr(0, slash).c_str(), 0755);
      }
      writeFile(full, bytes);
    }
  }

  std::string server() const { return path("server"); }
  std::string manifestPath() const { return server() + "/PellomarManifest"; }

  // `args` is taken by value, so the tool path and subcommand are put in front of a copy and the
  // caller's vector stays as it was.
  ProcessResult publish(std::vector<std::string> args) {
    args.insert(args.begin(), {wrapToolPath(), "publish"});
    return runProcess(args);
  }
  // publish with the key "k" into the server folder.
  ProcessResult publishWith(std::vector<std::string> args, const std::string& keyName = "k") {
    // The key and the output folder are appended last, so the usage checks never see them unless a
    // case passes them itself.
    args.insert(args.end(), {"--private-key", key(keyName), "-o", server()});
    return publish(args);
  }

  // Key files hold hex text. Newlines and spaces are stripped, and the rest is turned into DER
  // bytes. The buffer is sized for the hex and then cut to the count hexToBytes returns. If the
  // key does not load, the failure is recorded and an empty key is returned, so the caller goes on
  // and fails at reading instead of crashing.
  Rsa_key publicKey(const std::string& name) {
    std::string hex = readFile(key(name));
    hex.erase(std::remove_if(hex.begin(), hex.end(), [](char c) { return c == '\n' || c == ' '; }), hex.end());
    std::vector<std::uint8_t> der(hex.size() / 2 + 1);
    der.resize(hexToBytes(der.data(), der.size(), hex));
    Result<Rsa_key> loaded = loadDEREncodedPublicKey(der.data(), der.size());
    EXPECT_TRUE(loaded);
    return loaded ? std::move(loaded).value() : Rsa_key();
  }
  // The stripped hex is what the manifest's nextKeyHex is compared against in the key rotation
  // test.
  std::string publicKeyHexOf(const std::string& name) {
    std::string hex = readFile(key(name));
    hex.erase(std::remove_if(hex.begin(), hex.end(), [](char c) { return c == '\n' || c == ' '; }), hex.end());
    return hex;
  }

  // The served manifest as a client trusting key `keyFile` reads it.
  std::optional<Manifest> readBack(const std::string& keyFile = "k.pub") {
    // The policy holds just this one trusted key and the current time. A manifest signed by any
    // other key fails to read back.
    Rsa_key trusted = publicKey(keyFile);
    const ManifestPolicy policy{{trusted.get()}, static_cast<std::int64_t>(std::time(nullptr)), 0};
    Result<CheckedManifest> read = readManifest(manifestPath(), policy);
    // A failed read is recorded as a non-fatal failure, and nullopt is returned so that the
    // caller's ASSERT_TRUE stops the test.
    if (!read) {
      ADD_FAILURE() << read.status().describe();
      return std::nullopt;
    }
    return read->manifest;
  }

  // Each archive the manifest names is there, named by its own digest, of
  // its size, mode 0644.
  void expectArchivesServed(const Manifest& m) {
    // Pointers to the three optional slots let one loop check whichever components the manifest
    // has; an absent slot is skipped. The file name must come from the file's own digest, not only
    // match the digest the manifest records.
    for (const std::optional<ManifestComponent>* slot : {&m.app, &m.gu, &m.jre}) {
      if (!*slot) continue;
      const ManifestComponent& c = **slot;
      SCOPED_TRACE(c.name);
      const std::string file = server() + "/" + c.archive;
      Result<std::string> sha = sha256OfFile(file);
      ASSERT_TRUE(sha) << sha.status().describe();
      EXPECT_EQ(*sha, c.sha256);
      EXPECT_EQ(c.archive, archiveFileNameForDigest(*sha));
      EXPECT_EQ(readFile(file).size(), c.size);
      EXPECT_EQ(test::modeOf(file), 0644);
    }
  }

  // Decompresses and extracts a served archive as the extractor does,
  // checking its signature with k.pub and its component entry.
  void extractServed(const ManifestComponent& c, const std::string& target) {
    // The archive is decompressed with the built lzma32 tool into one fixed file, which later
    // calls overwrite. It is then extracted with k.pub and the component's name and version, so a
    // signature or entry that does not match fails the assertion.
    const std::string plain = path("extracted.p2");
    ProcessResult r = runProcess({binPath("lzma32"), "d", server() + "/" + c.archive, plain});
    ASSERT_EQ(r.status, 0) << r.output;
    Rsa_key trusted = publicKey("k.pub");
    // The mkdir result is ignored; an existing target is used as it is.
    mkdir(target.c_str(), 0700);
    const Outcome extracted = extractArchive(ArchiveTools{}, plain, target, {trusted.get(), {c.name, c.version}});
    ASSERT_TRUE(extracted) << extracted.describe();
  }

  // Every name in the server folder: temporary files would show here.
  std::vector<std::string> served() { return listNames(server()); }

  static std::string keyDir_;
};

// The static key folder is defined here, empty until SetUpTestSuite fills it.
std::string PublishTest::keyDir_;

TEST_F(PublishTest, WritesDigestNamedArchivesAndASignedManifest) {
  // Modes are set on the files themselves, whatever the umask.
  const mode_t before = umask(0);
  ProcessResult r = publishWith({"--app", path("app"), "--app-version", "1", "--app-name", "Demo",
                                 "--app-main-class", "com.example.Main", "--gu", path("gu"), "--gu-version", "10203",
                                 "--jre", path("jre"), "--jre-version", "17", "--jre-name", "jre17",
                                 "--expires-days", "7"});
  // The umask is restored before the assertion, because a failing ASSERT returns at once and would
  // otherwise leave the umask at 0 for later tests.
  umask(before);
  ASSERT_EQ(r.status, 0) << r.output;
  // `now` is taken after the publish ends, so `published` must fall at or before it and no more
  // than 600 seconds earlier.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  std::optional<Manifest> m = readBack();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->serial, 1u);
  EXPECT_LE(m->published, now);
  EXPECT_GE(m->published, now - 600);
  // Seven days at 86400 seconds each puts `expires` 604800 seconds after `published`.
  EXPECT_EQ(m->expires, m->published + 7 * 86400);
  EXPECT_TRUE(m->nextKeyHex.empty());
  ASSERT_TRUE(m->app && m->gu && m->jre);
  EXPECT_EQ(m->app->name, "Demo");
  EXPECT_EQ(m->app->version, "1");
  // No updater name is passed on the command line, yet the manifest names it "Pellomar".
  EXPECT_EQ(m->gu->name, "Pellomar");
  EXPECT_EQ(m->gu->version, "10203");
  EXPECT_EQ(m->jre->name, "jre17");
  EXPECT_EQ(m->jre->version, "17");
  expectArchivesServed(*m);

  // Nothing else: the JRE's files for the extractor, and no temporary file.
  std::vector<std::string> expected = {"PellomarManifest", m->app->archive, m->gu->archive, m->jre->archive,
                                       "Pellomar-jre17-version.txt", "Pellomar-jre17-17-archive.p2.l2"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(served(), expected);
  for (const std::string& name : served()) EXPECT_EQ(test::modeOf(server() + "/" + name), 0644) << name;
  EXPECT_EQ(readFile(server() + "/Pellomar-jre17-version.txt"), "17\n");
  // The extractor's JRE file holds the same bytes as the digest-named JRE archive.
  EXPECT_EQ(readFile(server() + "/Pellomar-jre17-17-archive.p2.l2"), readFile(server() + "/" + m->jre->archive));

  // The application's archive installs as Demo 1, with the launch file the
  // tool wrote; the vendor's folder stays as it was.
  extractServed(*m->app, path("installed"));
  EXPECT_EQ(readFile(path("installed/app.jar")), "application 1\n");
  std::unique_ptr<ByteStream> launch = ByteStream::open(path("installed/PellomarLaunch"));
  ASSERT_TRUE(launch);
  const LaunchFileContents contents = readLaunchFile(*launch);
  EXPECT_EQ(contents.mainClass, "com.example.Main");
  EXPECT_EQ(contents.appName, "Demo");
  // Without --app-classpath, the classpath is "app.jar" alone, even though the folder also holds
  // lib/util.jar.
  EXPECT_EQ(contents.classpath, std::vector<std::string>{"app.jar"});
  EXPECT_TRUE(contents.extraArgs.empty());
  EXPECT_FALSE(exists(path("app/PellomarLaunch")));
}

// The colon-separated --app-classpath keeps its order: "lib/util.jar:app.jar" gives
// {"lib/util.jar", "app.jar"}. The vendor's own PellomarLaunch is replaced inside the archive,
// while the file in the vendor's folder keeps its text.
TEST_F(PublishTest, LaunchFileClasspathIsTheVendorsAndReplacesTheFoldersOwn) {
  writeFile(path("app/PellomarLaunch"), "the vendor's old launch file");
  ProcessResult r = publishWith({"--app", path("app"), "--app-version", "1", "--app-name", "Demo",
                                 "--app-main-class", "com.example.Main", "--app-classpath", "lib/util.jar:app.jar"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::optional<Manifest> m = readBack();
  ASSERT_TRUE(m && m->app);
  extractServed(*m->app, path("installed"));
  std::unique_ptr<ByteStream> launch = ByteStream::open(path("installed/PellomarLaunch"));
  ASSERT_TRUE(launch);
  EXPECT_EQ(readLaunchFile(*launch).classpath, (std::vector<std::string>{"lib/util.jar", "app.jar"}));
  EXPECT_EQ(readFile(path("app/PellomarLaunch")), "the vendor's old launch file");
}

TEST_F(PublishTest, ComponentsNotGivenAreCarriedOverAndOldArchivesStay) {
  ASSERT_EQ(publishWith({"--app", path("app"), "--app-version", "1", "--app-name", "Demo", "--gu", path("gu"),
                         "--gu-version", "5", "--jre", path("jre"), "--jre-version", "17", "--jre-name", "jre17"})
                .status,
            0);
  std::optional<Manifest> first = readBack();
  ASSERT_TRUE(first);
  writeFile(path("app/app.jar"), "application 2\n");
  // The application's name comes from the served manifest.
  ProcessResult r = publishWith({"--app", path("app"), "--app-version", "2"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::optional<Manifest> second = readBack();
  ASSERT_TRUE(second && second->app && second->gu && second->jre);
  EXPECT_EQ(second->serial, 2u);
  EXPECT_EQ(second->app->name, "Demo");
  EXPECT_EQ(second->app->version, "2");
  EXPECT_NE(second->app->sha256, first->app->sha256);
  EXPECT_EQ(second->gu->sha256, first->gu->sha256);
  EXPECT_EQ(second->jre->sha256, first->jre->sha256);
  expectArchivesServed(*second);
  // The previous application archive stays for clients still fetching it.
  expectArchivesServed(*first);
  // The first publish served six names. The second adds only its new application archive, which
  // makes seven.
  EXPECT_EQ(served().size(), 7u);

  // A newer updater alone keeps the application.
  r = publishWith({"--app", path("app"), "--app-version", "3", "--gu", path("gu"), "--gu-version", "6"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::optional<Manifest> third = readBack();
  ASSERT_TRUE(third && third->gu && third->jre);
  EXPECT_EQ(third->gu->version, "6");
  EXPECT_EQ(third->jre->sha256, first->jre->sha256);
}

// What would make clients go back, or reuse a version for other content, is
// refused with status 2 and changes nothing that is served.
TEST_F(PublishTest, VersionsNeverGoBack) {
  // Application version 3, updater 5 and JRE 17 are the published versions that each case below is
  // measured against.
  ASSERT_EQ(publishWith({"--app", path("app"), "--app-version", "3", "--app-name", "Demo", "--gu", path("gu"),
                         "--gu-version", "5", "--jre", path("jre"), "--jre-version", "17", "--jre-name", "jre17"})
                .status,
            0);
  // Every case is checked against this one snapshot, so a case that changed anything would also
  // break the cases after it.
  const Tree before = treeOf(server());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a lower application", {"--app", path("app"), "--app-version", "2"}, "version 2 is lower than the published "
                                                                            "version 3"},
      {"the same application version with other content", {"--app", path("app"), "--app-version", "3"},
       "version 3 is published already with other content"},
      {"a leading zero does not make it another version", {"--app", path("app"), "--app-version", "03"},
       "published already"},
      {"a lower updater", {"--app", path("app"), "--app-version", "4", "--gu", path("gu"), "--gu-version", "4"},
       "'Pellomar' version 4 is lower than the published version 5"},
      {"the same updater version", {"--app", path("app"), "--app-version", "4", "--gu", path("gu"), "--gu-version", "5"},
       "leave --gu out to keep the published one"},
      {"a lower JRE",
       {"--app", path("app"), "--app-version", "4", "--jre", path("jre"), "--jre-version", "16", "--jre-name", "jre17"},
       "'jre17' version 16 is lower"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = publishWith(c.args);
    // Version refusals end with status 2, and the served folder's tree must match the snapshot
    // byte for byte.
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(contains(r.output, c.says));
    EXPECT_EQ(treeOf(server()), before);
  }
  // Another JRE name is another JRE: its version is not compared.
  ProcessResult r = publishWith(
      {"--app", path("app"), "--app-version", "4", "--jre", path("jre"), "--jre-version", "11", "--jre-name", "jre11"});
  EXPECT_EQ(r.status, 0) << r.output;
}

// The first manifest has only an application, so the refreshed one must still have no updater or
// JRE.
TEST_F(PublishTest, RefreshRaisesTheSerialAndKeepsTheComponents) {
  ASSERT_EQ(publishWith({"--app", path("app"), "--app-version", "1", "--app-name", "Demo", "--expires-days", "1"})
                .status,
            0);
  std::optional<Manifest> first = readBack();
  ASSERT_TRUE(first && first->app);
  const std::vector<std::string> names = served();
  ProcessResult r = publishWith({"--refresh", "--expires-days", "60"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::optional<Manifest> refreshed = readBack();
  ASSERT_TRUE(refreshed && refreshed->app);
  EXPECT_EQ(refreshed->serial, 2u);
  EXPECT_GE(refreshed->published, first->published);
  // Sixty days at 86400 seconds each puts `expires` 5184000 seconds after the new `published`.
  EXPECT_EQ(refreshed->expires, refreshed->published + 60 * 86400);
  EXPECT_EQ(refreshed->app->sha256, first->app->sha256);
  EXPECT_FALSE(refreshed->gu || refreshed->jre);
  // The same names are served as before, so a refresh adds no archive.
  EXPECT_EQ(served(), names);

  // Nothing to refresh in an empty folder.
  r = publish({"--refresh", "--private-key", key("k"), "-o", path("empty")});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "--refresh needs a manifest"));
  EXPECT_TRUE(listNames(path("empty")).empty());
}

// A vendor rotates from k to k2: the current key names the next one, then
// the next key signs, and from then on only it reads the manifest back.
TEST_F(PublishTest, KeyRotation) {
  ASSERT_EQ(publishWith({"--app", path("app"), "--app-version", "1", "--app-name", "Demo"}).status, 0);
  // This refresh is signed by k and names k2.pub as the next key. It makes serial 2.
  ProcessResult r = publishWith({"--refresh", "--next-key", key("k2.pub")});
  ASSERT_EQ(r.status, 0) << r.output;
  std::optional<Manifest> announcing = readBack("k.pub");
  ASSERT_TRUE(announcing);
  EXPECT_EQ(announcing->nextKeyHex, publicKeyHexOf("k2.pub"));
  // The next key is carried along by every publish until it signs.
  r = publishWith({"--app", path("app"), "--app-version", "2"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::optional<Manifest> carried = readBack("k.pub");
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->nextKeyHex, publicKeyHexOf("k2.pub"));

  // The new key alone cannot read back what the old one signed.
  const Tree before = treeOf(server());
  // This k2-signed publish is refused because k2 cannot read the k-signed manifest. The tree stays
  // as it was, and the serial stays at 3.
  r = publishWith({"--app", path("app"), "--app-version", "3"}, "k2");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "--previous-key"));
  EXPECT_EQ(treeOf(server()), before);

  r = publishWith({"--app", path("app"), "--app-version", "3", "--previous-key", key("k.pub")}, "k2");
  ASSERT_EQ(r.status, 0) << r.output;
  std::optional<Manifest> rotated = readBack("k2.pub");
  ASSERT_TRUE(rotated && rotated->app);
  // The serials run as follows: 1 for the first publish, 2 for the refresh, 3 for application
  // version 2, and 4 for this publish; the refused attempt counts for nothing.
  EXPECT_EQ(rotated->serial, 4u);
  EXPECT_EQ(rotated->app->version, "3");
  EXPECT_TRUE(rotated->nextKeyHex.empty());
  Rsa_key old = publicKey("k.pub");
  // With k2 signing, the old public key alone no longer reads the manifest.
  EXPECT_FALSE(readManifest(manifestPath(), {{old.get()}, 0, 0}));

  // Once k2 signs, the old key publishes no more.
  r = publishWith({"--app", path("app"), "--app-version", "4"}, "k");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "cannot be read back"));
  // A manifest signed with --previous-key that does not name the new key is
  // refused.
  ASSERT_EQ(publish({"--app", path("app"), "--app-version", "1", "--app-name", "Demo", "--private-key", key("k"),
                     "-o", path("other")})
                .status,
            0);
  r = publish({"--app", path("app"), "--app-version", "2", "--private-key", key("k2"), "--previous-key",
               key("k.pub"), "-o", path("other")});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "does not name the key of --private-key as its next key"));
}

// A publish that fails leaves the served manifest and files exactly as they
// were, and no temporary file behind.
TEST_F(PublishTest, FailedPublishLeavesTheServedFolderAsItWas) {
  // One good publish is served, and every failing case below must leave its tree exactly as it
  // was.
  ASSERT_EQ(publishWith({"--app", path("app"), "--app-version", "1", "--app-name", "Demo"}).status, 0);
  const Tree before = treeOf(server());
  makeFolder("linked", {{"app.jar", "x\n"}});
  // A relative link inside the folder, which the publish refuses unless --follow-links is given.
  ASSERT_EQ(symlink("app.jar", path("linked/link.jar").c_str()), 0);
  writeFile(path("not-a-tool"), "#!/bin/sh\nexit 3\n");
  chmod(path("not-a-tool").c_str(), 0755);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a folder holding a link", {"--app", path("linked"), "--app-version", "2"}, "--follow-links"},
      {"a failing LZMA tool", {"--app", path("app"), "--app-version", "2", "--lzma32", path("not-a-tool")},
       "failed"},
      {"a missing folder", {"--app", path("missing"), "--app-version", "2"}, "No such file or directory"},
      {"a missing JRE folder",
       {"--app", path("app"), "--app-version", "2", "--jre", path("missing"), "--jre-version", "1", "--jre-name", "j"},
       "No such file or directory"},
      {"a launch file without a jar to start", {"--app", path("gu"), "--app-version", "2", "--app-main-class", "M",
                                                "--app-classpath", ":"},
       "--app-classpath names no entry"},
      {"another application name", {"--app", path("app"), "--app-version", "2", "--app-name", "Other"},
       "publishes the application 'Demo', not 'Other'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = publishWith(c.args);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, c.says));
    EXPECT_EQ(treeOf(server()), before);
  }

  // A manifest this key cannot read back is never replaced.
  ProcessResult r = publishWith({"--app", path("app"), "--app-version", "2"}, "k2");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "cannot be read back"));
  // The served manifest is then cut short by 10 bytes. Even the signing key k cannot read it back,
  // and the damaged file is left exactly as it was rather than overwritten.
  const std::string manifest = readFile(manifestPath());
  writeFile(manifestPath(), manifest.substr(0, manifest.size() - 10));
  r = publishWith({"--app", path("app"), "--app-version", "2"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(readFile(manifestPath()), manifest.substr(0, manifest.size() - 10));
}

// Two publishes into one folder take turns: the second reads the serial the
// first wrote.
TEST_F(PublishTest, PublishesIntoOneFolderTakeTurns) {
  ASSERT_EQ(publishWith({"--app", path("app"), "--app-version", "1", "--app-name", "Demo"}).status, 0);
  // An exclusive flock is held on the server folder itself. The second publish waits on it, as its
  // first output line shows.
  UniqueFd held(open(server().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  test::ChildProcess second;
  ASSERT_TRUE(startProgram(second, {wrapToolPath(), "publish", "--app", path("app"), "--app-version", "2",
                                    "--private-key", key("k"), "-o", server()},
                           RunOptions{}));
  // The child's first line is awaited for up to 60 seconds, which is enough time for the child to
  // have reached the lock.
  const std::optional<std::string> line = second.readLine(std::chrono::seconds(60));
  ASSERT_TRUE(line);
  EXPECT_TRUE(contains(*line, "waiting for another publish into " + server() + " to end"));
  std::optional<Manifest> during = readBack();
  ASSERT_TRUE(during);
  // While the lock is held, the served manifest is still the first one.
  EXPECT_EQ(during->serial, 1u);
  // Closing the descriptor drops the flock, which lets the waiting publish go on and write serial
  // 2.
  held.reset();
  EXPECT_EQ(second.wait(), 0);
  std::optional<Manifest> after = readBack();
  ASSERT_TRUE(after && after->app);
  EXPECT_EQ(after->serial, 2u);
  EXPECT_EQ(after->app->version, "2");
}

// Usage errors end with status 2 before the output folder is made, even in cases that pass -o. The
// server folder must therefore not exist after any case.
TEST_F(PublishTest, UsageErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"no key", {"--app", path("app"), "--app-version", "1", "--app-name", "Demo", "-o", server()}, "--private-key"},
      {"no output", {"--app", path("app"), "--app-version", "1", "--private-key", key("k")}, "-o SERVERDIR"},
      {"no application", {"--private-key", key("k"), "-o", server()}, "--app DIR and --app-version"},
      {"no name the first time", {"--app", path("app"), "--app-version", "1", "--private-key", key("k"), "-o", server()},
       "--app-name is required"},
      {"a dotted version",
       {"--app", path("app"), "--app-version", "1.2", "--app-name", "D", "--private-key", key("k"), "-o", server()},
       "--app-version"},
      {"an updater without its version",
       {"--app", path("app"), "--app-version", "1", "--app-name", "D", "--gu", path("gu"), "--private-key", key("k"),
        "-o", server()},
       "--gu and --gu-version go together"},
      {"a JRE without its name",
       {"--app", path("app"), "--app-version", "1", "--app-name", "D", "--jre", path("jre"), "--jre-version", "17",
        "--private-key", key("k"), "-o", server()},
       "--jre and --jre-name go together"},
      {"refresh with a component", {"--refresh", "--app", path("app"), "--private-key", key("k"), "-o", server()},
       "leave out --app"},
      {"no expiry", {"--refresh", "--expires-days", "0", "--private-key", key("k"), "-o", server()},
       "--expires-days"},
      {"a classpath without a main class",
       {"--app", path("app"), "--app-version", "1", "--app-name", "D", "--app-classpath", "a.jar", "--private-key",
        key("k"), "-o", server()},
       "--app-classpath needs --app-main-class"},
      {"its own key as the next one", {"--refresh", "--next-key", key("k.pub"), "--private-key", key("k"), "-o",
                                       server()},
       "--next-key is the key of --private-key itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = publish(c.args);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(contains(r.output, c.says));
    EXPECT_FALSE(exists(server()));
  }
}

}  // namespace
}  // namespace pellomar::e2e
