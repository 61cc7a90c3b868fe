// pellomar-wrap as a vendor uses it: the tail's entries made from the vendor's
// folders, the refusals of options that do not fit together, and 'inspect' on
// good, re-keyed, truncated and damaged wrappers.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace pellomar::e2e {
namespace {


constexpr const char* kVerifies = "signature state: signature verifies against the tail's key";
constexpr std::size_t kBigFileSize = 1200000;

class WrapToolTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // inspect makes its scratch folder in $TMPDIR: point it at a folder of
    // ours to see that nothing stays behind.
    const char* old = std::getenv("TMPDIR");
    savedTmpdir_ = old ? old : "";
    hadTmpdir_ = old != nullptr;
    ASSERT_EQ(::mkdir(path("tmp").c_str(), 0700), 0);
    ::setenv("TMPDIR", path("tmp").c_str(), 1);
    tmpdirChanged_ = true;

    for (const char* folder : {"gu", "gu/sub", "jre", "jre/bin", "app", "out"}) {
      ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0) << folder;
    }
    writeFile(path("gu/a.txt"), "hello\n");
    writeFile(path("gu/launch.cfg"), "main=demo\n");
    std::string big(kBigFileSize, '\0');
    std::uint32_t x = 12345;
    for (char& c : big) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    writeFile(path("gu/sub/big.bin"), big);
    writeFile(path("gu/tool.pack"), "packed bytes");
    writeFile(path("jre/bin/java"), "#!/bin/sh\n");
    writeFile(path("jre/release"), "JAVA_VERSION=17\n");
    writeFile(path("app/app.jar"), "PK app");
    writeFile(path("splash.png"), std::string("\x89PNG\r\n\x1a\n", 8) + "picture");
  }

  void TearDown() override {
    if (tmpdirChanged_ && hadTmpdir_) {
      ::setenv("TMPDIR", savedTmpdir_.c_str(), 1);
    } else if (tmpdirChanged_) {
      ::unsetenv("TMPDIR");
    }
    E2eTest::TearDown();
  }

  void keygen(const std::string& name) {
    ProcessResult r = runProcess({wrapToolPath(), "keygen", "--private-key", path(name + ".key"), "--public-key",
                                  path(name + ".pub"), "--bits", "2048"});
    ASSERT_EQ(r.status, 0) << r.output;
  }

  std::string publicKeyHex(const std::string& name) {
    std::string hex = readFile(path(name + ".pub"));
    return hex.substr(0, hex.find('\n'));
  }

  // A wrapper of the updater alone, signed with path("vendor.key"), and where
  // in it the updater's tail entry lies.
  struct SignedGuWrapper {
    std::string bytes;
    std::size_t guEntry = std::string::npos;  // the entry's type field
    std::size_t lengthAt = 0;                  // its length field
    std::size_t dataAt = 0;                    // its data
  };
  SignedGuWrapper signedGuWrapper() {
    keygen("vendor");
    SignedGuWrapper w;
    const std::string wrapper = path("out/demo.wrap");
    const ProcessResult built =
        wrap(wrapper, {"--app-name", "Demo", "--gu", path("gu"), "--gu-version", "3", "--private-key",
                       path("vendor.key")});
    EXPECT_EQ(built.status, 0) << built.output;
    w.bytes = readFile(wrapper);
    const std::string guHeader("0\0gu.p2.l2\0", 11);
    w.guEntry = w.bytes.find(guHeader, w.bytes.find(publicKeyHex("vendor")));
    if (w.guEntry == std::string::npos) return w;
    w.lengthAt = w.guEntry + guHeader.size();
    w.dataAt = w.bytes.find('\0', w.lengthAt) + 1;
    return w;
  }

  // Every component, as an offline wrapper with a JRE.
  std::vector<std::string> fullOptions() {
    return {"--app-name", "Demo", "--gu", path("gu"), "--gu-version", "3", "--jre", path("jre"),
            "--jre-version", "17", "--app", path("app"), "--app-version", "9", "--splash", path("splash.png"),
            "--param", "jre_name=demojre"};
  }

  ProcessResult wrap(const std::string& wrapper, const std::vector<std::string>& options) {
    std::vector<std::string> args = {wrapToolPath(), "build", "--stub", extractorPath(), "-o", wrapper};
    args.insert(args.end(), options.begin(), options.end());
    return runProcess(args);
  }

  ProcessResult inspect(const std::string& wrapper) { return runProcess({wrapToolPath(), "inspect", wrapper}); }

  // Names in `folder` that pellomar-wrap's scratch folders would have.
  std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* d = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind(".pellomar-wrap-", 0) == 0 || contains(name, ".partial")) found.push_back(name);
      }
      ::closedir(d);
    }
    return found;
  }

  void expectNoLeftovers() {
    EXPECT_TRUE(leftovers(path("out")).empty());
    EXPECT_TRUE(leftovers(path("tmp")).empty());
  }

  std::string savedTmpdir_;
  bool hadTmpdir_ = false;
  bool tmpdirChanged_ = false;
};

TEST_F(WrapToolTest, SignedWrapperCarriesEveryReadAndInspectVerifiesIt) {
  keygen("vendor");
  const std::string wrapper = path("out/demo.wrap");
  std::vector<std::string> options = fullOptions();
  options.insert(options.end(), {"--private-key", path("vendor.key")});
  ProcessResult built = wrap(wrapper, options);
  ASSERT_EQ(built.status, 0) << built.output;
  // Signed: no warning about unsigned archives; the .pack file in the GU is
  // flagged, since nothing can unpack it while the GU is installed.
  EXPECT_FALSE(contains(built.output, "unsigned")) << built.output;
  EXPECT_TRUE(contains(built.output, "tool.pack becomes a pack200 entry")) << built.output;
  expectNoLeftovers();

  // Read 1 and read 2 are the tool and the picture, byte for byte.
  const std::string bytes = readFile(wrapper);
  const std::string lzmaTool = readFile(binPath("lzma32"));
  const std::string splash = readFile(path("splash.png"));
  EXPECT_TRUE(contains(bytes, std::string("0\0lzma32\0", 9) + std::to_string(lzmaTool.size()) + std::string(1, '\0') +
                                  lzmaTool));
  EXPECT_TRUE(contains(bytes, std::string("0\0nativesplash.png\0", 19) + std::to_string(splash.size()) +
                                  std::string(1, '\0') + splash));
  // The tail's key is the private key's.
  EXPECT_TRUE(contains(bytes, std::string(1, '\0') + publicKeyHex("vendor") + std::string(1, '\0')));

  // The GU's pack200 entry is the one thing the extractor would refuse: it
  // has no unpack200 while it installs the GU.
  ProcessResult r = inspect(wrapper);
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string& out = r.output;
  EXPECT_TRUE(contains(out, "  App Name: Demo\n")) << out;
  EXPECT_TRUE(contains(out, "  GU Version: 3\n"));
  EXPECT_TRUE(contains(out, "Public key: imports (294 bytes of DER)\n"));
  EXPECT_TRUE(contains(out, "Entries: 8 reads\n"));
  EXPECT_TRUE(contains(out, "read 1 (LZMA tool): type 0, lzma32, " + std::to_string(lzmaTool.size()) + " bytes\n"));
  EXPECT_TRUE(contains(out, "read 2 (splash): type 0, nativesplash.png, " + std::to_string(splash.size()) + " bytes\n"));
  EXPECT_TRUE(contains(out, "read 3 (GU): type 0, gu.p2.l2, "));
  EXPECT_TRUE(contains(out, "    type 0, a.txt, 6 bytes\n"));
  EXPECT_TRUE(contains(out, "    type 1, sub, folder\n"));
  EXPECT_TRUE(contains(out, "    type 0, sub/big.bin, " + std::to_string(kBigFileSize) + " bytes\n"));
  EXPECT_TRUE(contains(out, "    type 2, tool, 12 bytes (pack200)\n"));
  // Each archive begins with its component entry, which names what it is
  // signed as.
  EXPECT_TRUE(contains(out, "    archive: 6 entries\n")) << out;
  EXPECT_TRUE(contains(out, "    component entry: Pellomar version 3\n")) << out;
  EXPECT_TRUE(contains(out, "    component entry: demojre version 17\n")) << out;
  EXPECT_TRUE(contains(out, "    component entry: Demo version 9\n")) << out;
  EXPECT_EQ(countOf(out, "    type 0, .pellomar-component, "), 3) << out;
  EXPECT_TRUE(contains(out, "read 4 (GU): filler\nread 5 (GU): filler\nread 6 (JRE): type 0, jre.p2.l2, "));
  EXPECT_TRUE(contains(out, "    type 0, bin/java, 10 bytes\n"));
  EXPECT_TRUE(contains(out, "read 7 (application): type 0, app.p2.l2, "));
  EXPECT_TRUE(contains(out, "    type 0, app.jar, 6 bytes\n"));
  EXPECT_TRUE(contains(out, "read 8 (application): filler\n"));
  EXPECT_EQ(countOf(out, kVerifies), 3) << out;
  EXPECT_EQ(countOf(out, "problem: "), 1u) << out;
  EXPECT_TRUE(contains(out, "    problem: the archive of read 3 (gu.p2.l2) holds the pack200 entry tool: the extractor "
                            "has no unpack200 while it installs the GU, and refuses it\n"))
      << out;
  EXPECT_FALSE(contains(out, "OK: the wrapper reads cleanly"));
  expectNoLeftovers();
}

TEST_F(WrapToolTest, ParamsAfterTheEntriesAndAnOnlineWrapperWithoutJre) {
  ::unlink(path("gu/tool.pack").c_str());  // nothing could unpack it
  keygen("vendor");
  const std::string wrapper = path("out/online.wrap");
  ProcessResult built = wrap(wrapper, {"--app-name", "Demo", "--gu", path("gu"), "--gu-version", "3",
                                       "--private-key", path("vendor.key"), "--params-after-tail", "--param",
                                       "colour=blue", "--param", "long=" + std::string(150, 'v')});
  ASSERT_EQ(built.status, 0) << built.output;
  ProcessResult r = inspect(wrapper);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, ": 2 parameters\n  colour=blue\n  long=" + std::string(100, 'v') + "...\n"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "Entries: 5 reads\n"));
  EXPECT_TRUE(contains(r.output, "read 2 (splash): filler\n"));
  EXPECT_TRUE(contains(r.output, "read 5 (GU): filler\nOK: the wrapper reads cleanly\n")) << r.output;
  EXPECT_EQ(countOf(r.output, kVerifies), 1);
}

TEST_F(WrapToolTest, UnsignedWrapperWarnsAndInspectSaysUnsigned) {
  ::unlink(path("gu/tool.pack").c_str());
  writeFile(path("gu/empty-one"), "");
  writeFile(path("gu/sub/empty-two"), "");
  const std::string wrapper = path("out/unsigned.wrap");
  ProcessResult built = wrap(wrapper, {"--app-name", "Demo", "--gu", path("gu"), "--gu-version", "3", "--unsigned"});
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_TRUE(contains(built.output, "pellomar-wrap: warning: no --private-key: the archives are unsigned"))
      << built.output;
  for (const char* empty : {"gu/empty-one", "gu/sub/empty-two"}) {
    EXPECT_EQ(countOf(built.output, "pellomar-wrap: warning: empty file " + path(empty) +
                                        " is not carried; the installed folder will not have it\n"),
              1)
        << built.output;
  }
  EXPECT_FALSE(contains(built.output, "pack200"));

  ProcessResult r = inspect(wrapper);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "Public key: none"));
  EXPECT_TRUE(contains(r.output, "    type 0, empty-one, empty (not extracted)\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "    signature state: unsigned\n"));
  // Unsigned archives carry their component entry all the same.
  EXPECT_TRUE(contains(r.output, "    component entry: Pellomar version 3\n")) << r.output;

  // A launcher (no GU) carries no entries at all, and needs no key.
  ProcessResult launcher = wrap(path("out/launcher.wrap"), {"--app-name", "Demo"});
  ASSERT_EQ(launcher.status, 0) << launcher.output;
  r = inspect(path("out/launcher.wrap"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "Entries: none")) << r.output;
  expectNoLeftovers();
}

// The four signature states, the last three made by changing only the tail's
// key field of built wrappers: entries are read in sequence, so the rest of
// the wrapper reads as before.
TEST_F(WrapToolTest, SignatureStatesFollowTheTailsKey) {
  keygen("vendor");
  keygen("other");
  const std::string signedWrapper = path("out/signed.wrap");
  ASSERT_EQ(wrap(signedWrapper, {"--app-name", "Demo", "--gu", path("gu"), "--gu-version", "3", "--private-key",
                                 path("vendor.key")})
                .status,
            0);
  const std::string vendorHex = publicKeyHex("vendor"), otherHex = publicKeyHex("other");
  ASSERT_EQ(vendorHex.size(), otherHex.size());
  const std::string bytes = readFile(signedWrapper);
  const std::size_t keyAt = bytes.find(vendorHex);
  ASSERT_NE(keyAt, std::string::npos);

  struct Case {
    const char* name;
    std::string keyField;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"another key", otherHex, "signature state: signature does NOT verify"},
      {"no key", "", "signature state: signed but the wrapper has no key\n"},
      {"a key that does not import", "30820122deadbeef",
       "signature state: signed but the wrapper has no key (its key does not import)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = bytes;
    changed.replace(keyAt, vendorHex.size(), c.keyField);
    writeFile(path("out/changed.wrap"), changed);
    ProcessResult r = inspect(path("out/changed.wrap"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, c.expected)) << r.output;
    EXPECT_TRUE(contains(r.output, "problem")) << r.output;
    EXPECT_FALSE(contains(r.output, kVerifies));
  }

  // An unsigned archive behind a key is refused by the extractor as well.
  const std::string unsignedWrapper = path("out/unsigned.wrap");
  ASSERT_EQ(wrap(unsignedWrapper, {"--app-name", "Demo", "--gu", path("gu"), "--gu-version", "3",
                                   "--min-splash-ms", "1357924680", "--unsigned"})
                .status,
            0);
  std::string unsignedBytes = readFile(unsignedWrapper);
  const std::string before = std::string("1357924680") + '\0';
  const std::size_t at = unsignedBytes.find(before);
  ASSERT_NE(at, std::string::npos);
  unsignedBytes.insert(at + before.size(), vendorHex);
  writeFile(path("out/changed.wrap"), unsignedBytes);
  ProcessResult r = inspect(path("out/changed.wrap"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "signature state: unsigned\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "is unsigned but the wrapper has a key")) << r.output;
  expectNoLeftovers();
}

TEST_F(WrapToolTest, OptionsThatDoNotFitTogetherAreRefused) {
  keygen("vendor");
  keygen("other");
  const std::string gu = path("gu"), jre = path("jre"), app = path("app"), key = path("vendor.key");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"archives without a key", {"--gu", gu, "--gu-version", "3"},
       "pellomar-wrap: no --private-key: the archives would be unsigned; give --private-key FILE to sign them, or "
       "--unsigned if they are meant to be unsigned"},
      {"unsigned with a key", {"--gu", gu, "--gu-version", "3", "--private-key", key, "--unsigned"},
       "--unsigned and --private-key contradict each other"},
      {"jre without its name",
       {"--gu", gu, "--gu-version", "3", "--jre", jre, "--jre-version", "17", "--private-key", key},
       "--jre needs --param jre_name=NAME"},
      {"a vendor file in the component entry's place", {"--gu", path("reserved"), "--gu-version", "3",
                                                        "--private-key", key},
       "'.pellomar-component' is reserved for the component entry"},
      {"gu without version", {"--gu", gu}, "--gu needs --gu-version"},
      {"gu version without gu", {"--gu-version", "3"}, "--gu-version needs --gu"},
      {"jre without version", {"--gu", gu, "--gu-version", "3", "--jre", jre}, "--jre needs --jre-version"},
      {"jre version without jre", {"--gu", gu, "--gu-version", "3", "--jre-version", "17"}, "--jre-version needs --jre"},
      {"app without version", {"--gu", gu, "--gu-version", "3", "--app", app}, "--app needs --app-version"},
      {"app version without app", {"--gu", gu, "--gu-version", "3", "--app-version", "9"}, "--app-version needs --app"},
      {"jre without gu", {"--jre", jre, "--jre-version", "17"}, "--jre and --app need --gu"},
      {"app without gu", {"--app", app, "--app-version", "9"}, "--jre and --app need --gu"},
      {"splash without gu", {"--splash", path("splash.png")}, "--splash needs --gu"},
      {"public key without private key",
       {"--gu", gu, "--gu-version", "3", "--public-key", path("vendor.pub")},
       "a public key without --private-key"},
      {"public key of another key",
       {"--gu", gu, "--gu-version", "3", "--private-key", path("vendor.key"), "--public-key", path("other.pub")},
       "is not the one of the private key"},
      {"public key file as private key",
       {"--gu", gu, "--gu-version", "3", "--private-key", path("vendor.pub")},
       "is not an RSA key in DER form"},
      {"missing folder", {"--gu", path("nowhere"), "--gu-version", "3"}, "--gu " + path("nowhere") + ": "},
      {"missing LZMA tool",
       {"--gu", gu, "--gu-version", "3", "--lzma32", path("no-lzma32")},
       "(give its path with --lzma32 PATH)"},
      {"splash that is no PNG",
       {"--gu", gu, "--gu-version", "3", "--splash", path("gu/a.txt")},
       "is not a PNG picture"},
      {"a main class without the application", {"--gu", gu, "--gu-version", "3", "--app-main-class", "M"},
       "--app-main-class needs --app DIR"},
      {"a classpath without a main class",
       {"--gu", gu, "--gu-version", "3", "--app", app, "--app-version", "9", "--app-classpath", "a.jar",
        "--private-key", key},
       "--app-classpath needs --app-main-class"},
      {"a classpath leaving the application's folder",
       {"--gu", gu, "--gu-version", "3", "--app", app, "--app-version", "9", "--app-main-class", "M",
        "--app-classpath", "lib/../../x.jar", "--private-key", key},
       "has an empty, '.' or '..' component"},
  };
  ASSERT_EQ(::mkdir(path("reserved").c_str(), 0755), 0);
  writeFile(path("reserved/.pellomar-component"), "1\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--app-name", "Demo"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ProcessResult r = wrap(path("out/refused.wrap"), options);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "pellomar-wrap: ")) << r.output;
    EXPECT_TRUE(contains(r.output, c.message)) << r.output;
    EXPECT_FALSE(contains(r.output, "wrote")) << r.output;
    struct stat st {};
    EXPECT_NE(::stat(path("out/refused.wrap").c_str(), &st), 0);
    expectNoLeftovers();
  }

  // The output may not lie inside a folder being packed.
  ProcessResult inside = wrap(path("gu/sub/demo.wrap"), {"--app-name", "Demo", "--gu", gu, "--gu-version", "3"});
  EXPECT_EQ(inside.status, 1);
  EXPECT_TRUE(contains(inside.output, "lies inside the folder of --gu")) << inside.output;
  EXPECT_TRUE(leftovers(path("gu/sub")).empty());
}

// The tool never writes over what it was given: the signing key, the public
// key, the stub, the splash or the input of a signature.
TEST_F(WrapToolTest, OutputThatIsAnInputIsRefusedAndTheInputKept) {
  keygen("vendor");
  const std::string stub = path("stub");
  writeFile(stub, readFile(extractorPath()));
  chmod(stub.c_str(), 0755);
  const std::string key = path("vendor.key"), pub = path("vendor.pub"), splash = path("splash.png");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string victim;
  };
  const std::vector<Case> cases = {
      {"build -o the private key",
       {"build", "--stub", stub, "--app-name", "Demo", "--gu", path("gu"), "--gu-version", "3", "--private-key",
        key, "-o", key},
       key},
      {"build -o the public key", {"build", "--stub", stub, "--app-name", "Demo", "--public-key", pub, "-o", pub}, pub},
      {"build -o the stub", {"build", "--stub", stub, "--app-name", "Demo", "-o", stub}, stub},
      {"build -o the splash",
       {"build", "--stub", stub, "--app-name", "Demo", "--gu", path("gu"), "--gu-version", "3", "--splash", splash,
        "-o", splash},
       splash},
      {"sign -o the private key", {"sign", "--private-key", key, "--input", splash, "-o", key}, key},
      {"sign -o its input", {"sign", "--private-key", key, "--input", splash, "-o", splash}, splash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = readFile(c.victim);
    std::vector<std::string> args = {wrapToolPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = runProcess(args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "it would be written over")) << r.output;
    EXPECT_EQ(readFile(c.victim), before);
  }

  // A JRE site written into the JRE being packed.
  ProcessResult site = runProcess({wrapToolPath(), "jre-server", "--jre", path("jre"), "--jre-name", "j",
                                   "--jre-version", "17", "--private-key", key, "-o", path("jre/site")});
  EXPECT_EQ(site.status, 1) << site.output;
  EXPECT_TRUE(contains(site.output, "lies inside the input folder")) << site.output;
  EXPECT_FALSE(exists(path("jre/site")));
}

TEST_F(WrapToolTest, TruncatedWrapperFailsInspectCleanlyButKeepsItsHeader) {
  keygen("vendor");
  const std::string wrapper = path("out/demo.wrap");
  std::vector<std::string> options = fullOptions();
  options.insert(options.end(), {"--private-key", path("vendor.key"), "--param", "x=y"});
  ASSERT_EQ(wrap(wrapper, options).status, 0);
  const std::string bytes = readFile(wrapper);
  // The entries follow the key field.
  const std::size_t keyField = bytes.find(publicKeyHex("vendor"));
  ASSERT_NE(keyField, std::string::npos);
  const std::size_t lzmaEntry = bytes.find(std::string("0\0lzma32\0", 9), keyField);
  const std::size_t guEntry = bytes.find(std::string("0\0gu.p2.l2\0", 11), keyField);
  const std::size_t appEntry = bytes.find(std::string("0\0app.p2.l2\0", 12), keyField);
  ASSERT_NE(lzmaEntry, std::string::npos);
  ASSERT_NE(guEntry, std::string::npos);
  ASSERT_NE(appEntry, std::string::npos);

  struct Cut {
    const char* where;
    std::size_t length;
    std::string message;
    bool runExtractor;  // the cut lies inside an entry's data, beyond the header
  };
  const std::vector<Cut> cuts = {
      {"inside the extractor's image", 1000, "is truncated or not a wrapper: no Params marker", false},
      {"inside the key field", keyField + 10, "is truncated: the file ends inside the \"Signature Public Key\" field",
       false},
      {"before read 1", lzmaEntry, "is truncated: the file ends before the type of read 1", false},
      {"inside the path of read 1", lzmaEntry + 4, "is truncated: the file ends inside the path of read 1", false},
      {"inside the data of read 1", lzmaEntry + 5000, "is truncated: the file ends inside the data of read 1 (lzma32)",
       true},
      {"inside the GU archive", guEntry + 600000, "is truncated: the file ends inside the data of read 3 (gu.p2.l2)",
       true},
      {"before read 7", appEntry, "is truncated: the file ends before the type of read 7", false},
      {"one byte short", bytes.size() - 1, "is truncated: the file ends inside the length of read 8", false},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.where);
    const std::string cutWrapper = path("out/cut.wrap");
    writeFile(cutWrapper, bytes.substr(0, cut.length));
    ::chmod(cutWrapper.c_str(), 0755);
    ProcessResult r = inspect(cutWrapper);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "pellomar-wrap: " + cutWrapper + " " + cut.message)) << r.output;
    EXPECT_FALSE(contains(r.output, "OK: the wrapper reads cleanly"));
    expectNoLeftovers();
    if (cut.runExtractor) {
      // The extractor still reads the whole header. Reading the cut entry, if
      // it gets that far, ends the run with 1 (the reader refuses data that
      // stops short); it never ends by a signal.
      ProcessResult run = runWrapper(cutWrapper);
      EXPECT_TRUE(run.status == 0 || run.status == 1) << run.output;
      EXPECT_TRUE(contains(run.output, "[Extractor] Found tail marker\n")) << run.output;
      EXPECT_TRUE(contains(run.output, "[Extractor] Processed public key of length 294\n")) << run.output;
      EXPECT_FALSE(contains(run.output, "Sanitizer")) << run.output;
    }
  }
}

TEST_F(WrapToolTest, DamagedEntriesAreReportedNotTrusted) {
  const SignedGuWrapper w = signedGuWrapper();
  ASSERT_NE(w.guEntry, std::string::npos);
  const std::string& bytes = w.bytes;
  const std::size_t lengthAt = w.lengthAt;

  // A length field that is no number.
  std::string badLength = bytes;
  badLength.insert(lengthAt, "x");
  writeFile(path("out/bad.wrap"), badLength);
  ProcessResult r = inspect(path("out/bad.wrap"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "is corrupt: the length of read 3 'x")) << r.output;

  // Read 1 under another name: the extractor would find no LZMA tool.
  std::string renamed = bytes;
  const std::size_t toolAt = bytes.find(std::string("0\0lzma32\0", 9), bytes.find(publicKeyHex("vendor")));
  ASSERT_NE(toolAt, std::string::npos);
  renamed.replace(toolAt + 2, 6, "lzma64");
  writeFile(path("out/renamed.wrap"), renamed);
  r = inspect(path("out/renamed.wrap"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "read 1 (LZMA tool): type 0, lzma64, ")) << r.output;
  EXPECT_TRUE(contains(r.output, "problem: read 1 must be the plain file lzma32")) << r.output;
  EXPECT_EQ(countOf(r.output, kVerifies), 1) << r.output;

  // A changed byte inside the compressed GU: it no longer decompresses to the
  // signed archive.
  std::string flipped = bytes;
  const std::size_t dataAt = w.dataAt;
  flipped[dataAt + 300000] = static_cast<char>(flipped[dataAt + 300000] ^ 0x20);
  writeFile(path("out/flipped.wrap"), flipped);
  r = inspect(path("out/flipped.wrap"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "    problem: ")) << r.output;
  EXPECT_FALSE(contains(r.output, kVerifies)) << r.output;
  EXPECT_TRUE(contains(r.output, "read 5 (GU): filler\n")) << r.output;  // the listing goes on
  expectNoLeftovers();

  // Not a wrapper at all, and no file.
  r = inspect(extractorPath());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.output, "no Params marker")) << r.output;
  r = inspect(path("no-such.wrap"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.output, "cannot inspect " + path("no-such.wrap"))) << r.output;
}

// The inspector judges an archive with the extractor's own walk and check:
// an archive whose signed bytes were changed is refused by both, and the same
// archive untouched verifies in both. The GU archive is stored uncompressed
// (an entry "gu.p2" is extracted as it is), so that the change reaches the
// check instead of the decompressor.
TEST_F(WrapToolTest, InspectAndTheExtractorAgreeOnATamperedArchive) {
  ::unlink(path("gu/tool.pack").c_str());  // nothing could unpack it
  const SignedGuWrapper w = signedGuWrapper();
  ASSERT_NE(w.guEntry, std::string::npos);
  const std::string& bytes = w.bytes;
  const std::size_t guEntry = w.guEntry, lengthAt = w.lengthAt, dataAt = w.dataAt;
  const std::size_t length = std::stoul(bytes.substr(lengthAt, dataAt - 1 - lengthAt));
  writeFile(path("out/gu.p2.l2"), bytes.substr(dataAt, length));
  ProcessResult unpacked = runProcess({binPath("lzma32"), "d", path("out/gu.p2.l2"), path("out/gu.p2")});
  ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  const std::string archive = readFile(path("out/gu.p2"));
  ::unlink(path("out/gu.p2.l2").c_str());
  ::unlink(path("out/gu.p2").c_str());
  // The data of gu/a.txt, inside the signed bytes.
  const std::size_t hello = archive.find(std::string("a.txt\0" "6\0hello\n", 14));
  ASSERT_NE(hello, std::string::npos);
  std::string tampered = archive;
  tampered[hello + 8] = 'j';

  auto withGu = [&](const std::string& gu) {
    return bytes.substr(0, guEntry) + std::string("0\0gu.p2\0", 8) + std::to_string(gu.size()) +
           std::string(1, '\0') + gu + bytes.substr(dataAt + length);
  };
  writeFile(path("out/good.wrap"), withGu(archive));
  ProcessResult good = inspect(path("out/good.wrap"));
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_EQ(countOf(good.output, kVerifies), 1) << good.output;

  const std::string changed = path("out/tampered.wrap");
  writeFile(changed, withGu(tampered));
  ::chmod(changed.c_str(), 0755);
  ProcessResult inspected = inspect(changed);
  EXPECT_EQ(inspected.status, 1) << inspected.output;
  EXPECT_TRUE(contains(inspected.output, "read 3 (GU): type 0, gu.p2, ")) << inspected.output;
  EXPECT_TRUE(contains(inspected.output, "    signature state: signature does NOT verify (")) << inspected.output;
  EXPECT_TRUE(contains(inspected.output, "problem: the signature of the archive of read 3 (gu.p2) does not verify"))
      << inspected.output;
  EXPECT_FALSE(contains(inspected.output, kVerifies));

  ProcessResult run = runWrapper(changed, {"PMPREPARE_FOR_LAUNCH_ONLY"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(contains(run.output, "[ExtractArchive] ERROR - unable to verify signature of hash of archive.\n"))
      << run.output;
  EXPECT_TRUE(contains(run.output, "[ExtractArchive] Removed the incomplete folder ")) << run.output;
  EXPECT_FALSE(contains(run.output, "[ExtractArchive] Archive signature verified.")) << run.output;
  EXPECT_FALSE(contains(run.output, "a.txt")) << "nothing of a refused archive is written";
  expectNoLeftovers();
}

// jre-server writes nothing the extractor would refuse: an archive without a
// key unless asked for, a version file that is no version.
TEST_F(WrapToolTest, JreServerNeedsAKeyAndAVersionTheExtractorAccepts) {
  keygen("vendor");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no key", {"--jre-version", "17"}, "no --private-key: the JRE archive would be unsigned"},
      {"key and --unsigned", {"--jre-version", "17", "--unsigned", "--private-key", path("vendor.key")},
       "contradict each other"},
      {"dotted version", {"--jre-version", "17.0.2", "--private-key", path("vendor.key")},
       "--jre-version '17.0.2' is not a version (it holds a character other than a decimal digit): a version is a "
       "whole number from 0 to 2147483647, such as 12"},
      {"version beyond 32 bits", {"--jre-version", "2147483648", "--private-key", path("vendor.key")},
       "--jre-version '2147483648' is not a version (it is larger than 2147483647)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {wrapToolPath(), "jre-server", "--jre", path("jre"), "--jre-name", "j",
                                     "-o", path("out/site")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult r = runProcess(args);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, c.message)) << r.output;
    EXPECT_FALSE(exists(path("out/site")));
  }
  ProcessResult unsignedSite = runProcess({wrapToolPath(), "jre-server", "--jre", path("jre"), "--jre-name", "j",
                                           "--jre-version", "17", "--unsigned", "-o", path("out/site")});
  EXPECT_EQ(unsignedSite.status, 0) << unsignedSite.output;
  EXPECT_TRUE(contains(unsignedSite.output, "warning: the JRE archive is unsigned")) << unsignedSite.output;
  EXPECT_EQ(readFile(path("out/site/Pellomar-j-version.txt")), "17\n");
  EXPECT_TRUE(exists(path("out/site/Pellomar-j-17-archive.p2.l2")));
}

// A genuine signed wrapper whose tail names another version than its archive
// was signed as (only the unsigned tail field changed, to a value of the same
// length, so that everything else reads as before): inspect calls the
// archive refused, and the extractor refuses it before a byte of it is
// written and installs no folder under that version.
TEST_F(WrapToolTest, VersionFieldsTheSignatureDoesNotCoverAreRefused) {
  ::unlink(path("gu/tool.pack").c_str());  // nothing could unpack it
  keygen("vendor");
  const std::string built = path("out/genuine.wrap");
  std::vector<std::string> options = {"--app-name", "Demo", "--gu", path("gu"), "--gu-version", "4",
                                      "--jre", path("jre"), "--jre-version", "17", "--app", path("app"),
                                      "--app-version", "9", "--param", "jre_name=demojre", "--private-key",
                                      path("vendor.key")};
  ASSERT_EQ(wrap(built, options).status, 0);
  ASSERT_EQ(inspect(built).status, 0);
  const std::string bytes = readFile(built);
  // App Name, App Version, JRE Version and GU Version open the tail's fields.
  const std::string fields("Demo\0" "9\0" "17\0" "4\0", 12);
  const std::size_t fieldsAt = bytes.find(fields);
  ASSERT_NE(fieldsAt, std::string::npos);
  ASSERT_EQ(bytes.rfind(fields), fieldsAt);

  struct Case {
    const char* name;
    std::string fields;     // the tail's first four fields, changed
    std::string refused;    // the archive's name and version, signed and claimed
    std::string folder;     // the version folder that must not appear
    std::string read;       // the read whose archive inspect refuses
  };
  const std::vector<Case> cases = {
      {"GU 5 over a GU signed as 4", std::string("Demo\0" "9\0" "17\0" "5\0", 12),
       "signed as component 'Pellomar' version '4' but would be installed as component 'Pellomar' version '5'",
       "Pellomar-Pellomar-5-complete", "read 3"},
      {"JRE 18 over a JRE signed as 17", std::string("Demo\0" "9\0" "18\0" "4\0", 12),
       "signed as component 'demojre' version '17' but would be installed as component 'demojre' version '18'",
       "Pellomar-demojre-18-complete", "read 6"},
      {"application 8 over one signed as 9", std::string("Demo\0" "8\0" "17\0" "4\0", 12),
       "signed as component 'Demo' version '9' but would be installed as component 'Demo' version '8'",
       "Pellomar-Demo-8-complete", "read 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = bytes;
    changed.replace(fieldsAt, fields.size(), c.fields);
    const std::string wrapper = path("out/changed.wrap");
    writeFile(wrapper, changed);
    ::chmod(wrapper.c_str(), 0755);

    ProcessResult inspected = inspect(wrapper);
    EXPECT_EQ(inspected.status, 1) << inspected.output;
    EXPECT_EQ(countOf(inspected.output, "    problem: "), 1) << inspected.output;
    EXPECT_TRUE(contains(inspected.output, "problem: the archive of " + c.read)) << inspected.output;
    EXPECT_TRUE(contains(inspected.output, ": the extractor refuses it\n")) << inspected.output;

    ProcessResult run = runWrapper(wrapper, {"PMPREPARE_FOR_LAUNCH_ONLY"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "[ExtractArchive] Archive INVALID.  Archive ")) << run.output;
    EXPECT_TRUE(contains(run.output, c.refused)) << run.output;
    EXPECT_TRUE(contains(run.output, "[ExtractArchive] Removed the incomplete folder ")) << run.output;
    const std::string master = this->master("Demo");
    EXPECT_FALSE(exists(master + "/" + c.folder)) << run.output;
    for (const auto& name : listNames(master)) EXPECT_FALSE(startsWith(name, "PellomarTemp-")) << name;
    EXPECT_EQ(test::removeTree(master), "");
  }
  expectNoLeftovers();
}

// Every command answers --help and -h with its own usage on standard output
// and status 0, wherever the option stands among the others.
TEST_F(WrapToolTest, EveryCommandPrintsItsUsageOnHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;   // the usage line it begins with
    std::string option;  // one of its options, which its usage describes
  };
  const std::vector<Case> cases = {
      {{"build", "--help"}, "Usage: pellomar-wrap build [options] -o WRAPPER\n", "--follow-links"},
      {{"build", "--app-name", "Demo", "-h", "--bogus"}, "Usage: pellomar-wrap build ", "--min-splash-ms N"},
      {{"inspect", "-h"}, "Usage: pellomar-wrap inspect [--lzma32 PATH] WRAPPER\n", "--lzma32 PATH"},
      {{"keygen", "--help"}, "Usage: pellomar-wrap keygen ", "--bits N"},
      {{"sign", "--help"}, "Usage: pellomar-wrap sign ", "--offset N"},
      {{"launch-file", "--help"}, "Usage: pellomar-wrap launch-file ", "--classpath ENTRY..."},
      {{"jre-server", "-h"}, "Usage: pellomar-wrap jre-server ", "--follow-links"},
      {{"help", "keygen"}, "Usage: pellomar-wrap keygen ", "--bits N"},
      {{"--help"}, "Usage: pellomar-wrap COMMAND [options]\n", "--follow-links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    std::vector<std::string> args = {wrapToolPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.output = test::Output::kSeparate;
    ProcessResult r = test::runProcess(args, options);
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_TRUE(startsWith(r.output, c.usage)) << r.output;
    EXPECT_TRUE(contains(r.output, "  -h, --help ")) << r.output;
    EXPECT_TRUE(contains(r.output, c.option)) << r.output;
    EXPECT_EQ(r.errors, "");
  }
  // The full help holds every command's usage; a command's usage only its own.
  ProcessResult all = runProcess({wrapToolPath(), "--help"});
  ProcessResult keygenOnly = runProcess({wrapToolPath(), "keygen", "--help"});
  for (const char* command : {"build", "inspect", "keygen", "sign", "launch-file", "jre-server"}) {
    EXPECT_TRUE(contains(all.output, std::string("Usage: pellomar-wrap ") + command + " ")) << command;
  }
  EXPECT_FALSE(contains(keygenOnly.output, "--gu-version")) << keygenOnly.output;
}

// The version printed is the project's own, as the build sets it.
TEST_F(WrapToolTest, VersionIsTheProjects) {
  RunOptions options;
  options.output = test::Output::kSeparate;
  ProcessResult r = test::runProcess({wrapToolPath(), "--version"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "pellomar-wrap " PELLOMAR_VERSION "\n");
  EXPECT_EQ(r.errors, "");
}

// One parser for every command: both spellings of a value, and the same
// usage errors (status 2, a pointer to the command's help) everywhere.
TEST_F(WrapToolTest, EveryCommandReadsItsOptionsAlike) {
  ::unlink(path("gu/tool.pack").c_str());  // nothing could unpack it
  keygen("vendor");
  const std::string key = path("vendor.key");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"build", "--bogus"}, "unknown option '--bogus'\nTry 'pellomar-wrap build --help'."},
      {{"inspect", "--bogus=1", "w"}, "unknown option '--bogus'\nTry 'pellomar-wrap inspect --help'."},
      {{"keygen", "--private-key", "a", "--public-key", "b", "--colour"}, "unknown option '--colour'"},
      {{"sign", "--input"}, "--input needs a value: --input FILE\nTry 'pellomar-wrap sign --help'."},
      {{"launch-file", "--main-class"}, "--main-class needs a value: --main-class CLASS"},
      {{"jre-server", "--jre"}, "--jre needs a value: --jre DIR"},
      {{"build", "--app-name", "A", "--app-name=B", "-o", path("out/w")}, "--app-name is given more than once"},
      {{"build", "-o", path("out/a"), "--output", path("out/b")}, "--output is given more than once"},
      {{"jre-server", "--unsigned", "--unsigned"}, "--unsigned is given more than once"},
      {{"build", "--unsigned=yes"}, "--unsigned takes no value"},
      {{"inspect", "a.wrap", "b.wrap"}, "unexpected argument 'b.wrap'"},
      {{"keygen", "stray"}, "unexpected argument 'stray': this command takes options only"},
      {{"inspect"}, "inspect needs a WRAPPER"},
      {{"build", "--app-name", "D", "--public-key", path("vendor.pub"), "--public-key-hex", "00", "-o", path("w")},
       "--public-key and --public-key-hex both give the key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {wrapToolPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = runProcess(args);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(contains(r.output, "pellomar-wrap: " + c.message)) << r.output;
  }
  EXPECT_FALSE(exists(path("out/w")));

  // "--name=VALUE" and "--name VALUE" build the same wrapper, repeatable
  // options in the order given.
  ProcessResult spaced = wrap(path("out/spaced.wrap"), {"--app-name", "Demo", "--gu", path("gu"), "--gu-version", "3",
                                                        "--private-key", key, "--param", "a=1", "--param", "b=2"});
  ASSERT_EQ(spaced.status, 0) << spaced.output;
  ProcessResult joined = runProcess({wrapToolPath(), "build", "--stub=" + extractorPath(),
                                     "--output=" + path("out/joined.wrap"), "--app-name=Demo", "--gu=" + path("gu"),
                                     "--gu-version=3", "--private-key=" + key, "--param=a=1", "--param=b=2"});
  ASSERT_EQ(joined.status, 0) << joined.output;
  for (const char* wrapper : {"out/spaced.wrap", "out/joined.wrap"}) {
    SCOPED_TRACE(wrapper);
    ProcessResult listed = inspect(path(wrapper));
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_TRUE(contains(listed.output, ": 2 parameters\n  a=1\n  b=2\n")) << listed.output;
    EXPECT_TRUE(contains(listed.output, "  App Name: Demo\n")) << listed.output;
    EXPECT_TRUE(contains(listed.output, "    component entry: Pellomar version 3\n")) << listed.output;
    EXPECT_EQ(countOf(listed.output, kVerifies), 1) << listed.output;
  }
}

// Versions are compared as signed 32-bit numbers, the minimum splash time is
// read as one: anything else is refused before anything is written.
TEST_F(WrapToolTest, VersionsAndNumbersThatWouldReadWronglyAreRefused) {
  keygen("vendor");
  const std::string key = path("vendor.key");
  const std::vector<std::pair<std::string, std::string>> badVersions = {
      {"1.2.3", "it holds a character other than a decimal digit"},
      {"1.3.0", "it holds a character other than a decimal digit"},
      {"abc", "it holds a character other than a decimal digit"},
      {"-1", "it holds a character other than a decimal digit"},
      {"1e3", "it holds a character other than a decimal digit"},
      {" 12", "it holds a character other than a decimal digit"},
      {"", "it is empty"},
      {"2147483648", "it is larger than 2147483647"},
      {"99999999999999999999", "it is larger than 2147483647"},
      {"1/2", "it holds a '/'"},
  };
  const std::string explanation = "a version is a whole number from 0 to 2147483647, such as 12";
  for (const auto& [version, fault] : badVersions) {
    for (const char* option : {"--gu-version", "--jre-version", "--app-version", "jre-server"}) {
      SCOPED_TRACE(std::string(option) + " '" + version + "'");
      std::vector<std::string> args;
      std::string named = option;
      if (named == "jre-server") {
        named = "--jre-version";
        args = {wrapToolPath(), "jre-server", "--jre", path("jre"), "--jre-name", "j", "--jre-version", version,
                "--private-key", key, "-o", path("out/site")};
      } else {
        args = {wrapToolPath(), "build", "--stub", extractorPath(), "-o", path("out/w.wrap"), "--app-name", "Demo",
                "--private-key", key, "--param", "jre_name=j", "--gu", path("gu"), "--gu-version", "3", "--jre",
                path("jre"), "--jre-version", "17", "--app", path("app"), "--app-version", "9"};
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
          if (args[i] == option) args[i + 1] = version;
        }
      }
      ProcessResult r = runProcess(args);
      EXPECT_EQ(r.status, 2) << r.output;
      EXPECT_TRUE(contains(r.output, "pellomar-wrap: " + named + " '" + version + "' is not a version (" + fault +
                                         "): " + explanation + "\n"))
          << r.output;
      EXPECT_FALSE(exists(path("out/w.wrap")));
      EXPECT_FALSE(exists(path("out/site")));
    }
  }
  for (const std::string ms : {"abc", "-5", "2147483648", "1.5", ""}) {
    SCOPED_TRACE("--min-splash-ms '" + ms + "'");
    ProcessResult r = wrap(path("out/w.wrap"), {"--app-name", "Demo", "--min-splash-ms", ms});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(contains(r.output, "pellomar-wrap: --min-splash-ms '" + ms + "' is not a number of milliseconds ("))
        << r.output;
    EXPECT_TRUE(contains(r.output, "give a whole number from 0 to 2147483647")) << r.output;
    EXPECT_FALSE(exists(path("out/w.wrap")));
  }

  // The bounds themselves are versions, and the tail carries them as given.
  ProcessResult bounds = wrap(path("out/w.wrap"), {"--app-name", "Demo", "--private-key", key, "--gu", path("gu"),
                                                   "--gu-version", "2147483647", "--app", path("app"), "--app-version",
                                                   "0", "--min-splash-ms", "2147483647"});
  ASSERT_EQ(bounds.status, 0) << bounds.output;
  ProcessResult listed = inspect(path("out/w.wrap"));
  EXPECT_TRUE(contains(listed.output, "  App Version: 0\n")) << listed.output;
  EXPECT_TRUE(contains(listed.output, "  GU Version: 2147483647\n")) << listed.output;
  EXPECT_TRUE(contains(listed.output, "    component entry: Pellomar version 2147483647\n")) << listed.output;
}

// The application name and the JRE name become folder names: what cannot be
// one is refused, saying why, for every option that gives one.
TEST_F(WrapToolTest, NamesThatCannotNameAFolderAreRefused) {
  const std::vector<std::pair<std::string, std::string>> badNames = {
      {"", "it is empty"},
      {".", "it names a folder of its own"},
      {"..", "it names a folder of its own"},
      {"../escape", "it holds a '/'"},
      {"a/b", "it holds a '/'"},
      {std::string(227, 'n'), "it is longer than 226 bytes"},
  };
  // A '-' is refused wherever the name becomes part of a version folder's
  // name (the application's copy of java may hold one), and so is the
  // updater's own name, whose version folders are the updater's.
  for (const auto& [bad, why] : std::vector<std::pair<std::string, std::string>>{
           {"Demo-App", "cannot name a folder (it holds a '-')"},
           {"Pellomar", "cannot name a folder (it is the updater's own name)"}}) {
    for (const auto& [where, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"--app-name", {"build", "--stub", extractorPath(), "-o", path("out/w.wrap"), "--app-name", bad}},
             {"jre_name", {"build", "--stub", extractorPath(), "-o", path("out/w.wrap"), "--app-name", "Demo",
                           "--param", "jre_name=" + bad}},
             {"jre-server", {"jre-server", "--jre", path("jre"), "--jre-name", bad, "--jre-version", "17",
                             "--unsigned", "-o", path("out/site")}}}) {
      SCOPED_TRACE(where + " " + bad);
      std::vector<std::string> command = {wrapToolPath()};
      command.insert(command.end(), args.begin(), args.end());
      ProcessResult r = runProcess(command);
      EXPECT_NE(r.status, 0) << r.output;
      EXPECT_TRUE(contains(r.output, why)) << r.output;
      EXPECT_FALSE(exists(path("out/w.wrap")));
      EXPECT_FALSE(exists(path("out/site")));
    }
  }
  for (const auto& [name, why] : badNames) {
    struct Case {
      const char* where;
      std::vector<std::string> args;
      std::string message;
    };
    const std::vector<Case> cases = {
        {"--app-name", {"build", "--stub", extractorPath(), "-o", path("out/w.wrap"), "--app-name", name},
         "--app-name '" + name + "' cannot name a folder (" + why + "): the install folders are named after it"},
        {"jre_name", {"build", "--stub", extractorPath(), "-o", path("out/w.wrap"), "--app-name", "Demo", "--param",
                      "jre_name=" + name},
         "the jre_name parameter '" + name + "' cannot name a folder (" + why +
             "): the JRE is installed in a folder named after it"},
        {"jre_name from a file", {"build", "--stub", extractorPath(), "-o", path("out/w.wrap"), "--app-name", "Demo",
                                  "--param", "jre_name=ok", "--param-file", "jre_name=" + path("name.txt")},
         "the jre_name parameter '" + name + "' cannot name a folder (" + why + ")"},
        {"jre-server --jre-name", {"jre-server", "--jre", path("jre"), "--jre-name", name, "--jre-version", "17",
                                   "--unsigned", "-o", path("out/site")},
         "--jre-name '" + name + "' cannot name a folder (" + why +
             "): the JRE is installed in a folder named after it"},
        {"launch-file --app-name", {"launch-file", "--main-class", "M", "--app-name", name, "-o", path("out/launch")},
         "--app-name '" + name + "' cannot name a folder (" + why + ")"},
    };
    writeFile(path("name.txt"), name);
    for (const auto& c : cases) {
      if (name.empty() && c.where == std::string("launch-file --app-name")) continue;  // required, not given
      SCOPED_TRACE(std::string(c.where) + " '" + name.substr(0, 20) + "'");
      std::vector<std::string> args = {wrapToolPath()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      ProcessResult r = runProcess(args);
      EXPECT_EQ(r.status, 2) << r.output;
      EXPECT_TRUE(contains(r.output, "pellomar-wrap: " + c.message)) << r.output;
      EXPECT_FALSE(exists(path("out/w.wrap")));
      EXPECT_FALSE(exists(path("out/site")));
      EXPECT_FALSE(exists(path("out/launch")));
    }
  }
  // The longest name that still makes a version folder's name is one.
  ProcessResult longest = wrap(path("out/w.wrap"), {"--app-name", std::string(226, 'n')});
  EXPECT_EQ(longest.status, 0) << longest.output;
}

// A wrapper without a GU is a launcher: allowed, with a warning that says
// what it will do on a machine where nothing was installed, which a run there
// then does.
TEST_F(WrapToolTest, LauncherWithoutGuIsBuiltWithAWarning) {
  ProcessResult built = wrap(path("out/launcher.wrap"), {"--app-name", "Demo"});
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_TRUE(contains(built.output,
                       "pellomar-wrap: warning: no --gu: this wrapper is a launcher that carries nothing to install; "
                       "it only starts what an earlier installer of Demo put in place, and on a machine without that "
                       "it ends with \"Unable to run (we are just a launcher)\"\n"))
      << built.output;
  ProcessResult run = runWrapper(path("out/launcher.wrap"));
  EXPECT_TRUE(contains(run.output, "[Extractor] Unable to run (we are just a launcher)\n")) << run.output;

  // With a GU there is no such warning.
  ProcessResult withGu = wrap(path("out/gu.wrap"), {"--app-name", "Demo", "--gu", path("gu"), "--gu-version", "3",
                                                    "--unsigned"});
  ASSERT_EQ(withGu.status, 0) << withGu.output;
  EXPECT_FALSE(contains(withGu.output, "no --gu")) << withGu.output;
}

// A JRE with links, as a system JDK has them (its certificate store and legal
// notices point elsewhere): refused by default, naming --follow-links;
// packed with it as what the links lead to, and installed so by the
// extractor. A link that leads nowhere or round in a cycle is refused.
TEST_F(WrapToolTest, FollowLinksPacksWhatLinksLeadTo) {
  ::unlink(path("gu/tool.pack").c_str());  // nothing could unpack it
  keygen("vendor");
  const std::string jre = makeTestJre(path("linkedjre"));
  for (const char* folder : {"elsewhere", "elsewhere/legal", "elsewhere/legal/java.base"}) {
    ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0) << folder;
  }
  writeFile(path("elsewhere/cacerts"), "system store\n");
  writeFile(path("elsewhere/legal/java.base/LICENSE"), "licence\n");
  ASSERT_EQ(::unlink((jre + "/lib/security/cacerts").c_str()), 0);
  ASSERT_EQ(::symlink(path("elsewhere/cacerts").c_str(), (jre + "/lib/security/cacerts").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere/legal", (jre + "/legal").c_str()), 0);
  ASSERT_EQ(::symlink("java", (jre + "/bin/java-link").c_str()), 0);
  const std::vector<std::string> options = {"--app-name", "Demo", "--private-key", path("vendor.key"), "--param",
                                            "jre_name=linkedjre", "--gu", path("gu"), "--gu-version", "3",
                                            "--jre", jre, "--jre-version", "17"};

  ProcessResult refused = wrap(path("out/linked.wrap"), options);
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_TRUE(contains(refused.output, "pellomar-wrap: cannot pack " + jre + ": " + jre + "/bin/java-link is a "
                                       "symbolic link (to java), which an archive cannot carry: give --follow-links "
                                       "to archive what links point to\n"))
      << refused.output;
  EXPECT_FALSE(exists(path("out/linked.wrap")));
  expectNoLeftovers();

  std::vector<std::string> following = options;
  following.push_back("--follow-links");
  ProcessResult built = wrap(path("out/linked.wrap"), following);
  ASSERT_EQ(built.status, 0) << built.output;
  ProcessResult listed = inspect(path("out/linked.wrap"));
  EXPECT_EQ(listed.status, 0) << listed.output;
  for (const char* line : {"    type 0, bin/java-link, ", "    type 1, legal, folder\n",
                           "    type 1, legal/java.base, folder\n", "    type 0, legal/java.base/LICENSE, 8 bytes\n",
                           "    type 0, lib/security/cacerts, 13 bytes\n"}) {
    EXPECT_TRUE(contains(listed.output, line)) << line << listed.output;
  }
  ProcessResult run = runWrapper(path("out/linked.wrap"), {"PMPREPARE_FOR_LAUNCH_ONLY"});
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string installed = master("Demo") + "/Pellomar-linkedjre-17-complete";
  EXPECT_EQ(readFile(installed + "/lib/security/cacerts"), "system store\n") << run.output;
  EXPECT_EQ(readFile(installed + "/legal/java.base/LICENSE"), "licence\n");
  EXPECT_EQ(readFile(installed + "/bin/java-link"), readFile(jre + "/bin/java"));
  struct stat st {};
  ASSERT_EQ(::lstat((installed + "/legal").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << "a folder, not a link";

  // jre-server follows them alike.
  ProcessResult site = runProcess({wrapToolPath(), "jre-server", "--jre", jre, "--jre-name", "linkedjre",
                                   "--jre-version", "17", "--private-key", path("vendor.key"), "--follow-links", "-o",
                                   path("out/site")});
  EXPECT_EQ(site.status, 0) << site.output;
  EXPECT_TRUE(exists(path("out/site/Pellomar-linkedjre-17-archive.p2.l2")));

  struct Bad {
    const char* name;
    std::string target, at;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {"dangling", "../nowhere", jre + "/lib/gone",
       jre + "/lib/gone is a symbolic link to ../nowhere, which does not exist"},
      {"cycle", "..", jre + "/lib/up", jre + "/lib/up is a symbolic link to .., the folder " + jre +
                                           " that holds it: following it would never end"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    ASSERT_EQ(::symlink(b.target.c_str(), b.at.c_str()), 0);
    ProcessResult r = wrap(path("out/bad.wrap"), following);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, b.message)) << r.output;
    EXPECT_FALSE(exists(path("out/bad.wrap")));
    expectNoLeftovers();
    ASSERT_EQ(::unlink(b.at.c_str()), 0);
  }

  // A system JDK may hold a link that leads nowhere (its sources, when they
  // are not installed): asked to, it is left out with a warning.
  ASSERT_EQ(::symlink("../../openjdk/src.zip", (jre + "/lib/src.zip").c_str()), 0);
  std::vector<std::string> skipping = following;
  skipping.push_back("--skip-dangling-links");
  ProcessResult skipped = wrap(path("out/skipped.wrap"), skipping);
  ASSERT_EQ(skipped.status, 0) << skipped.output;
  EXPECT_TRUE(contains(skipped.output, "pellomar-wrap: warning: the symbolic link " + jre +
                                           "/lib/src.zip -> ../../openjdk/src.zip leads nowhere and is left out\n"))
      << skipped.output;
  EXPECT_FALSE(contains(inspect(path("out/skipped.wrap")).output, "src.zip"));
  ProcessResult alone = wrap(path("out/skipped.wrap"), {"--app-name", "Demo", "--skip-dangling-links"});
  EXPECT_EQ(alone.status, 2) << alone.output;
  EXPECT_TRUE(contains(alone.output, "--skip-dangling-links needs --follow-links")) << alone.output;

  // A jre-server run that fails leaves no folder behind.
  ProcessResult failed = runProcess({wrapToolPath(), "jre-server", "--jre", jre, "--jre-name", "linkedjre",
                                     "--jre-version", "17", "--unsigned", "-o", path("out/failed-site")});
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_TRUE(contains(failed.output, "give --follow-links")) << failed.output;
  EXPECT_FALSE(exists(path("out/failed-site")));
}

// `cmake --install` lays out the toolchain; the installed tool, started from
// its prefix or through a link elsewhere, finds the stub and the LZMA tool
// there and builds a wrapper that installs and launches, with nothing of the
// build folder.
TEST_F(WrapToolTest, InstalledToolchainBuildsAWorkingWrapperAlone) {
  const std::string prefix = path("prefix");
  ProcessResult installed =
      runProcess({PELLOMAR_CMAKE_COMMAND, "--install", PELLOMAR_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string tool = prefix + "/bin/pellomar-wrap";
  const std::string stub = prefix + "/libexec/pellomar/pellomar-extractor";
  const std::string lzma = prefix + "/libexec/pellomar/lzma32";
  for (const std::string& file : {tool, stub, lzma}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(::access(file.c_str(), X_OK), 0);
  }
  EXPECT_EQ(readFile(stub), readFile(binPath("pellomar-extractor")));
  EXPECT_EQ(listNames(prefix + "/bin"), std::vector<std::string>{"pellomar-wrap"});

  // The help names the defaults it found.
  ProcessResult help = runProcess({tool, "build", "--help"});
  EXPECT_TRUE(contains(help.output, "  the stub       " + stub + "\n")) << help.output;
  EXPECT_TRUE(contains(help.output, "  the LZMA tool  " + lzma + "\n")) << help.output;

  // Started through a link in another folder, as from PATH.
  ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(tool.c_str(), path("elsewhere/pw").c_str()), 0);
  const std::string pw = path("elsewhere/pw");
  ProcessResult keys = runProcess({pw, "keygen", "--private-key", path("k"), "--public-key", path("k.pub"), "--bits",
                                   "2048"});
  ASSERT_EQ(keys.status, 0) << keys.output;
  ASSERT_EQ(::mkdir(path("updater").c_str(), 0755), 0);
  writeFile(path("updater/updater.jar"), readFile(std::string(PELLOMAR_JAVA_DIR) + "/updater.jar"));
  ProcessResult launch = runProcess({pw, "launch-file", "--main-class", "UpdaterStandIn", "--app-name", "Demo",
                                     "--classpath", "updater.jar", "--compatibility-class", "CompatibilityCheck",
                                     "-o", path("updater/PellomarLaunch")});
  ASSERT_EQ(launch.status, 0) << launch.output;
  ASSERT_EQ(::mkdir(path("demoapp").c_str(), 0755), 0);
  writeFile(path("demoapp/app.jar"), readFile(std::string(PELLOMAR_JAVA_DIR) + "/app.jar"));
  writeFile(path("demoapp/version.txt"), "5\n");
  const std::string jre = makeTestJre(path("privatejre"));

  const std::string wrapper = path("out/Demo-installer");
  ProcessResult built = runProcess({pw, "build", "--app-name", "Demo", "--private-key", path("k"), "--param",
                                    "jre_name=demojre", "--gu", path("updater"), "--gu-version", "12", "--jre", jre,
                                    "--jre-version", "17", "--app", path("demoapp"), "--app-version", "5", "-o",
                                    wrapper});
  ASSERT_EQ(built.status, 0) << built.output;
  const std::string bytes = readFile(wrapper);
  EXPECT_EQ(bytes.compare(0, readFile(stub).size(), readFile(stub)), 0) << "the installed stub comes first";
  EXPECT_TRUE(contains(bytes, std::string("0\0lzma32\0", 9) + std::to_string(readFile(lzma).size()) +
                                  std::string(1, '\0') + readFile(lzma)));

  ProcessResult listed = runProcess({pw, "inspect", wrapper});
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_EQ(countOf(listed.output, kVerifies), 3) << listed.output;

  ProcessResult run = runWrapper(wrapper);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "Hello from DemoApp 5")) << run.output;

  // Without --gu, a signed wrapper carries the updater installed beside the
  // tool, with the settings the tool writes into its archive.
  EXPECT_EQ(listNames(prefix + "/share/pellomar/updater"),
            (std::vector<std::string>{"PellomarLaunch", "pellomar-update", "updater.jar"}));
  const std::string shipped = path("out/Shipped-installer");
  ProcessResult withShipped = runProcess({pw, "build", "--app-name", "Demo", "--private-key", path("k"), "-o",
                                          shipped});
  ASSERT_EQ(withShipped.status, 0) << withShipped.output;
  ProcessResult shippedListed = runProcess({pw, "inspect", shipped});
  EXPECT_EQ(shippedListed.status, 0) << shippedListed.output;
  for (const char* entry : {"pellomar-update", "updater.jar", "PellomarLaunch", "PellomarUpdateSettings"}) {
    EXPECT_TRUE(contains(shippedListed.output, std::string(", ") + entry + ", ")) << entry << shippedListed.output;
  }
  EXPECT_TRUE(contains(shippedListed.output, "component entry: Pellomar version ")) << shippedListed.output;
}

}  // namespace
}  // namespace pellomar::e2e
