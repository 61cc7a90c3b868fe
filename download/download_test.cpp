// Downloads against a real HTTP server and a real proxy on 127.0.0.1, both
// started by the fixture for each test.
#include "download/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "download/update_url.h"
#include "testing/files.h"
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

// Every percentage the listener received, in order. Written on the download
// thread, read after downloadFile has joined it.
std::vector<int> gPercents;
void recordPercent(int percent) { gPercents.push_back(percent); }

// What one download returned and printed.
struct DownloadRun {
  bool worked = false;
  std::string out;
  std::string err;
};

// Proxy settings libcurl reads from the environment; the tests set their own.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class DownloadTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : kProxyVariables) {
      if (const char* value = std::getenv(name)) savedEnvironment_[name] = value;
      unsetenv(name);
    }
    gPercents.clear();
    setDownloadProgressListener(recordPercent);

    const std::string why = server_.start(dir_);
    if (contains(why, "not installed")) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
  }

  void TearDown() override {
    setDownloadProgressListener(nullptr);
    proxy_.stop();
    server_.stop();
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : savedEnvironment_) setenv(name.c_str(), value.c_str(), 1);
    TempDirTest::TearDown();
  }

  DownloadRun download(const std::string& url, const std::string& localPath) {
    DownloadRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.worked = downloadFile(url, localPath).ok();
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
  }

  // Starts tinyproxy serving only `allow`; skips the test without tinyproxy.
  bool startProxy(const std::string& allow) {
    const std::string why = proxy_.start(dir_, allow);
    if (contains(why, "not installed")) {
      skipReason_ = why;
      return false;
    }
    EXPECT_EQ(why, "");
    return why.empty();
  }

  HttpServer server_;
  Proxy proxy_;
  std::string skipReason_;
  std::map<std::string, std::string> savedEnvironment_;
};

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
  std::size_t from = 0;
  for (const std::string& step : expectedSteps) {
    const std::size_t at = run.out.find(step, from);
    ASSERT_NE(at, std::string::npos) << "missing in order: " << step << "\nin:\n" << run.out;
    from = at + step.size();
  }
  EXPECT_FALSE(contains(run.out, "Retrying"));

  ASSERT_FALSE(gPercents.empty());
  EXPECT_EQ(gPercents.back(), 100);
  for (std::size_t i = 0; i < gPercents.size(); ++i) {
    EXPECT_GE(gPercents[i], 0);
    EXPECT_LE(gPercents[i], 100);
    if (i > 0) {
      EXPECT_GE(gPercents[i], gPercents[i - 1]);
    }
  }
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/file/300000 -"});
}

TEST_F(DownloadTest, BodyWithoutLengthIsSavedWithoutProgress) {
  const DownloadRun run = download(server_.url("/chunked/100000"), path("out.bin"));

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_EQ(readFile(path("out.bin")), payload(100000));
  EXPECT_FALSE(contains(run.out, "% ["));
  EXPECT_TRUE(gPercents.empty());
}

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
  test::writeFile(path("root-only"), "keep");
  ASSERT_EQ(symlink(path("root-only").c_str(), path("out.bin").c_str()), 0);
  const DownloadRun run = download(server_.url("/file/1000"), path("out.bin"));

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_EQ(readFile(path("root-only")), "keep");
  EXPECT_FALSE(test::isLink(path("out.bin")));
  EXPECT_EQ(readFile(path("out.bin")), payload(1000));
  EXPECT_EQ(test::modeOf(path("out.bin")), 0644);
  for (const std::string& name : test::listNames(dir_)) EXPECT_FALSE(contains(name, ".download-")) << name;
}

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
  struct Case {
    const char* what;
    std::string request;
    bool works;
  };
  const std::vector<Case> cases = {{"whole", "/file/1000", true}, {"error status", "/status/404", false}};
  for (const mode_t mask : {0000u, 0022u, 0077u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", umask " + std::to_string(mask));
      const std::string target = path("out-" + std::to_string(mask) + "-" + c.what);
      const mode_t previous = umask(mask);
      const DownloadRun run = download(server_.url(c.request), target);
      umask(previous);
      EXPECT_EQ(run.worked, c.works) << run.out;
      if (c.works || std::filesystem::exists(target)) {
        EXPECT_EQ(test::modeOf(target), 0644);
      }
    }
  }
}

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
  const int deadPort = test::freePort();
  ASSERT_GT(deadPort, 0);
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(deadPort)).c_str(), 1);
  const DownloadRun run = download(server_.url("/file/20000"), path("out.bin"));

  ASSERT_TRUE(run.worked) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "[HttpDownloader] curl_easy_perform() failed: Couldn't connect to server\n"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "[HttpDownloader] Initial download failed. Retrying...\n"));
  EXPECT_EQ(readFile(path("out.bin")), payload(20000));
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/file/20000 -"});
}

TEST_F(DownloadTest, WorkingProxyCarriesTheFirstAttempt) {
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

TEST_F(DownloadTest, VersionFileIsFetchedIntoTheFolder) {
  testing::internal::CaptureStdout();
  downloadVersionFile(dir_, server_.url("/updates/"), "jre17");
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(readFile(path("Pellomar-jre17-version.txt")), "123\n");
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/updates/Pellomar-jre17-version.txt -"});
}

TEST_F(DownloadTest, VersionFileOfThePlaceholderUrlIsSkipped) {
  testing::internal::CaptureStdout();
  downloadVersionFile(dir_, std::string(kPlaceholderUpdateUrl) + "more/", "jre17");
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(contains(out, " [Extractor] Invalid Update URL. Skipping...\n")) << out;
  EXPECT_FALSE(contains(out, "[HttpDownloader]"));
  EXPECT_FALSE(std::filesystem::exists(path("Pellomar-jre17-version.txt")));
}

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
