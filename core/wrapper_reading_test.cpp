/*
 * Builds wrapper files in memory and reads them as a run does. Each file is some leading image
 * bytes, a Params section, optional further bytes and a Tail header followed by entry bytes.
 * readWrapper reads the Params section from one stream and then the Tail header from a second
 * stream over the same bytes, capturing the log. The cases check that dynamic parameters take
 * effect, and that the tail chooses the update URL, settles silence and imports the key. They also
 * check that the stream is left at the entries, that a missing marker is a failure, and what
 * launchRequestFor hands on.
 */
#include "core/wrapper_reading.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/hand_over.h"
#include "data/markers.h"
#include "data/wrapper_layout.h"

namespace pellomar {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Every section field is NUL-ended text, so "12" becomes the three bytes '1', '2', '\0'.
std::string field(const std::string& text) { return text + std::string(1, '\0'); }

// The marker, the pair count as decimal text, then each name and value as fields; {{"a","b"}}
// gives marker + "1\0a\0b\0".
std::string paramsSection(const Params& params) {
  std::uint8_t marker[kParamsMarkerLength];
  assembleParamsMarker(marker);
  std::string bytes(reinterpret_cast<const char*>(marker), kParamsMarkerLength);
  bytes += field(std::to_string(params.size()));
  for (const auto& [name, value] : params) bytes += field(name) + field(value);
  return bytes;
}

// The static fields of a wrapper with the given update URL, silent parameter
// and key field.
std::string tailSection(const std::string& updateUrl, const std::string& silentParameter = "",
                        const std::string& keyHex = "") {
  // The same Tail marker readParamsSection watches for during its own scan.
  auto marker = allocAndInitMarker();
  std::string bytes(reinterpret_cast<const char*>(marker.get()), kTailMarkerLength);
  // Eleven fields in their fixed order: the first is read back as appName, keyHex is sixth,
  // silentParameter ninth and updateUrl last.
  for (const std::string& f : {std::string("Demo"), std::string("3"), std::string(""), std::string("12"),
                               std::string("500"), keyHex, std::string("1"), std::string("perm_user"),
                               silentParameter, std::string(""), updateUrl}) {
    bytes += field(f);
  }
  // The bytes after the header let a test check where the stream was left.
  return bytes + "entries";
}

std::unique_ptr<ByteStream> streamOf(const std::string& bytes) {
  return ByteStream::fromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Bytes placed before the Params marker, so the scan must search past them.
const std::string kImage = "the extractor's own image\x7f" + std::string(300, 'i');

// Both sections read as a run reads them, its records captured.
struct Read {
  // Both start as failures, so a tail that is never read stays a failure.
  Result<WrapperParams> params = Outcome(ErrorKind::kIo, "not read");
  Result<WrapperTail> tail = Outcome(ErrorKind::kIo, "not read");
  std::string log;
};

Read readWrapper(const std::string& bytes, const std::vector<std::string>& userArgs = {}) {
  Read read;
  testing::internal::CaptureStdout();
  std::unique_ptr<ByteStream> first = streamOf(bytes);
  // The Params read fills in the tail watch that readTailHeader later consumes.
  read.params = readParamsSection(*first, false);
  // A fresh stream from byte 0, as the run opens its file again; the tail is read only when the
  // params were, since it needs their watch.
  if (read.params) read.tail = readTailHeader(streamOf(bytes), userArgs, *read.params);
  read.log = testing::internal::GetCapturedStdout();
  return read;
}

TEST(ReadParamsSection, EachDynamicParameterTakesEffect) {
  struct Case {
    const char* name;
    Params params;
    std::function<void(const WrapperParams&)> check;
  };
  // One character over the limit, so the name is ignored and jreName stays empty.
  const std::string longName(kMaxJreNameLength + 1, 'j');
  const Case cases[] = {
      {"update URL", {{"update_url", "http://dyn.example"}},
       [](const WrapperParams& p) { EXPECT_EQ(p.dynamicUpdateUrl, std::optional<std::string>("http://dyn.example")); }},
      {"autotest", {{"wrapper_autotest", ""}}, [](const WrapperParams& p) { EXPECT_TRUE(p.autotest); }},
      {"silent", {{"show_no_ui", "true"}}, [](const WrapperParams& p) { EXPECT_TRUE(p.silent); }},
      {"silent only for true", {{"show_no_ui", "yes"}}, [](const WrapperParams& p) { EXPECT_FALSE(p.silent); }},
      {"JRE name", {{kJreNameParam, "demo-jre"}}, [](const WrapperParams& p) { EXPECT_EQ(p.jreName, "demo-jre"); }},
      {"JRE name too long", {{kJreNameParam, longName}},
       [](const WrapperParams& p) { EXPECT_EQ(p.jreName, ""); }},
      {"splash picture", {{"splash_image", "aGVsbG8="}},
       [](const WrapperParams& p) {
         ASSERT_TRUE(p.splashImage);
         EXPECT_EQ(std::string(p.splashImage->begin(), p.splashImage->end()), "hello");
       }},
      {"splash picture not Base64", {{"splash_image", "not base64!"}},
       [](const WrapperParams& p) { EXPECT_FALSE(p.splashImage); }},
      {"limit", {{"max_download_mb", "5"}},
       [](const WrapperParams& p) { EXPECT_EQ(p.limits.maxDownloadBytes, 5u * 1024 * 1024); }},
      {"limit out of range keeps the default", {{"max_download_mb", "0"}},
       [](const WrapperParams& p) { EXPECT_EQ(p.limits.maxDownloadBytes, RunLimits{}.maxDownloadBytes); }},
      {"the last of a name counts", {{kJreNameParam, "first"}, {kJreNameParam, "second"}},
       [](const WrapperParams& p) { EXPECT_EQ(p.jreName, "second"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes between the sections keep the Tail header away from the end of the Params section.
    const Read read = readWrapper(kImage + paramsSection(c.params) + "more image" + tailSection("http://s/"));
    ASSERT_TRUE(read.params) << read.params.status().describe() << read.log;
    c.check(*read.params);
    EXPECT_TRUE(read.tail) << read.tail.status().describe();
  }
}

TEST(ReadTailHeader, ChoosesTheUpdateUrlSettlesSilenceAndImportsTheKey) {
  struct Case {
    const char* name;
    Params params;
    std::string updateUrl, silentParameter, keyHex;
    std::vector<std::string> userArgs;
    std::string chosen;
    bool silent;
    const rsa_key* archiveKey;  // what forArchives() must give; anything non-null but unusable stands for "a key"
  };
  const Case cases[] = {
      {"static URL", {{"update_url", "http://dyn/"}}, "http://s/", "", "", {}, "http://s/", false, nullptr},
      {"deferred URL", {{"update_url", "http://dyn/"}}, kDeferredUpdateUrl, "", "", {}, "http://dyn/", false, nullptr},
      {"deferred without a parameter", {}, kDeferredUpdateUrl, "", "", {}, "", false, nullptr},
      {"silent parameter given", {}, "http://s/", "-q", "", {"a", "-q"}, "http://s/", true, nullptr},
      {"silent parameter not given", {}, "http://s/", "-q", "", {"-qq"}, "http://s/", false, nullptr},
      {"silent by parameter", {{"show_no_ui", "true"}}, "http://s/", "", "", {}, "http://s/", true, nullptr},
      {"a key that does not import", {}, "http://s/", "", "3082abcd", {}, "http://s/", false, unusablePublicKey()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = readWrapper(kImage + paramsSection(c.params) + tailSection(c.updateUrl, c.silentParameter, c.keyHex),
                                  c.userArgs);
    ASSERT_TRUE(read.tail) << read.tail.status().describe() << read.log;
    const WrapperHeader& header = read.tail->header;
    EXPECT_EQ(header.fields.appName, "Demo");
    EXPECT_EQ(header.chosenUpdateUrl, c.chosen);
    EXPECT_EQ(header.silent, c.silent);
    EXPECT_EQ(header.key.forArchives(), c.archiveKey);
    // The stream is left right after the header, where the entries begin.
    std::string next(7, '\0');
    // Seven bytes read right after the header must be the entry bytes placed there.
    ASSERT_EQ(read.tail->stream->read(next.data(), next.size()), next.size());
    EXPECT_EQ(next, "entries");
  }
}

TEST(ReadWrapperSections, AWrapperWithoutItsSectionsIsAFailure) {
  const struct {
    const char* name;
    std::string bytes;
    bool paramsRead;
  } cases[] = {
      {"no Params marker", kImage + tailSection("http://s/"), false},
      {"no Tail marker", kImage + paramsSection({}) + "the rest", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = readWrapper(c.bytes);
    EXPECT_EQ(read.params.ok(), c.paramsRead) << read.log;
    EXPECT_FALSE(read.tail.ok()) << read.log;
  }
}

TEST(LaunchRequestFor, HandsOnTheChosenUpdateUrl) {
  struct Case {
    const char* name;
    std::string staticUrl;
    std::optional<std::string> dynamicUrl;
    std::string chosen;  // as the location phase ended it
    std::string handedStatic;
    std::optional<std::string> handedDynamic;
  };
  const Case cases[] = {
      {"static", "http://s", std::nullopt, "http://s/", "http://s/", std::nullopt},
      {"static beside a dynamic one", "http://s", "http://d", "http://s/", "http://s/", "http://d"},
      {"deferred", kDeferredUpdateUrl, "http://d", "http://d/", kDeferredUpdateUrl, "http://d/"},
      {"deferred to nothing", kDeferredUpdateUrl, std::nullopt, "", kDeferredUpdateUrl, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings s;
    s.invocation.userArgs = {"x"};
    s.invocation.absoluteExePath = "/home/u/demo.wrap";
    s.params.dynamicUpdateUrl = c.dynamicUrl;
    s.header.fields.updateUrl = c.staticUrl;
    s.where.master = "/home/u/.Pellomar/Pellomar-Demo";
    s.where.updateUrl = c.chosen;
    const LaunchRequest request = launchRequestFor(s, "Pellomar-Pellomar-3-complete", "jre");
    EXPECT_EQ(request.staticUpdateUrl, c.handedStatic);
    EXPECT_EQ(request.dynamicUpdateUrl, c.handedDynamic);
    EXPECT_EQ(request.master, s.where.master);
    EXPECT_EQ(request.userArgs, s.invocation.userArgs);
    EXPECT_EQ(request.absoluteExePath, s.invocation.absoluteExePath);
    // The request points at the settings' own start-up buffer, compared by address.
    EXPECT_EQ(request.startupProps, &s.params.startupProps);
  }
}

}  // namespace
}  // namespace pellomar
