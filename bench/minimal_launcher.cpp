// The least a launcher can do, for the launch benchmark's comparison: a
// dynamically linked program that spawns its arguments as a command and ends.
//   minimal_launcher PROGRAM [ARG...]
#include <spawn.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = 0;
  return posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) == 0 ? 0 : 1;
}
