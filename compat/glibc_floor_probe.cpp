// A program linked like the shipped binaries (the C++ run time inside, the
// glibc floor of compat/glibc_floor.c) that uses everything the floor
// redirects and says whether each works: static constructors, an exception
// through several frames, threads, a timed wait on the steady clock, the
// stat family, dlopen, renameat2 and getrandom. It runs as a test on the
// build machine, where it also compares the unwinder's object lookup with
// glibc's own, and inside the older distribution of scripts/test.sh, whose
// glibc has none of the newer functions. Status 0 when everything works, 1
// otherwise; one line per check on standard output.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

extern "C" {
// glibc_floor.c's own answers (hidden: visible only inside this program).
int __wrap__dl_find_object(void* address, struct dl_find_object* result);
int pellomar_wait_until_on_system_clock(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline);
}

namespace {

int failures = 0;

void report(const char* check, bool ok, const std::string& detail = "") {
  std::printf("[probe] %s: %s%s%s\n", check, ok ? "ok" : "FAILED", detail.empty() ? "" : " - ", detail.c_str());
  if (!ok) ++failures;
}

// Counted by a static constructor: the old __libc_start_main runs only the
// constructors it is handed, and glibc 2.34 and later must not run them a
// second time.
int constructedAtStart = 0;
struct ConstructedAtStart {
  ConstructedAtStart() { ++constructedAtStart; }
} constructor;

[[noreturn]] __attribute__((noinline)) void throwFrom(int depth) {
  if (depth == 0) throw std::runtime_error("thrown five frames down");
  throwFrom(depth - 1);
}

__attribute__((noinline)) int someFunction() { return 7; }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void checkStartAndExceptions() {
  report("static constructors ran once", constructedAtStart == 1, std::to_string(constructedAtStart));
  std::cout << "[probe] iostreams are set up\n" << std::flush;
  std::string caught;
  try {
    throwFrom(5);
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  report("an exception is caught five frames up", caught == "thrown five frames down", caught);
}

void checkThreads() {
  int value = 0;
  std::thread worker([&value] { value = someFunction(); });
  worker.join();
  report("a thread runs and is joined", value == 7);

  // std::condition_variable::wait_for waits on the steady clock.
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(mutex);
  const auto start = std::chrono::steady_clock::now();
  const bool woken = never.wait_for(lock, std::chrono::milliseconds(150), [] { return false; });
  const double waited = secondsSince(start);
  report("wait_for times out after its time", !woken && waited >= 0.149 && waited < 5, std::to_string(waited) + " s");
  lock.unlock();

  // The same wait where glibc has no pthread_cond_clockwait.
  pthread_mutex_t plainMutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t plainCond = PTHREAD_COND_INITIALIZER;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += 150 * 1000 * 1000;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  pthread_mutex_lock(&plainMutex);
  const auto plainStart = std::chrono::steady_clock::now();
  const int status = pellomar_wait_until_on_system_clock(&plainCond, &plainMutex, &deadline);
  const double plainWaited = secondsSince(plainStart);
  pthread_mutex_unlock(&plainMutex);
  report("the wait converted to the system clock times out after its time",
         status == ETIMEDOUT && plainWaited >= 0.149 && plainWaited < 5, std::to_string(plainWaited) + " s");
}

void checkFiles() {
  const char* tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string folder = std::string(tmp) + "/glibc-floor-probe-XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr) {
    report("a private folder", false, std::strerror(errno));
    return;
  }
  const std::string a = folder + "/a", b = folder + "/b", link = folder + "/link";
  FILE* fa = std::fopen(a.c_str(), "w");
  FILE* fb = std::fopen(b.c_str(), "w");
  if (fa != nullptr) std::fputs("a", fa);
  if (fb != nullptr) std::fputs("bb", fb);
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  const bool linked = symlink("a", link.c_str()) == 0;

  struct stat byPath {}, byLink {}, byDescriptor {}, inFolder {};
  const bool statOk = stat(a.c_str(), &byPath) == 0 && S_ISREG(byPath.st_mode) && byPath.st_size == 1;
  const bool lstatOk = linked && lstat(link.c_str(), &byLink) == 0 && S_ISLNK(byLink.st_mode);
  const int fd = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const bool fstatOk = fd >= 0 && fstat(fd, &byDescriptor) == 0 && byDescriptor.st_ino == byPath.st_ino &&
                       byDescriptor.st_size == 1;
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool fstatatOk = folderFd >= 0 && fstatat(folderFd, "link", &inFolder, 0) == 0 &&
                         inFolder.st_ino == byPath.st_ino;
  report("stat, lstat, fstat and fstatat", statOk && lstatOk && fstatOk && fstatatOk);

  // Two files trade places in one step.
  struct stat after {};
  const bool exchanged = renameat2(folderFd, "a", folderFd, "b", RENAME_EXCHANGE) == 0 &&
                         stat(a.c_str(), &after) == 0 && after.st_size == 2;
  report("renameat2 exchanges two files", exchanged, exchanged ? "" : std::strerror(errno));
  if (fd >= 0) close(fd);
  if (folderFd >= 0) close(folderFd);
  for (const std::string& file : {a, b, link}) unlink(file.c_str());
  rmdir(folder.c_str());

  unsigned char bytes[16];
  report("getrandom", getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes));
}

void checkLoading() {
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_LOCAL);
  void* getpidEntry = libc != nullptr ? dlsym(libc, "getpid") : nullptr;
  const bool missingReported = libc != nullptr && dlsym(libc, "no_such_function_here") == nullptr && dlerror() != nullptr;
  report("dlopen, dlsym and dlerror", getpidEntry != nullptr && missingReported);
}

void checkObjectLookup() {
  // The unwinder's lookup for a function of this program: its exception
  // tables, which the exception above has used already.
  dl_find_object ours{};
  void* code = reinterpret_cast<void*>(&someFunction);
  const bool found = __wrap__dl_find_object(code, &ours) == 0 && ours.dlfo_eh_frame != nullptr &&
                     ours.dlfo_map_start <= code && code < ours.dlfo_map_end;
  report("the object of an address is found", found);

  // glibc's own lookup, where it has one (2.35 and later), gives the same
  // exception tables for code of this program and of libc, and nothing for
  // the stack.
  void* glibcLookup = dlsym(RTLD_DEFAULT, "_dl_find_object");
  if (glibcLookup == nullptr) {
    std::printf("[probe] this glibc has no _dl_find_object to compare with\n");
    return;
  }
  int (*theirs)(void*, dl_find_object*);
  std::memcpy(&theirs, &glibcLookup, sizeof theirs);
  int onStack = 0;
  void* inLibc = dlsym(RTLD_DEFAULT, "getpid");
  for (void* address : {code, inLibc, static_cast<void*>(&onStack)}) {
    dl_find_object a{}, b{};
    const int ra = __wrap__dl_find_object(address, &a);
    const int rb = theirs(address, &b);
    bool same = ra == rb;
    // Only the exception tables are compared. On i386 glibc 2.36 hands the
    // address of the DT_PLTGOT entry as the base of data-relative pointers;
    // the unwinder's own lookup before glibc had one read the entry's value,
    // the address of the GOT, which those pointers count from, and so does
    // ours.
    if (same && ra == 0) same = a.dlfo_eh_frame == b.dlfo_eh_frame;
    char detail[160];
    std::snprintf(detail, sizeof detail, "%p: %d against %d, tables %p against %p", address, ra, rb, a.dlfo_eh_frame,
                  b.dlfo_eh_frame);
#if DLFO_STRUCT_HAS_EH_DBASE
    std::snprintf(detail + std::strlen(detail), sizeof detail - std::strlen(detail), ", base %p against %p",
                  a.dlfo_eh_dbase, b.dlfo_eh_dbase);
#endif
    report("the lookup agrees with glibc's", same, detail);
  }
}

}  // namespace

int main() {
  checkStartAndExceptions();
  checkThreads();
  checkFiles();
  checkLoading();
  checkObjectLookup();
  std::printf("[probe] %s\n", failures == 0 ? "everything works" : "something failed");
  return failures == 0 ? 0 : 1;
}
