#include "tools/wrap/scratch_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/spawner.h"

namespace pellomar {
namespace {

// The handler may only use async-signal-safe calls, so the folder's path is
// kept in a fixed buffer and its files are listed with getdents64 directly
// (readdir may allocate).
char activePath[4096];
volatile std::sig_atomic_t active = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction previous[kSignalCount];
bool installed[kSignalCount];

// Offsets inside a struct linux_dirent64 record: d_reclen (16 bits) and the
// terminated d_name.
constexpr std::size_t kRecordLengthOffset = 16;
constexpr std::size_t kNameOffset = 19;

bool isDotName(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// Unlinks every entry of a folder without subfolders. True when nothing was
// left behind. Async-signal-safe.
bool emptyFlatFolder(const char* path) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool allGone = true;
  // Removing entries while listing may make the listing skip some; a second
  // pass from the start finds them.
  for (int pass = 0; pass < 3; ++pass) {
    bool removedAny = false;
    bool failed = false;
    if (::lseek(fd, 0, SEEK_SET) != 0) break;
    alignas(8) char buffer[4096];
    for (;;) {
      long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (n <= 0) break;
      const auto total = static_cast<std::size_t>(n);
      for (std::size_t offset = 0; offset + kNameOffset < total;) {
        unsigned short recordLength = 0;
        std::memcpy(&recordLength, buffer + offset + kRecordLengthOffset, sizeof recordLength);
        if (recordLength == 0) break;
        const char* name = buffer + offset + kNameOffset;
        if (!isDotName(name)) {
          if (::unlinkat(fd, name, 0) == 0) {
            removedAny = true;
          } else {
            failed = true;
          }
        }
        offset += recordLength;
      }
    }
    allGone = !failed;
    if (!removedAny) break;
  }
  ::close(fd);
  return allGone;
}

extern "C" void onInterrupt(int signalNumber) {
  if (active) {
    pid_t child = runningToolPid();
    if (child > 0) {
      ::kill(child, SIGTERM);
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    emptyFlatFolder(activePath);
    ::rmdir(activePath);
    active = 0;
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void installHandlers() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    installed[i] = false;
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigfillset(&action.sa_mask);
    if (::sigaction(kSignals[i], &action, &previous[i]) == 0) installed[i] = true;
  }
}

void restoreHandlers() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
}

}  // namespace

Result<std::unique_ptr<ScratchFolder>> ScratchFolder::create(const std::string& parent) {
  if (active) return Outcome(ErrorKind::kUnsupported, "a scratch folder is already in use");
  std::string pattern = (parent.empty() ? std::string(".") : parent) + "/.pellomar-wrap-XXXXXX";
  if (pattern.size() >= sizeof activePath) {
    return Outcome(ErrorKind::kTooLarge, "the folder " + parent + " has too long a path for intermediate files");
  }
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    return Outcome(ErrorKind::kIo, "cannot make a private folder in " + parent + ": " + std::strerror(errno));
  }
  std::unique_ptr<ScratchFolder> folder(new ScratchFolder(buffer.data()));
  std::memcpy(activePath, buffer.data(), buffer.size());
  active = 1;
  installHandlers();
  return folder;
}

ScratchFolder::~ScratchFolder() {
  // The handler stays in place until the folder is gone: an interrupt during
  // the removal finishes it (both removals tolerate each other).
  if (!emptyFlatFolder(path_.c_str()) || ::rmdir(path_.c_str()) != 0) {
    std::fprintf(stderr, "pellomar-wrap: warning: could not remove the intermediate folder %s: %s\n",
                 path_.c_str(), std::strerror(errno));
  }
  active = 0;
  restoreHandlers();
}

std::string defaultScratchParent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

}  // namespace pellomar
