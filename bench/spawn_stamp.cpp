// The launch benchmark's clock: notes a moment as CLOCK_REALTIME nanoseconds
// in a file, with as little of its own cost around it as a program can have
// (linked statically, no C++ run time at work before main).
//
//   spawn_stamp exec FILE PROGRAM [ARG...]
//       notes the time in FILE, then becomes PROGRAM: the moment just before
//       the measured program starts.
//   spawn_stamp [ARG...]   (installed as a JRE's bin/java)
//       with PELLOMAR_SPAWN_STAMP set, notes the time there and ends: the
//       moment the launched java starts. Otherwise it becomes the real java
//       (PELLOMAR_REAL_JAVA, fixed at build time) with the same arguments.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool noteTime(const char* file) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char text[32];
  const int n =
      std::snprintf(text, sizeof text, "%lld%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = n > 0 && write(fd, text, static_cast<size_t>(n)) == n;
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "exec") == 0) {
    if (!noteTime(argv[2])) return 125;
    execv(argv[3], argv + 3);
    std::perror(argv[3]);
    return 127;
  }
  if (const char* stamp = std::getenv("PELLOMAR_SPAWN_STAMP")) return noteTime(stamp) ? 0 : 125;
  argv[0] = const_cast<char*>(PELLOMAR_REAL_JAVA);
  execv(argv[0], argv);
  std::perror(argv[0]);
  return 127;
}
