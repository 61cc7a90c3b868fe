/*
 * Checks the readers of the Params and Tail sections against byte images built here from
 * NUL-terminated fields and the markers that markers.h assembles. Each test compares what the
 * extractor reads with the first fault that a SectionCheck reports, often over every prefix of a
 * good section so that each place of a cut is tried. The scans print to standard output, so most
 * calls go through quietly, which keeps that output out of the test log and hands it back when a
 * test checks it. The last tests feed a MarkerWatch from the Params scan and check that the
 * resumed Tail scan agrees with a plain scan from byte 0.
 */
#include "data/wrapper_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/field_writer.h"
#include "data/markers.h"

namespace pellomar {
namespace {

// Every field in both sections is its text followed by one NUL byte; the sweeps below rely on this
// when they compute where each terminator stands.
std::string field(const std::string& text) { return text + std::string(1, '\0'); }

// The Params marker is assembled into a fixed buffer of kParamsMarkerLength bytes and copied out,
// so the string holds exactly the marker's bytes.
std::string paramsMarker() {
  std::uint8_t marker[kParamsMarkerLength];
  assembleParamsMarker(marker);
  return std::string(reinterpret_cast<const char*>(marker), kParamsMarkerLength);
}

// The returned pointer owns the Tail marker's bytes; they are copied before it is freed at the end
// of this function.
std::string tailMarker() {
  auto marker = allocAndInitMarker();
  return std::string(reinterpret_cast<const char*>(marker.get()), kTailMarkerLength);
}

std::unique_ptr<ByteStream> streamOf(const std::string& bytes) {
  return ByteStream::fromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Runs `read` with standard output captured (the scans log a record when a
// marker is missing, the field reader warns about overlong fields).
template <typename Read>
auto quietly(Read&& read, std::string* printed = nullptr) {
  // Capture must start before `read` runs and be collected after it, or the scans' log lines would
  // reach the real standard output.
  testing::internal::CaptureStdout();
  auto result = read();
  const std::string out = testing::internal::GetCapturedStdout();
  if (printed != nullptr) *printed = out;
  return result;
}

// These bytes precede every section, so a marker found after them has an offset of at least
// kImage.size(), which is 26 text bytes plus 300 filler bytes, 326 in all.
const std::string kImage = "the extractor's own image\x7f" + std::string(300, 'i');
const std::vector<std::pair<std::string, std::string>> kParams = {{"update_url", "http://h/"},
                                                                  {"jre_name", "demo-jre"}};

// The count field holds "2", the size of kParams, followed by name and value for each pair: five
// fields after the marker.
std::string paramsSection() {
  std::string bytes = paramsMarker() + field(std::to_string(kParams.size()));
  for (const auto& [name, value] : kParams) bytes += field(name) + field(value);
  return bytes;
}

// Eleven values in the order of StaticFields, so index i matches TailField i in the loops below.
const std::vector<std::string> kFields = {"Demo", "3", "17", "12", "500", "3082abcd", "1", "perm_user", "-s",
                                          "1.8", "http://updates.example/"};

std::string staticFields() {
  std::string bytes;
  for (const auto& f : kFields) bytes += field(f);
  return bytes;
}

TEST(ParamsSection, ReadsCountAndPairsAfterTheMarker) {
  const std::string bytes = kImage + paramsSection() + "after";
  auto stream = streamOf(bytes);
  SectionCheck check;
  // The tail watch is null here, so only the Params scan runs.
  Result<ParamsSection> section = quietly([&] { return readParamsSection(*stream, nullptr, &check); });
  ASSERT_TRUE(section) << section.status().describe();
  EXPECT_EQ(section->markerOffset, kImage.size());
  EXPECT_EQ(section->count, 2);
  EXPECT_EQ(section->params, kParams);
  EXPECT_FALSE(section->endedEarly);
  EXPECT_TRUE(check.firstFault.ok()) << check.firstFault.describe();
  // The count field plus two names and two values.
  EXPECT_EQ(check.wholeFields, 5u);
  // The trailing "after" is 5 bytes, so the reader must stop right after the last value's
  // terminator and not read ahead.
  EXPECT_EQ(stream->tell(), bytes.size() - 5);
}

TEST(ParamsSection, MissingMarkerIsNotFoundAndLogged) {
  auto stream = streamOf(kImage);
  std::string printed;
  Result<ParamsSection> section = quietly([&] { return readParamsSection(*stream, nullptr); }, &printed);
  ASSERT_FALSE(section);
  EXPECT_EQ(section.status().kind(), ErrorKind::kNotFound);
  EXPECT_NE(printed.find("Could not find marker: Params\n"), std::string::npos) << printed;
}

// Every prefix of a good section: no marker (not found), or the pairs the
// prefix holds, the last one cut where the prefix ends, and a truncation
// noted until the very last byte is there.
TEST(ParamsSection, TruncationSweep) {
  const std::string whole = kImage + paramsSection();
  const std::size_t fieldsStart = kImage.size() + kParamsMarkerLength;
  std::size_t lastWhole = 0;
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    SCOPED_TRACE(n);
    auto stream = streamOf(whole.substr(0, n));
    SectionCheck check;
    Result<ParamsSection> section = quietly([&] { return readParamsSection(*stream, nullptr, &check); });
    // Until the whole marker is present the scan cannot find it; once it is (n == fieldsStart),
    // the read succeeds even though no field follows.
    if (n < fieldsStart) {
      ASSERT_FALSE(section);
      EXPECT_EQ(section.status().kind(), ErrorKind::kNotFound);
      continue;
    }
    ASSERT_TRUE(section) << section.status().describe();
    EXPECT_LE(section->params.size(), kParams.size());
    for (std::size_t i = 0; i < section->params.size(); ++i) {
      // rfind(x, 0) == 0 holds only when x is a prefix of the expected text, so a cut value must
      // be the start of the right one.
      EXPECT_EQ(kParams[i].first.rfind(section->params[i].first, 0), 0u);
      EXPECT_EQ(kParams[i].second.rfind(section->params[i].second, 0), 0u);
    }
    // A longer prefix can never hold fewer whole fields.
    EXPECT_GE(check.wholeFields, lastWhole);
    lastWhole = check.wholeFields;
    // Only the full length is whole: even the prefix missing just the final NUL counts as
    // truncated.
    if (n == whole.size()) {
      EXPECT_TRUE(check.firstFault.ok()) << check.firstFault.describe();
      EXPECT_EQ(section->params, kParams);
    } else {
      EXPECT_EQ(check.firstFault.kind(), ErrorKind::kTruncated) << check.firstFault.describe();
    }
  }
  EXPECT_EQ(lastWhole, 5u);
}

TEST(ParamsSection, CountBeyondTheFileStopsAtItsEnd) {
  // 2000000000 fits an int32, yet only one pair follows; the reader must stop at the end of the
  // file rather than size anything by the count.
  auto stream = streamOf(paramsMarker() + field("2000000000") + field("only") + field("one"));
  SectionCheck check;
  Result<ParamsSection> section = quietly([&] { return readParamsSection(*stream, nullptr, &check); });
  ASSERT_TRUE(section);
  EXPECT_EQ(section->count, 2000000000);
  ASSERT_EQ(section->params.size(), 1u);
  EXPECT_EQ(section->params[0], std::make_pair(std::string("only"), std::string("one")));
  EXPECT_TRUE(section->endedEarly);
  EXPECT_EQ(check.firstFault.kind(), ErrorKind::kTruncated);
  EXPECT_EQ(check.firstFault.detail(), "the file ends after 1 of 2000000000 parameters");
}

TEST(ParamsSection, FaultsTheExtractorReadsOnPast) {
  struct Case {
    const char* name;
    std::string fields;
    ErrorKind kind;
    std::string detail;
    std::vector<std::pair<std::string, std::string>> params;  // what the extractor reads
  };
  // 1023 bytes, one more than the 1022 a name may hold.
  const std::string longName(1023, 'n');
  // A signed count converts to -1, so no pair is read; "1x" converts to 1, so one pair is read
  // though the count is faulted.
  const std::vector<Case> cases = {
      {"count with a sign", field("-1") + field("a") + field("b"), ErrorKind::kCorrupt,
       "the Params Count '-1' is not a decimal number", {}},
      {"count with a trailing letter", field("1x") + field("a") + field("b"), ErrorKind::kCorrupt,
       "the Params Count '1x' is not a decimal number", {{"a", "b"}}},
      // The rest of an overlong field is read as the next one.
      {"overlong name", field("1") + longName + "N" + field("") + field("v"), ErrorKind::kCorrupt,
       "the name of parameter 0 is longer than the 1022 bytes it may hold", {{longName, "N"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = streamOf(paramsMarker() + c.fields);
    SectionCheck check;
    Result<ParamsSection> section = quietly([&] { return readParamsSection(*stream, nullptr, &check); });
    ASSERT_TRUE(section);
    EXPECT_EQ(section->params, c.params);
    EXPECT_EQ(check.firstFault.kind(), c.kind);
    EXPECT_EQ(check.firstFault.detail(), c.detail);
  }
}

TEST(StaticFields, ReadsTheElevenFieldsAndStopsBeforeTheEntries) {
  // The two fields after the static ones stand for the first entry; together they are 2 + 7 = 9
  // bytes.
  const std::string bytes = kImage + tailMarker() + staticFields() + field("0") + field("lzma32");
  auto stream = streamOf(bytes);
  Result<std::uint64_t> at = quietly([&] { return findTailSection(*stream, nullptr); });
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, kImage.size() + kTailMarkerLength);
  SectionCheck check;
  Result<StaticFields> fields = readStaticFields(*stream, &check);
  ASSERT_TRUE(fields);
  // Goes through staticField for each TailField so that every enumerator is checked to map to its
  // own member; the label names a failing field.
  for (std::size_t i = 0; i < kTailFieldCount; ++i) {
    EXPECT_EQ(staticField(*fields, static_cast<TailField>(i)), kFields[i]) << kTailFields[i].label;
  }
  EXPECT_EQ(fields->appName, "Demo");
  EXPECT_EQ(fields->publicKeyHex, "3082abcd");
  EXPECT_EQ(fields->updateUrl, "http://updates.example/");
  EXPECT_TRUE(check.firstFault.ok());
  EXPECT_EQ(check.wholeFields, kTailFieldCount);
  // The 9 bytes of the entry fields are left unread.
  EXPECT_EQ(stream->tell(), bytes.size() - 9);
}

// Every prefix of the fields: what the extractor reads (the fields before the
// cut whole, the cut one as far as it goes, the rest empty), with the place of
// the cut named.
TEST(StaticFields, TruncationSweep) {
  const std::string whole = staticFields();
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    SCOPED_TRACE(n);
    auto stream = streamOf(whole.substr(0, n));
    SectionCheck check;
    Result<StaticFields> fields = readStaticFields(*stream, &check);
    ASSERT_TRUE(fields);
    // `start` is where field i begins; `end` is the position of its terminator, and the next field
    // begins one byte later.
    std::size_t start = 0;
    std::string expectedFault;
    for (std::size_t i = 0; i < kTailFieldCount; ++i) {
      const std::string& value = staticField(*fields, static_cast<TailField>(i));
      const std::size_t end = start + kFields[i].size();  // where its terminator stands
      const std::string label = std::string("the \"") + kTailFields[i].label + "\" field";
      // Only a prefix that reaches past the terminator holds the field whole.
      if (n > end) {
        EXPECT_EQ(value, kFields[i]);
      } else if (n > start) {
        EXPECT_EQ(value, kFields[i].substr(0, n - start));
        // Only the first cut is reported, so later fields cannot overwrite the message.
        if (expectedFault.empty()) expectedFault = "the file ends inside " + label;
      } else {
        EXPECT_EQ(value, "");
        if (expectedFault.empty()) expectedFault = "the file ends before " + label;
      }
      start = end + 1;
    }
    if (n == whole.size()) {
      EXPECT_TRUE(check.firstFault.ok()) << check.firstFault.describe();
    } else {
      EXPECT_EQ(check.firstFault.kind(), ErrorKind::kTruncated);
      EXPECT_EQ(check.firstFault.detail(), expectedFault);
    }
  }
}

TEST(StaticFields, OverlongFieldIsReadOnAsTheNextField) {
  std::string printed;
  // The first field is 1023 bytes long, followed by its NUL, then "5", "" and "7".
  auto stream = streamOf(field(std::string(1023, 'N')) + field("5") + field("") + field("7"));
  SectionCheck check;
  Result<StaticFields> fields = quietly([&] { return readStaticFields(*stream, &check); }, &printed);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->appName, std::string(1023, 'N'));
  // The NUL that ends the overlong text is read as a field of its own, which shifts every later
  // field by one.
  EXPECT_EQ(fields->appVersion, "");  // the overlong field's terminator
  EXPECT_EQ(fields->jreVersion, "5");
  EXPECT_EQ(check.firstFault.kind(), ErrorKind::kCorrupt);
  EXPECT_EQ(check.firstFault.detail(), "the \"App Name\" field is longer than the 1022 bytes it may hold");
  // The very first field is at fault, so none counts as whole.
  EXPECT_EQ(check.wholeFields, 0u);
  EXPECT_NE(printed.find("STRING TOO LONG"), std::string::npos);
}

TEST(WrapperSections, TailScanResumedFromTheParamsScanFindsTheSameMarker) {
  // The Params section first, a Params-like decoy in the tail's data, and the
  // Params section after the tail: each order gives the offset a plain scan
  // from byte 0 gives.
  const std::vector<std::string> wrappers = {
      kImage + paramsSection() + tailMarker() + staticFields(),
      kImage + tailMarker() + staticFields() + paramsSection(),
      kImage + tailMarker().substr(0, 100) + paramsSection() + tailMarker() + staticFields(),
  };
  for (const auto& bytes : wrappers) {
    SCOPED_TRACE(bytes.size());
    // A fresh watch for each wrapper: the Params scan leaves its state in it, and the Tail scan
    // resumes from that state.
    MarkerWatch watch(allocAndInitMarker(), kTailMarkerLength);
    auto first = streamOf(bytes);
    Result<ParamsSection> params = quietly([&] { return readParamsSection(*first, &watch); });
    ASSERT_TRUE(params);
    EXPECT_EQ(params->params, kParams);
    // Separate streams over the same bytes, since each scan starts from byte 0 of a new stream.
    auto resumed = streamOf(bytes);
    auto plain = streamOf(bytes);
    Result<std::uint64_t> a = quietly([&] { return findTailSection(*resumed, &watch); });
    Result<std::uint64_t> b = quietly([&] { return findTailSection(*plain, nullptr); });
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Both streams must stand just past the marker, so that the static fields read from the
    // resumed one are right.
    EXPECT_EQ(resumed->tell(), plain->tell());
    Result<StaticFields> fields = readStaticFields(*resumed);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->appName, "Demo");
  }
}

TEST(WrapperSections, MissingTailMarkerIsNotFoundAndLogged) {
  auto stream = streamOf(kImage + paramsSection());
  std::string printed;
  Result<std::uint64_t> at = quietly([&] { return findTailSection(*stream, nullptr); }, &printed);
  ASSERT_FALSE(at);
  EXPECT_EQ(at.status().kind(), ErrorKind::kNotFound);
  EXPECT_NE(printed.find("Could not find marker: Tail\n"), std::string::npos);
}

}  // namespace
}  // namespace pellomar
