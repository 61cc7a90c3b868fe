// Limits on what arrives from outside, against the real extractor: a hostile
// update server on 127.0.0.1 (a version file without end, headers without
// end, lengths it never sends, a trickle, an LZMA bomb as the JRE archive),
// the same bomb inside a wrapper's tail (run and inspected), and runs killed
// in the middle of a download. Every run ends within its deadline with status
// 1, leaves no partial file and no temporary folder, changes nothing
// installed, and leaves the install lock to the next run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "util/scoped.h"

namespace pellomar::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kApp = "LimitApp";
const std::string kJre = "limitjre";
const std::string kVersionFile = "Pellomar-" + kJre + "-version.txt";
// The most a hostile run may take before the test calls it a hang: far
// beyond the deadlines the wrappers here set (3 seconds).
constexpr std::chrono::seconds kHang{90};
// The floor of the decompression cap (unpackCap), which the bombs here pass.
const std::string kFloorBytes = "67108864";

// A server whose answers follow the word in <folder>/mode, read at each
// request: "good" serves the folder's files, "none" answers 404, and
// "<how>-version" or "<how>-archive" answers the version file or the JRE
// archive that way (the other as "good"):
//   endless   a chunked body without end
//   headers   header lines without end
//   huge      a Content-Length of 10 GB, then a body without end
//   lying     a Content-Length of 100 with a chunked body without end
//   trickle   a chunked body of a byte every 0.2 s, without end
//   bomb      (archive) the file bomb.l2 in place of the archive
// Every request's path is appended to <folder>/requests.log.
constexpr char kHostileServer[] = R"PY(
import http.server, os, sys, time
folder, port = sys.argv[1], int(sys.argv[2])

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def head(self, length=None, chunked=False):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

    def forever(self, piece, pause):
        try:
            while True:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                if pause:
                    time.sleep(pause)
        except OSError:
            self.close_connection = True

    def do_GET(self):
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        with open(os.path.join(folder, "mode")) as m:
            mode = m.read().strip()
        name = self.path.lstrip("/")
        what = "version" if name.endswith("-version.txt") else "archive"
        how = mode[:-len(what) - 1] if mode.endswith("-" + what) else ("none" if mode == "none" else "good")
        if how == "none" or "/" in name or name.startswith("."):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif how == "endless":
            self.head(chunked=True)
            self.forever(b"1" * 65536, 0)
        elif how == "headers":
            self.send_response(200)
            self.flush_headers()
            try:
                while True:
                    self.wfile.write(b"X-Filler: " + b"f" * 1000 + b"\r\n")
            except OSError:
                self.close_connection = True
        elif how == "huge":
            self.head(10000000000)
            try:
                while True:
                    self.wfile.write(b"1" * 65536)
            except OSError:
                self.close_connection = True
        elif how == "lying":
            self.head(100, chunked=True)
            self.forever(b"1" * 65536, 0)
        elif how == "trickle":
            self.head(chunked=True)
            self.forever(b"1", 0.2)
        else:
            path = os.path.join(folder, "bomb.l2" if how == "bomb" else name)
            if not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(path, "rb") as f:
                body = f.read()
            self.head(len(body))
            self.wfile.write(body)

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

Server(("127.0.0.1", port), Handler).serve_forever()
)PY";

// Writes an LZMA-alone stream of `mebibytes` MiB of zeros to `path` without
// ever holding them on disk (a few kilobytes per 100 MiB).
constexpr char kBombMaker[] = R"PY(
import lzma, sys
path, mebibytes = sys.argv[1], int(sys.argv[2])
coder = lzma.LZMACompressor(format=lzma.FORMAT_ALONE, preset=0)
zeros = bytes(1 << 20)
with open(path, "wb") as out:
    for _ in range(mebibytes):
        out.write(coder.compress(zeros))
    out.write(coder.flush())
)PY";

bool isTempFolder(const std::string& name) { return startsWith(name, "PellomarTemp-"); }
bool isVersionFolder(const std::string& name) { return startsWith(name, "Pellomar-") && endsWith(name, "-complete"); }

// Every path below `root` whose name shows a partial download.
std::vector<std::string> partialDownloads(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(".download-") != std::string::npos) found.push_back(it->path());
  }
  return found;
}

// Replaces the data of the tail entry `entryPath` of the wrapper `bytes` with
// `data` (its length field too).
std::string withTailEntry(const std::string& bytes, const std::string& entryPath, const std::string& data) {
  const std::string header = std::string("0\0", 2) + entryPath + std::string(1, '\0');
  const std::size_t at = bytes.rfind(header);
  EXPECT_NE(at, std::string::npos) << "no tail entry " << entryPath;
  if (at == std::string::npos) return bytes;
  const std::size_t lengthAt = at + header.size();
  const std::size_t lengthEnd = bytes.find('\0', lengthAt);
  const std::size_t length = std::stoul(bytes.substr(lengthAt, lengthEnd - lengthAt));
  return bytes.substr(0, lengthAt) + std::to_string(data.size()) + std::string(1, '\0') + data +
         bytes.substr(lengthEnd + 1 + length);
}

class DownloadLimitsTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped()) return;
    makeKeys();
    // No java on the PATH: the JRE has to come from the update server.
    fs::create_directories(path("pathbin"));
    ASSERT_EQ(symlink("/usr/bin/which", path("pathbin/which").c_str()), 0);
    env_ = {"PATH=" + path("pathbin")};
  }

  std::string master() const { return E2eTest::master(kApp); }

  // An LZMA bomb: `mebibytes` MiB of zeros, compressed.
  std::string makeBomb(int mebibytes) {
    writeFile(path("make-bomb.py"), kBombMaker);
    const std::string bomb = path("bomb-" + std::to_string(mebibytes) + ".l2");
    ProcessResult made = runProcess({test::kPython, path("make-bomb.py"), bomb, std::to_string(mebibytes)});
    EXPECT_EQ(made.status, 0) << made.output;
    return bomb;
  }

  // The update site (a signed JRE 17 made by jre-server, and bomb.l2) behind
  // the hostile server, in mode "good"; returns its URL.
  std::string serveSite() {
    site_ = path("site");
    ProcessResult r = runProcess({wrapToolPath(), "jre-server", "--jre", makeTestJre(path("jre")), "--jre-name",
                                  kJre, "--jre-version", "17", "--private-key", path("k"), "-o", site_});
    EXPECT_EQ(r.status, 0) << r.output;
    fs::rename(makeBomb(128), site_ + "/bomb.l2");
    setMode("good");
    writeFile(path("hostile-server.py"), kHostileServer);
    return startServer({path("hostile-server.py"), site_});
  }

  void setMode(const std::string& mode) { writeFile(site_ + "/mode", mode + "\n"); }
  std::string requests() const { return readFile(site_ + "/requests.log"); }

  // An online wrapper (updater 12, no JRE) whose downloads end within 3
  // seconds and whose JRE archive may hold 1 MiB.
  std::string onlineWrapper(const std::string& url, const std::vector<std::string>& extra = {}) {
    const std::string wrapper = path("online.wrap");
    std::vector<std::string> options = {"--app-name", kApp, "--private-key", path("k"), "--gu",
                                        makeUpdaterStandIn(path("gu"), kApp), "--gu-version", "12", "--update-url",
                                        url, "--param", "jre_name=" + kJre, "--param", "version_file_deadline_s=3",
                                        "--param", "download_deadline_s=3", "--param", "max_download_mb=1"};
    options.insert(options.end(), extra.begin(), extra.end());
    buildWrapper(wrapper, options);
    return wrapper;
  }

  // A run that must end by itself.
  ProcessResult run(const std::string& wrapper, const test::KillAt& killAt = {}) {
    RunOptions options = wrapperOptions();
    options.deadline = kHang;
    options.killAt = killAt;
    return runProgram({wrapper}, options);
  }

  // The version folders with their content.
  std::map<std::string, Tree> versionTrees() const {
    std::map<std::string, Tree> trees;
    for (const auto& name : listNames(master())) {
      if (isVersionFolder(name)) trees[name] = treeOf(master() + "/" + name);
    }
    return trees;
  }

  // What every refused run leaves: no temporary folder, no partial file, and
  // the version folders of `before`, unchanged.
  void expectNothingChanged(const std::map<std::string, Tree>& before) {
    for (const auto& name : listNames(master())) EXPECT_FALSE(isTempFolder(name)) << name;
    EXPECT_EQ(partialDownloads(master()), std::vector<std::string>{});
    const std::map<std::string, Tree> after = versionTrees();
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, tree] : before) {
      auto found = after.find(name);
      if (found == after.end()) {
        ADD_FAILURE() << name << " is gone";
      } else {
        EXPECT_TRUE(found->second == tree) << name << " changed";
      }
    }
  }

  std::string site_;
};

// Each hostile answer ends the run within its deadline, with status 1 and its
// record, no partial file, nothing installed changed and the lock free; the
// good server afterwards installs and launches.
TEST_F(DownloadLimitsTest, HostileServerRunsEndWithinTheirLimits) {
  const std::string url = serveSite();
  const std::string wrapper = onlineWrapper(url);
  // The reference: the updater installed, no JRE (nothing to download).
  setMode("none");
  ProcessResult first = run(wrapper);
  ASSERT_EQ(first.status, 1) << first.output;
  const std::map<std::string, Tree> before = versionTrees();
  ASSERT_EQ(before.size(), 1u);

  struct Case {
    std::string mode;
    std::string record;
  };
  const std::string versionUrl = url + kVersionFile;
  const std::string archiveUrl = url + "Pellomar-" + kJre + "-17-archive.p2.l2";
  const std::vector<Case> cases = {
      {"endless-version", "[HttpDownloader] More than 4096 bytes arrived for " + versionUrl},
      {"headers-version", "[HttpDownloader] The server sent more than 262144 bytes of headers for " + versionUrl},
      {"huge-version", "[HttpDownloader] The server announces 10000000000 bytes for " + versionUrl +
                           ", more than the 4096 allowed"},
      {"lying-version", "[HttpDownloader] More than 4096 bytes arrived for " + versionUrl},
      {"trickle-version", "[HttpDownloader] The download of " + versionUrl +
                              " did not end within its deadline of 3 seconds; it is refused\n"},
      {"huge-archive", "[HttpDownloader] The server announces 10000000000 bytes for " + archiveUrl +
                           ", more than the 1048576 allowed"},
      {"lying-archive", "[HttpDownloader] More than 1048576 bytes arrived for " + archiveUrl},
      {"endless-archive", "[HttpDownloader] More than 1048576 bytes arrived for " + archiveUrl},
      {"trickle-archive", "[HttpDownloader] The download of " + archiveUrl +
                              " did not end within its deadline of 3 seconds; it is refused\n"},
      {"bomb-archive", "JREArchive.p2.l2 decompresses to more than " + kFloorBytes + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    setMode(c.mode);
    ProcessResult r = run(wrapper);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, c.record)) << r.output;
    EXPECT_FALSE(contains(r.output, "Another run is installing")) << "the lock was free";
    EXPECT_FALSE(contains(r.output, "Retrying")) << "a refusal is final";
    expectNothingChanged(before);
  }

  setMode("good");
  ProcessResult good = run(wrapper);
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_FALSE(contains(good.output, "Another run is installing"));
  EXPECT_TRUE(contains(good.output, "UpdaterStandIn] started")) << good.output;
  EXPECT_EQ(readFile(master() + "/Pellomar-" + kJre + "-17-complete/lib/security/cacerts").empty(), false);
  EXPECT_EQ(readFile(master() + "/Pellomar-Pellomar-12-complete/" + kVersionFile), "17\n");
  EXPECT_EQ(partialDownloads(master()), std::vector<std::string>{});
}

// A vendor's cap below the floor refuses the bomb sooner; the real JRE,
// small, still installs under it.
TEST_F(DownloadLimitsTest, VendorCapOnDecompressedOutput) {
  const std::string url = serveSite();
  const std::string wrapper = onlineWrapper(url, {"--param", "max_unpacked_mb=16"});
  setMode("bomb-archive");
  ProcessResult bomb = run(wrapper);
  EXPECT_EQ(bomb.status, 1) << bomb.output;
  EXPECT_TRUE(contains(bomb.output, "JREArchive.p2.l2 decompresses to more than 16777216 bytes, the most allowed for "))
      << bomb.output;
  EXPECT_TRUE(contains(bomb.output, "[JREDownload] Failed to decompress JRE archive\n")) << bomb.output;
  EXPECT_FALSE(contains(bomb.output, "JREArchive.p2 into ")) << "refused before the archive is read";
  EXPECT_FALSE(exists(master() + "/Pellomar-Pellomar-12-complete/" + kVersionFile));

  setMode("good");
  ProcessResult good = run(wrapper);
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_TRUE(exists(master() + "/Pellomar-" + kJre + "-17-complete/bin/java"));
}

// A run killed in the middle of a download (of the version file or of the
// archive) leaves its partial file in its temporary folder only; the next run
// removes it and installs.
TEST_F(DownloadLimitsTest, KilledDownloadLeavesNothingForTheNextRun) {
  const std::string url = serveSite();
  const std::string wrapper = onlineWrapper(url);
  struct Case {
    std::string mode;
    std::string killAfter;  // the record that starts the download
  };
  const std::vector<Case> cases = {
      {"trickle-version", kVersionFile + "...\n"},
      {"trickle-archive", "JREArchive.p2.l2...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove_all(home());
    fs::create_directories(home());
    setMode(c.mode);
    test::KillAt killAt;
    killAt.text = c.killAfter;
    ProcessResult killed = run(wrapper, killAt);
    ASSERT_TRUE(killed.killed) << killed.output;
    const std::vector<std::string> partial = partialDownloads(master());
    ASSERT_EQ(partial.size(), 1u) << "the kill landed during the download";
    EXPECT_TRUE(startsWith(fs::path(partial[0]).parent_path().filename().string(), "PellomarTemp-")) << partial[0];

    setMode("good");
    ProcessResult next = run(wrapper);
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_TRUE(contains(next.output, "left by an interrupted run")) << next.output;
    EXPECT_EQ(partialDownloads(master()), std::vector<std::string>{});
    for (const auto& name : listNames(master())) EXPECT_FALSE(isTempFolder(name)) << name;
    EXPECT_TRUE(exists(master() + "/Pellomar-" + kJre + "-17-complete/bin/java"));
  }
}

// The same bomb in place of an archive of the wrapper's own tail: the
// extractor refuses it while decompressing, before any of it is installed,
// and inspect finds the same problem and never says "OK".
TEST_F(DownloadLimitsTest, BombInTheTailIsRefusedByTheExtractorAndByInspect) {
  const std::string bomb = readFile(makeBomb(128));
  ASSERT_LT(bomb.size(), 1u << 20);
  fs::create_directories(path("app"));
  writeFile(path("app/app.jar"), readFile(std::string(PELLOMAR_JAVA_DIR) + "/app.jar"));
  struct Case {
    std::string entry;  // the tail entry replaced by the bomb
    int read;           // its read number in the tail
    std::vector<std::string> params;
    std::string cap;
    std::vector<std::string> installed;  // version folders the run leaves
  };
  const std::vector<Case> cases = {
      {"gu.p2.l2", 3, {}, kFloorBytes, {}},
      {"jre.p2.l2", 6, {}, kFloorBytes, {"Pellomar-Pellomar-12-complete"}},
      {"app.p2.l2", 7, {}, kFloorBytes, {"Pellomar-Pellomar-12-complete", "Pellomar-" + kJre + "-17-complete"}},
      {"app.p2.l2", 7, {"--param", "max_unpacked_mb=16"}, "16777216",
       {"Pellomar-Pellomar-12-complete", "Pellomar-" + kJre + "-17-complete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + (c.params.empty() ? "" : " " + c.params[1]));
    fs::remove_all(home());
    fs::create_directories(home());
    std::vector<std::string> options = {"--app-name", kApp, "--private-key", path("k"), "--param",
                                        "jre_name=" + kJre, "--gu", makeUpdaterStandIn(path("gu"), kApp),
                                        "--gu-version", "12", "--jre", makeTestJre(path("jre")), "--jre-version",
                                        "17", "--app", path("app"), "--app-version", "3"};
    options.insert(options.end(), c.params.begin(), c.params.end());
    buildWrapper(path("good.wrap"), options);
    writeFile(path("bomb.wrap"), withTailEntry(readFile(path("good.wrap")), c.entry, bomb));
    chmod(path("bomb.wrap").c_str(), 0755);

    ProcessResult r = run(path("bomb.wrap"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, c.entry + " decompresses to more than " + c.cap + " bytes, the most allowed for " +
                                       std::to_string(bomb.size()) + " compressed bytes; it is refused\n"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "[ExtractArchive] Removed the incomplete folder ")) << r.output;
    std::vector<std::string> versions;
    for (const auto& name : listNames(master())) {
      EXPECT_FALSE(isTempFolder(name)) << name;
      if (isVersionFolder(name)) versions.push_back(name);
    }
    EXPECT_EQ(versions, c.installed);

    RunOptions quiet;
    quiet.output = test::Output::kSeparate;
    quiet.deadline = kHang;
    ProcessResult inspected = test::runProcess({wrapToolPath(), "inspect", path("bomb.wrap")}, quiet);
    EXPECT_EQ(inspected.status, 1) << inspected.output << inspected.errors;
    EXPECT_TRUE(contains(inspected.output, "problem: read " + std::to_string(c.read) + " (" + c.entry +
                                               ") decompresses to more than " + c.cap +
                                               " bytes, the most the extractor allows for its " +
                                               std::to_string(bomb.size()) +
                                               " compressed bytes: the extractor refuses it\n"))
        << inspected.output;
    EXPECT_FALSE(contains(inspected.output, "OK: the wrapper reads cleanly")) << inspected.output;
    EXPECT_TRUE(contains(inspected.errors, " found; first: read " + std::to_string(c.read)))
        << inspected.errors;
  }
}

// A wrapper that carries an LZMA tool older than the cap (one that takes
// exactly three arguments) installs nothing: the capped call is refused as
// wrong usage, never run without its cap.
TEST_F(DownloadLimitsTest, LzmaToolWithoutTheCapInstallsNothing) {
  const std::string lzma = envOr("PELLOMAR_E2E_LZMA32").empty() ? binPath("lzma32") : envOr("PELLOMAR_E2E_LZMA32");
  writeFile(path("older-lzma32"), "#!/bin/sh\n[ $# -eq 3 ] || { echo 'Usage: lzma32 d INPUT OUTPUT' >&2; exit 2; }\n"
                                  "exec " + lzma + " \"$@\"\n");
  chmod(path("older-lzma32").c_str(), 0755);
  ProcessResult built = runProcess({wrapToolPath(), "build", "--stub", extractorPath(), "--lzma32", path("older-lzma32"),
                                    "--app-name", kApp, "--private-key", path("k"), "--gu",
                                    makeUpdaterStandIn(path("gu"), kApp), "--gu-version", "12", "-o",
                                    path("older.wrap")});
  ASSERT_EQ(built.status, 0) << built.output;
  ProcessResult r = run(path("older.wrap"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "/lzma32 does not take a limit on its output (it is older than this extractor); "
                                 "nothing is decompressed without one\n"))
      << r.output;
  for (const auto& name : listNames(master())) {
    EXPECT_FALSE(isVersionFolder(name)) << name;
    EXPECT_FALSE(isTempFolder(name)) << name;
  }
}

// build refuses an archive of the vendor's own that the extractor would not
// decompress within the wrapper's limits, naming the parameter that lets it;
// with that parameter it builds, and inspect (which applies the wrapper's
// limits) finds nothing wrong. jre-server, which cannot know the limits of
// the wrappers that will download its archive, warns.
TEST_F(DownloadLimitsTest, BuildRefusesArchivesTheExtractorWouldNotDecompress) {
  fs::create_directories(path("app"));
  // 72 MiB of zeros (a sparse file: nothing on disk until packed), about
  // 10 KB compressed: beyond the 64 MiB floor and 100 times that.
  {
    UniqueFd zeros(::open(path("app/zeros.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(zeros.valid());
    ASSERT_EQ(::ftruncate(zeros.get(), 72 << 20), 0);
  }
  struct Case {
    std::vector<std::string> params;
    std::string suggested;  // empty: it builds
  };
  const std::vector<Case> cases = {
      {{}, "a wrapper needs --param max_unpack_ratio="},
      {{"--param", "max_unpacked_mb=8"}, "a wrapper needs --param max_unpacked_mb=73 --param max_unpack_ratio="},
      {{"--param", "max_unpack_ratio=100000"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.empty() ? "defaults" : c.params[1]);
    std::remove(path("w.wrap").c_str());
    std::vector<std::string> args = {wrapToolPath(), "build", "--stub", extractorPath(), "--app-name", kApp,
                                     "--private-key", path("k"), "--gu", makeUpdaterStandIn(path("gu"), kApp),
                                     "--gu-version", "12", "--app", path("app"), "--app-version", "3",
                                     "-o", path("w.wrap")};
    args.insert(args.end(), c.params.begin(), c.params.end());
    ProcessResult built = runProcess(args);
    if (!c.suggested.empty()) {
      EXPECT_EQ(built.status, 1) << built.output;
      EXPECT_TRUE(contains(built.output, "the archive of " + path("app") + " holds ")) << built.output;
      EXPECT_TRUE(contains(built.output, c.suggested)) << built.output;
      EXPECT_FALSE(exists(path("w.wrap")));
      continue;
    }
    ASSERT_EQ(built.status, 0) << built.output;
    ProcessResult inspected = runProcess({wrapToolPath(), "inspect", path("w.wrap")});
    EXPECT_EQ(inspected.status, 0) << inspected.output;
    EXPECT_TRUE(contains(inspected.output, "OK: the wrapper reads cleanly")) << inspected.output;
  }

  ProcessResult served = runProcess({wrapToolPath(), "jre-server", "--jre", path("app"), "--jre-name", kJre,
                                     "--jre-version", "17", "--private-key", path("k"), "-o", path("site")});
  EXPECT_EQ(served.status, 0) << served.output;
  EXPECT_TRUE(contains(served.output, "pellomar-wrap: warning: the archive of " + path("app") + " holds ")) << served.output;
  EXPECT_TRUE(contains(served.output, "(the defaults are assumed here)")) << served.output;
}

// build refuses a limit the extractor could not read (it would keep its
// default), naming the parameter.
TEST_F(DownloadLimitsTest, BuildRefusesLimitsTheExtractorCannotRead) {
  for (const std::string param : {"max_download_mb=abc", "max_unpacked_mb=0", "download_deadline_s=86401",
                                  "version_file_deadline_s=-3"}) {
    SCOPED_TRACE(param);
    ProcessResult r = runProcess({wrapToolPath(), "build", "--app-name", kApp, "--unsigned", "--gu",
                                  makeUpdaterStandIn(path("gu"), kApp), "--gu-version", "12", "--param", param, "-o",
                                  path("w.wrap")});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(contains(r.output, "--param " + param.substr(0, param.find('=')) + " '")) << r.output;
    EXPECT_FALSE(exists(path("w.wrap")));
  }
}

}  // namespace
}  // namespace pellomar::e2e
