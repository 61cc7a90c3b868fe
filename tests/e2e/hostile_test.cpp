// Crafted wrappers against the real extractor: cut anywhere, fields longer
// than their room, counts and lengths in the billions, markers inside data,
// entries that try to leave their folder, signature blocks in the wrong place.
// Each must end with a clear record and a clean status, write nothing outside
// its master folder, and never leave a version folder that lacks part of its
// content.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/archive_format.h"
#include "data/codecs.h"
#include "data/field_writer.h"
#include "data/markers.h"
#include "data/version_carrier.h"
#include "tests/e2e/harness.h"
#include "tools/wrap/launch_file_writer.h"
#include "util/version_folders.h"

namespace pellomar::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kJavaDir = PELLOMAR_JAVA_DIR;
const std::string kApp = "HostileApp";
const std::string kJre = "hostilejre";
const std::string kPrepareOnly = "PMPREPARE_FOR_LAUNCH_ONLY";
// Where an absolute entry path would land, outside every test folder.
const std::string kAbsoluteTarget = "/tmp/pellomar-hostile-absolute-escape";


// Every path below `root`, except what lies below `skip`.
std::set<std::string> pathsBelow(const std::string& root, const std::string& skip) {
  std::set<std::string> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    if (p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    paths.insert(p);
  }
  return paths;
}

// The application's java is made for the launches after an install (by a
// launch, or at the end of a prepare-only run), not by the install itself: a
// run that ends early never makes it.
bool isLaunchArtefact(const std::string& rel) { return rel == "bin/" + kApp; }

std::string diffTrees(const Tree& want, const Tree& got) {
  std::string diff;
  for (const auto& [rel, bytes] : want) {
    if (isLaunchArtefact(rel)) continue;
    auto it = got.find(rel);
    if (it == got.end()) {
      diff += " missing:" + rel;
    } else if (it->second != bytes) {
      diff += " differs:" + rel + "(" + std::to_string(it->second.size()) + " of " + std::to_string(bytes.size()) +
              " bytes)";
    }
  }
  for (const auto& entry : got) {
    if (want.count(entry.first) == 0 && !isLaunchArtefact(entry.first)) diff += " extra:" + entry.first;
  }
  return diff;
}

std::string field(const std::string& text) { return text + std::string(1, '\0'); }

// One entry in the field encoding: type, path, then (unless a folder) the
// length and the data. `length` overrides the length text.
std::string rawEntry(const std::string& type, const std::string& path, const std::string& data,
                     const std::string& length = "") {
  std::vector<std::uint8_t> out;
  appendRawField(out, type);
  appendRawField(out, path);
  if (type != "1") {
    appendRawField(out, length.empty() ? std::to_string(data.size()) : length);
    out.insert(out.end(), data.begin(), data.end());
  }
  return std::string(out.begin(), out.end());
}

std::string paramsMarker() {
  std::uint8_t marker[kParamsMarkerLength];
  assembleParamsMarker(marker);
  return std::string(reinterpret_cast<const char*>(marker), kParamsMarkerLength);
}

std::string tailMarker() {
  auto marker = allocAndInitMarker();
  return std::string(reinterpret_cast<const char*>(marker.get()), kTailMarkerLength);
}

// A wrapper taken apart: everything up to the end of the Tail marker, the
// eleven static fields, and the tail's entries (each as type, path, length
// text and data).
struct TailEntry {
  std::string type, path, length, data;
  std::size_t offset = 0;      // where its type field begins in the wrapper
  std::size_t dataOffset = 0;  // where its data begin
};
struct Layout {
  std::string head;  // up to and including the Tail marker
  std::vector<std::string> fields;
  std::vector<TailEntry> entries;
  std::size_t paramsMarkerAt = 0;

  std::string bytes() const {
    std::string out = head;
    for (const auto& f : fields) out += field(f);
    for (const auto& e : entries) out += rawEntry(e.type, e.path, e.data, e.length);
    return out;
  }
  TailEntry& entry(const std::string& path) {
    for (auto& e : entries) {
      if (e.path == path) return e;
    }
    throw std::runtime_error("no tail entry " + path);
  }
};

Layout parse(const std::string& wrapper) {
  Layout layout;
  const std::string tm = tailMarker();
  const std::size_t tailAt = wrapper.find(tm);
  layout.paramsMarkerAt = wrapper.find(paramsMarker());
  EXPECT_NE(tailAt, std::string::npos);
  std::size_t pos = tailAt + tm.size();
  layout.head = wrapper.substr(0, pos);
  auto next = [&]() {
    std::size_t end = wrapper.find('\0', pos);
    std::string text = wrapper.substr(pos, end - pos);
    pos = end + 1;
    return text;
  };
  for (int i = 0; i < 11; ++i) layout.fields.push_back(next());
  while (pos < wrapper.size()) {
    TailEntry e;
    e.offset = pos;
    e.type = next();
    e.path = next();
    e.length = next();
    e.dataOffset = pos;
    e.data = wrapper.substr(pos, std::stoul(e.length));
    pos += e.data.size();
    layout.entries.push_back(e);
  }
  return layout;
}

// What a crafted wrapper may end with.
struct Expectation {
  std::vector<int> statuses = {1};
  // A record that must appear; alternatives separated by '|'.
  std::string record;
};

// Records of the clean endings of a cut or damaged tail.
const char* const kCleanEndings =
    "The wrapper's tail ends before|The cacerts override|is cut short|The LZMA decompressor failed|Unable to run (we are just a "
    "launcher)|Archive INVALID|unable to verify signature|Could not find marker|carries no usable public key|"
    "is empty, absolute or leaves the target folder|has a negative length";

bool anyOf(const std::string& output, const std::string& alternatives) {
  for (std::size_t start = 0, bar; start <= alternatives.size(); start = bar + 1) {
    bar = alternatives.find('|', start);
    if (bar == std::string::npos) bar = alternatives.size();
    if (contains(output, alternatives.substr(start, bar - start))) return true;
  }
  return false;
}

std::string lastPart(const std::string& output) {
  return output.size() > 3000 ? output.substr(output.size() - 3000) : output;
}

class HostileTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped()) return;
    makeKeys();
    publicKey_ = readFile(path("k.pub"));
    publicKey_ = publicKey_.substr(0, publicKey_.find('\n'));
    makeGu(path("gu"));
    // The small JRE of the tests, without the slow class-data dump.
    const std::string jre = makeTestJre(path("jre"));
    writeFile(jre + "/bin/java", "#!/bin/sh\n[ \"$1\" = -Xshare:dump ] && exit 0\nexec " + kJavaDir +
                                     "/jre/bin/java \"$@\"\n");
    chmod((jre + "/bin/java").c_str(), 0755);
    fs::create_directories(path("app"));
    writeFile(path("app/app.jar"), readFile(kJavaDir + "/app.jar"));
    writeFile(path("app/version.txt"), "1\n");

    base_ = wrapper("base.wrap", path("gu"));
    // The install a good wrapper makes.
    ProcessResult good = runWrapper(base_, {kPrepareOnly});
    ASSERT_EQ(good.status, 0) << good.output;
    for (const auto& n : listNames(master())) {
      if (startsWith(n, "Pellomar-Pellomar-")) guTree_ = treeOf(master() + "/" + n);
      if (startsWith(n, "Pellomar-" + kApp + "-")) appTree_ = treeOf(master() + "/" + n);
      if (startsWith(n, "Pellomar-" + kJre + "-")) jreTree_ = treeOf(master() + "/" + n);
    }
    ASSERT_FALSE(guTree_.empty() || appTree_.empty() || jreTree_.empty());
    wipeHome();
    layout_ = parse(readFile(base_));
    ASSERT_EQ(layout_.entries.size(), 8u);
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(kAbsoluteTarget, ec);
    E2eTest::TearDown();
  }

  std::string master() const { return E2eTest::master(kApp); }

  void makeGu(const std::string& gu) {
    makeUpdaterStandIn(gu, kApp);
    writeFile(gu + "/cacerts", "our own store\n");
  }

  static std::string launchFile() { return encodedLaunchFile(standInLaunch(kApp)); }

  std::string wrapper(const std::string& name, const std::string& gu, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> options = {"--app-name", kApp, "--private-key", path("k"), "--param",
                                        "jre_name=" + kJre, "--gu", gu, "--gu-version", "2",
                                        "--jre", path("jre"), "--jre-version", "17",
                                        "--app", path("app"), "--app-version", "1"};
    options.insert(options.end(), extra.begin(), extra.end());
    buildWrapper(path(name), options);
    return path(name);
  }

  void wipeHome() {
    for (const auto& n : listNames(home())) fs::remove_all(home() + "/" + n);
  }

  // The hex text of the signature over `bytes`.
  std::string signatureHex(const std::string& bytes) {
    writeFile(path("to-sign"), bytes);
    ProcessResult r = runProcess({wrapToolPath(), "sign", "--private-key", path("k"), "--input", path("to-sign"),
                                  "-o", path("signature")});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string signature = readFile(path("signature"));
    return bytesToHex(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size());
  }

  // The archive `body` closed by a signature block over all of it; the block
  // may claim another offset or carry another signature.
  std::string sign(const std::string& body, std::int64_t claimedOffset = -1, const std::string& hex = "") {
    const std::int64_t offset = claimedOffset >= 0 ? claimedOffset : static_cast<std::int64_t>(body.size());
    return body + field("0") + field(std::string(kSignatureBlockPath)) + field("1") +
           field(std::to_string(offset)) + field(hex.empty() ? signatureHex(body) : hex);
  }

  std::string compress(const std::string& archive) {
    writeFile(path("archive.p2"), archive);
    std::remove(path("archive.p2.l2").c_str());
    ProcessResult r = runProcess({binPath("lzma32"), "e", path("archive.p2"), path("archive.p2.l2")});
    EXPECT_EQ(r.status, 0) << r.output;
    return readFile(path("archive.p2.l2"));
  }

  // The updater's archive entries as the build tool writes them: its
  // component entry first, naming the GU version of wrapper().
  std::string guEntries() const {
    const Result<std::string> component = encodeVersionCarrier({{kGuComponentName, "2"}, {}});
    EXPECT_TRUE(component) << component.status().describe();
    return rawEntry("0", std::string(kVersionCarrierPath), component ? *component : std::string()) +
           rawEntry("0", "PellomarLaunch", launchFile()) + rawEntry("0", "cacerts", "our own store\n") +
           rawEntry("0", "updater.jar", readFile(kJavaDir + "/updater.jar"));
  }

  // The base wrapper with its updater entry replaced by `archive` (compressed
  // here); `keyed` keeps the tail's public key.
  std::string withGuArchive(const std::string& archive, bool keyed = true) {
    Layout l = layout_;
    if (!keyed) l.fields[5].clear();
    TailEntry& gu = l.entry("gu.p2.l2");
    gu.data = compress(archive);
    gu.length = std::to_string(gu.data.size());
    return l.bytes();
  }

  // Runs a crafted wrapper (prepare-only) and checks what every crafted
  // wrapper must show; `expected` overrides the content of version folders
  // whose name begins with the key.
  void expectCleanEnd(const std::string& bytes, const Expectation& expectation, const std::string& context,
                      const std::map<std::string, Tree>& expected = {}) {
    SCOPED_TRACE(context);
    const std::string crafted = path("crafted.wrap");
    writeFile(crafted, bytes);
    chmod(crafted.c_str(), 0755);
    const std::set<std::string> before = pathsBelow(dir_, home());
    ProcessResult r = runWrapper(crafted, {kPrepareOnly});

    EXPECT_TRUE(std::find(expectation.statuses.begin(), expectation.statuses.end(), r.status) !=
                expectation.statuses.end())
        << "status " << r.status << "\n" << lastPart(r.output);
    if (r.status != 0) {
      EXPECT_TRUE(anyOf(r.output, expectation.record)) << lastPart(r.output);
    }
    EXPECT_EQ(pathsBelow(dir_, home()), before) << "written outside the home folder";
    EXPECT_FALSE(exists(kAbsoluteTarget));
    // In the home folder, only master folders (a cut App Name field names
    // another one).
    for (const auto& n : listNames(home())) EXPECT_EQ(n, ".Pellomar");
    bool guInstalled = false;
    for (const auto& m : listNames(home() + "/.Pellomar")) {
      EXPECT_TRUE(startsWith(m, "Pellomar-")) << m;
      guInstalled = checkMaster(home() + "/.Pellomar/" + m, expected) || guInstalled;
    }
    if (r.status == 0) {
      EXPECT_TRUE(guInstalled) << "a prepared install has its updater";
    }
    wipeHome();
    std::error_code ec;
    fs::remove_all(kAbsoluteTarget, ec);
  }

  // Checks what a master folder holds; true when it holds an updater.
  bool checkMaster(const std::string& masterFolder, const std::map<std::string, Tree>& expected) {
    bool guInstalled = false;
    for (const auto& n : listNames(masterFolder)) {
      const bool version = startsWith(n, "Pellomar-") && endsWith(n, "-complete");
      EXPECT_TRUE(version || n == "logs" || n == "PMAppsSharedConfig" || n == ".pellomar-install.lock")
          << "unexpected in the master folder: " << n;
      if (!version) continue;
      const Tree* want = startsWith(n, "Pellomar-Pellomar-")    ? &guTree_
                         : startsWith(n, "Pellomar-" + kApp + "-") ? &appTree_
                                                                   : &jreTree_;
      for (const auto& [prefix, tree] : expected) {
        if (startsWith(n, prefix)) want = &tree;
      }
      EXPECT_EQ(diffTrees(*want, treeOf(masterFolder + "/" + n)), "") << "half install presented as " << n;
      guInstalled = guInstalled || startsWith(n, "Pellomar-Pellomar-");
    }
    return guInstalled;
  }

  std::string base_;
  std::string publicKey_;
  Layout layout_;
  Tree guTree_, appTree_, jreTree_;
};

TEST_F(HostileTest, WrapperCutAnywhereInItsTailEndsCleanly) {
  const std::string whole = layout_.bytes();
  ASSERT_EQ(whole, readFile(base_)) << "the wrapper is taken apart and put together exactly";
  std::set<std::size_t> cuts;
  // Inside the static fields.
  std::size_t pos = layout_.head.size();
  for (const auto& f : layout_.fields) {
    cuts.insert(pos + f.size() / 2);
    pos += f.size() + 1;
  }
  // Around and inside every entry.
  for (const auto& e : layout_.entries) {
    cuts.insert(e.offset);
    cuts.insert(e.offset + 1);
    cuts.insert(e.offset + e.type.size() + 1 + e.path.size() / 2);
    cuts.insert(e.dataOffset - 1);
    if (e.data.empty()) continue;
    cuts.insert(e.dataOffset);
    cuts.insert(e.dataOffset + e.data.size() / 2);
    cuts.insert(e.dataOffset + e.data.size() - 1);
  }
  // Through the compressed updater archive.
  const TailEntry& gu = layout_.entries[2];
  ASSERT_EQ(gu.path, "gu.p2.l2");
  for (int i = 1; i < 8; ++i) cuts.insert(gu.dataOffset + gu.data.size() * static_cast<std::size_t>(i) / 8);
  EXPECT_GE(cuts.size(), 50u);
  for (std::size_t cut : cuts) {
    ASSERT_LT(cut, whole.size());
    // Outcome 0 only where the cut leaves every read whole (inside the last
    // filler's header).
    expectCleanEnd(whole.substr(0, cut), {{0, 1}, kCleanEndings}, "cut at " + std::to_string(cut) + " of " +
                                                                      std::to_string(whole.size()));
  }
}

TEST_F(HostileTest, CraftedEntriesEndCleanly) {
  struct Case {
    std::string name;
    std::function<std::string()> bytes;
    Expectation expectation;
    std::map<std::string, Tree> expected = {};
  };
  const std::string escape = "is empty, absolute or leaves the target folder";
  auto tailPath = [this](const std::string& entry, const std::string& newPath) {
    Layout l = layout_;
    l.entry(entry).path = newPath;
    return l.bytes();
  };
  auto tailLength = [this](const std::string& entry, const std::string& length) {
    Layout l = layout_;
    l.entry(entry).length = length;
    return l.bytes();
  };
  // A key field that is present but does not import: nothing verifies
  // against it, so neither an unsigned nor a signed updater is installed.
  auto brokenKey = [this](bool signedArchive) {
    Layout l = layout_;
    l.fields[5] = "30820122abcd";
    if (!signedArchive) {
      TailEntry& gu = l.entry("gu.p2.l2");
      gu.data = compress(guEntries());
      gu.length = std::to_string(gu.data.size());
    }
    return l.bytes();
  };
  const std::vector<Case> cases = {
      {"key field that does not import, unsigned updater", [&] { return brokenKey(false); },
       {{1}, "carries no signature but the wrapper has a public key"}},
      {"key field that does not import, signed updater", [&] { return brokenKey(true); },
       {{1}, "unable to verify signature of hash of archive"}},
      // Tail entries whose path leaves the temporary folder.
      {"tail entry ../lzma32", [&] { return tailPath("lzma32", "../lzma32"); }, {{1}, escape}},
      {"tail entry with an absolute path", [&] { return tailPath("gu.p2.l2", kAbsoluteTarget + ".p2.l2"); },
       {{1}, escape}},
      {"tail entry a//b", [&] { return tailPath(".pellomar-filler", "a//b"); }, {{1}, escape}},
      {"tail entry with an empty path", [&] { return tailPath("lzma32", ""); }, {{1}, escape}},
      {"tail entry a/../../x", [&] { return tailPath("app.p2.l2", "a/../../app.p2.l2"); }, {{1}, escape}},
      // Archive entries that leave the target, signed and not.
      {"archive entry ../x, unsigned, no key",
       [&] { return withGuArchive(guEntries() + rawEntry("0", "../escaped", "evil"), false); }, {{1}, escape}},
      {"archive entry with an absolute path, no key",
       [&] { return withGuArchive(rawEntry("0", kAbsoluteTarget, "evil") + guEntries(), false); }, {{1}, escape}},
      {"archive entry a//b, no key", [&] { return withGuArchive(guEntries() + rawEntry("0", "a//b", "x"), false); },
       {{1}, escape}},
      {"archive folder ../up, no key",
       [&] { return withGuArchive(rawEntry("1", "../up", "") + guEntries(), false); }, {{1}, escape}},
      {"archive entry a/../../x, signed",
       [&] { return withGuArchive(sign(guEntries() + rawEntry("0", "a/../../escaped", "evil"))); }, {{1}, escape}},
      // Lengths and counts in the billions.
      {"tail entry length 2147483647", [&] { return tailLength("gu.p2.l2", "2147483647"); },
       {{1}, "is cut short"}},
      {"tail entry length beyond 32 bits", [&] { return tailLength("lzma32", "99999999999999999999"); },
       {{1}, "is cut short"}},
      {"tail entry length -1", [&] { return tailLength("jre.p2.l2", "-1"); }, {{1}, "has a negative length"}},
      {"archive entry length 2147483647, signed",
       [&] {
         return withGuArchive(sign(rawEntry("0", "PellomarLaunch", launchFile()) +
                                   rawEntry("0", "updater.jar", "short", "2147483647")));
       },
       {{1}, "is cut short"}},
      {"archive entry length 2147483647, no key",
       [&] { return withGuArchive(guEntries() + rawEntry("0", "big", "short", "2147483647"), false); },
       {{1}, "is cut short"}},
      {"Params Count 2000000000",
       [&] {
         std::string b = layout_.bytes();
         const std::size_t count = layout_.paramsMarkerAt + kParamsMarkerLength;
         return b.substr(0, count) + field("2000000000") + b.substr(b.find('\0', count) + 1);
       },
       {{0, 1}, kCleanEndings}},
      // Fields longer than their room: the rest is read as the next field.
      {"tail entry path of 3000 bytes", [&] { return tailPath("lzma32", std::string(3000, 'p')); },
       {{1}, kCleanEndings}},
      {"archive entry path of 3000 bytes, no key",
       [&] { return withGuArchive(guEntries() + rawEntry("0", std::string(3000, 'p'), "data"), false); },
       {{0, 1}, kCleanEndings}},
      {"tail entry type of 2000 bytes",
       [&] {
         Layout l = layout_;
         l.entry("gu.p2.l2").type = std::string(2000, '0');
         return l.bytes();
       },
       {{1}, kCleanEndings}},
      {"tail entry length of 100 digits", [&] { return tailLength("gu.p2.l2", std::string(99, '0') + "5"); },
       {{1}, kCleanEndings}},
      // Lengths that put the next read in the middle of data.
      {"lzma32 entry length 5", [&] { return tailLength("lzma32", "5"); }, {{1}, kCleanEndings}},
      {"updater entry length halved", [&] {
         return tailLength("gu.p2.l2", std::to_string(layout_.entry("gu.p2.l2").data.size() / 2));
       }, {{1}, kCleanEndings}},
      {"application entry length halved, no key", [&] {
         Layout l = layout_;
         l.fields[5].clear();
         l.entry("app.p2.l2").length = std::to_string(l.entry("app.p2.l2").data.size() / 2);
         return l.bytes();
       }, {{1}, kCleanEndings}},
      {"tail entry type that is not a number", [&] {
         Layout l = layout_;
         l.entry("jre.p2.l2").type = "zero";
         return l.bytes();
       }, {{1}, kCleanEndings}},
      // Signature blocks that do not cover exactly the bytes before them.
      {"signature block claiming an earlier offset",
       [&] {
         const std::string body = guEntries();
         return withGuArchive(sign(body, static_cast<std::int64_t>(body.size()) - 1));
       },
       {{1}, "Archive signature did not match place in file"}},
      {"signature block claiming offset 0", [&] { return withGuArchive(sign(guEntries(), 0)); },
       {{1}, "Archive signature did not match place in file"}},
      {"signature block claiming a later offset",
       [&] {
         const std::string body = guEntries();
         return withGuArchive(sign(body, static_cast<std::int64_t>(body.size()) + 10));
       },
       {{1}, "Archive signature did not match place in file"}},
      {"signature block of other bytes",
       [&] { return withGuArchive(sign(guEntries(), -1, signatureHex(guEntries() + "other"))); },
       {{1}, "unable to verify signature"}},
      {"unsigned archive in a wrapper with a key", [&] { return withGuArchive(guEntries()); },
       {{1}, "carries no signature but the wrapper has a public key"}},
      // A signature block in the middle: what follows it was not signed and
      // is not extracted.
      {"entries after the signature block",
       [&] { return withGuArchive(sign(guEntries()) + rawEntry("0", "unsigned-extra", "not signed")); },
       {{0}, ""}},
      // The Params marker inside an archive's file data, with the real Params
      // section after the tail: the first marker is the one that counts, and
      // the run reads on. The JRE name it gives is not the one the embedded
      // JRE is signed as, so the JRE is refused after the updater is in place.
      {"Params marker inside archive data",
       [&] {
         Layout l = layout_;
         const std::string marked =
             "before" + paramsMarker() + field("1") + field("jre_name") + field("markedjre") + tailMarker();
         TailEntry& gu = l.entry("gu.p2.l2");
         gu.path = "gu.p2";  // stored as it is, so the bytes stand in the wrapper
         gu.data = sign(guEntries() + rawEntry("0", "marked.bin", marked));
         gu.length = std::to_string(gu.data.size());
         const std::string original = readFile(base_);
         const std::size_t paramsEnd = original.find(tailMarker());
         const std::string params = original.substr(layout_.paramsMarkerAt, paramsEnd - layout_.paramsMarkerAt);
         std::string tail = l.bytes().substr(paramsEnd);
         return original.substr(0, layout_.paramsMarkerAt) + tail + params;
       },
       {{1}, "is signed as component '" + kJre + "' version '17' but would be installed as component 'markedjre' "
             "version '17'"},
       {{"Pellomar-Pellomar-", [&] {
           Tree t = guTree_;
           t["marked.bin"] = "before" + paramsMarker() + field("1") + field("jre_name") + field("markedjre") +
                             tailMarker();
           return t;
         }()}}},
  };
  for (const auto& c : cases) {
    expectCleanEnd(c.bytes(), c.expectation, c.name, c.expected);
  }
}

TEST_F(HostileTest, UpdaterWithAFolderForItsCertificateStoreInstallsNoJre) {
  // The updater carries "cacerts" as a folder: the JRE cannot take it as its
  // store. The JRE must not be installed with an empty or missing one.
  const std::string gu = path("gu-folder-store");
  makeGu(gu);
  fs::remove(gu + "/cacerts");
  fs::create_directories(gu + "/cacerts/inside");
  writeFile(gu + "/cacerts/inside/file", "x");
  Tree guWithFolder = treeOf(gu);
  guWithFolder["lzma32"] = guTree_.at("lzma32");
  const std::string w = wrapper("store.wrap", gu);
  expectCleanEnd(readFile(w), {{1}, "[Extractor] *************************** The cacerts override"},
                 "cacerts is a folder", {{"Pellomar-Pellomar-", guWithFolder}});
}

TEST_F(HostileTest, HugeCountInTheRememberedJvmOptions) {
  ASSERT_EQ(runWrapper(base_, {kPrepareOnly}).status, 0);
  fs::create_directories(master() + "/PMApps");
  writeFile(master() + "/PMApps/JRE-LastSuccessfulOptions-Pellomar-" + kJre + "-17-complete",
            field("2000000000") + field("-Dpellomar.hostile=yes"));
  ProcessResult r = runWrapper(base_);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "is truncated: it ends after 1 of 2000000000 JVM options\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "-Dpellomar.hostile=yes"));
  EXPECT_TRUE(contains(r.output, "Hello from DemoApp 1")) << r.output;
}

}  // namespace
}  // namespace pellomar::e2e
