/*
 * The glibc floor of the shipped binaries (the extractor and lzma32): what
 * lets a stub built on a current Debian start on a desktop whose glibc is as
 * old as 2.17 (README.md, "The glibc floor").
 *
 * glibc keeps every older version of a symbol it has changed or moved, and a
 * program asks for the version the build machine's glibc had as its default.
 * Every reference to a symbol newer than the floor (our own, and those inside
 * the static libstdc++ and libgcc, which were built against the same glibc)
 * is redirected here by the linker's --wrap (compat/CMakeLists.txt lists them,
 * and `__wrap_NAME` below answers for NAME). Each answer either calls the
 * version that a program linked against glibc 2.17 asked for, which every
 * glibc since then exports, or does the work itself where no such version
 * exists. That no binary asks for a version newer than the floor is checked
 * after every link (cmake/CheckGlibcFloor.cmake).
 *
 * Functions that moved into libc in glibc 2.34 (dlopen and the other dl*
 * functions, pthread_create and its relatives) live in libdl.so.2 and
 * libpthread.so.0 on older systems; the binaries ask for both libraries,
 * which current glibc still ships (empty), so that the old versions are found
 * wherever the desktop keeps them.
 *
 * Every definition here is hidden: the binaries export none of them, so that
 * a library the extractor loads (libX11, libpng, libcurl) never binds to ours
 * instead of glibc's.
 */
#define _GNU_SOURCE 1

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h> /* renameat */
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define PELLOMAR_HIDDEN __attribute__((visibility("hidden")))

/* Binds the declaration pellomar_old_NAME to NAME at VERSION, an older
   version that glibc keeps for programs linked long ago. */
#define PELLOMAR_OLD_VERSION(name, version) __asm__(".symver pellomar_old_" #name ", " #name "@" version)

/*
 * The versions a program linked against glibc 2.17 asks for. They are the
 * architecture's base version (GLIBC_2.2.5 on x86-64, which began there;
 * GLIBC_2.0 on i386) unless the function changed before 2.17. The stat family
 * has no version of its own before 2.33: older glibc exported only __xstat and
 * its siblings, which take the layout of struct stat as their first argument
 * (_STAT_VER_LINUX: 1 on x86-64, 3 on i386 for struct stat64, the layout of
 * the 64-bit file offsets that the i386 build uses).
 */
#if defined(__x86_64__)
#define PELLOMAR_GLIBC_BASE "GLIBC_2.2.5"
#define PELLOMAR_DLOPEN_VERSION PELLOMAR_GLIBC_BASE
#define PELLOMAR_PTHREAD_CREATE_VERSION PELLOMAR_GLIBC_BASE
#define PELLOMAR_XSTAT_VERSION PELLOMAR_GLIBC_BASE
#define PELLOMAR_STAT_LAYOUT 1
#define PELLOMAR_STAT_NAME(name) name
#elif defined(__i386__)
#define PELLOMAR_GLIBC_BASE "GLIBC_2.0"
/* dlopen and pthread_create changed in 2.1; 2.0 kept the first forms. */
#define PELLOMAR_DLOPEN_VERSION "GLIBC_2.1"
#define PELLOMAR_PTHREAD_CREATE_VERSION "GLIBC_2.1"
/* The 64-bit stat interfaces arrived in 2.1 and took their final form in 2.2. */
#define PELLOMAR_XSTAT_VERSION "GLIBC_2.2"
#define PELLOMAR_STAT_LAYOUT 3
#define PELLOMAR_STAT_NAME(name) name##64
#if !defined(_FILE_OFFSET_BITS) || _FILE_OFFSET_BITS != 64
#error "the i386 build uses 64-bit file offsets (cmake/toolchains/i686-linux-gnu.cmake)"
#endif
#else
#error "no glibc floor for this architecture: add its versions here"
#endif

/* ---- Start-up --------------------------------------------------------- */

/*
 * __libc_start_main (2.34): since 2.34 the program's start code passes no
 * constructor function and glibc finds the constructors itself; older glibc
 * runs only the function it is given, so without one no static constructor
 * would run (the C++ run time's among them) and the program would crash. The
 * old entry point is therefore given the function that start code used to
 * pass: _init, then the .init_array. glibc 2.34 and later run it instead of
 * their own search, so they run each constructor once too. The destructors
 * are run by the dynamic loader on every version, so none is passed.
 */
typedef int (*PellomarMain)(int, char**, char**);
typedef void (*PellomarConstructor)(int, char**, char**);

extern int pellomar_old___libc_start_main(PellomarMain main, int argc, char** argv, PellomarConstructor init,
                                          void (*fini)(void), void (*rtldFini)(void), void* stackEnd);
PELLOMAR_OLD_VERSION(__libc_start_main, PELLOMAR_GLIBC_BASE);

/* Both are the linker's (crti.o and the default linker script). */
extern void _init(void) PELLOMAR_HIDDEN;
extern PellomarConstructor __init_array_start[] PELLOMAR_HIDDEN;
extern PellomarConstructor __init_array_end[] PELLOMAR_HIDDEN;

static void runConstructors(int argc, char** argv, char** envp) {
  _init();
  const size_t count = (size_t)(__init_array_end - __init_array_start);
  for (size_t i = 0; i < count; ++i) __init_array_start[i](argc, argv, envp);
}

PELLOMAR_HIDDEN int __wrap___libc_start_main(PellomarMain main, int argc, char** argv, PellomarConstructor init,
                                             void (*fini)(void), void (*rtldFini)(void), void* stackEnd) {
  (void)init;
  (void)fini;
  return pellomar_old___libc_start_main(main, argc, argv, runConstructors, NULL, rtldFini, stackEnd);
}

/* ---- Loading the desktop's libraries (2.34: moved from libdl) ---------- */

extern void* pellomar_old_dlopen(const char* file, int mode);
PELLOMAR_OLD_VERSION(dlopen, PELLOMAR_DLOPEN_VERSION);
extern void* pellomar_old_dlsym(void* handle, const char* name);
PELLOMAR_OLD_VERSION(dlsym, PELLOMAR_GLIBC_BASE);
extern char* pellomar_old_dlerror(void);
PELLOMAR_OLD_VERSION(dlerror, PELLOMAR_GLIBC_BASE);

PELLOMAR_HIDDEN void* __wrap_dlopen(const char* file, int mode) { return pellomar_old_dlopen(file, mode); }
PELLOMAR_HIDDEN void* __wrap_dlsym(void* handle, const char* name) { return pellomar_old_dlsym(handle, name); }
PELLOMAR_HIDDEN char* __wrap_dlerror(void) { return pellomar_old_dlerror(); }

/* ---- Threads (2.34: moved from libpthread) ----------------------------- */

/* The splash's threads (std::thread) and the digest's second thread. */
extern int pellomar_old_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                       void* arg);
PELLOMAR_OLD_VERSION(pthread_create, PELLOMAR_PTHREAD_CREATE_VERSION);
extern int pellomar_old_pthread_join(pthread_t thread, void** result);
PELLOMAR_OLD_VERSION(pthread_join, PELLOMAR_GLIBC_BASE);
extern int pellomar_old_pthread_detach(pthread_t thread);
PELLOMAR_OLD_VERSION(pthread_detach, PELLOMAR_GLIBC_BASE);
/* std::call_once and the C++ run time's one-time set-ups. */
extern int pellomar_old_pthread_once(pthread_once_t* once, void (*routine)(void));
PELLOMAR_OLD_VERSION(pthread_once, PELLOMAR_GLIBC_BASE);
/* libgcc and libstdc++ ask for it (weakly) for their thread-specific data. */
extern int pellomar_old___pthread_key_create(pthread_key_t* key, void (*destructor)(void*));
PELLOMAR_OLD_VERSION(__pthread_key_create, PELLOMAR_GLIBC_BASE);
/* The splash names its threads; the function came in 2.12. */
extern int pellomar_old_pthread_setname_np(pthread_t thread, const char* name);
PELLOMAR_OLD_VERSION(pthread_setname_np, "GLIBC_2.12");

PELLOMAR_HIDDEN int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                          void* arg) {
  return pellomar_old_pthread_create(thread, attr, start, arg);
}
PELLOMAR_HIDDEN int __wrap_pthread_join(pthread_t thread, void** result) {
  return pellomar_old_pthread_join(thread, result);
}
PELLOMAR_HIDDEN int __wrap_pthread_detach(pthread_t thread) { return pellomar_old_pthread_detach(thread); }
PELLOMAR_HIDDEN int __wrap_pthread_once(pthread_once_t* once, void (*routine)(void)) {
  return pellomar_old_pthread_once(once, routine);
}
PELLOMAR_HIDDEN int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  return pellomar_old___pthread_key_create(key, destructor);
}
PELLOMAR_HIDDEN int __wrap_pthread_setname_np(pthread_t thread, const char* name) {
  return pellomar_old_pthread_setname_np(thread, name);
}

/*
 * pthread_cond_clockwait (2.30): std::condition_variable's waits against the
 * steady clock (the splash's deadline for a display that does not answer).
 * Where glibc has it, it is looked up once and used; before 2.30 the wait
 * takes the same deadline converted to the system clock, as the C++ run time
 * itself did then (a change of the system clock during the wait moves its
 * end).
 */
typedef int (*PellomarClockWait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);

static PellomarClockWait systemClockWait(void) {
  /* The lookup's answer: null before the first call, then the function or
     the address of this variable when glibc lacks it. */
  static void* resolved;
  void* entry = __atomic_load_n(&resolved, __ATOMIC_ACQUIRE);
  if (entry == NULL) {
    entry = pellomar_old_dlsym(RTLD_DEFAULT, "pthread_cond_clockwait");
    if (entry == NULL) entry = &resolved;
    __atomic_store_n(&resolved, entry, __ATOMIC_RELEASE);
  }
  if (entry == (void*)&resolved) return NULL;
  PellomarClockWait wait;
  /* A data pointer from dlsym to a function pointer, as POSIX allows. */
  __builtin_memcpy(&wait, &entry, sizeof wait);
  return wait;
}

/* The wait without pthread_cond_clockwait, until `deadline` on the steady
   clock; not static, so that the probe (glibc_floor_probe.cpp) can time it
   on a glibc that has the function. */
PELLOMAR_HIDDEN int pellomar_wait_until_on_system_clock(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                                       const struct timespec* deadline) {
  struct timespec monotonicNow, realNow;
  if (clock_gettime(CLOCK_MONOTONIC, &monotonicNow) != 0 || clock_gettime(CLOCK_REALTIME, &realNow) != 0) {
    return EINVAL;
  }
  /* realNow + (deadline - monotonicNow), with nanoseconds kept in [0, 1e9). */
  struct timespec realDeadline;
  realDeadline.tv_sec = realNow.tv_sec + (deadline->tv_sec - monotonicNow.tv_sec);
  long nanoseconds = realNow.tv_nsec + (deadline->tv_nsec - monotonicNow.tv_nsec);
  if (nanoseconds < 0) {
    nanoseconds += 1000000000L;
    --realDeadline.tv_sec;
  } else if (nanoseconds >= 1000000000L) {
    nanoseconds -= 1000000000L;
    ++realDeadline.tv_sec;
  }
  realDeadline.tv_nsec = nanoseconds;
  if (realDeadline.tv_sec < 0) {
    /* Long past: the wait ends at once, as it would have. */
    realDeadline.tv_sec = 0;
    realDeadline.tv_nsec = 0;
  }
  return pthread_cond_timedwait(cond, mutex, &realDeadline);
}

PELLOMAR_HIDDEN int __wrap_pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                                  const struct timespec* deadline) {
  const PellomarClockWait wait = systemClockWait();
  if (wait != NULL) return wait(cond, mutex, clock, deadline);
  if (clock == CLOCK_REALTIME) return pthread_cond_timedwait(cond, mutex, deadline);
  if (clock != CLOCK_MONOTONIC) return EINVAL;
  return pellomar_wait_until_on_system_clock(cond, mutex, deadline);
}

/*
 * __libc_single_threaded (2.32): libstdc++ skips atomic reference counts
 * while it is true. Ours is false from the start, which is always correct:
 * only the faster path for a process that never had a second thread is lost.
 */
PELLOMAR_HIDDEN char __wrap___libc_single_threaded = 0;

/* ---- The unwinder (2.35) ------------------------------------------------ */

/*
 * _dl_find_object (2.35): libgcc's unwinder asks it for the exception tables
 * of the object that holds a code address, and since GCC 12 has no other way
 * when glibc declares it. The same answer comes from dl_iterate_phdr, which
 * the unwinder used before: the object whose loaded segments hold the
 * address, its PT_GNU_EH_FRAME segment, and on i386 its DT_PLTGOT, the base
 * of data-relative pointers (already relocated by the loader on Linux). The
 * unwinder reads no other field; the link map is left null.
 */
struct PellomarFindState {
  uintptr_t address;
  struct dl_find_object* result;
};

static int findObject(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct PellomarFindState* state = data;
  const ElfW(Phdr)* ehFrame = NULL;
  const ElfW(Phdr)* dynamic = NULL;
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
  int holds = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type == PT_LOAD) {
      const uintptr_t from = (uintptr_t)info->dlpi_addr + (uintptr_t)segment->p_vaddr;
      const uintptr_t to = from + (uintptr_t)segment->p_memsz;
      if (state->address >= from && state->address < to) holds = 1;
      if (from < start) start = from;
      if (to > end) end = to;
    } else if (segment->p_type == PT_GNU_EH_FRAME) {
      ehFrame = segment;
    } else if (segment->p_type == PT_DYNAMIC) {
      dynamic = segment;
    }
  }
  if (!holds) return 0;
  struct dl_find_object* result = state->result;
  __builtin_memset(result, 0, sizeof *result);
  result->dlfo_map_start = (void*)start;
  result->dlfo_map_end = (void*)end;
  result->dlfo_eh_frame = ehFrame != NULL ? (void*)((uintptr_t)info->dlpi_addr + (uintptr_t)ehFrame->p_vaddr) : NULL;
#if DLFO_STRUCT_HAS_EH_DBASE
  if (dynamic != NULL) {
    for (const ElfW(Dyn)* entry = (const ElfW(Dyn)*)((uintptr_t)info->dlpi_addr + (uintptr_t)dynamic->p_vaddr);
         entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == DT_PLTGOT) {
        result->dlfo_eh_dbase = (void*)entry->d_un.d_ptr;
        break;
      }
    }
  }
#else
  (void)dynamic;
#endif
  return 1;
}

PELLOMAR_HIDDEN int __wrap__dl_find_object(void* address, struct dl_find_object* result) {
  struct PellomarFindState state = {(uintptr_t)address, result};
  return dl_iterate_phdr(findObject, &state) != 0 ? 0 : -1;
}

/* ---- File status (2.33) ------------------------------------------------- */

/*
 * stat, fstat, lstat and fstatat (on i386 their 64-bit forms stat64 ...
 * fstatat64, as the build uses 64-bit file offsets) became functions of
 * their own in 2.33. Before, the headers turned them into calls of __xstat,
 * __fxstat, __lxstat and __fxstatat (…64 on i386) with the layout of struct
 * stat as first argument; glibc still exports those, and so do they.
 */
#define PELLOMAR_STR2(x) #x
#define PELLOMAR_STR(x) PELLOMAR_STR2(x)
#define PELLOMAR_CAT2(a, b) a##b
#define PELLOMAR_CAT(a, b) PELLOMAR_CAT2(a, b)
#define PELLOMAR_OLD_STAT(local, name, version) \
  __asm__(".symver " #local ", " PELLOMAR_STR(PELLOMAR_STAT_NAME(name)) "@" version)
#define PELLOMAR_WRAP_STAT(name) PELLOMAR_CAT(__wrap_, PELLOMAR_STAT_NAME(name))

extern int pellomar_old_xstat(int layout, const char* path, struct stat* out);
PELLOMAR_OLD_STAT(pellomar_old_xstat, __xstat, PELLOMAR_XSTAT_VERSION);
extern int pellomar_old_fxstat(int layout, int fd, struct stat* out);
PELLOMAR_OLD_STAT(pellomar_old_fxstat, __fxstat, PELLOMAR_XSTAT_VERSION);
extern int pellomar_old_lxstat(int layout, const char* path, struct stat* out);
PELLOMAR_OLD_STAT(pellomar_old_lxstat, __lxstat, PELLOMAR_XSTAT_VERSION);
/* The *at functions came in 2.4 on every architecture. */
extern int pellomar_old_fxstatat(int layout, int folder, const char* path, struct stat* out, int flags);
PELLOMAR_OLD_STAT(pellomar_old_fxstatat, __fxstatat, "GLIBC_2.4");

PELLOMAR_HIDDEN int PELLOMAR_WRAP_STAT(stat)(const char* path, struct stat* out) {
  return pellomar_old_xstat(PELLOMAR_STAT_LAYOUT, path, out);
}
PELLOMAR_HIDDEN int PELLOMAR_WRAP_STAT(fstat)(int fd, struct stat* out) {
  return pellomar_old_fxstat(PELLOMAR_STAT_LAYOUT, fd, out);
}
PELLOMAR_HIDDEN int PELLOMAR_WRAP_STAT(lstat)(const char* path, struct stat* out) {
  return pellomar_old_lxstat(PELLOMAR_STAT_LAYOUT, path, out);
}
PELLOMAR_HIDDEN int PELLOMAR_WRAP_STAT(fstatat)(int folder, const char* path, struct stat* out, int flags) {
  return pellomar_old_fxstatat(PELLOMAR_STAT_LAYOUT, folder, path, out, flags);
}

#if defined(__i386__)
/*
 * fcntl64 (2.28, i386): with 64-bit file offsets the headers now call
 * fcntl64. Before, they called fcntl, whose GLIBC_2.0 version hands every
 * command on to the kernel's fcntl64 as it is (the lock commands are then
 * already the 64-bit ones); glibc keeps that version unchanged.
 */
extern int pellomar_old_fcntl(int fd, int command, ...);
PELLOMAR_OLD_VERSION(fcntl, "GLIBC_2.0");

PELLOMAR_HIDDEN int __wrap_fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return pellomar_old_fcntl(fd, command, argument);
}
#endif

/* ---- System calls that glibc wrapped late ------------------------------- */

/*
 * getrandom (2.25): random bytes for the C++ run time. The system call
 * itself, as glibc makes it; a kernel older than 3.17 answers ENOSYS, as it
 * would through glibc.
 */
PELLOMAR_HIDDEN ssize_t __wrap_getrandom(void* buffer, size_t length, unsigned int flags) {
  return (ssize_t)syscall(SYS_getrandom, buffer, length, flags);
}

/*
 * renameat2 (2.28): the install's exchange of a version folder with its new
 * copy (RENAME_EXCHANGE, core/install_lock.cpp). As glibc does it: without
 * flags it is renameat, otherwise the system call, and a kernel without it
 * answers EINVAL, upon which the install moves the old folder aside instead.
 */
PELLOMAR_HIDDEN int __wrap_renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                                     unsigned int flags) {
  if (flags == 0) return renameat(fromFolder, from, toFolder, to);
  const long result = syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags);
  if (result == -1 && errno == ENOSYS) errno = EINVAL;
  return (int)result;
}
