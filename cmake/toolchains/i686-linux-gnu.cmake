# 32-bit x86 (i686) builds on a 64-bit Debian machine: Debian's i686 cross
# compiler (g++-i686-linux-gnu) with the i386 libraries of the multiarch -dev
# packages (libfoo-dev:i386, in /usr/lib/i386-linux-gnu). scripts/install-deps.sh
# installs both. Chosen by -DPELLOMAR_32BIT=ON; usable on its own as
# -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake.
#
# The cross compiler rather than gcc-multilib: the two conflict in Debian, and
# the cross compiler already searches the multiarch folders of the i386
# packages (/usr/include/i386-linux-gnu, /usr/lib/i386-linux-gnu) and targets
# i686, the baseline of Debian's own i386 packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(PELLOMAR_CROSS_PREFIX i686-linux-gnu-)
find_program(CMAKE_C_COMPILER ${PELLOMAR_CROSS_PREFIX}gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER ${PELLOMAR_CROSS_PREFIX}g++ REQUIRED)
find_program(CMAKE_AR ${PELLOMAR_CROSS_PREFIX}gcc-ar)
find_program(CMAKE_RANLIB ${PELLOMAR_CROSS_PREFIX}gcc-ranlib)
find_program(CMAKE_OBJCOPY ${PELLOMAR_CROSS_PREFIX}objcopy)
find_program(CMAKE_STRIP ${PELLOMAR_CROSS_PREFIX}strip)

# Large-file interfaces: 64-bit off_t, and stat() that does not fail with
# EOVERFLOW on file systems with 64-bit inode numbers. time_t is left as the
# i386 libraries (libcurl, libX11) were built.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

# Programs (java, jlink, xz ...) are the build machine's; libraries and
# headers are the i386 ones. The sysroot is the machine itself (multiarch), so
# the root path is "/" and the architecture folders do the separating.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the i386 .pc files only (never the build machine's).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs of this build, if any are enabled, run through the user-mode
# emulator where the kernel cannot start 32-bit programs itself.
find_program(PELLOMAR_QEMU_I386 qemu-i386)
if(PELLOMAR_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLOMAR_QEMU_I386})
endif()
