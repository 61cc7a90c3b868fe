// The update state: written and read back, every prefix and every malformed
// file refused with its kind, a file another user could have written never
// read, and the key rules of rotation.
#include "update/update_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

using UpdateStateTest = test::TempDirTest;

// Covers each record kind, a pending record with a nonzero count, two components, a retired key
// and a serial well beyond 32 bits.
UpdateState sample() {
  UpdateState state;
  state.serial = 9007199254740992ULL;
  state.keys = {"30820122ab", "30820122cd"};
  state.retired = {"30820122ef"};
  state.records = {{"DemoApp", 3, VersionStatus::kFailed, 0},
                   {"DemoApp", 2, VersionStatus::kPending, 1},
                   {"DemoApp", 1, VersionStatus::kGood, 0},
                   {"Pellomar", 10100, VersionStatus::kGood, 0}};
  return state;
}

// UpdateState declares no equality, so two states are compared through their formatted text.
void expectSame(const UpdateState& a, const UpdateState& b) {
  EXPECT_EQ(formatUpdateState(a), formatUpdateState(b));
}

TEST_F(UpdateStateTest, WrittenAndReadBack) {
  const UpdateState state = sample();
  // The expected text fixes the order: layout, serial, keys, retired, then records as stored.
  EXPECT_EQ(formatUpdateState(state),
            "layout 1\nserial 9007199254740992\nkey 30820122ab\nkey 30820122cd\nretired 30820122ef\n"
            "failed DemoApp 3\npending DemoApp 2 1\ngood DemoApp 1\ngood Pellomar 10100\n");
  ASSERT_TRUE(writeUpdateState(dir_, state));
  // The file mode is also pinned, because updateStateHolds accepts nothing but this mode.
  EXPECT_EQ(test::modeOf(updateStatePath(dir_)), 0644);
  const Result<UpdateState> back = readUpdateState(dir_);
  ASSERT_TRUE(back) << back.status().describe();
  expectSame(*back, state);
  // Nothing but the state is left in PMApps.
  EXPECT_EQ(test::listNames(path("PMApps")), std::vector<std::string>{"UpdateState"});
  // No file: an empty state.
  const Result<UpdateState> none = readUpdateState(path("elsewhere"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->serial, 0u);
  EXPECT_TRUE(none->keys.empty());
}

// A state the file holds already need not be written again; anything else
// that writeUpdateState would change must be written.
TEST_F(UpdateStateTest, HoldsOnlyExactlyWhatWouldBeWritten) {
  // The file is missing here, so lstat fails and updateStateHolds reports false.
  EXPECT_FALSE(updateStateHolds(dir_, sample()));  // no file yet
  ASSERT_TRUE(writeUpdateState(dir_, sample()));
  EXPECT_TRUE(updateStateHolds(dir_, sample()));
  UpdateState counted = sample();
  // set replaces the pending record of DemoApp 2, changing its count from 1 to 2; only that word
  // of the text differs.
  counted.set({"DemoApp", 2, VersionStatus::kPending, 2});
  UpdateState higher = sample();
  higher.serial = 1;
  UpdateState none;
  // Each of these states differs from the file in one way: a count, the serial, or everything.
  for (const UpdateState* other : {&counted, &higher, &none}) {
    SCOPED_TRACE(formatUpdateState(*other));
    EXPECT_FALSE(updateStateHolds(dir_, *other));
  }
  // The same text under another mode: written again (0644).
  ASSERT_EQ(::chmod(updateStatePath(dir_).c_str(), 0600), 0);
  // The bytes still match here; only the mode check makes updateStateHolds refuse.
  EXPECT_FALSE(updateStateHolds(dir_, sample()));
  // A link to a file that holds it is no state of this install's.
  ASSERT_EQ(::chmod(updateStatePath(dir_).c_str(), 0644), 0);
  ASSERT_EQ(::rename(updateStatePath(dir_).c_str(), path("elsewhere").c_str()), 0);
  // The target holds the right text with mode 0644, but lstat at the state path sees a link, so
  // the file is not accepted.
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), updateStatePath(dir_).c_str()), 0);
  EXPECT_FALSE(updateStateHolds(dir_, sample()));
}

TEST_F(UpdateStateTest, EveryPrefixFailsOrReadsLess) {
  const std::string text = formatUpdateState(sample());
  // Cuts the text at every length: 0 gives "the file is empty", a cut inside a line lacks its line
  // end, and a cut just after a '\n' is a complete shorter file.
  for (std::size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string_view cut = std::string_view(text).substr(0, length);
    const Result<UpdateState> read = parseUpdateState(cut);
    // A prefix that ends at a line end is a shorter, whole state; any other
    // is refused.
    if (length > 0 && text[length - 1] == '\n') {
      ASSERT_TRUE(read) << read.status().describe();
      // A prefix that reads holds no more records than the whole, so its formatted text is no
      // longer than the whole.
      EXPECT_EQ(formatUpdateState(*read).size() <= text.size(), true);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.status().kind(), ErrorKind::kCorrupt);
    }
  }
}

TEST_F(UpdateStateTest, MalformedFilesAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    ErrorKind kind;
  };
  const std::string head = "layout 1\n";
  // Each case breaks one rule. The carriage-return and NUL cases fail because the last word is no
  // longer a plain number. The oversized case is refused before its content is looked at.
  const std::vector<Case> cases = {
      {"another layout", "layout 2\nserial 1\n", ErrorKind::kUnsupported},
      {"no layout", "serial 1\n", ErrorKind::kCorrupt},
      {"two serials", head + "serial 1\nserial 2\n", ErrorKind::kCorrupt},
      {"serial with a sign", head + "serial -1\n", ErrorKind::kCorrupt},
      {"serial beyond 64 bits", head + "serial 18446744073709551616\n", ErrorKind::kCorrupt},
      {"serial with a blank", head + "serial  1\n", ErrorKind::kCorrupt},
      {"key not hex", head + "key 3082zz\n", ErrorKind::kCorrupt},
      {"key in upper case", head + "key 3082AB\n", ErrorKind::kCorrupt},
      {"empty key", head + "key \n", ErrorKind::kCorrupt},
      {"unknown record", head + "offered DemoApp 2\n", ErrorKind::kCorrupt},
      {"version too large", head + "good DemoApp 2147483648\n", ErrorKind::kCorrupt},
      {"version not a number", head + "good DemoApp 2a\n", ErrorKind::kCorrupt},
      {"component with a slash", head + "good ../x 2\n", ErrorKind::kCorrupt},
      {"pending without starts", head + "pending DemoApp 2\n", ErrorKind::kCorrupt},
      {"good with starts", head + "good DemoApp 2 0\n", ErrorKind::kCorrupt},
      {"a version twice", head + "good DemoApp 2\nfailed DemoApp 2\n", ErrorKind::kCorrupt},
      {"no last line end", head + "serial 3", ErrorKind::kCorrupt},
      {"carriage return", head + "serial 3\r\n", ErrorKind::kCorrupt},
      {"NUL byte", head + std::string("serial 3\0\n", 10), ErrorKind::kCorrupt},
      {"too large", std::string(kMaxUpdateStateBytes + 1, 'x'), ErrorKind::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<UpdateState> read = parseUpdateState(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.status().kind(), c.kind) << read.status().describe();
  }
}

TEST_F(UpdateStateTest, AStateOthersCouldWriteIsNeverRead) {
  ASSERT_TRUE(writeUpdateState(dir_, sample()));
  const std::string file = updateStatePath(dir_);
  // On a read error the lambda returns 1, so an error cannot pass as an empty state's serial of 0.
  const auto readSerial = [&] {
    const Result<UpdateState> read = readUpdateState(dir_);
    EXPECT_TRUE(read);
    return read ? read->serial : 1;
  };
  // A file writable by others fails the trust check and is read as an empty state.
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(readSerial(), 0u);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  // The file is back at 0644 but its folder is now writable by others, which also fails the trust
  // check.
  ASSERT_EQ(chmod(path("PMApps").c_str(), 0777), 0);
  EXPECT_EQ(readSerial(), 0u);
  // Nor is it written there.
  EXPECT_EQ(writeUpdateState(dir_, sample()).kind(), ErrorKind::kUnsupported);
  ASSERT_EQ(chmod(path("PMApps").c_str(), 0755), 0);
  // A link in its place is not followed.
  test::writeFile(path("elsewhere"), formatUpdateState(sample()));
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(symlink(path("elsewhere").c_str(), file.c_str()), 0);
  // The link points at a well-formed state, but the trust check at the state's own path rejects
  // it.
  EXPECT_EQ(readSerial(), 0u);
  // A state that does not read counts as none.
  ASSERT_EQ(unlink(file.c_str()), 0);
  // The serial is not a number, so the parse fails, and the read still succeeds with an empty
  // state.
  test::writeFile(file, "layout 1\nserial x\n");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(readSerial(), 0u);
}

TEST(UpdateStateKeys, AcceptedKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> keys, retired;
    std::string wrapper;
    std::vector<std::string> accepted;
  };
  // Each case gives the stored keys, the retired keys and the wrapper key, and expects
  // acceptedKeys in order.
  const std::vector<Case> cases = {
      {"no state: the wrapper's key", {}, {}, "aa", {"aa"}},
      {"no state, no key", {}, {}, "", {}},
      {"the wrapper's key known already", {"aa", "bb"}, {}, "bb", {"aa", "bb"}},
      {"a wrapper's new key is added last", {"aa"}, {}, "cc", {"aa", "cc"}},
      {"a retired wrapper key is not", {"bb"}, {"aa"}, "aa", {"bb"}},
      {"key text compares in lower case", {"aa"}, {}, "AA", {"aa"}},
      {"a retired key never counts", {"aa", "bb"}, {"aa"}, "", {"bb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateState state;
    state.keys = c.keys;
    state.retired = c.retired;
    EXPECT_EQ(acceptedKeys(state, c.wrapper), c.accepted);
  }
}

TEST(UpdateStateKeys, Rotation) {
  struct Case {
    const char* name;
    std::vector<std::string> keys, retired;  // the state before
    std::vector<std::string> offered;        // acceptedKeys
    std::size_t index;                       // the key that verified
    std::string next;
    std::vector<std::string> keysAfter, retiredAfter;
  };
  // Each case gives the state before, what acceptedKeys offered, which index verified and the next
  // key named, then the keys and retired keys expected after.
  const std::vector<Case> cases = {
      {"first manifest", {}, {}, {"a1"}, 0, "", {"a1"}, {}},
      {"the current key names the next", {"a1"}, {}, {"a1"}, 0, "b2", {"a1", "b2"}, {}},
      {"the current key again: both stay", {"a1", "b2"}, {}, {"a1", "b2"}, 0, "b2", {"a1", "b2"}, {}},
      {"the next key signs: the old one retires", {"a1", "b2"}, {}, {"a1", "b2"}, 1, "", {"b2"}, {"a1"}},
      {"the next key signs naming its own next", {"a1", "b2"}, {}, {"a1", "b2"}, 1, "c3", {"b2", "c3"}, {"a1"}},
      {"a next key no longer named is dropped, not retired", {"a1", "b2"}, {}, {"a1", "b2"}, 0, "", {"a1"}, {}},
      {"a wrapper's new key signs: a rotation", {"a1"}, {}, {"a1", "dd"}, 1, "", {"dd"}, {"a1"}},
      {"a retired key is never named next again", {"b2"}, {"a1"}, {"b2"}, 0, "a1", {"b2"}, {"a1"}},
      {"a key naming itself", {"a1"}, {}, {"a1"}, 0, "a1", {"a1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateState state;
    state.keys = c.keys;
    state.retired = c.retired;
    // Every case starts at serial 5 and notes serial 7, so each must end at 7.
    state.serial = 5;
    noteVerifiedManifest(state, c.offered, c.index, c.next, 7);
    EXPECT_EQ(state.keys, c.keysAfter);
    EXPECT_EQ(state.retired, c.retiredAfter);
    EXPECT_EQ(state.serial, 7u);
    // What it now accepts, through a parse: the records survive a write.
    const Result<UpdateState> back = parseUpdateState(formatUpdateState(state));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->keys, c.keysAfter);
  }
  // The serial never goes down: an equal or lower one leaves it.
  UpdateState state;
  state.serial = 9;
  // A lower serial (4 against 9) leaves the stored serial unchanged.
  noteVerifiedManifest(state, {"a1"}, 0, "", 4);
  EXPECT_EQ(state.serial, 9u);
}

}  // namespace
}  // namespace pellomar
