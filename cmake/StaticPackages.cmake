# The extractor is copied into every wrapper and runs on whatever Linux
# desktop the wrapper lands on. It links only libc from that desktop (libX11,
# libpng and libcurl are loaded from it when needed); libtomcrypt and
# libtommath are linked in from Debian's static archives, so that no
# particular version of them has to be installed there, and so is liblzma in
# lzma32 (see "The shipped stub" in README.md). The tests write PNG files with
# the static libpng and zlib. libstdc++ and libgcc are linked in by
# core/CMakeLists.txt.
#
#   pellomar_static_package(<target> <pkg-config module> <archive>
#                           [LINK <targets or flags the archive needs> ...])
#
# Makes the global imported target <target> (for example Pellomar::png) for
# <archive> (for example libpng16.a), with the include folders and compile
# flags that pkg-config gives for <module>. The archive is searched for in the
# module's library folders and then in the usual ones; in a 32-bit build those
# are the i386 multiarch folders (cmake/toolchains/i686-linux-gnu.cmake).
# Calling it again for the same target does nothing, so every library that
# needs a package can ask for it.
function(pellomar_static_package target module archive)
  if(TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(P "" "" "LINK" ${ARGN})
  string(MAKE_C_IDENTIFIER "PELLOMAR_STATIC_${module}" prefix)
  string(TOUPPER "${prefix}" prefix)
  pkg_check_modules(${prefix} REQUIRED ${module})
  find_library(${prefix}_ARCHIVE NAMES ${archive}
    HINTS ${${prefix}_STATIC_LIBRARY_DIRS} ${${prefix}_LIBRARY_DIRS}
    REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${${prefix}_ARCHIVE}")
  if(${prefix}_INCLUDE_DIRS)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_INCLUDE_DIRS}")
  endif()
  if(${prefix}_CFLAGS_OTHER)
    set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${${prefix}_CFLAGS_OTHER}")
  endif()
  if(P_LINK)
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${P_LINK}")
  endif()
  message(STATUS "${target}: ${${prefix}_ARCHIVE}")
endfunction()
