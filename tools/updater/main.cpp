// pellomar-update: the updater the Java side runs on each start.
//
//   pellomar-update start <launch-properties file>
//   pellomar-update started <master folder> <application version>
//   pellomar-update elevated-update <master folder>     (run as root through pkexec)
//   pellomar-update --version
//
// Standard output carries only the answer of `start` (and the version): every
// record, the download's progress bar and whatever a helper program prints
// go to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "update/elevated_update.h"
#include "update/start.h"
#include "util/log.h"
#include "util/small_file.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

int usage() {
  std::fputs("usage: pellomar-update start <launch-properties file>\n"
             "       pellomar-update started <master folder> <application version>\n"
             "       pellomar-update --version\n",
             stderr);
  return kUsage;
}

int answer(int fd, const pellomar::Result<pellomar::StartAnswer>& started) {
  if (!started) return kFailed;
  const pellomar::Result<std::string> bytes = pellomar::encodeStartAnswer(*started);
  if (!bytes) {
    pellomar::logMessage("[Updater] The answer cannot be written: %s\n", bytes.status().detail().c_str());
    return kFailed;
  }
  if (!pellomar::writeFully(fd, *bytes) || ::close(fd) != 0) {
    pellomar::logMessage("[Updater] The answer could not be written: %s\n", std::strerror(errno));
    return kFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The answer keeps the original standard output; everything else that
  // would go there goes to standard error instead.
  const int answerFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (answerFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "pellomar-update: no standard output to answer on: %s\n", std::strerror(errno));
    return kFailed;
  }
  int status = kUsage;
  if (args.size() == 1 && args[0] == "--version") {
    status = pellomar::writeFully(answerFd, "pellomar-update " PELLOMAR_VERSION "\n") ? 0 : kFailed;
  } else if (args.size() == 2 && args[0] == "start") {
    status = answer(answerFd, pellomar::startApplication(args[1]));
    pellomar::closeLoggedFile();
  } else if (args.size() == 3 && args[0] == "started") {
    status = pellomar::recordGoodStart(args[1], args[2]) ? 0 : kFailed;
  } else if (args.size() == 2 && args[0] == pellomar::kElevatedUpdateCommand) {
    status = pellomar::elevatedUpdate(args[1]) ? 0 : kFailed;
    pellomar::closeLoggedFile();
  } else {
    status = usage();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
