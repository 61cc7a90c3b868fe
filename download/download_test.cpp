// Downloads against a real HTTP server and a real proxy on 127.0.0.1, both
// started by the fixture for each test.
#include "download/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crypto/file_digest.h"
#include "download/update_url.h"
#include "testing/files.h"
#include "testing/range_server.h"
#include "testing/servers.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

using test::contains;
using test::countOf;
using test::HttpServer;
using test::payload;
using test::Proxy;
using test::readFile;
using test::startsWith;

// Every percentage the listener received, in order. Written on the download
// thread, read after downloadFile has joined it.
std::vector<int> gPercents;
// Appends each percentage as it arrives. No lock is needed, because downloadFile joins its thread
// before a test reads gPercents, and SetUp clears the vector so each test sees only its own
// downloads.
void recordPercent(int percent) { gPercents.push_back(percent); }

// What one download returned and printed.
struct DownloadRun {
  // Set from Outcome::ok(). The kind is copied on success too, but the tests read it only after a
  // failure, where it tells kTooLarge from kIo.
  bool worked = false;
  ErrorKind kind = ErrorKind::kIo;  // when it did not work
  std::string out;
  std::string err;
};

// Proxy settings libcurl reads from the environment; the tests set their own.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Each test runs with no proxy from the environment, the percent listener installed and a fresh
// HTTP server serving the temp dir. TearDown undoes these in reverse order, so later tests and the
// machine's environment are untouched.
class DownloadTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // If the temp dir could not be made, dir_ is unusable, so nothing else is set up; TearDown
    // still runs and restores only what was saved.
    if (HasFatalFailure()) return;
    // Each proxy variable is saved, then removed, so that a proxy configured on the machine
    // running the tests can neither carry nor break a request; the tests that need one set
    // http_proxy themselves.
    for (const char* name : kProxyVariables) {
      if (const char* value = std::getenv(name)) savedEnvironment_[name] = value;
      unsetenv(name);
    }
    gPercents.clear();
    // Installed for every test; a test that wants no percentages replaces it with nullptr, as
    // ExistingFileIsReplacedAndListenerCanBeRemoved does.
    setDownloadProgressListener(recordPercent);

    // start returns "" on success and a reason otherwise; a reason mentioning "not installed"
    // means the server program is absent, which skips the test instead of failing it.
    const std::string why = server_.start(dir_);
    if (contains(why, "not installed")) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
  }

  void TearDown() override {
    // Removed before the servers stop, keeping the rule that a listener stays callable until it is
    // replaced.
    setDownloadProgressListener(nullptr);
    proxy_.stop();
    server_.stop();
    // Every variable is unset first, so one a test set (http_proxy) goes away even when the
    // environment had no value to restore; the saved values are then put back with overwrite.
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : savedEnvironment_) setenv(name.c_str(), value.c_str(), 1);
    TempDirTest::TearDown();
  }

  // Runs downloadFile with stdout and stderr captured, because the "[HttpDownloader] " records and
  // the progress bar go to the console and the tests match them as text.
  DownloadRun download(const std::string& url, const std::string& localPath, const DownloadLimits& limits = {}) {
    DownloadRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Outcome done = downloadFile(url, localPath, limits);
    run.worked = done.ok();
    run.kind = done.kind();
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
  }

  // Starts tinyproxy serving only `allow`; skips the test without tinyproxy.
  bool startProxy(const std::string& allow) {
    // Three results: "" starts the proxy; a "not installed" reason is handed back in skipReason_,
    // because GTEST_SKIP inside this helper would only leave the helper; any other reason records
    // a failure.
    const std::string why = proxy_.start(dir_, allow);
    if (contains(why, "not installed")) {
      skipReason_ = why;
      return false;
    }
    EXPECT_EQ(why, "");
    // False in both failing cases; the caller tells them apart by whether skipReason_ was set.
    return why.empty();
  }

  HttpServer server_;
  Proxy proxy_;
  std::string skipReason_;
  std::map<std::string, std::string> savedEnvironment_;
};

// A 300000-byte body with a Content-Length must arrive whole, log its steps in order, end the bar
// at 100% and ask the server exactly once.
TEST_F(DownloadTest, BodyWithLengthIsSavedWithProgressTo100) {
  const std::string url = server_.url("/file/300000");
  const std::string target = path("out.bin");
  const DownloadRun run = download(url, target);

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_EQ(readFile(target), payload(300000));
  EXPECT_EQ(run.err, "");
  const std::string expectedSteps[] = {
      "[HttpDownloader] Starting download of " + url + " to " + target + "...\n",
      "[HttpDownloader] Kickstarting curl\n",
      "[HttpDownloader] Setting up download options\n",
      "[HttpDownloader] Starting download\n",
      "100% [" + std::string(40, '=') + "]\r",
      "[HttpDownloader] Done download\n",
      "[HttpDownloader] Cleaned up\n",
  };
  // Each step is searched from the end of the previous match, so the steps must come in this order
  // while other output may sit between them.
  std::size_t from = 0;
  for (const std::string& step : expectedSteps) {
    const std::size_t at = run.out.find(step, from);
    ASSERT_NE(at, std::string::npos) << "missing in order: " << step << "\nin:\n" << run.out;
    from = at + step.size();
  }
  EXPECT_FALSE(contains(run.out, "Retrying"));

  // The listener's percentages stay within 0..100, never go down, and end at exactly 100.
  ASSERT_FALSE(gPercents.empty());
  EXPECT_EQ(gPercents.back(), 100);
  for (std::size_t i = 0; i < gPercents.size(); ++i) {
    EXPECT_GE(gPercents[i], 0);
    EXPECT_LE(gPercents[i], 100);
    if (i > 0) {
      EXPECT_GE(gPercents[i], gPercents[i - 1]);
    }
  }
  // One request with exactly this record means no retry and no redirect happened.
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/file/300000 -"});
}

// A chunked answer announces no length, so neither the console bar ("% [") nor the listener gets a
// percentage, yet the body still arrives whole.
TEST_F(DownloadTest, BodyWithoutLengthIsSavedWithoutProgress) {
  const DownloadRun run = download(server_.url("/chunked/100000"), path("out.bin"));

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_EQ(readFile(path("out.bin")), payload(100000));
  EXPECT_FALSE(contains(run.out, "% ["));
  EXPECT_TRUE(gPercents.empty());
}

// The old file (5000 bytes) is longer than the new body (1000 bytes), so an exact match shows the
// old tail was not kept. The listener is removed first, yet the console bar still prints.
TEST_F(DownloadTest, ExistingFileIsReplacedAndListenerCanBeRemoved) {
  test::writeFile(path("out.bin"), std::string(5000, 'x'));
  setDownloadProgressListener(nullptr);
  const DownloadRun run = download(server_.url("/file/1000"), path("out.bin"));

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_EQ(readFile(path("out.bin")), payload(1000));
  EXPECT_TRUE(contains(run.out, "100% ["));
  EXPECT_TRUE(gPercents.empty());
}

// A link planted under the file's name (say, to a file of root's) is replaced
// by the download, never followed; the file is readable by all, writable by
// its owner only.
TEST_F(DownloadTest, ALinkUnderTheTargetNameIsReplacedNotFollowed) {
  // "keep" in the link's target must survive. That would fail if the download wrote through the
  // link instead of renaming its temp file onto the name.
  test::writeFile(path("root-only"), "keep");
  ASSERT_EQ(symlink(path("root-only").c_str(), path("out.bin").c_str()), 0);
  const DownloadRun run = download(server_.url("/file/1000"), path("out.bin"));

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_EQ(readFile(path("root-only")), "keep");
  EXPECT_FALSE(test::isLink(path("out.bin")));
  EXPECT_EQ(readFile(path("out.bin")), payload(1000));
  // 0644 and no ".download-" name left in dir_ show that the temp file was renamed into place and
  // that its mode was set.
  EXPECT_EQ(test::modeOf(path("out.bin")), 0644);
  for (const std::string& name : test::listNames(dir_)) EXPECT_FALSE(contains(name, ".download-")) << name;
}

// Each error status fails both attempts. The older content is replaced by an empty file, both
// failures are logged, and the server sees the request twice, the retry going without a proxy.
TEST_F(DownloadTest, ErrorStatusFailsBothAttemptsAndLeavesAnEmptyFile) {
  for (const char* status : {"404", "500"}) {
    SCOPED_TRACE(status);
    const std::string target = path(std::string("out-") + status);
    test::writeFile(target, "older content");
    const std::string request = std::string("/status/") + status;
    const DownloadRun run = download(server_.url(request), target);

    EXPECT_FALSE(run.worked);
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(readFile(target), "");
    EXPECT_EQ(
        countOf(run.out, "[HttpDownloader] curl_easy_perform() failed: HTTP response code said error\n"), 2u)
        << run.out;
    EXPECT_TRUE(contains(run.out, "[HttpDownloader] Initial download failed. Retrying...\n"));
    EXPECT_EQ(countOf(test::joinLines(server_.requests()), request + " -\n"), 2u);
  }
}

// What a download leaves under its name, whole or after a failure, is
// readable by all and writable by its owner only, whatever the umask.
TEST_F(DownloadTest, WhatADownloadLeavesIs0644WhateverTheUmask) {
  // Checks both a whole download and the empty file left by an error status.
  struct Case {
    const char* what;
    std::string request;
    bool works;
  };
  const std::vector<Case> cases = {{"whole", "/file/1000", true}, {"error status", "/status/404", false}};
  // With umask 0077 a newly created file would normally come out 0600, so 0644 under every mask
  // shows the mode is set whatever the umask.
  for (const mode_t mask : {0000u, 0022u, 0077u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", umask " + std::to_string(mask));
      const std::string target = path("out-" + std::to_string(mask) + "-" + c.what);
      // The previous umask is restored right after each download, so the fixture and later cases
      // run under it.
      const mode_t previous = umask(mask);
      const DownloadRun run = download(server_.url(c.request), target);
      umask(previous);
      EXPECT_EQ(run.worked, c.works) << run.out;
      // A failed case's mode is checked whenever its target exists, which the header promises
      // after a failure.
      if (c.works || std::filesystem::exists(target)) {
        EXPECT_EQ(test::modeOf(target), 0644);
      }
    }
  }
}

// The first answer breaks off, so downloadFile retries into the emptied file. An exact
// payload(200000) shows the broken answer's bytes did not stay in front; two requests show exactly
// one retry.
TEST_F(DownloadTest, RetryStartsFromAnEmptyFile) {
  // The first answer breaks off halfway; its bytes must not stay in front of
  // the retry's.
  const DownloadRun run = download(server_.url("/flaky/200000"), path("out.bin"));

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "[HttpDownloader] curl_easy_perform() failed: Transferred a partial file\n"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "[HttpDownloader] Initial download failed. Retrying...\n"));
  EXPECT_EQ(readFile(path("out.bin")), payload(200000));
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(DownloadTest, DeadProxyInTheEnvironmentIsBypassedOnRetry) {
  // freePort gives a port with nothing listening, so the first attempt through this proxy fails to
  // connect without reaching the server.
  const int deadPort = test::freePort();
  ASSERT_GT(deadPort, 0);
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(deadPort)).c_str(), 1);
  const DownloadRun run = download(server_.url("/file/20000"), path("out.bin"));

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "[HttpDownloader] curl_easy_perform() failed: Couldn't connect to server\n"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "[HttpDownloader] Initial download failed. Retrying...\n"));
  EXPECT_EQ(readFile(path("out.bin")), payload(20000));
  // A single request at the server shows the first attempt never got there and the proxy-less
  // retry carried the whole body.
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/file/20000 -"});
}

TEST_F(DownloadTest, WorkingProxyCarriesTheFirstAttempt) {
  // A false result without skipReason_ means a failure was already recorded, so the test only
  // stops.
  if (!startProxy("127.0.0.1")) {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    return;
  }
  setenv("http_proxy", proxy_.url().c_str(), 1);
  const DownloadRun run = download(server_.url("/file/20000"), path("out.bin"));

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_EQ(readFile(path("out.bin")), payload(20000));
  EXPECT_FALSE(contains(run.out, "Retrying"));
  const std::vector<std::string> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(contains(requests[0], "/file/20000 ") && contains(requests[0], "tinyproxy")) << requests[0];
}

// The proxy answers 403 to this client, which fails the first attempt as an HTTP error. The server
// sees only the direct retry's request, because the proxy forwarded nothing.
TEST_F(DownloadTest, RefusingProxyIsBypassedOnRetry) {
  // The proxy serves another client address only, so it answers 403.
  if (!startProxy("127.0.0.2")) {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    return;
  }
  setenv("http_proxy", proxy_.url().c_str(), 1);
  const DownloadRun run = download(server_.url("/file/20000"), path("out.bin"));

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_TRUE(
      contains(run.out, "[HttpDownloader] curl_easy_perform() failed: HTTP response code said error\n"))
      << run.out;
  EXPECT_EQ(readFile(path("out.bin")), payload(20000));
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/file/20000 -"});
}

// Neither a path in a missing folder nor a directory can be opened for writing. The download fails
// before curl is set up ("Kickstarting" never appears), and the server receives no request.
TEST_F(DownloadTest, UnopenableOutputFileFailsWithoutATransfer) {
  for (const std::string& target : {path("no-such-folder/out.bin"), dir_}) {
    SCOPED_TRACE(target);
    const DownloadRun run = download(server_.url("/file/1000"), target);

    EXPECT_FALSE(run.worked);
    EXPECT_TRUE(contains(run.out, "[HttpDownloader] Unable to open " + target + " for writing: ")) << run.out;
    EXPECT_FALSE(contains(run.out, "Kickstarting"));
  }
  EXPECT_TRUE(server_.requests().empty());
}

// /redirect/10 answers with ten redirects before the 1000-byte body, so 11 requests in all;
// /redirect/11 needs one more than the 10 allowed, fails and leaves an empty file.
TEST_F(DownloadTest, RedirectsAreFollowedUpToTen) {
  const DownloadRun ten = download(server_.url("/redirect/10"), path("ten.bin"));
  ASSERT_TRUE(ten.worked) << ten.out << ten.err;
  EXPECT_EQ(readFile(path("ten.bin")), payload(1000));
  EXPECT_EQ(server_.requests().size(), 11u);

  const DownloadRun eleven = download(server_.url("/redirect/11"), path("eleven.bin"));
  EXPECT_FALSE(eleven.worked);
  EXPECT_TRUE(contains(eleven.out, "curl_easy_perform() failed: Number of redirects hit maximum amount\n"))
      << eleven.out;
  EXPECT_EQ(readFile(path("eleven.bin")), "");
}

TEST_F(DownloadTest, RedirectToAnotherProtocolIsRefused) {
  test::writeFile(path("secret.txt"), "local secret");
  const DownloadRun run = download(server_.url("/to/file://" + path("secret.txt")), path("out.bin"));

  EXPECT_FALSE(run.worked);
  EXPECT_EQ(readFile(path("out.bin")), "");
  EXPECT_TRUE(contains(run.out, "curl_easy_perform() failed: ")) << run.out;
}

TEST_F(DownloadTest, OnlyHttpAndHttpsUrlsAreFetched) {
  test::writeFile(path("secret.txt"), "local secret");
  const DownloadRun run = download("file://" + path("secret.txt"), path("out.bin"));

  EXPECT_FALSE(run.worked);
  EXPECT_EQ(readFile(path("out.bin")), "");
  EXPECT_TRUE(contains(run.out, "curl_easy_perform() failed: Unsupported protocol\n")) << run.out;
}

// A slow body produces progress between the ends: at least one percentage strictly between 0 and
// 100, and the last one 100.
TEST_F(DownloadTest, SlowBodyArrivesWholeWithProgressOnTheWay) {
  const DownloadRun run = download(server_.url("/slow/50000"), path("out.bin"));

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_EQ(readFile(path("out.bin")), payload(50000));
  bool sawMiddle = false;
  for (int percent : gPercents) sawMiddle = sawMiddle || (percent > 0 && percent < 100);
  EXPECT_TRUE(sawMiddle) << "no percentage between 0 and 100 among " << gPercents.size();
  ASSERT_FALSE(gPercents.empty());
  EXPECT_EQ(gPercents.back(), 100);
}

// The TLS server's certificate is not trusted. It is refused when asked for directly and when an
// http URL redirects to it, with curl's certificate error in the log and an empty file left.
TEST_F(DownloadTest, HttpsKeepsItsCertificateChecks) {
  // A server whose certificate nobody vouches for is refused, directly and as
  // a redirect target (which https is allowed to be).
  const std::string why = server_.startTls(dir_);
  if (contains(why, "not installed")) GTEST_SKIP() << why;
  ASSERT_EQ(why, "");
  const std::string direct = "https://127.0.0.1:" + std::to_string(server_.tlsPort()) + "/file/1000";
  for (const std::string& url : {direct, server_.url("/to/" + direct)}) {
    SCOPED_TRACE(url);
    const DownloadRun run = download(url, path("out.bin"));
    EXPECT_FALSE(run.worked);
    EXPECT_EQ(readFile(path("out.bin")), "");
    EXPECT_TRUE(
        contains(run.out, "curl_easy_perform() failed: SSL peer certificate or SSH remote key was not OK\n"))
        << run.out;
  }
}

// Files whose names show a partial download below `folder`.
std::vector<std::string> partialFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : test::listNames(folder)) {
    if (contains(name, ".download-")) found.push_back(name);
  }
  return found;
}

// A version file goes through the staging folder into dir_ under the requested name. The server
// answers "123\n" for this path, and an empty stage shows the file was moved, not copied.
TEST_F(DownloadTest, VersionFileIsFetchedIntoTheFolder) {
  ASSERT_EQ(mkdir(path("stage").c_str(), 0700), 0);
  testing::internal::CaptureStdout();
  const Outcome fetched =
      downloadVersionFile(dir_, path("stage"), server_.url("/updates/"), "jre17", versionFileLimits(RunLimits{}));
  testing::internal::GetCapturedStdout();

  EXPECT_TRUE(fetched.ok()) << fetched.describe();

  EXPECT_EQ(readFile(path("Pellomar-jre17-version.txt")), "123\n");
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/updates/Pellomar-jre17-version.txt -"});
  EXPECT_TRUE(test::listNames(path("stage")).empty());
}

// A version file that does not arrive whole leaves the folder's file as it
// was, and nothing in the staging folder; the download's failure is passed on.
TEST_F(DownloadTest, VersionFileThatFailsLeavesTheFolderAsItWas) {
  ASSERT_EQ(mkdir(path("stage").c_str(), 0700), 0);
  test::writeFile(path("Pellomar-jre17-version.txt"), "17\n");
  struct Case {
    const char* base;
    ErrorKind kind;
  };
  for (const Case& c : {Case{"/endless/", ErrorKind::kTooLarge}, Case{"/status/404/", ErrorKind::kIo},
                        Case{"/trickle/", ErrorKind::kTooLarge}}) {
    SCOPED_TRACE(c.base);
    RunLimits limits;
    // A 1-second deadline for the version file keeps the endless and trickle cases short.
    limits.versionFileDeadlineSeconds = 1;
    testing::internal::CaptureStdout();
    const Outcome fetched =
        downloadVersionFile(dir_, path("stage"), server_.url(c.base), "jre17", versionFileLimits(limits));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.kind(), c.kind) << fetched.describe();
    EXPECT_EQ(readFile(path("Pellomar-jre17-version.txt")), "17\n");
    EXPECT_TRUE(test::listNames(path("stage")).empty());
  }
}

// Anything after the placeholder still counts as the placeholder. Nothing is fetched, no
// "[HttpDownloader]" record appears and no file is created, and kUnsupported tells this skip apart
// from a failed download.
TEST_F(DownloadTest, VersionFileOfThePlaceholderUrlIsSkipped) {
  testing::internal::CaptureStdout();
  const Outcome skipped = downloadVersionFile(dir_, dir_, std::string(kPlaceholderUpdateUrl) + "more/", "jre17",
                                              versionFileLimits(RunLimits{}));
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(skipped.kind(), ErrorKind::kUnsupported) << "skipped, told apart from a failed download";

  EXPECT_TRUE(contains(out, " [Extractor] Invalid Update URL. Skipping...\n")) << out;
  EXPECT_FALSE(contains(out, "[HttpDownloader]"));
  EXPECT_FALSE(std::filesystem::exists(path("Pellomar-jre17-version.txt")));
}

// What arrives from the server is bounded: bytes of the body (counted as they
// arrive, and refused from a Content-Length before the body), bytes of the
// headers, and time. Each refusal ends the download at once, is not retried
// and leaves an empty file and no partial one.
TEST_F(DownloadTest, LimitsEndTheDownload) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::string path;
    DownloadLimits limits;
    std::string record;  // with URL standing for the URL
    ErrorKind kind;
  };
  // The 10000000000-byte announcement is above 2^32 (4294967296), so it is refused only if the
  // length is compared as 64 bits. 1u << 20 is the 1048576 named in the record.
  const std::vector<Case> cases = {
      {"a body without end", "/endless/v.txt", {4096, seconds(60)},
       "[HttpDownloader] More than 4096 bytes arrived for URL; the download is refused\n", ErrorKind::kTooLarge},
      {"a length beyond the limit", "/announce/10000000000/v", {1u << 20, seconds(60)},
       "[HttpDownloader] The server announces 10000000000 bytes for URL, more than the 1048576 allowed; the "
       "download is refused\n",
       ErrorKind::kTooLarge},
      {"a length one beyond the limit", "/file/4097", {4096, seconds(60)},
       "[HttpDownloader] The server announces 4097 bytes for URL, more than the 4096 allowed", ErrorKind::kTooLarge},
      {"a chunked body one beyond the limit", "/chunked/4097", {4096, seconds(60)},
       "[HttpDownloader] More than 4096 bytes arrived for URL; the download is refused\n", ErrorKind::kTooLarge},
      {"a redirect to a body without end", "/to/" + server_.url("/endless/v"), {4096, seconds(60)},
       "[HttpDownloader] More than 4096 bytes arrived for URL; the download is refused\n", ErrorKind::kTooLarge},
      {"a small length and a body without end", "/lying/100/v", {4096, seconds(60)},
       "[HttpDownloader] More than 4096 bytes arrived for URL; the download is refused\n", ErrorKind::kTooLarge},
      {"headers without end", "/headers/v", {4096, seconds(60)},
       "[HttpDownloader] The server sent more than 262144 bytes of headers for URL; the download is refused\n",
       ErrorKind::kTooLarge},
      {"a trickle", "/trickle/v", {1u << 30, seconds(2)},
       "[HttpDownloader] The download of URL did not end within its deadline of 2 seconds; it is refused\n",
       ErrorKind::kIo},
  };
  // Every refusal must come with its record and the expected kind, with no "Retrying", an empty
  // target where older content was, and no temp file left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server_.url(c.path);
    const std::string target = path("out.bin");
    test::writeFile(target, "older content");
    const std::size_t before = server_.requests().size();
    const DownloadRun run = download(url, target, c.limits);

    EXPECT_FALSE(run.worked);
    EXPECT_EQ(run.kind, c.kind);
    std::string record = c.record;
    // Only the first "URL" is replaced. For the redirect case that is the first, redirecting URL,
    // so the record names the URL the caller asked for.
    record.replace(record.find("URL"), 3, url);
    EXPECT_TRUE(contains(run.out, record)) << run.out;
    EXPECT_FALSE(contains(run.out, "Retrying")) << run.out;
    // One request per refused download, plus one for the redirect that led to it, which shows no
    // retry followed.
    const std::size_t redirects = startsWith(c.path, "/to/") ? 1 : 0;
    EXPECT_EQ(server_.requests().size(), before + 1 + redirects);
    EXPECT_EQ(readFile(target), "");
    EXPECT_EQ(partialFiles(dir_), std::vector<std::string>{});
  }
}

// A body of exactly the limit is whole, announced or counted.
TEST_F(DownloadTest, BodyOfExactlyTheLimitArrives) {
  // 4096 bytes under a 4096-byte cap arrive both announced and counted as they come, so the
  // refusal is for strictly more than the limit.
  for (const char* request : {"/file/4096", "/chunked/4096"}) {
    SCOPED_TRACE(request);
    const DownloadRun run = download(server_.url(request), path("out.bin"), {4096, std::chrono::seconds(60)});
    ASSERT_TRUE(run.worked) << run.out << run.err;
    EXPECT_EQ(readFile(path("out.bin")), payload(4096));
  }
}

// The deadline is for both attempts together: a first attempt that fails at
// once (a dead proxy) leaves the retry the rest of it, which a trickle then
// uses up; a slow body that ends in time arrives.
TEST_F(DownloadTest, DeadlineIsForBothAttempts) {
  // A slow body that ends within 30 seconds arrives; only the later trickle meets the deadline.
  const DownloadRun slow = download(server_.url("/slow/50000"), path("slow.bin"), {1u << 20, std::chrono::seconds(30)});
  ASSERT_TRUE(slow.worked) << slow.out << slow.err;
  EXPECT_EQ(readFile(path("slow.bin")), payload(50000));

  const int deadPort = test::freePort();
  ASSERT_GT(deadPort, 0);
  // The dead proxy fails the first attempt at once. The proxy-less retry then meets the trickle
  // and fails on the shared 2-second deadline, logging both "Retrying" and the deadline record.
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(deadPort)).c_str(), 1);
  const DownloadRun trickle =
      download(server_.url("/trickle/v"), path("out.bin"), {1u << 30, std::chrono::seconds(2)});
  EXPECT_FALSE(trickle.worked);
  EXPECT_TRUE(contains(trickle.out, "[HttpDownloader] Initial download failed. Retrying...\n")) << trickle.out;
  EXPECT_TRUE(contains(trickle.out, "did not end within its deadline of 2 seconds; it is refused\n")) << trickle.out;
  EXPECT_EQ(readFile(path("out.bin")), "");
  EXPECT_EQ(partialFiles(dir_), std::vector<std::string>{});
}

// A server that sends, but less than the inactivity limit's floor, fails the
// attempt once the stall window has passed, long before the deadline; a slow
// body above the floor arrives within the same window.
TEST_F(DownloadTest, ATrickleBelowTheInactivityFloorFailsWithinItsWindow) {
  // The deadline (120 s) is far away, so only the 2-second stall window can end the trickle. Above
  // kMinBytesPerSecond the slow body arrives; the trickle fails through curl's own error, not the
  // deadline record.
  DownloadLimits limits{1u << 30, std::chrono::seconds(120)};
  limits.stallWindow = std::chrono::seconds(2);
  const DownloadRun slow = download(server_.url("/slow/50000"), path("slow.bin"), limits);
  ASSERT_TRUE(slow.worked) << slow.out << slow.err;
  EXPECT_EQ(readFile(path("slow.bin")), payload(50000));

  const DownloadRun trickle = download(server_.url("/trickle/v"), path("out.bin"), limits);
  EXPECT_FALSE(trickle.worked);
  EXPECT_TRUE(contains(trickle.out, "[HttpDownloader] curl_easy_perform() failed: ")) << trickle.out;
  EXPECT_FALSE(contains(trickle.out, "within its deadline")) << trickle.out;
  EXPECT_EQ(readFile(path("out.bin")), "");
  EXPECT_EQ(partialFiles(dir_), std::vector<std::string>{});
}

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256Of(const std::string& bytes, const std::string& scratch) {
  test::writeFile(scratch, bytes);
  const Result<std::string> digest = sha256OfFile(scratch);
  ::unlink(scratch.c_str());
  return digest ? *digest : std::string();
}

// Every (now, total) the byte listener received, in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> gBytes;
// Kept apart from gPercents: a resumed download reports whole-file counts here, part included,
// which the interrupted-download test checks.
void recordBytes(std::uint64_t now, std::uint64_t total) { gBytes.emplace_back(now, total); }

// Resumable downloads of one file (kSize bytes of payload) from a server that
// honours ranges and misbehaves as each URL's query asks (testing/range_server.h).
class ResumableDownloadTest : public DownloadTest {
 protected:
  // The size of the served file, the 300000 that the refusal records name.
  static constexpr std::size_t kSize = 300000;

  void SetUp() override {
    DownloadTest::SetUp();
    // The base SetUp may have skipped (no server program), so IsSkipped is checked as well as
    // fatal failures.
    if (HasFatalFailure() || IsSkipped()) return;
    // www holds the file the range server serves; cache holds the download's file and its part.
    ASSERT_EQ(mkdir(path("www").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("cache").c_str(), 0700), 0);
    test::writeFile(path("www/f.bin"), payload(kSize));
    sha256_ = sha256Of(payload(kSize), path("scratch"));
    ASSERT_EQ(sha256_.size(), 64u);
    const std::string why = range_.start(dir_, path("www"));
    if (contains(why, "not installed")) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    gBytes.clear();
    setDownloadByteListener(recordBytes);
  }
  // The byte listener is removed and the range server stopped before the base fixture restores the
  // environment.
  void TearDown() override {
    setDownloadByteListener(nullptr);
    range_.stop();
    DownloadTest::TearDown();
  }

  // Quick to give up and to retry: a test never waits long.
  static RetryPolicy quickPolicy(int attempts = 6) {
    RetryPolicy policy;
    policy.stallWindow = std::chrono::seconds(1);
    policy.attempts = attempts;
    policy.firstBackoff = std::chrono::milliseconds(10);
    policy.connectTimeout = std::chrono::milliseconds(5000);
    return policy;
  }

  struct Run {
    Outcome outcome;
    DownloadStats stats;
    std::string out;
  };
  // An empty `sha256` means the served file's own digest. `served` selects another file in www,
  // while the download still expects kSize bytes into cache/f.bin.
  Run fetch(const std::string& query, const RetryPolicy& policy, const std::string& sha256 = "",
            const std::string& served = "f.bin") {
    Run run;
    ResumableDownload d{range_.url(served, query), file(), kSize, sha256.empty() ? sha256_ : sha256};
    testing::internal::CaptureStdout();
    run.outcome = downloadResumable(d, policy, &run.stats);
    run.out = testing::internal::GetCapturedStdout();
    return run;
  }

  // No file, and a part holding `bytes` (none when empty).
  void startWithPart(const std::string& bytes) {
    std::remove(file().c_str());
    std::remove(part().c_str());
    if (bytes.empty()) return;
    test::writeFile(part(), bytes);
    ASSERT_EQ(chmod(part().c_str(), 0600), 0);
  }

  // `record` with URL standing for the URL of `served` with `query`, and
  // PART for the part.
  std::string expand(std::string record, const std::string& query, const std::string& served = "f.bin") const {
    if (const std::size_t at = record.find("URL"); at != std::string::npos) {
      record.replace(at, 3, range_.url(served, query));
    }
    if (const std::size_t at = record.find("PART"); at != std::string::npos) record.replace(at, 4, part());
    return record;
  }

  std::string file() const { return path("cache/f.bin"); }
  // The part is the file's name plus ".part", the name downloadResumable uses.
  std::string part() const { return path("cache/f.bin.part"); }

  test::RangeServer range_;
  std::string sha256_;
};

// Whatever the server does short of refusing the file, the download ends
// with the whole file in place, no part left, and never much more fetched
// than the bytes a broken answer made useless.
TEST_F(ResumableDownloadTest, ArrivesWholeWhateverTheServerBreaks) {
  // Worked numbers. cut=70000 resumes at 70000, 140000, 210000 and 280000, and the fifth attempt
  // brings the last 20000, so kSize arrives in 5 attempts. A 123456-byte part needs 176544. A
  // stale part of 1000 bytes costs 299000 + 300000. Answers that ignore ranges cost 100000 +
  // 300000.
  const std::string good = payload(kSize);
  struct Case {
    const char* name;
    std::string query;
    std::string partBefore;      // what the part holds before the call
    std::uint64_t received;      // body bytes that arrived in all
    int attempts;
    std::vector<std::string> records;  // URL for the URL, PART for the part
  };
  // In the Content-Range case the shifted answer adds nothing to bytesReceived (100000 + kSize
  // over 3 attempts); its attempt only empties the part for the third.
  const std::vector<Case> cases = {
      {"whole at once", "", "", kSize, 1, {"[HttpDownloader] Downloading URL to "}},
      {"each answer cut", "cut=70000", "", kSize, 5,
       {"[HttpDownloader] Resuming URL at 70000 bytes\n", "[HttpDownloader] Resuming URL at 280000 bytes\n"}},
      {"each chunked answer cut", "cut=70000&chunked=1", "", kSize, 5,
       {"[HttpDownloader] Resuming URL at 280000 bytes\n"}},
      {"a part already there", "", good.substr(0, 123456), kSize - 123456, 1,
       {"[HttpDownloader] Resuming URL at 123456 bytes\n"}},
      {"a whole part: no request", "", good, 0, 0, {}},
      {"ranges ignored", "cut=100000&first=1&ranges=ignore", "", 100000 + kSize, 2,
       {"[HttpDownloader] The server sent URL whole instead of from byte 100000; starting again from 0\n"}},
      {"a Content-Range elsewhere", "cut=100000&first=1&shift=10", "", 100000 + kSize, 3,
       {"[HttpDownloader] The server answered URL from byte 100010 instead of byte 100000; the part is not "
        "continued\n",
        "[HttpDownloader] Starting the download of URL again from 0\n"}},
      {"a stale part", "", std::string(1000, 'x'), kSize - 1000 + kSize, 2,
       {"[HttpDownloader] The SHA-256 of PART is ", "[HttpDownloader] Starting the download of URL again from 0\n"}},
      {"a part longer than the file", "", good + "more", kSize, 1,
       {"[HttpDownloader] The partial download PART holds more than 300000 bytes; starting again from 0\n"}},
      {"silent after some bytes, twice", "cut=100000&stall=20&first=2", "", kSize, 3,
       {"[HttpDownloader] No byte arrived for URL in 1000 ms; the attempt ends\n",
        "[HttpDownloader] Attempt 1 of 6 for URL failed (no byte arrived in 1000 ms); trying again in 10 ms\n",
        "[HttpDownloader] Resuming URL at 200000 bytes\n"}},
  };
  // Every case must end with the whole file at 0600, no part left, and exactly the listed bytes
  // and attempts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startWithPart(c.partBefore);
    const Run run = fetch(c.query, quickPolicy());

    ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << run.out;
    EXPECT_EQ(readFile(file()), good);
    EXPECT_FALSE(test::exists(part()));
    EXPECT_EQ(test::modeOf(file()), 0600);
    EXPECT_EQ(run.stats.bytesReceived, c.received) << run.out;
    EXPECT_EQ(run.stats.attempts, c.attempts) << run.out;
    // The worst case here, 599000 bytes for the stale part, stays under twice the size.
    EXPECT_LT(run.stats.bytesReceived, 2 * kSize);
    for (const std::string& record : c.records) EXPECT_TRUE(contains(run.out, expand(record, c.query)));
    // The bar is printed only when an attempt ran; a part that already holds the whole file is
    // checked without a request.
    EXPECT_TRUE(contains(run.out, "100% [" + std::string(40, '=') + "]\r") || c.attempts == 0) << run.out;
  }
}

// A download cut by a server that then goes down fails, keeping what
// arrived; the next call asks only for the rest, and the progress goes on
// from where the part ended.
TEST_F(ResumableDownloadTest, AnInterruptedDownloadResumesOnTheNextCall) {
  // down_after=1 cuts the first answer at 120000 bytes, after which the server fails every
  // request. All 3 attempts fail with kIo, and the 120000 bytes stay in the 0600 part.
  const Run first = fetch("cut=120000&down_after=1", quickPolicy(3));
  EXPECT_FALSE(first.outcome.ok());
  EXPECT_EQ(first.outcome.kind(), ErrorKind::kIo);
  EXPECT_EQ(first.stats.attempts, 3);
  EXPECT_TRUE(contains(first.out, "[HttpDownloader] The download of " + range_.url("f.bin", "cut=120000&down_after=1") +
                                      " failed after 3 attempts; the 120000 bytes that arrived are kept for the "
                                      "next try\n"));
  EXPECT_FALSE(test::exists(file()));
  EXPECT_EQ(readFile(part()), payload(kSize).substr(0, 120000));
  EXPECT_EQ(test::modeOf(part()), 0600);

  gBytes.clear();
  // The second call uses a URL without a query but the same file and part, so it resumes from the
  // kept 120000 bytes with a single range request "bytes=120000-".
  const Run second = fetch("", quickPolicy());
  ASSERT_TRUE(second.outcome.ok()) << second.outcome.describe() << second.out;
  EXPECT_EQ(readFile(file()), payload(kSize));
  EXPECT_EQ(second.stats.resumedFrom, 120000u);
  EXPECT_EQ(second.stats.bytesReceived, kSize - 120000);
  // The two calls together fetched exactly kSize bytes, so no byte was fetched twice.
  EXPECT_EQ(first.stats.bytesReceived + second.stats.bytesReceived, kSize) << "no byte fetched twice";
  EXPECT_TRUE(contains(second.out, "[HttpDownloader] Resuming " + range_.url("f.bin") + " at 120000 bytes\n"));
  const std::vector<std::string> requests = range_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), "/f.bin bytes=120000-");
  ASSERT_FALSE(gBytes.empty());
  // The byte counts include the part already there, so the first report is at least 120000, every
  // total is kSize, and the last report is (kSize, kSize).
  EXPECT_GE(gBytes.front().first, 120000u);
  EXPECT_EQ(gBytes.back(), std::make_pair(std::uint64_t{kSize}, std::uint64_t{kSize}));
  for (const auto& [now, total] : gBytes) EXPECT_EQ(total, kSize);
}

// What the download refuses: more bytes than the file's size (announced or
// counted, fresh or resumed), a file whose digest is not the expected one
// twice over, a server that only fails, and a total deadline. A refusal for
// size is not retried and never leaves more than the size in the part.
TEST_F(ResumableDownloadTest, RefusalsKeepToTheSizeAndTheDigest) {
  const std::string good = payload(kSize);
  const std::string otherDigest = sha256Of("another file", path("scratch"));
  struct Case {
    const char* name;
    std::string query;
    std::string partBefore;
    std::string sha256;  // empty: the file's
    RetryPolicy policy;
    ErrorKind kind;
    std::size_t requests;
    bool partStays;
    std::string record;
    // Most cases fetch f.bin; only the shorter-file case names short.bin.
    const char* served = "f.bin";
  };
  test::writeFile(path("www/short.bin"), good.substr(0, 1000));
  // The 60-second stall window cannot end an attempt here, so only the 1500 ms total deadline
  // stops the silent answer.
  RetryPolicy deadline = quickPolicy();
  deadline.stallWindow = std::chrono::seconds(60);
  deadline.totalDeadline = std::chrono::milliseconds(1500);
  // Worked numbers. extra=10 announces 300010; in the resumed case the record still shows 300010,
  // counted over the whole file, part included. A wrong digest costs 2 requests (the first try and
  // the restart from 0) and leaves no part. The 2000-byte part against the 1000-byte short.bin
  // gets nothing beyond byte 2000; the part is emptied, and the second and last attempt's answer
  // ends short of the size.
  const std::vector<Case> cases = {
      {"a length beyond the size", "extra=10", "", "", quickPolicy(), ErrorKind::kTooLarge, 1, true,
       "[HttpDownloader] The server announces 300010 bytes for URL, more than the 300000 allowed; the download is "
       "refused\n"},
      {"a resumed length beyond the size", "extra=10", good.substr(0, 1000), "", quickPolicy(), ErrorKind::kTooLarge,
       1, true,
       "[HttpDownloader] The server announces 300010 bytes for URL, more than the 300000 allowed; the download is "
       "refused\n"},
      {"a chunked body beyond the size", "extra=10&chunked=1", "", "", quickPolicy(), ErrorKind::kTooLarge, 1, true,
       "[HttpDownloader] More than 300000 bytes arrived for URL; the download is refused\n"},
      {"a resumed chunked body beyond the size", "extra=1&chunked=1", good.substr(0, 5000), "", quickPolicy(),
       ErrorKind::kTooLarge, 1, true, "[HttpDownloader] More than 300000 bytes arrived for URL; the download is refused\n"},
      {"another digest", "", "", otherDigest, quickPolicy(), ErrorKind::kSignatureRefused, 2, false,
       "[HttpDownloader] The download of URL is refused: its digest is not the expected one\n"},
      {"another digest over a part", "", good.substr(0, 5000), otherDigest, quickPolicy(),
       ErrorKind::kSignatureRefused, 2, false,
       "[HttpDownloader] The download of URL is refused: its digest is not the expected one\n"},
      {"a server that only fails", "down_after=0", "", "", quickPolicy(3), ErrorKind::kIo, 3, true,
       "[HttpDownloader] The download of URL failed after 3 attempts; the 0 bytes that arrived are kept for the "
       "next try\n"},
      {"a part beyond the server's shorter file", "", good.substr(0, 2000), "", quickPolicy(2), ErrorKind::kIo, 2,
       true, "[HttpDownloader] The server has nothing beyond byte 2000 of URL; starting again from 0\n", "short.bin"},
      {"silence beyond the total deadline", "cut=1000&stall=20", "", "", deadline, ErrorKind::kIo, 1, true,
       "[HttpDownloader] The download of URL did not end within its deadline of 1500 ms; the 1000 bytes that "
       "arrived are kept for the next try\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startWithPart(c.partBefore);
    const std::size_t before = range_.requests().size();
    const Run run = fetch(c.query, c.policy, c.sha256, c.served);

    EXPECT_FALSE(run.outcome.ok()) << run.out;
    EXPECT_EQ(run.outcome.kind(), c.kind) << run.outcome.describe();
    EXPECT_EQ(range_.requests().size(), before + c.requests) << run.out;
    EXPECT_FALSE(test::exists(file()));
    EXPECT_EQ(test::exists(part()), c.partStays);
    // Whatever a refusal leaves holds no more than the size, and only the file's own leading
    // bytes.
    if (c.partStays) {
      const std::string kept = readFile(part());
      EXPECT_LE(kept.size(), kSize);
      EXPECT_EQ(kept, good.substr(0, kept.size())) << "only the file's own bytes";
    }
    EXPECT_TRUE(contains(run.out, expand(c.record, c.query, c.served)));
  }
}

// A part that is not this user's own private file, with no other name, is
// never followed, read or written: it is removed and the download starts
// from 0 in a fresh one. One that cannot be removed fails the download
// before any request.
TEST_F(ResumableDownloadTest, APartThatIsNotThisUsersOwnFileIsNeverUsed) {
  const std::string good = payload(kSize);
  // The bait is the file's own first 5000 bytes. If a planted part were resumed, resumedFrom would
  // be 5000; 0 and kSize received show it was removed, not used.
  const std::string bait = good.substr(0, 5000);
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string reason;
    bool works;
  };
  const std::vector<Case> cases = {
      {"a link to a file", [&] {
         test::writeFile(path("victim"), bait);
         ASSERT_EQ(symlink(path("victim").c_str(), part().c_str()), 0);
       }, "a link", true},
      {"a link to nowhere", [&] {
         ASSERT_EQ(symlink(path("nowhere").c_str(), part().c_str()), 0);
       }, "a link", true},
      {"another user's file", [&] {
         test::writeFile(part(), bait);
         ASSERT_EQ(chmod(part().c_str(), 0600), 0);
         ASSERT_EQ(chown(part().c_str(), 65534, 65534), 0);
         ASSERT_EQ(link(part().c_str(), path("victim").c_str()), 0);
       }, "owned by user 65534", true},
      {"open to others", [&] {
         test::writeFile(part(), bait);
         ASSERT_EQ(chmod(part().c_str(), 0666), 0);
       }, "open to other users", true},
      {"a second name", [&] {
         test::writeFile(path("victim"), bait);
         ASSERT_EQ(chmod(path("victim").c_str(), 0600), 0);
         ASSERT_EQ(link(path("victim").c_str(), part().c_str()), 0);
       }, "it has other names", true},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(part().c_str(), 0600), 0); },
       "not a regular file", true},
      {"a folder", [&] { ASSERT_EQ(mkdir(part().c_str(), 0700), 0); },
       "Is a directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can hand a file to another user, so this case is left out for other users.
    if (std::string(c.name) == "another user's file" && geteuid() != 0) continue;  // only root gives files away
    // Each case starts with an empty cache and no victim, so one case's plant cannot reach the
    // next.
    ASSERT_EQ(test::removeTree(path("cache")), "");
    ASSERT_EQ(mkdir(path("cache").c_str(), 0700), 0);
    std::remove(path("victim").c_str());
    c.plant();
    // An ASSERT inside the plant lambda returns only from the lambda, so a failed plant is caught
    // here.
    if (HasFatalFailure()) return;
    const std::size_t before = range_.requests().size();
    const Run run = fetch("", quickPolicy());

    // Every plant but the folder can be removed, and the download then succeeds from 0. The folder
    // cannot be removed as a file, so the call fails with kUnsupported before any request, giving
    // strerror's "Is a directory" as the reason.
    EXPECT_EQ(run.outcome.ok(), c.works) << run.outcome.describe() << run.out;
    if (c.works) {
      EXPECT_EQ(readFile(file()), good);
      EXPECT_EQ(run.stats.resumedFrom, 0u);
      EXPECT_EQ(run.stats.bytesReceived, kSize);
      EXPECT_TRUE(contains(run.out, "[HttpDownloader] The partial download " + part() + " is not used (" + c.reason +
                                        "); it is removed\n"));
    } else {
      EXPECT_EQ(run.outcome.kind(), ErrorKind::kUnsupported);
      EXPECT_EQ(range_.requests().size(), before);
      EXPECT_TRUE(contains(run.out, "[HttpDownloader] The partial download " + part() + " cannot be used (" +
                                        c.reason + ") and stays where it is\n"));
    }
    // The victim, reached through a link or a second name, must keep the bait, so the part's name
    // was never written through. No "nowhere" file shows a dangling link was not followed.
    if (test::exists(path("victim"))) {
      EXPECT_EQ(readFile(path("victim")), bait);
    }
    EXPECT_FALSE(test::exists(path("nowhere")));
  }
}

// Every second attempt goes without the environment's proxy, so that a dead
// proxy does not fail the download; the part carries over between them.
TEST_F(ResumableDownloadTest, ADeadProxyIsPassedOverByTheNextAttempt) {
  // The dead proxy fails the first attempt; the second goes without it and fetches the whole file,
  // so exactly 2 attempts.
  const int deadPort = test::freePort();
  ASSERT_GT(deadPort, 0);
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(deadPort)).c_str(), 1);
  const Run run = fetch("", quickPolicy());

  ASSERT_TRUE(run.outcome.ok()) << run.outcome.describe() << run.out;
  EXPECT_EQ(readFile(file()), payload(kSize));
  EXPECT_EQ(run.stats.attempts, 2);
  EXPECT_TRUE(contains(run.out, "[HttpDownloader] curl_easy_perform() failed: Couldn't connect to server\n"));
}

// The version file's byte cap is kMaxVersionFileBytes whatever maxDownloadBytes says, and its
// deadline comes from versionFileDeadlineSeconds; the archive takes maxDownloadBytes and
// downloadDeadlineSeconds.
TEST(DownloadLimitsTest, VersionFileAndArchiveLimitsFollowTheRunLimits) {
  RunLimits limits;
  limits.maxDownloadBytes = 5 * kMiB;
  limits.downloadDeadlineSeconds = 7;
  limits.versionFileDeadlineSeconds = 3;
  const DownloadLimits version = versionFileLimits(limits);
  EXPECT_EQ(version.maxBytes, kMaxVersionFileBytes);
  EXPECT_EQ(version.deadline, std::chrono::seconds(3));
  const DownloadLimits archive = archiveLimits(limits);
  EXPECT_EQ(archive.maxBytes, 5 * kMiB);
  EXPECT_EQ(archive.deadline, std::chrono::seconds(7));
}

// The placeholder is 18 characters, and any URL starting with all 18 is refused. Its first 17
// alone, an empty string and the other URLs listed are not, since the match is exact, case
// included.
TEST(UpdateUrlTest, PlaceholderIsRecognisedByItsFirst18Characters) {
  EXPECT_EQ(std::string(kPlaceholderUpdateUrl).size(), 18u);
  const struct {
    std::string url;
    bool invalid;
  } cases[] = {
      {kPlaceholderUpdateUrl, true},
      {std::string(kPlaceholderUpdateUrl) + "app/updates/", true},
      {std::string(kPlaceholderUpdateUrl, 17), false},
      {"", false},
      {"HTTP://0.0.0.0:80/", false},
      {"http://127.0.0.1:80/", false},
      {"https://updates.example/app/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isInvalidUpdateURL(c.url), c.invalid);
  }
}

}  // namespace
}  // namespace pellomar
