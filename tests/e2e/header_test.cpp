// Wrappers built with pellomar-wrap, run as a user runs them: what the
// extractor reads from its own sections and how it reports it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/byte_stream.h"
#include "data/field_writer.h"
#include "data/markers.h"
#include "tests/e2e/harness.h"

namespace pellomar::e2e {
namespace {


// The wrappers here embed no updater: after the header the run finds nothing
// installed and, being only a launcher, ends with status 1.
constexpr const char* kLauncherOnlyEnd = "[Extractor] Unable to run (we are just a launcher)\n";

class HeaderTest : public E2eTest {};

TEST_F(HeaderTest, LogsParametersAndTheTailHeader) {
  const std::string wrapper = path("app.wrap");
  buildWrapper(wrapper, {"--app-name", "Demo", "--java-version", "1.8", "--update-url", "http://127.0.0.1/u",
                         "--param", "colour=blue", "--param", "empty="});
  ProcessResult r = runWrapper(wrapper);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, kLauncherOnlyEnd)) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.rfind("Extracting wrapper tail...\n", 0), 0u) << out;
  EXPECT_TRUE(contains(out, "+0        [Extractor] The absolute wrapper path is " + wrapper + "\n")) << out;
  EXPECT_TRUE(contains(out, "] [Extractor] Found Params marker. Extracting now...\n") ||
              contains(out, "[Extractor] Found Params marker. Extracting now...\n"));
  EXPECT_TRUE(contains(out, "+++ Processing 2 dynamic properties\n"));
  EXPECT_TRUE(contains(out, "[DynProps] Dynamic Param 0: colour=[blue]\n"));
  EXPECT_TRUE(contains(out, "[DynProps] Dynamic Param 1: empty=[]\n"));
  EXPECT_TRUE(contains(out, "--- End: Processing dynamic properties\n"));
  EXPECT_TRUE(contains(out, "+++ Start: Extracting wrapper tail\n"));
  EXPECT_TRUE(contains(out, "[Extractor] Found tail marker\n"));
  EXPECT_TRUE(contains(out, "[Extractor] Required Java version 1.8\n"));
  EXPECT_TRUE(contains(out, "[Extractor] Will use Static Update URL: http://127.0.0.1/u\n"));
  EXPECT_TRUE(contains(out, "[Extractor] Is silent install is 0\n"));
  EXPECT_TRUE(contains(out, "[Extractor] Public key length 0 (no public key)\n"));
  EXPECT_FALSE(contains(out, "elevated run"));
  // Every log record carries the timing prefix: a plus sign, a number
  // left-aligned in eight columns and a blank. The splash prints plain
  // console lines of its own.
  const std::size_t splashLines = countOf(out, "\n[Splash]");
  EXPECT_EQ(countOf(out, "\n+"), countOf(out, "\n") - 1 - countOf(out, "\n\n") - splashLines);
}

TEST_F(HeaderTest, LongValuesAreLoggedCut) {
  const std::string v100(100, 'a'), v101(101, 'b'), img99(99, 'Q'), img100(100, 'R');
  const std::string wrapper = path("app.wrap");
  buildWrapper(wrapper, {"--app-name", "Demo", "--param", "p100=" + v100, "--param", "p101=" + v101,
                         "--param", "splash_image=" + img99});
  ProcessResult r = runWrapper(wrapper);
  EXPECT_TRUE(contains(r.output, "Dynamic Param 0: p100=[" + v100 + "]\n"));
  EXPECT_TRUE(contains(r.output, "Dynamic Param 1: p101=[" + v101.substr(0, 99) + "...]\n"));
  EXPECT_TRUE(contains(r.output, "[DynProps] Splash Image is " + img99 + "\n"));
  // 99 characters are not a valid Base64 length: the image is dropped, clearly.
  EXPECT_TRUE(contains(r.output, "[DynProps] Base64 decoding image...\n"));
  EXPECT_TRUE(contains(r.output, "[DynProps] Splash image is not valid Base64 text; it is ignored\n"));

  buildWrapper(wrapper, {"--app-name", "Demo", "--param", "splash_image=" + img100});
  r = runWrapper(wrapper);
  EXPECT_TRUE(contains(r.output, "[DynProps] Splash Image is " + img100.substr(0, 99) + "...\n"));
  EXPECT_TRUE(contains(r.output, "[DynProps] Decode complete\n")) << r.output;
}

// A password in an update URL reaches neither the console nor the log file,
// not even when the record cuts the value before the '@'.
TEST_F(HeaderTest, PasswordsInUpdateUrlsAreMaskedInEveryRecord) {
  const std::string longSecret = "s3cret" + std::string(120, 'x');
  const std::string wrapper = path("app.wrap");
  buildWrapper(wrapper, {"--app-name", "Demo", "--update-url", "http://vendor:hunter2@127.0.0.1:9/updates",
                         "--param", "update_url=http://vendor:" + longSecret + "@127.0.0.1:9/dyn"});
  ProcessResult r = runWrapper(wrapper);
  EXPECT_TRUE(contains(r.output, "Will use Static Update URL: http://vendor:****@127.0.0.1:9/updates\n")) << r.output;
  std::string logs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home())) {
    if (entry.is_regular_file() && contains(entry.path().string(), "/logs/")) logs += readFile(entry.path().string());
  }
  EXPECT_FALSE(logs.empty());
  for (const std::string& text : {r.output, logs}) {
    EXPECT_FALSE(contains(text, "hunter2")) << text;
    EXPECT_FALSE(contains(text, "s3cret")) << text;
  }
}

TEST_F(HeaderTest, SilentFlagFromShowNoUiOrTheSilentArgument) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> userArgs;
    int silent;
  };
  const std::vector<Case> cases = {
      {"show_no_ui true", {"--param", "show_no_ui=true"}, {}, 1},
      {"show_no_ui TRUE", {"--param", "show_no_ui=TRUE"}, {}, 0},
      {"show_no_ui 1", {"--param", "show_no_ui=1"}, {}, 0},
      {"silent argument", {"--silent-parameter", "-silent"}, {"-x", "-silent"}, 1},
      {"silent argument other case", {"--silent-parameter", "-silent"}, {"-x", "-SILENT"}, 0},
      {"no silent parameter", {}, {"-silent"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wrapper = path("silent.wrap");
    std::vector<std::string> options = {"--app-name", "Demo"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    buildWrapper(wrapper, options);
    ProcessResult r = runWrapper(wrapper, c.userArgs);
    EXPECT_TRUE(contains(r.output, kLauncherOnlyEnd));
    EXPECT_TRUE(contains(r.output, "[Extractor] Is silent install is " + std::to_string(c.silent) + "\n"))
        << r.output;
  }
}

TEST_F(HeaderTest, UpdateUrlChoice) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"deferred to the parameter", {"--update-url", "D", "--param", "update_url=http://h/dyn"},
       "[Extractor] Will use Dynamic Update URL: http://h/dyn\n"},
      {"last parameter wins",
       {"--update-url", "D", "--param", "update_url=http://a/", "--param", "update_url=http://b/"},
       "[Extractor] Will use Dynamic Update URL: http://b/\n"},
      {"deferred without a parameter", {"--update-url", "D"}, "[Extractor] Will use Dynamic Update URL: \n"},
      {"static", {"--update-url", "http://s/", "--param", "update_url=http://h/dyn"},
       "[Extractor] Will use Static Update URL: http://s/\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wrapper = path("url.wrap");
    std::vector<std::string> options = {"--app-name", "Demo"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    buildWrapper(wrapper, options);
    ProcessResult r = runWrapper(wrapper);
    EXPECT_TRUE(contains(r.output, c.expected)) << r.output;
  }
}

TEST_F(HeaderTest, PrepareOnlyArgumentIsLoggedAfterTheParameters) {
  const std::string wrapper = path("app.wrap");
  buildWrapper(wrapper, {"--app-name", "Demo", "--silent-parameter", "PMPREPARE_FOR_LAUNCH_ONLY"});
  ProcessResult r = runWrapper(wrapper, {"a", "PMPREPARE_FOR_LAUNCH_ONLY"});
  EXPECT_TRUE(contains(r.output, kLauncherOnlyEnd));
  std::size_t line = r.output.find(
      "[Extractor] This is an elevated run purely to prepare an installation. Will not show UI or "
      "launch an app\n");
  ASSERT_NE(line, std::string::npos) << r.output;
  EXPECT_GT(line, r.output.find("--- End: Processing dynamic properties"));
  EXPECT_LT(line, r.output.find("+++ Start: Extracting wrapper tail"));
  // The argument stays a user argument: it matches the silent parameter.
  EXPECT_TRUE(contains(r.output, "[Extractor] Is silent install is 1\n"));

  r = runWrapper(wrapper, {"PMPREPARE_FOR_LAUNCH_ONLY", "last"});
  EXPECT_FALSE(contains(r.output, "elevated run"));
}

TEST_F(HeaderTest, ParamsAfterTailReadTheSame) {
  const std::string first = path("first.wrap"), after = path("after.wrap");
  const std::vector<std::string> options = {"--app-name", "Demo", "--update-url", "D",
                                            "--param", "update_url=http://h/", "--param", "x=y"};
  buildWrapper(first, options);
  std::vector<std::string> afterOptions = options;
  afterOptions.push_back("--params-after-tail");
  buildWrapper(after, afterOptions);
  ProcessResult a = runWrapper(first), b = runWrapper(after);
  EXPECT_EQ(a.status, b.status);
  auto strip = [](std::string s) {
    // Drop the timing numbers and the wrapper's own name.
    std::string out;
    for (std::size_t pos = 0; pos < s.size();) {
      std::size_t end = s.find('\n', pos);
      std::string line = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (line.size() >= 10 && line[0] == '+') line = line.substr(10);
      if (!contains(line, ".wrap")) out += line + "\n";
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    return out;
  };
  // The header reads the same; what follows differs only because the first
  // run created the master folder.
  auto header = [](const std::string& out) { return out.substr(0, out.find("Permanent install")); };
  EXPECT_EQ(strip(header(a.output)), strip(header(b.output)));
  EXPECT_TRUE(contains(b.output, "Will use Dynamic Update URL: http://h/\n"));
}

TEST_F(HeaderTest, MissingSectionsAndUnreadableFileExitWithOne) {
  // The bare extractor carries no sections at all.
  ProcessResult bare = runProcess({extractorPath()});
  EXPECT_EQ(bare.status, 1);
  EXPECT_TRUE(contains(bare.output, "Could not find marker: Params\n")) << bare.output;

  // Params present, Tail cut away.
  const std::string wrapper = path("app.wrap");
  buildWrapper(wrapper, {"--app-name", "Demo", "--params-after-tail"});
  std::string bytes = readFile(wrapper);
  auto stream = ByteStream::open(wrapper);
  auto tail = allocAndInitMarker();
  std::int64_t afterTail = scanToMarker(*stream, tail.get(), kTailMarkerLength, "Tail");
  ASSERT_GT(afterTail, 0);
  std::string paramsOnly = bytes.substr(0, static_cast<std::size_t>(afterTail) - kTailMarkerLength) +
                           bytes.substr(static_cast<std::size_t>(afterTail));
  // Remove the marker itself so only the Params section remains.
  writeFile(wrapper, paramsOnly);
  chmod(wrapper.c_str(), 0755);
  ProcessResult noTail = runWrapper(wrapper);
  EXPECT_EQ(noTail.status, 1);
  EXPECT_TRUE(contains(noTail.output, "Found Params marker"));
  EXPECT_TRUE(contains(noTail.output, "Could not find marker: Tail\n")) << noTail.output;

  // The program name does not name a readable file: the run reads its own
  // file all the same, here the bare extractor, which has no sections.
  ProcessResult gone = runProcess({path("no-such-wrapper")}, dir_, extractorPath());
  EXPECT_EQ(gone.status, 1);
  EXPECT_TRUE(contains(gone.output, "Could not find marker: Params\n")) << gone.output;
  EXPECT_FALSE(contains(gone.output, "couldn't open file")) << gone.output;
}

// Started by a bare name from PATH, in a folder that holds another file of the
// same name (here another vendor's wrapper), the run reads its own file.
TEST_F(HeaderTest, WrapperStartedFromPathReadsItsOwnFile) {
  std::filesystem::create_directories(path("bin"));
  buildWrapper(path("bin/installer"), {"--app-name", "Ours"});
  std::filesystem::create_directories(path("elsewhere"));
  buildWrapper(path("elsewhere/installer"), {"--app-name", "Theirs"});
  RunOptions options = wrapperOptions();
  options.workDir = path("elsewhere");
  options.env.push_back("PATH=" + path("bin") + ":/usr/bin:/bin");
  options.program = path("bin/installer");
  ProcessResult r = runProgram({"installer"}, options);
  EXPECT_TRUE(contains(r.output, "Pellomar-Ours")) << r.output;
  EXPECT_FALSE(contains(r.output, "Theirs")) << r.output;
  // The path handed on to java is its own file's as well.
  char real[4096];
  ASSERT_NE(realpath(path("bin/installer").c_str(), real), nullptr);
  EXPECT_TRUE(contains(r.output, "[Extractor] The absolute wrapper path is " + std::string(real) + "\n")) << r.output;
}

TEST_F(HeaderTest, RelativeProgramNameResolvesAgainstTheWorkingFolder) {
  buildWrapper(path("app.wrap"), {"--app-name", "Demo"});
  ProcessResult r = runProcess({"./app.wrap"}, dir_, path("app.wrap"), dir_ + "/passwd");
  EXPECT_TRUE(contains(r.output, kLauncherOnlyEnd)) << r.output;
  char real[4096];
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  EXPECT_TRUE(contains(r.output, "[Extractor] The absolute wrapper path is " + std::string(real) +
                                      "/./app.wrap\n"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "[Extractor] The executable name is ./app.wrap\n"));
}

TEST_F(HeaderTest, PublicKeyHexIsDecoded) {
  buildWrapper(path("app.wrap"), {"--app-name", "Demo", "--public-key-hex", "30820122abcd"});
  ProcessResult r = runWrapper(path("app.wrap"));
  EXPECT_TRUE(contains(r.output, "[Extractor] Processed public key of length 6\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "[Extractor] Public Key: 00000000\n"));
}

// Sections written by hand, past what the build tool allows.
class CraftedHeaderTest : public E2eTest {
 protected:
  std::string craft(const std::vector<std::string>& params, const std::vector<std::string>& tailFields,
                    const std::string& count = "") {
    std::vector<std::uint8_t> bytes;
    std::uint8_t pm[kParamsMarkerLength];
    assembleParamsMarker(pm);
    bytes.insert(bytes.end(), pm, pm + kParamsMarkerLength);
    appendRawField(bytes, count.empty() ? std::to_string(params.size() / 2) : count);
    for (const auto& p : params) appendRawField(bytes, p);
    auto tm = allocAndInitMarker();
    bytes.insert(bytes.end(), tm.get(), tm.get() + kTailMarkerLength);
    for (const auto& f : tailFields) appendRawField(bytes, f);
    const std::string wrapper = path("crafted.wrap");
    writeFile(wrapper, readFile(extractorPath()) + std::string(bytes.begin(), bytes.end()));
    chmod(wrapper.c_str(), 0755);
    return wrapper;
  }
};

TEST_F(CraftedHeaderTest, OverlongFieldIsCutAndTheRunGoesOn) {
  std::string wrapper = craft({}, {std::string(1023, 'N'), "5", "", "7"});
  ProcessResult r = runWrapper(wrapper);
  // The cut field's rest is read as the next field; the run goes on past the
  // header and ends where the tail has no entries.
  EXPECT_TRUE(contains(r.output, "[Extractor] Shared dir is")) << r.output.substr(0, 3000);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.output, "***WARNING - STRING TOO LONG FOR ALLOC 1023>1024! (READSTRING)"));
}

TEST_F(CraftedHeaderTest, CountBeyondTheFileStopsAtItsEnd) {
  // Params after nothing: the Tail comes first in the file, so the Params
  // section is the last thing in it.
  std::vector<std::uint8_t> bytes;
  auto tm = allocAndInitMarker();
  bytes.insert(bytes.end(), tm.get(), tm.get() + kTailMarkerLength);
  for (int i = 0; i < 11; ++i) appendRawField(bytes, i == 0 ? "Demo" : "");
  std::uint8_t pm[kParamsMarkerLength];
  assembleParamsMarker(pm);
  bytes.insert(bytes.end(), pm, pm + kParamsMarkerLength);
  appendRawField(bytes, "2000000000");
  appendRawField(bytes, "only");
  appendRawField(bytes, "one");
  const std::string wrapper = path("count.wrap");
  writeFile(wrapper, readFile(extractorPath()) + std::string(bytes.begin(), bytes.end()));
  chmod(wrapper.c_str(), 0755);
  ProcessResult r = runWrapper(wrapper);
  EXPECT_TRUE(contains(r.output, "Dynamic Param 0: only=[one]\n"));
  EXPECT_TRUE(contains(r.output, "[DynProps] The Params section ends after 1 of 2000000000 dynamic properties\n"))
      << r.output;
  EXPECT_LT(r.output.size(), 20000u);
}

TEST_F(CraftedHeaderTest, TruncationSweepEndsCleanly) {
  // Every cut through both sections ends with status 1 and a clear record (a
  // marker is gone, or the header is short and the tail holds no entries),
  // never with a crash.
  std::string full = readFile(craft({"update_url", "http://h/", "splash_image", "TWFu"},
                                    {"Demo", "1", "", "2", "500", "", "1", "perm_user", "-s", "1.8", "D"}));
  const std::size_t stubSize = readFile(extractorPath()).size();
  // Where each section's fields begin in the whole wrapper.
  std::uint8_t pm[kParamsMarkerLength];
  assembleParamsMarker(pm);
  auto tm = allocAndInitMarker();
  testing::internal::CaptureStdout();
  auto s1 = ByteStream::open(path("crafted.wrap"));
  auto s2 = ByteStream::open(path("crafted.wrap"));
  const auto paramsEnd = static_cast<std::size_t>(scanToMarker(*s1, pm, kParamsMarkerLength, "Params"));
  const auto tailEnd = static_cast<std::size_t>(scanToMarker(*s2, tm.get(), kTailMarkerLength, "Tail"));
  testing::internal::GetCapturedStdout();
  const std::string wrapper = path("cut.wrap");
  for (std::size_t n = full.size(); n + 1 > stubSize; --n) {
    SCOPED_TRACE(n);
    writeFile(wrapper, full.substr(0, n));
    chmod(wrapper.c_str(), 0755);
    ProcessResult r = runWrapper(wrapper);
    ASSERT_EQ(r.status, 1) << r.output;
    if (n < paramsEnd || n < tailEnd) {
      ASSERT_TRUE(contains(r.output, "Could not find marker"));
    }
  }
}

TEST(BuiltImages, HoldNeitherMarker) {
  // A marker inside the extractor's own image would be found instead of the
  // section behind it.
  for (const std::string& binary : {extractorPath()}) {
    SCOPED_TRACE(binary);
    std::uint8_t pm[kParamsMarkerLength];
    assembleParamsMarker(pm);
    auto tm = allocAndInitMarker();
    auto a = ByteStream::open(binary);
    auto b = ByteStream::open(binary);
    ASSERT_TRUE(a && b);
    testing::internal::CaptureStdout();
    EXPECT_EQ(scanToMarker(*a, pm, kParamsMarkerLength, "Params"), -1);
    EXPECT_EQ(scanToMarker(*b, tm.get(), kTailMarkerLength, "Tail"), -1);
    testing::internal::GetCapturedStdout();
  }
}

TEST_F(HeaderTest, BuildToolRefusesWhatWouldNotReadBack) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  writeFile(path("nul.bin"), std::string("a\0b", 3));
  const std::vector<Case> cases = {
      {"field over capacity", {"--app-name", std::string(1023, 'x')}, 1, "\"App Name\" field is longer than 1022 bytes"},
      {"value with NUL", {"--app-name", "D", "--param-file", "v=" + path("nul.bin")}, 1, "contains a NUL byte"},
      {"unknown option", {"--app-name", "D", "--bogus"}, 2, "unknown option '--bogus'"},
      {"no app name", {}, 2, "--app-name is required"},
      {"stub is already a wrapper", {"--app-name", "D", "--stub", path("good.wrap")}, 1, "already holds a section marker"},
  };
  buildWrapper(path("good.wrap"), {"--app-name", "Demo"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {wrapToolPath(), "build", "-o", path("out.wrap")};
    if (c.name != std::string("stub is already a wrapper")) {
      args.push_back("--stub");
      args.push_back(extractorPath());
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = runProcess(args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_TRUE(contains(r.output, c.message)) << r.output;
    EXPECT_NE(access(path("out.wrap").c_str(), F_OK), 0);
  }
  EXPECT_EQ(runProcess({wrapToolPath(), "--help"}).status, 0);
}

}  // namespace
}  // namespace pellomar::e2e
