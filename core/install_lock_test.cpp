#include "core/install_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

class InstallLockTest : public test::TempDirTest {
 protected:
  std::string lockPath() const { return path(".pellomar-install.lock"); }

  // Starts a process that opens the lock file as it is now and holds an
  // exclusive lock on it until `releaseAfterMs` have passed (or until the
  // test ends: 0). Returns once the lock is held.
  void holdLockElsewhere(int releaseAfterMs) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    holder_ = ::fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      const int fd = ::open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      ::usleep(static_cast<useconds_t>((releaseAfterMs > 0 ? releaseAfterMs : 60000) * 1000));
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other process could not lock " << lockPath();
    ::close(ready[0]);
  }

  void TearDown() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    TempDirTest::TearDown();
  }

  pid_t holder_ = -1;
};

struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// A lock file that is not this user's alone is never relied upon: whoever
// opened it earlier could hold it for ever. A new file takes its name, and
// the run locks that one at once.
TEST_F(InstallLockTest, ALockFileNotOursAloneIsReplacedNotWaitedFor) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"open to others and held through an early descriptor",
       [&] {
         test::writeFile(lockPath(), "");
         ASSERT_EQ(::chmod(lockPath().c_str(), 0666), 0);
         holdLockElsewhere(0);
       }},
      {"held by its other name",
       [&] {
         test::writeFile(path("elsewhere"), "");
         ASSERT_EQ(::chmod(path("elsewhere").c_str(), 0600), 0);
         ASSERT_EQ(::link(path("elsewhere").c_str(), lockPath().c_str()), 0);
         holdLockElsewhere(0);
       }},
      {"a link to a file elsewhere",
       [&] {
         test::writeFile(path("elsewhere"), "kept");
         ASSERT_EQ(::chmod(path("elsewhere").c_str(), 0600), 0);
         ASSERT_EQ(::symlink(path("elsewhere").c_str(), lockPath().c_str()), 0);
       }},
      {"another user's",
       [&] {
         if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the lock file to another user";
         test::writeFile(lockPath(), "");
         ASSERT_EQ(::chmod(lockPath().c_str(), 0600), 0);
         ASSERT_EQ(::chown(lockPath().c_str(), 64123, 64123), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(lockPath().c_str());
    ::unlink(path("elsewhere").c_str());
    c.arrange();
    if (HasFatalFailure() || IsSkipped()) return;
    bool waited = true;
    std::unique_ptr<InstallLock> lock = InstallLock::acquire(dir_, waited);
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(waited);
    const struct stat info = statOf(lockPath());
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_nlink, 1u);
    if (test::exists(path("elsewhere"))) {
      EXPECT_EQ(statOf(path("elsewhere")).st_mode & 07777, 0600u);
    }
    // The new file is the one locked: a second taker has to wait.
    const int other = ::open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    lock.reset();
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
      holder_ = -1;
    }
  }
  for (const std::string& name : test::listNames(dir_)) {
    EXPECT_TRUE(name == ".pellomar-install.lock" || name == "elsewhere") << name << " stayed beside the lock";
  }
}

// A lock of this user's own is waited for, whatever the umask it was made
// under, and is this user's alone afterwards.
TEST_F(InstallLockTest, OurOwnLockIsWaitedForAndPrivateWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    ::unlink(lockPath().c_str());
    const mode_t old = ::umask(mask);
    bool waited = true;
    std::unique_ptr<InstallLock> lock = InstallLock::acquire(dir_, waited);
    ::umask(old);
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(waited);
    EXPECT_EQ(statOf(lockPath()).st_mode & 07777, 0600u);
    lock.reset();
  }
  holdLockElsewhere(300);
  const ino_t held = statOf(lockPath()).st_ino;
  bool waited = false;
  std::unique_ptr<InstallLock> lock = InstallLock::acquire(dir_, waited);
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(waited);
  EXPECT_EQ(statOf(lockPath()).st_ino, held);
}

}  // namespace
}  // namespace pellomar
