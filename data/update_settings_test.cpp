// The updater's settings file: written and read back, every prefix of a good
// file and every malformed one refused with its kind.
#include "data/update_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

using UpdateSettingsTest = test::TempDirTest;

// Valid settings shared by the tests; the key holds hex digits only.
const UpdateSettings kGood{"30820122300d06092a864886f70d01", "https://updates.example/app/", "Demo App"};

TEST_F(UpdateSettingsTest, WrittenAndReadBack) {
  const std::vector<UpdateSettings> cases = {
      kGood,
      {"", "https://updates.example/", "App"},  // an unsigned wrapper's
      {"ABCDEF0123", "", ""},
      {std::string(4096, 'a'), std::string(2000, 'u'), "x=y"},
  };
  // Every case writes the same path, replacing the previous file.
  for (const UpdateSettings& settings : cases) {
    SCOPED_TRACE(settings.appName);
    const std::string file = path(kUpdateSettingsFileName);
    ASSERT_TRUE(writeUpdateSettings(file, settings));
    // The written file has mode 0644.
    EXPECT_EQ(test::modeOf(file), 0644);
    const Result<UpdateSettings> back = readUpdateSettings(file);
    ASSERT_TRUE(back) << back.status().describe();
    EXPECT_EQ(back->publicKeyHex, settings.publicKeyHex);
    EXPECT_EQ(back->updateUrl, settings.updateUrl);
    EXPECT_EQ(back->appName, settings.appName);
  }
  // After all the replacements only the settings file remains, with nothing left beside it.
  EXPECT_EQ(test::listNames(dir_), std::vector<std::string>{std::string(kUpdateSettingsFileName)});
}

TEST_F(UpdateSettingsTest, WriterRefusesWhatWouldNotReadBack) {
  const std::vector<UpdateSettings> cases = {
      {"abc\n", "u", "a"},
      {"abc", "u\nfoo=bar", "a"},
      {"abc", "u", std::string("a\0b", 3)},
      {"abc", "u", "a\r"},
      {"not hex", "u", "a"},
      {"abc", std::string(kMaxUpdateSettingsBytes, 'u'), "a"},
  };
  // Each case holds a line end, a NUL, a non-hex key, or a URL that alone fills
  // kMaxUpdateSettingsBytes, so that the whole text exceeds it.
  for (const UpdateSettings& settings : cases) {
    SCOPED_TRACE(settings.updateUrl.substr(0, 20) + "/" + settings.publicKeyHex);
    EXPECT_FALSE(writeUpdateSettings(path("settings"), settings));
    // A refused write leaves no file behind.
    EXPECT_FALSE(test::exists(path("settings")));
  }
}

TEST_F(UpdateSettingsTest, EveryPrefixOfAGoodFileFailsCleanly) {
  // Every shorter prefix either lacks its final '\n' or misses a setting; the empty prefix has no
  // settings at all. Each must fail as kCorrupt.
  const std::string text = *formatUpdateSettings(kGood);
  for (std::size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE(length);
    const Result<UpdateSettings> cut = parseUpdateSettings(std::string_view(text).substr(0, length));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.status().kind(), ErrorKind::kCorrupt);
  }
}

TEST_F(UpdateSettingsTest, MalformedFilesAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    ErrorKind kind;
  };
  // "name with a space" is kCorrupt because "public_key " is an unknown name that is skipped,
  // which leaves the key missing. "too large" fails on size before any line is read.
  const std::vector<Case> cases = {
      {"empty", "", ErrorKind::kCorrupt},
      {"no key line", "update_url=u\napp_name=a\n", ErrorKind::kCorrupt},
      {"key twice", "public_key=ab\npublic_key=cd\nupdate_url=u\napp_name=a\n", ErrorKind::kCorrupt},
      {"url twice", "public_key=ab\nupdate_url=u\nupdate_url=v\napp_name=a\n", ErrorKind::kCorrupt},
      {"no equals", "public_key=ab\nupdate_url\napp_name=a\n", ErrorKind::kCorrupt},
      {"no last line end", "public_key=ab\nupdate_url=u\napp_name=a", ErrorKind::kCorrupt},
      {"key not hex", "public_key=xy\nupdate_url=u\napp_name=a\n", ErrorKind::kCorrupt},
      {"NUL byte", std::string("public_key=ab\nupdate_url=u") + '\0' + "\napp_name=a\n", ErrorKind::kCorrupt},
      {"too large", std::string(kMaxUpdateSettingsBytes + 1, '\n'), ErrorKind::kTooLarge},
      {"name with a space", "public_key =ab\nupdate_url=u\napp_name=a\n", ErrorKind::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<UpdateSettings> read = parseUpdateSettings(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.status().kind(), c.kind) << read.status().describe();
  }
  // Settings of a later build tool are passed over; the value keeps every '='.
  const Result<UpdateSettings> later =
      parseUpdateSettings("channel=beta\npublic_key=ab\nupdate_url=https://h/?a=b\napp_name=A\n\n=x\n");
  // The blank line after app_name has no '=' and fails the whole file, even though "=x" alone
  // would be skipped.
  ASSERT_FALSE(later);  // an empty line has no '='
  const Result<UpdateSettings> ok = parseUpdateSettings("channel=beta\npublic_key=ab\nupdate_url=https://h/?a=b\napp_name=A\n");
  ASSERT_TRUE(ok) << ok.status().describe();
  // The value keeps every character after the first '='.
  EXPECT_EQ(ok->updateUrl, "https://h/?a=b");
}

TEST_F(UpdateSettingsTest, ReadsNeitherLinksNorMissingFiles) {
  const std::string file = path("real");
  ASSERT_TRUE(writeUpdateSettings(file, kGood));
  // A link to a valid file must still be refused.
  ASSERT_EQ(::symlink(file.c_str(), path("link").c_str()), 0);
  // A link is refused as kIo, a missing path as kNotFound.
  EXPECT_EQ(readUpdateSettings(path("link")).status().kind(), ErrorKind::kIo);
  EXPECT_EQ(readUpdateSettings(path("missing")).status().kind(), ErrorKind::kNotFound);
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
  // A folder at the path is refused as kIo, not read.
  EXPECT_EQ(readUpdateSettings(path("folder")).status().kind(), ErrorKind::kIo);
}

}  // namespace
}  // namespace pellomar
